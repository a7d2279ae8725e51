// The entry points' work that is the same for every module of both
// directions: opening and closing a descriptor (one heap block, both fields
// at 0), and the conversion call around a module's loop.
#ifndef UCS2BE_GBK_MODULE_CALL_H
#define UCS2BE_GBK_MODULE_CALL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "code_sets.h"
#include "conv_desc.h"

namespace icv::module {

inline conv_desc *open_descriptor(std::uint8_t code_set = 0, std::uint8_t target_code_set = 0)
{
    auto *cd = static_cast<conv_desc *>(std::malloc(sizeof(conv_desc)));
    if (cd == nullptr) {
        errno = ENOMEM;
        // Hosts test for (conv_desc *)-1, as iconv_open(3) callers do.
        return reinterpret_cast<conv_desc *>(~std::uintptr_t{0});
    }
    cd->state = 0;
    cd->last_errno = 0;
    cd->code_set = code_set;
    cd->target_code_set = target_code_set;
    return cd;
}

// The all-bits-set pointer of a failed open, with errno set to `error`.
inline conv_desc *failed_open(int error)
{
    errno = error;
    return reinterpret_cast<conv_desc *>(~std::uintptr_t{0});
}

// _icv_open_code_set: a descriptor for code set `set` of the module's
// files (an icv::core::code_set), or EINVAL for a value that names none.
inline conv_desc *open_code_set(unsigned set)
{
    if (!icv::core::is_code_set(set))
        return failed_open(EINVAL);
    return open_descriptor(static_cast<std::uint8_t>(set));
}

// errno is written only for a null descriptor.
inline void close_descriptor(conv_desc *cd)
{
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    std::free(cd);
}

// _icv_iconv around `convert`, which runs the module's loop on a cursor and
// returns 0 or the errno value of its failure with the cursor in front of
// the failing character. A null descriptor is EBADF, a null input a reset;
// the caller's pointers and counts are read once and written back once.
template <class Cursor, class Convert>
std::size_t convert_call(conv_desc *cd, char **inbuf, std::size_t *inbytesleft, char **outbuf,
                         std::size_t *outbytesleft, Convert convert)
{
    constexpr auto failed = static_cast<std::size_t>(-1);
    if (cd == nullptr) {
        errno = EBADF;
        return failed;
    }
    if (inbuf == nullptr || *inbuf == nullptr) {
        // A reset touches neither errno nor the other arguments, which a
        // caller may leave null.
        cd->state = 0;
        cd->last_errno = 0;
        return 0;
    }
    cd->last_errno = 0;
    errno = 0;

    const auto *const in_start = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *const out_start = reinterpret_cast<unsigned char *>(*outbuf);
    Cursor c{in_start, in_start + *inbytesleft, out_start, out_start + *outbytesleft, 0};
    const int error = convert(c);

    const auto consumed = static_cast<std::size_t>(c.in - in_start);
    const auto written = static_cast<std::size_t>(c.out - out_start);
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbuf += written;
    *outbytesleft -= written;
    if (error != 0) {
        errno = error;
        if (error == EILSEQ)
            cd->last_errno = EILSEQ;
        return failed;  // replacements made before a failure go unreported
    }
    return c.replaced;
}

}  // namespace icv::module

#endif
