// icvconv's command line.
#ifndef ICVCONV_OPTIONS_H
#define ICVCONV_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace icvconv {

struct Options {
    std::string from = "UCS-2BE";
    std::string to = "GBK";
    bool drop_invalid = false;  // -c
    bool silent = false;        // -s
    bool list = false;          // -l
    unsigned jobs = 0;          // -j; 0: as many as there are cores
    std::optional<std::string> output;
    std::vector<std::string> module_dirs;
    std::vector<std::string> files;  // "-" for standard input when none is named
};

enum class ParseResult { run, exit_ok, exit_fail };

// Fills options from argv; --help and --version print and say exit_ok, a
// usage error is reported and says exit_fail.
ParseResult parse_options(int argc, char **argv, Options &options);

}  // namespace icvconv

#endif
