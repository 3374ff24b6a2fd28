// The C++ half: the same query through the object binding.
//   consumer_cxx DIR/   prints "c++: <value>"
#include <quendal/api.hpp>

#include <iostream>

// Connects, runs the query and counts the rows read; exactly one row gives exit status 0, another
// count or a caught exception 1, a wrong argument count 64.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 64;
    try {
        Quendal::Conn conn("sqlite3", argv[1], nullptr);
        conn.bind("consumer.db", "", "", QDL_BIND_SIMPLE);
        int found = 0;
        {
            // This inner block ends the result, then the statement, before conn.unbind() runs.
            Quendal::Stmt stmt = conn.create("SELECT 40 + 2");
            Quendal::Result res = stmt.execute();
            qdlres st;
            while ((st = res.getResult()) != QDL_RES_DONE)
                while (st == QDL_RES_ROWS && res.getRow() == QDL_ROW_NEXT) {
                    std::cout << "c++: " << res.fieldValue(0) << "\n";
                    ++found;
                }
        }
        conn.unbind();
        return found == 1 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
