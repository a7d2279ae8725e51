// Small modules for the piece tests, one per input form, built from this
// file with TEST_FORM naming the form: strict UTF-16BE, UTF-16LE or
// GB18030 in, each character out as four big-endian bytes (its code point,
// or for GB18030 its bytes).  They follow the module contract (EILSEQ at
// the first byte of an ill-formed sequence, EINVAL for a well-formed prefix
// that the input's end cuts, E2BIG with nothing of a character written), so
// that runs in pieces can be checked on every form the cut rules know.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view form = TEST_FORM;

struct Read {
    std::size_t length = 0;  // 0: ill-formed
    bool cut = false;        // a well-formed prefix that the end cuts
    std::uint32_t value = 0;
};

Read read_utf16(const unsigned char *in, std::size_t left, bool big_endian)
{
    auto unit = [&](std::size_t i) {
        return big_endian ? static_cast<unsigned>(in[i] << 8 | in[i + 1]) : static_cast<unsigned>(in[i + 1] << 8 | in[i]);
    };
    if (left < 2)
        return {0, true, 0};
    const unsigned first = unit(0);
    if (first >= 0xDC00 && first <= 0xDFFF)
        return {};
    if (first < 0xD800 || first > 0xDBFF)
        return {2, false, first};
    if (left < 4)
        return {0, true, 0};
    const unsigned second = unit(2);
    if (second < 0xDC00 || second > 0xDFFF)
        return {};
    return {4, false, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)};
}

Read read_gb18030(const unsigned char *in, std::size_t left)
{
    if (in[0] < 0x80)
        return {1, false, in[0]};
    if (in[0] == 0x80 || in[0] == 0xFF)
        return {};
    if (left < 2)
        return {0, true, 0};
    if ((in[1] >= 0x40 && in[1] <= 0x7E) || (in[1] >= 0x80 && in[1] <= 0xFE))
        return {2, false, static_cast<std::uint32_t>(in[0] << 8 | in[1])};
    if (in[1] < 0x30 || in[1] > 0x39)
        return {};
    if (left < 3)
        return {0, true, 0};
    if (in[2] < 0x81 || in[2] == 0xFF)
        return {};
    if (left < 4)
        return {0, true, 0};
    if (in[3] < 0x30 || in[3] > 0x39)
        return {};
    return {4, false,
            std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3]};
}

Read read_one(const unsigned char *in, std::size_t left)
{
    if (form == "UTF-16BE")
        return read_utf16(in, left, true);
    if (form == "UTF-16LE")
        return read_utf16(in, left, false);
    return read_gb18030(in, left);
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
        const Read r = read_one(reinterpret_cast<const unsigned char *>(*inbuf), *inleft);
        if (r.length == 0) {
            errno = r.cut ? EINVAL : EILSEQ;
            return static_cast<std::size_t>(-1);
        }
        if (*outleft < 4) {
            errno = E2BIG;
            return static_cast<std::size_t>(-1);
        }
        auto *out = reinterpret_cast<unsigned char *>(*outbuf);
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char>(r.value >> (24 - 8 * i));
        *outbuf += 4;
        *outleft -= 4;
        *inbuf += r.length;
        *inleft -= r.length;
    }
    return 0;
}
}
