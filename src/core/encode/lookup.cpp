// The exported lookup and emission of one code point, on the exported
// table. The conversion loop does not use them (it reads the derived table,
// see encode_bmp_codes.h); they are kept for callers that convert one code point
// at a time, with the binary search they have always had.
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icv_gb18030.h"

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

}  // extern "C"
