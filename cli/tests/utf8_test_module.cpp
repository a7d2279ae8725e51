// A small module for the piece tests: strict UTF-8 in, each code point out
// as four big-endian bytes.  It follows the module contract (EILSEQ at the
// first byte of an ill-formed sequence, EINVAL for a well-formed prefix that
// the input's end cuts, E2BIG with nothing of a character written), so a
// run in pieces can be checked where a piece's end cuts a character.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The length of the sequence that starts with `lead`, 0 if none does, and
// the range its second byte must fall in.
std::size_t sequence_length(unsigned char lead, unsigned char &low, unsigned char &high)
{
    low = 0x80;
    high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
        return 4;
    }
    return 0;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void *_icv_open(void) { return std::malloc(1); }
__attribute__((visibility("default"))) void _icv_close(void *cd) { std::free(cd); }
__attribute__((visibility("default"))) std::size_t _icv_iconv(void *, char **inbuf, std::size_t *inleft,
                                                              char **outbuf, std::size_t *outleft)
{
    if (inbuf == nullptr || *inbuf == nullptr)
        return 0;
    while (*inleft != 0) {
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        unsigned char low = 0;
        unsigned char high = 0;
        const std::size_t length = sequence_length(in[0], low, high);
        if (length == 0) {
            errno = EILSEQ;
            return static_cast<std::size_t>(-1);
        }
        std::uint32_t code = length == 1 ? in[0] : in[0] & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if (i == *inleft) {
                errno = EINVAL;
                return static_cast<std::size_t>(-1);
            }
            const unsigned char lo = i == 1 ? low : 0x80;
            const unsigned char hi = i == 1 ? high : 0xBF;
            if (in[i] < lo || in[i] > hi) {
                errno = EILSEQ;
                return static_cast<std::size_t>(-1);
            }
            code = (code << 6) | (in[i] & 0x3F);
        }
        if (*outleft < 4) {
            errno = E2BIG;
            return static_cast<std::size_t>(-1);
        }
        auto *out = reinterpret_cast<unsigned char *>(*outbuf);
        out[0] = static_cast<unsigned char>(code >> 24);
        out[1] = static_cast<unsigned char>(code >> 16);
        out[2] = static_cast<unsigned char>(code >> 8);
        out[3] = static_cast<unsigned char>(code);
        *outbuf += 4;
        *outleft -= 4;
        *inbuf += length;
        *inleft -= length;
    }
    return 0;
}
}
