// The core benchmark's backend; see nullbackend.h.  The one result record
// of a connection lives in the connection record, so that no allocation
// is measured on either side.
#include "nullbackend.h"

#include <cstdlib>
#include <cstring>

namespace {

// Holds the state of one text at a time: a new text overwrites the counts, even if rows of the
// previous one are still unread.
struct nullconn {
    qdl_result_t result;
    unsigned long columns;
    long rows_left;
    bool pending; // a text was sent and its row set not yet handed out
};

const char* const field_text = "field";
// The length of field_text without its NUL; the two must change together.
const unsigned long field_size = 5;

nullconn* conn_of(qdl_t* h)
{
    return static_cast<nullconn*>(h->aux);
}

// "ROWS COLUMNS"; a missing number is 0.
void read_text(nullconn* c, const char* text, unsigned long length)
{
    // "1000 4" gives 1000 rows of 4 columns. Each space moves on to the next number, so two spaces
    // in a row leave the columns at 0, and whatever follows the second space is not read. Other
    // characters are skipped.
    unsigned long n[2] = {0, 0};
    int which = 0;
    for (unsigned long i = 0; i < length && which < 2; ++i) {
        char ch = text[i];
        if (ch >= '0' && ch <= '9')
            n[which] = n[which] * 10 + static_cast<unsigned long>(ch - '0');
        else if (ch == ' ')
            ++which;
    }
    c->rows_left = static_cast<long>(n[0]);
    c->columns = n[1];
    // Set even for 0 rows: such a text still gives a row set, which is empty.
    c->pending = true;
}

} // namespace

extern "C" {

int benchnull_qdl_init(qdl_t* h, const char*, const char*)
{
    // Zeroed memory leaves pending false, so asking for a result before any text gives
    // QDL_RES_DONE.
    nullconn* c = static_cast<nullconn*>(calloc(1, sizeof(nullconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    // The row and field functions receive only the result, and this pointer leads them back to the
    // counts.
    c->result.aux = c;
    h->aux = c;
    return 0;
}

int benchnull_qdl_bind(qdl_t*, const char*, const char*, const char*, int)
{
    return 0;
}

int benchnull_qdl_unbind(qdl_t* h)
{
    // Drops a row set not yet handed out; the record itself stays until finish.
    conn_of(h)->pending = false;
    return 0;
}

int benchnull_qdl_finish(qdl_t* h)
{
    // The result lives inside this record, so a result pointer handed out earlier is invalid from
    // here on.
    free(h->aux);
    h->aux = nullptr;
    return 0;
}

// For the one option it knows, value must point to an int.
int benchnull_qdl_get_option(qdl_t*, unsigned int option, void* value)
{
    if (option != QDL_OPT_API_VERSION)
        return -QDL_ERR_OPTION;
    *static_cast<int*>(value) = QDLDRV_API_VERSION;
    return 0;
}

const char* benchnull_qdl_error(qdl_t*)
{
    return "";
}

int benchnull_qdl_error_type(qdl_t*)
{
    return 1;
}

int benchnull_qdl_query(qdl_t* h, const char* text, unsigned long length)
{
    read_text(conn_of(h), text, length);
    return 0;
}

int benchnull_qdl_query_params(qdl_t* h, const char* text, unsigned long length, unsigned long,
                               const char* const*, const unsigned long*)
{
    read_text(conn_of(h), text, length);
    return 0;
}

// The first call after a text hands out its row set, the next reports the end and leaves *result
// untouched. The result's handle is not set here; a direct caller such as direct_rest() fills it
// in itself.
int benchnull_qdl_result(qdl_t* h, qdl_result_t** result, struct timeval*, unsigned long)
{
    nullconn* c = conn_of(h);
    if (!c->pending)
        return QDL_RES_DONE;
    c->pending = false;
    *result = &c->result;
    return QDL_RES_ROWS;
}

// Nothing to free, as the record is reused. Unread rows stay counted until the next text replaces
// them.
int benchnull_qdl_result_finish(qdl_result_t*)
{
    return 0;
}

int benchnull_qdl_row_fetch(qdl_result_t* r)
{
    nullconn* c = static_cast<nullconn*>(r->aux);
    // Tested before the decrement, so fetching past the end keeps giving QDL_ROW_DONE and the
    // count never goes below 0.
    if (c->rows_left == 0)
        return QDL_ROW_DONE;
    --c->rows_left;
    return QDL_ROW_NEXT;
}

uint64_t benchnull_qdl_rows_affected(qdl_result_t*)
{
    return 0;
}

unsigned long benchnull_qdl_column_count(qdl_result_t* r)
{
    return static_cast<nullconn*>(r->aux)->columns;
}

const char* benchnull_qdl_column_name(qdl_result_t*, unsigned long)
{
    return "c";
}

int benchnull_qdl_column_type(qdl_result_t*, unsigned long)
{
    return QDL_TYPE_VARCHAR;
}

unsigned long benchnull_qdl_field_length(qdl_result_t*, unsigned long)
{
    return field_size;
}

const char* benchnull_qdl_field_value(qdl_result_t*, unsigned long)
{
    return field_text;
}

// The entries are matched by position, so their order must stay that of qdl_basic_ops; the null
// ones are operations this backend does not provide.
const qdl_basic_ops benchnull_qdl_basic_ops = {
    benchnull_qdl_init,        benchnull_qdl_bind,          benchnull_qdl_unbind,
    benchnull_qdl_finish,      benchnull_qdl_get_option,    nullptr,
    benchnull_qdl_error,       benchnull_qdl_error_type,    nullptr,
    benchnull_qdl_query,       benchnull_qdl_result,        benchnull_qdl_result_finish,
    benchnull_qdl_row_fetch,   benchnull_qdl_rows_affected, benchnull_qdl_column_count,
    benchnull_qdl_column_name, benchnull_qdl_column_type,   benchnull_qdl_field_length,
    benchnull_qdl_field_value,
};

const qdl_ops benchnull_qdl_ops = {&benchnull_qdl_basic_ops, nullptr};

// Starts with the size of the structure; query_params is the only function provided.
const qdl_ext_ops benchnull_qdl_ext_ops = {
    sizeof(qdl_ext_ops),
    nullptr,
    0,
    0,
    benchnull_qdl_query_params,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &benchnull_qdl_ops;
}

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &benchnull_qdl_ext_ops;
}

} // extern "C"
