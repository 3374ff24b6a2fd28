/*
 * Fuzz target: the pgsql backend's connection-information text.  The input
 * is a byte of options (TLS mode, connect time limit) and up to five values
 * separated by NUL bytes (host, port, database, user, password; a missing
 * one is null).  The text the backend builds, parsed back by libpq, must
 * give exactly those values and nothing else; a host or port that libpq
 * would read as a list is refused, and a text over the limit is refused
 * exactly when its length says so.
 */
#include "pgsqlbackend.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Field = std::optional<std::string>;

// " key='value'" as the text writes it: the quotes and a backslash before
// each quote or backslash.
size_t quoted_length(const char* piece, const Field& v)
{
    if (!v)
        return 0;
    size_t n = strlen(piece) + v->size() + 2;
    for (char ch : *v)
        n += ch == '\'' || ch == '\\';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int ssl = data[0] % 3;
    unsigned timeout = data[0] / 3 % 8 == 0 ? 0 : data[0] / 3;
    std::vector<Field> f(5);
    size_t at = 1;
    for (size_t k = 0; k < f.size() && at <= size; ++k) {
        const void* end = memchr(data + at, '\0', size - at);
        size_t len = end != nullptr ? static_cast<const uint8_t*>(end) - (data + at) : size - at;
        f[k] = std::string(reinterpret_cast<const char*>(data + at), len);
        at += len + 1;
    }
    const Field &host = f[0], &port = f[1], &database = f[2], &user = f[3], &password = f[4];
    auto c_str = [](const Field& v) { return v ? v->c_str() : nullptr; };

    pgconn* c = new pgconn();
    int rc = pgsql_priv_hostport(c, c_str(host), c_str(port));
    bool list = (host && host->find(',') != std::string::npos) ||
                (port && port->find(',') != std::string::npos);
    if (list) {
        if (rc != -QDL_ERR_PARAM)
            abort(); // a list of servers must be refused
        delete c;
        return 0;
    }
    if (rc != 0)
        abort();
    c->ssl = ssl;
    c->timeout = timeout;
    size_t expect =
        quoted_length("host=", host) + quoted_length(" port=", port) +
        quoted_length(" dbname=", database) + quoted_length(" user=", user) +
        quoted_length(" password=", password) +
        (ssl == QDL_TLS_ALWAYS ? strlen(" requiressl=1") : 0) +
        (timeout != 0 ? strlen(" connect_timeout=") + std::to_string(timeout).size() : 0);
    int len = pgsql_priv_text(c, c_str(database), c_str(user), c_str(password));
    if (expect > 511) {
        if (len != -QDL_ERR_SIZE)
            abort(); // over the limit must be refused
        delete c;
        return 0;
    }
    if (len < 0 || static_cast<size_t>(len) != expect || strlen(c->info) != expect)
        abort();

    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(c->info, &err);
    if (opts == nullptr)
        abort(); // libpq cannot read the text
    std::map<std::string, Field> want = {
        {"host", host},
        {"port", port},
        {"dbname", database},
        {"user", user},
        {"password", password},
        // libpq reads the text's requiressl=1 as sslmode=require.
        {"sslmode", ssl == QDL_TLS_ALWAYS ? Field("require") : Field()},
        {"connect_timeout", timeout != 0 ? Field(std::to_string(timeout)) : Field()},
    };
    for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
        auto it = want.find(o->keyword);
        Field got = o->val != nullptr ? Field(o->val) : Field();
        Field expected = it != want.end() ? it->second : Field();
        if (got != expected)
            abort(); // a value changed, or a keyword the caller did not give
    }
    PQconninfoFree(opts);
    delete c;
    return 0;
}
