/*
 * Builds a diagnostic as one string and writes it to stderr in a single call, with control bytes
 * in names spelled out in hex.
 */
#include "diagnostics.h"

#include <cstdio>
#include <cstring>

namespace icvconv {

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // As a signed char, a UTF-8 byte such as 0xE4 would be negative, pass for a control byte
        // and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted(std::string_view text)
{
    std::string out = "'";
    out += printable(text);
    out += '\'';
    return out;
}

void say(const std::string &message)
{
    const std::string line = std::string(program) + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string errno_text(int error)
{
    return std::strerror(error);
}

}  // namespace icvconv
