// Helpers for the binding's tests: checking a thrown Exception and reading
// every result of an execution into plain values.
#ifndef QUENDAL_PLUSTEST_H
#define QUENDAL_PLUSTEST_H

#include <quendal/api.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plustest {

using Value = std::optional<std::string>; // nullopt is SQL NULL

// Runs `fn`, which must throw Quendal::Exception with `code`; returns it.
// For the core's own codes the text and class must be those of the C
// interface.
template <class Fn> Quendal::Exception thrown(Fn fn, int code)
{
    try {
        fn();
    } catch (const Quendal::Exception& e) {
        EXPECT_EQ(e.getCode(), code) << e.what();
        if (code != -QDL_ERR_BACKEND) {
            EXPECT_STREQ(e.what(), qdl_error(nullptr, code));
            EXPECT_EQ(e.getType(), qdl_error_type(nullptr, code));
        }
        return e;
    }
    ADD_FAILURE() << "no Exception, expected code " << code;
    return Quendal::Exception("", 0, 0);
}

struct Set {
    qdlres status;
    std::vector<std::string> names;
    std::vector<std::vector<Value>> rows;
    uint64_t affected = 0;
};

// Every result set up to QDL_RES_DONE, with values taken by length.
inline std::vector<Set> collect(Quendal::Result& r)
{
    std::vector<Set> out;
    for (qdlres s; (s = r.getResult()) != QDL_RES_DONE;) {
        if (s == QDL_RES_TIMEOUT)
            continue;
        Set set{s, {}, {}, r.rowsAffected()};
        for (unsigned long i = 0; i < r.columnCount(); ++i)
            set.names.push_back(r.columnName(i));
        while (s == QDL_RES_ROWS && r.getRow() == QDL_ROW_NEXT) {
            std::vector<Value> row;
            for (unsigned long i = 0; i < r.columnCount(); ++i) {
                const char* v = r.fieldValue(i);
                row.push_back(v == nullptr ? Value() : Value(std::string(v, r.fieldLength(i))));
            }
            set.rows.push_back(row);
        }
        out.push_back(set);
    }
    return out;
}

} // namespace plustest

#endif
