// Input forms: how a unit is read. A form has a fixed unit size and reads
// one code point from the start of a unit; what a code point becomes is
// decided by encode(), whatever form it came in. A variable-width form
// (UTF-8, UTF-16) needs a reader that also reports the unit's length and
// its incomplete or ill-formed sequences, and its own block loop.
#ifndef ICV_CORE_FORMS_H
#define ICV_CORE_FORMS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_space.h"

namespace icv::core {

// UCS-2, big-endian: the module's input. Never above U+FFFF.
struct ucs2be_form {
    static constexpr std::size_t unit_size = 2;
    static char32_t read(const unsigned char *in) { return char32_t{in[0]} << 8 | in[1]; }
};

// UCS-2, little-endian: the same units with their bytes swapped.
struct ucs2le_form {
    static constexpr std::size_t unit_size = 2;
    static char32_t read(const unsigned char *in) { return char32_t{in[1]} << 8 | in[0]; }
};

// UCS-4 in host byte order: glibc's INTERNAL form, any 32-bit value. The
// input may be unaligned.
struct ucs4_form {
    static constexpr std::size_t unit_size = internal_unit_size;
    static char32_t read(const unsigned char *in)
    {
        std::uint32_t u = 0;
        std::memcpy(&u, in, sizeof u);
        return u;
    }
};

}  // namespace icv::core

#endif
