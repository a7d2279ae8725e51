// The converter source of a family of modules, one per input form, each
// named FROM%TO.so after the code sets it joins; the file carries the name
// of the family (UTF-8 to the zh_CN GBK code set) rather than of one member.
// This build makes UCS-2BE%GBK.so: UCS-2 big-endian in, GBK with the
// four-byte codes of GB18030-2000 out.
//
// It holds the module's entry points. The conversion itself is the core's
// (src/core): the block loop with its kernels, the derived table it reads,
// and the exported lookup, emission and table (get_gbk_by_unicode,
// unicode_to_gbk, unicode_gbk_tab), which the module links in whole and
// exports with these entry points (exports.map). Another member of the
// family would read its form with its own reader and loop instantiation.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "conv_desc.h"
#include "kernels.h"
#include "ucs2be_gbk.h"

extern "C" {

conv_desc *_icv_open(void)
{
    auto *cd = static_cast<conv_desc *>(std::malloc(sizeof(conv_desc)));
    if (cd == nullptr) {
        errno = ENOMEM;
        // Hosts test for (conv_desc *)-1, as iconv_open(3) callers do.
        return reinterpret_cast<conv_desc *>(~std::uintptr_t{0});
    }
    cd->state = 0;
    cd->last_errno = 0;
    return cd;
}

void _icv_close(conv_desc *cd)
{
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    std::free(cd);
}

size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft)
{
    constexpr auto failed = static_cast<size_t>(-1);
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

    // The caller's pointers and counts are read once and written back once.
    const auto *const in_start = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *const out_start = reinterpret_cast<unsigned char *>(*outbuf);
    gbk_core::cursor c{in_start, in_start + (*inbytesleft & ~size_t{1}), out_start,
                       out_start + *outbytesleft, 0};
    int error = gbk_core::convert_ucs2be(c);

    const auto consumed = static_cast<size_t>(c.in - in_start);
    const auto written = static_cast<size_t>(c.out - out_start);
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbuf += written;
    *outbytesleft -= written;
    if (error == 0 && *inbytesleft != 0) {
        // One byte of an incomplete unit is left; the caller passes it again
        // with the bytes that follow.
        error = *outbytesleft == 0 ? E2BIG : EINVAL;
    }
    if (error != 0) {
        errno = error;
        if (error == EILSEQ)
            cd->last_errno = EILSEQ;
        return failed;  // replacements made before a failure go unreported
    }
    return c.replaced;
}

}  // extern "C"
