// The decoder modules' conversion call on the core's decoding loop: the
// same contract as the encoders' _icv_iconv. Instantiated once per form by
// zh_CN.gbk%UTF-8.cpp (one module each) and by the tests.
#ifndef GBK_DECODE_CALL_H
#define GBK_DECODE_CALL_H

#include <cerrno>
#include <cstddef>

#include "conv_desc.h"
#include "decode_loop.h"

namespace gbk_decode {

// _icv_iconv for form F: the same contract as the encoders' modules.
template <form F>
std::size_t convert_call(conv_desc *cd, char **inbuf, std::size_t *inbytesleft, char **outbuf,
                         std::size_t *outbytesleft)
{
    constexpr auto failed = static_cast<std::size_t>(-1);
    if (cd == nullptr) {
        errno = EBADF;
        return failed;
    }
    if (inbuf == nullptr || *inbuf == nullptr) {
        // A reset touches neither errno nor the other arguments, which a
        // caller may leave null. Nothing of the text is kept between calls,
        // so there is nothing else to clear.
        cd->state = 0;
        cd->last_errno = 0;
        return 0;
    }
    cd->last_errno = 0;
    errno = 0;

    // The caller's pointers and counts are read once and written back once.
    const auto *const in_start = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *const out_start = reinterpret_cast<unsigned char *>(*outbuf);
    cursor c{in_start, in_start + *inbytesleft, out_start, out_start + *outbytesleft, 0};
    const int error = decode_chars<F>(c);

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

}  // namespace gbk_decode

#endif
