/*
 * Fuzz target: the core's default escaping (a backend without its own).
 * The escaped text must be the input with every quote and backslash
 * doubled and nothing else changed: undoubling it gives the input back,
 * and no single quote stands alone (none could end a literal early).
 */
#include "nolo_handle.h"

#include <quendal/api.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* from = reinterpret_cast<const char*>(data);
    std::vector<char> to(2 * size + 1);
    unsigned long len = to.size();
    if (qdl_escape(nolo_handle(), from, size, to.data(), &len) != 0)
        abort(); // 2n + 1 bytes always fit
    if (len >= to.size() || to[len] != '\0')
        abort();
    std::string back;
    for (unsigned long i = 0; i < len; ++i) {
        char c = to[i];
        if (c == '\'' || c == '\\') {
            if (i + 1 >= len || to[i + 1] != c)
                abort(); // a lone quote or backslash
            ++i;
        }
        back += c;
    }
    if (back != std::string(from, size))
        abort();
    // One byte short of what the escaped text needs fails, never cuts.
    if (len > 0) {
        unsigned long small = len;
        if (qdl_escape(nolo_handle(), from, size, to.data(), &small) != -QDL_ERR_SIZE)
            abort();
    }
    return 0;
}
