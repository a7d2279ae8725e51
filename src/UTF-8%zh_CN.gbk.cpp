// UCS-2BE to GBK with the four-byte codes of GB18030-2000.
//
// The entry points and conversion loop, and the lookup and emission of one
// code point. The table lives in unicode_gbk_tab.cpp, which is generated.

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "conv_desc.h"
#include "ucs2be_gbk.h"

namespace {

constexpr int table_size = UNICODE_GBK_TAB_SIZE;
constexpr unsigned char replacement_byte = 0x3F;

int binsearch(unsigned long key, const unicode_gbk_entry *table, int count)
{
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const unsigned long probe = table[middle].unicode;
        if (probe > key)
            high = middle - 1;
        else if (probe < key)
            low = middle + 1;
        else
            return middle;
    }
    return -1;
}

}  // namespace

extern "C" {

int get_gbk_by_unicode(unsigned long unicode, int *index, unsigned long *code)
{
    if (unicode > 0x7FFFFFFFUL)
        return -1;
    // U+FFFE and U+FFFF have records but are noncharacters: refusing them
    // makes a byte-swapped BOM (FF FE) fail loudly instead of converting.
    const unsigned long low16 = unicode & 0xFFFFUL;
    if (low16 == 0xFFFEUL || low16 == 0xFFFFUL)
        return -1;
    const int position = binsearch(unicode, unicode_gbk_tab, table_size);
    *index = position;
    if (position < 0)
        return 1;
    *code = unicode_gbk_tab[position].gbk;
    return 0;
}

int unicode_to_gbk(int index, unsigned long code, char *out, size_t outleft,
                   int *replaced)
{
    std::array<unsigned char, 4> bytes{};
    std::size_t length = 0;
    if (index < 0) {
        bytes = {replacement_byte, replacement_byte};
        length = 2;
        *replaced = 1;
    } else if ((code & 0xFFFF0000UL) != 0) {
        bytes = {static_cast<unsigned char>(code >> 24),
                 static_cast<unsigned char>(code >> 16),
                 static_cast<unsigned char>(code >> 8),
                 static_cast<unsigned char>(code)};
        length = 4;
    } else {
        bytes = {static_cast<unsigned char>(code >> 8),
                 static_cast<unsigned char>(code)};
        length = 2;
    }
    // All bytes of a code or none: a half-written code would be consumed
    // by the caller's next call as if it were complete.
    if (outleft < length) {
        errno = E2BIG;
        return 0;
    }
    std::memcpy(out, bytes.data(), length);
    return static_cast<int>(length);
}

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
    size_t replaced_total = 0;

    if (*inbytesleft >= 2) {
        if (*outbytesleft == 0) {
            errno = E2BIG;
            return failed;
        }
        for (;;) {
            const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
            const unsigned long u = (static_cast<unsigned long>(in[0]) << 8) | in[1];
            if (u < 0x80) {
                **outbuf = static_cast<char>(in[1]);
                ++*outbuf;
                --*outbytesleft;
            } else {
                int index = 0;
                unsigned long code = 0;
                if (get_gbk_by_unicode(u, &index, &code) == -1) {
                    errno = EILSEQ;
                    cd->last_errno = EILSEQ;
                    return failed;
                }
                int replaced = 0;
                const int written =
                    unicode_to_gbk(index, code, *outbuf, *outbytesleft, &replaced);
                if (written == 0)
                    return failed;  // E2BIG set; the unit stays unconsumed
                *outbuf += written;
                *outbytesleft -= static_cast<size_t>(written);
                replaced_total += static_cast<size_t>(replaced);
            }
            *inbuf += 2;
            *inbytesleft -= 2;
            if (*inbytesleft < 2)
                break;
            if (*outbytesleft == 0) {
                errno = E2BIG;
                return failed;
            }
        }
    }

    if (*inbytesleft == 0)
        return replaced_total;
    // One byte of an incomplete unit is left; the caller passes it again
    // with the bytes that follow.
    errno = *outbytesleft == 0 ? E2BIG : EINVAL;
    return failed;
}

}  // extern "C"
