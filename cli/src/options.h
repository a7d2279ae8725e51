// icvconv's command line.
#ifndef ICVCONV_OPTIONS_H
#define ICVCONV_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "substitution.h"

namespace icvconv {

struct Options {
    // As -f and -t name them; those not named are, as in iconv(1), the
    // code set of the locale (take_locale_defaults).  An empty name that
    // was given stays a name, and is refused.
    std::string from;
    std::string to;
    bool from_named = false;
    bool to_named = false;
    bool from_locale = false;   // `from` is the locale's, since no -f
    bool to_locale = false;     // `to` is the locale's, since no -t
    bool drop_invalid = false;  // -c
    bool silent = false;        // -s
    bool list = false;          // -l
    bool editions = false;      // --editions: audit the input, convert nothing
    unsigned jobs = 0;          // -j; 0: as many as there are cores
    std::optional<SubstFormat> byte_subst;     // --byte-subst, checked
    std::optional<SubstFormat> unicode_subst;  // --unicode-subst, checked
    std::optional<std::string> output;
    std::vector<std::string> module_dirs;
    std::vector<std::string> files;  // "-" for standard input when none is named
};

enum class ParseResult { run, exit_ok, exit_fail };

// Fills options from argv; --help (-?), --usage and --version (-V) print
// and say exit_ok, a usage error is reported and says exit_fail.
ParseResult parse_options(int argc, char **argv, Options &options);

// The code set of the locale that the environment chooses (LC_ALL,
// LC_CTYPE, LANG), as nl_langinfo(CODESET) names it: "UTF-8" in C.UTF-8,
// "ANSI_X3.4-1968" in the C locale.  The program's own locale stays "C".
std::string locale_code_set();

// Gives -f and -t that were not named the locale's code set, as iconv(1)
// does, and marks them so for messages.
void take_locale_defaults(Options &options);

}  // namespace icvconv

#endif
