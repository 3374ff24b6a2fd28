/*
 * The road of a request through the C++ classes: open a connection, bind,
 * create a statement, execute it, loop over its results and their rows,
 * look a column up by name, and report a failure from its Exception.
 *
 *   query_cpp BACKEND HOST DATABASE SQL [COLUMN]
 *
 * HOST may be "-" for none.  The user name and password come from the
 * environment (QUENDAL_USER, QUENDAL_PASSWORD), never from the command line.
 * Prints each row set as tab-separated lines with a header, or only the
 * column called COLUMN when it is given, and the number of rows changed by
 * every other statement.
 */
#include <quendal/api.hpp>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// The field as text, "NULL" for SQL NULL; the length is taken as given, so
// values holding NUL bytes print whole.
std::string field(Quendal::Result& r, unsigned long pos)
{
    const char* v = r.fieldValue(pos);
    return v != nullptr ? std::string(v, r.fieldLength(pos)) : "NULL";
}

void print_rows(Quendal::Result& r, const char* column)
{
    unsigned long n = r.columnCount();
    if (column != nullptr) {
        unsigned long pos = r.columnPos(column); // throws when no column has the name
        std::cout << r.columnName(pos) << '\n';
        while (r.getRow() == QDL_ROW_NEXT)
            std::cout << field(r, pos) << '\n';
        return;
    }
    for (unsigned long i = 0; i < n; ++i)
        std::cout << (i ? "\t" : "") << r.columnName(i);
    std::cout << '\n';
    while (r.getRow() == QDL_ROW_NEXT) {
        for (unsigned long i = 0; i < n; ++i)
            std::cout << (i ? "\t" : "") << field(r, i);
        std::cout << '\n';
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: " << argv[0] << " BACKEND HOST DATABASE SQL [COLUMN]\n";
        return 64;
    }
    const char* host = std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
    const char* column = argc == 6 ? argv[5] : nullptr;
    try {
        Quendal::Conn conn(argv[1], host);
        conn.bind(argv[3], std::getenv("QUENDAL_USER"), std::getenv("QUENDAL_PASSWORD"));
        {
            // Statements and results go before the connection they came from.
            Quendal::Stmt stmt = conn.create(argv[4], Quendal::Stmt::Simple);
            Quendal::Result result = stmt.execute();
            for (;;) {
                qdlres status = result.getResult();
                if (status == QDL_RES_DONE)
                    break;
                if (status == QDL_RES_TIMEOUT)
                    continue;
                if (status == QDL_RES_NOROWS)
                    std::cout << result.rowsAffected() << " rows affected\n";
                else
                    print_rows(result, column);
            }
        }
        conn.unbind();
        conn.finish();
    } catch (const Quendal::Exception& e) {
        std::cerr << "error " << e.getCode() << " ("
                  << (e.getType() < 0 ? "connection lost" : "connection still usable")
                  << "): " << e.what() << '\n';
        return 1;
    }
    return 0;
}
