/*
 * Connection URLs of the shell: backend://user@host:port/database.  Each
 * part is decoded (%XX) and handed to the library as that part alone, so
 * no value can add settings to a connection text; parts holding bytes
 * that have no place there are refused.
 */
#ifndef QUENDAL_SHELL_URL_H
#define QUENDAL_SHELL_URL_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qshell {

struct Target {
    std::string backend;
    std::optional<std::string> host, port, user;
    std::string database;
    // ?name=value pairs, in order: the -o options.
    std::vector<std::pair<std::string, std::string>> options;
};

// Whether `arg` has the form of a URL (a scheme and "://").
bool looks_like_url(const std::string& arg);

// Parses `url` into `t`.  False with `error` set for an unknown scheme,
// a password in the URL (the shell never takes one from its command line),
// a bad %XX, a control byte, or a port that is not a number.
bool parse_url(const std::string& url, Target& t, std::string& error);

} // namespace qshell

#endif
