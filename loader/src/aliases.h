// The alias file that sits beside the modules: other names for the code
// sets that the module file names use.
//
//     # comment
//     alias NAME CANONICAL [VALUE]
//
// VALUE, one digit, is the code set that the modules of CANONICAL convert
// for NAME when opened with _icv_open_code_set(VALUE); without it, or 0,
// NAME means what _icv_open converts.
// One alias a line, fields separated by blanks; blank lines and lines whose
// first non-blank character is '#' are skipped. VALUE is a digit or the
// word big-endian or little-endian, which makes the line count on a host of
// that byte order only (UCS-2 is the host's order); a line for the other
// order is skipped, and so is any other line
// that is not three or four fields starting with the word alias, or whose names are
// not valid code-set names (the loader's own rule, so that an alias cannot
// reach outside the module directories any more than a typed name can).
// Names are compared without regard to ASCII case; the first line that
// names an alias decides what it means. An alias leads to its canonical
// name only, never on to another alias.
#ifndef ICV_LOADER_ALIASES_H
#define ICV_LOADER_ALIASES_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace icv::aliases {

// The file's name in a module directory.
inline constexpr std::string_view file_name = "icv-aliases";

struct alias {
    std::string name;
    std::string canonical;
    unsigned code_set = 0;
};

using name_check = bool (*)(std::string_view);

// The aliases of a file's text, in file order.
std::vector<alias> parse(std::string_view text, name_check valid);

// What `name` stands for: the canonical name of its first alias, or empty
// when it is no alias.
std::string_view resolve(std::span<const alias> aliases, std::string_view name);

// The first alias named `name`, or null.
const alias *find(std::span<const alias> aliases, std::string_view name);

// The aliases of `canonical`, each once, in file order.
std::vector<std::string> aliases_of(std::span<const alias> aliases, std::string_view canonical);

}  // namespace icv::aliases

#endif
