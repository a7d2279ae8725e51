// Messages on standard error, and names made safe to show on a terminal.
#ifndef ICVCONV_DIAGNOSTICS_H
#define ICVCONV_DIAGNOSTICS_H

#include <string>
#include <string_view>

namespace icvconv {

inline constexpr std::string_view program = "icvconv";

// Names from the command line or the file system go to the terminal with
// control characters shown as \xNN.
std::string printable(std::string_view text);
std::string quoted(std::string_view text);

// One diagnostic line, "icvconv: MESSAGE", on standard error; a failing
// stderr cannot be reported.
void say(const std::string &message);

std::string errno_text(int error);

}  // namespace icvconv

#endif
