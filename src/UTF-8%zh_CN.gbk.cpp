// The converter source of a family of modules, FROM%GBK.so, one per input
// form: UCS-2 in either byte order, UTF-16 in either byte order or with a
// byte-order mark, and UTF-8, each to GBK with the four-byte codes of
// GB18030-2000. The build compiles it once per module with GBK_INPUT_FORM
// naming the form; everything else is the same in every module: the entry
// points, the descriptor, the exported lookup and emission of one code
// point, the table (unicode_gbk_tab.cpp, generated).

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ascii_run.h"
#include "conv_desc.h"
#include "form_loop.h"
#include "ucs2be_gbk.h"
#include "unicode_forms.h"

namespace {

enum class input_form { ucs2be, ucs2le, utf16, utf16be, utf16le, utf8 };

#ifndef GBK_INPUT_FORM
#define GBK_INPUT_FORM ucs2be
#endif
constexpr input_form module_form = input_form::GBK_INPUT_FORM;

}  // namespace

namespace {

constexpr int table_size = UNICODE_GBK_TAB_SIZE;
constexpr unsigned char replacement_byte = 0x3F;
constexpr std::uint32_t replacement_code = 0x3F3F;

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

namespace {

// The conversion loop. It gives the same results as calling
// get_gbk_by_unicode and unicode_to_gbk for every unit, but it calls
// neither: exported functions are reached through the PLT from inside the
// module, and their out-parameters would keep the values in memory.

struct cursor {
    const unsigned char *in;
    const unsigned char *in_end;  // end of the whole units
    unsigned char *out;
    unsigned char *out_end;
    size_t replaced;
};

constexpr unsigned surrogate_first = 0xD800;
constexpr unsigned surrogate_count = 0x800;

// The table holds every code point from U+0080 up, less the surrogates, so
// the record of u sits at a position computed from u. Exact against the
// binary search: the table is sorted without duplicates, so a record that
// holds u is the one binsearch would find. Anything else (a surrogate, or a
// table that is not dense) falls back to binsearch itself.
inline int find_record(const unicode_gbk_entry *table, unsigned u)
{
    const unsigned position = u - 0x80 - (u >= surrogate_first ? surrogate_count : 0);
    if (position < static_cast<unsigned>(table_size) && table[position].unicode == u)
        return static_cast<int>(position);
    return binsearch(u, table, table_size);
}

inline unsigned read_unit(const unsigned char *in) { return unsigned{in[0]} << 8 | in[1]; }

// U+FFFE and U+FFFF are refused like get_gbk_by_unicode refuses them; a
// unit is never wider than 16 bits.
inline bool is_illegal_unit(unsigned u) { return u >= 0xFFFE; }

// The bytes of the code for a code point of U+0080 or above, or the
// replacement, as unicode_to_gbk would write them.
struct output_code {
    std::uint32_t code;
    size_t length;
    bool replaced;
};

inline output_code code_for(const unicode_gbk_entry *table, unsigned u)
{
    const int position = find_record(table, u);
    if (position < 0)
        return {replacement_code, 2, true};
    const std::uint32_t code = table[position].gbk;
    return {code, (code & 0xFFFF0000U) != 0 ? size_t{4} : size_t{2}, false};
}

// Stores the code most significant byte first, in one store of its width.
inline void put_code(unsigned char *out, output_code oc)
{
    if (oc.length == 4) {
        std::uint32_t word = oc.code;
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap32(word);
        std::memcpy(out, &word, 4);
    } else {
        auto half = static_cast<std::uint16_t>(oc.code);
        if constexpr (std::endian::native == std::endian::little)
            half = __builtin_bswap16(half);
        std::memcpy(out, &half, 2);
    }
}

// One unit of U+0080 or above with the space checked as unicode_to_gbk
// checks it; returns 0 or the errno value of the failure.
inline int convert_checked_unit(cursor &c, const unicode_gbk_entry *table, unsigned u)
{
    if (is_illegal_unit(u))
        return EILSEQ;
    const output_code oc = code_for(table, u);
    if (static_cast<size_t>(c.out_end - c.out) < oc.length)
        return E2BIG;  // nothing of this unit written
    put_code(c.out, oc);
    c.out += oc.length;
    c.replaced += oc.replaced ? 1 : 0;
    c.in += 2;
    return 0;
}

// Converts whole units until the input ends or a unit fails; returns 0 or
// the errno value of the failure, with the cursor in front of the failed
// unit.
inline int convert_units(cursor &c)
{
    const unicode_gbk_entry *const table = unicode_gbk_tab;
    while (c.in != c.in_end) {
        if (c.out == c.out_end)
            return E2BIG;
        const auto units_left = static_cast<size_t>(c.in_end - c.in) / 2;
        const auto space_left = static_cast<size_t>(c.out_end - c.out);
        const unsigned u = read_unit(c.in);
        if (u < 0x80) {
            // A run needs one byte a unit: bounded by the space, it is
            // exact (see ascii_run.h).
            const size_t run = gbk_fast::copy_ascii(c.in, c.out, std::min(units_left, space_left));
            c.in += 2 * run;
            c.out += run;
            continue;
        }
        // A block of units that fits whatever they are: no unit takes more
        // than four bytes, so with four bytes a unit there is no E2BIG to
        // find inside it and the space is checked once for all of them.
        // Near the end of the buffer the units go one at a time instead.
        const size_t block = std::min(units_left, space_left / 4);
        if (block == 0) {
            if (const int error = convert_checked_unit(c, table, u); error != 0)
                return error;
            continue;
        }
        const unsigned char *const block_end = c.in + 2 * block;
        do {
            const unsigned v = read_unit(c.in);
            if (v < 0x80) {
                // A lone ASCII unit (a space, a newline) is stored here;
                // where a second one follows, the run copier takes over.
                *c.out++ = c.in[1];
                c.in += 2;
                if (c.in != block_end && gbk_fast::is_ascii_unit(c.in))
                    break;
                continue;
            }
            if (is_illegal_unit(v))
                return EILSEQ;
            const output_code oc = code_for(table, v);
            put_code(c.out, oc);
            c.out += oc.length;
            c.replaced += oc.replaced ? 1 : 0;
            c.in += 2;
        } while (c.in != block_end);
    }
    return 0;
}

// Moves the caller's pointers and counts past what was converted.
inline void commit(std::ptrdiff_t consumed, std::ptrdiff_t written, char **inbuf, size_t *inbytesleft,
            char **outbuf, size_t *outbytesleft)
{
    *inbuf += consumed;
    *inbytesleft -= static_cast<size_t>(consumed);
    *outbuf += written;
    *outbytesleft -= static_cast<size_t>(written);
}

// UTF-16 without a stated order: the first call with two bytes of input
// settles the order in the descriptor's state, consuming a byte-order mark
// if there is one; a reset makes it undecided again.
inline int convert_utf16(conv_desc *cd, gbk_core::cursor &c)
{
    using unicode_forms::utf16_choice;
    auto choice = static_cast<utf16_choice>(cd->state);
    if (choice == utf16_choice::undecided) {
        if (c.in == c.in_end)
            return 0;
        const unicode_forms::bom_result bom =
            unicode_forms::read_utf16_bom({c.in, static_cast<std::size_t>(c.in_end - c.in)});
        if (bom.choice == utf16_choice::undecided)
            return EINVAL;
        choice = bom.choice;
        cd->state = static_cast<std::int16_t>(choice);
        c.in += bom.length;
    }
    if (choice == utf16_choice::little)
        return gbk_forms::convert_form<gbk_forms::utf16_form<unicode_forms::byte_order::little>>(c);
    return gbk_forms::convert_form<gbk_forms::utf16_form<unicode_forms::byte_order::big>>(c);
}

inline int convert_input(conv_desc *cd, gbk_core::cursor &c)
{
    using unicode_forms::byte_order;
    if constexpr (module_form == input_form::ucs2le)
        return gbk_forms::convert_form<gbk_forms::ucs2_form<byte_order::little>>(c);
    else if constexpr (module_form == input_form::utf16be)
        return gbk_forms::convert_form<gbk_forms::utf16_form<byte_order::big>>(c);
    else if constexpr (module_form == input_form::utf16le)
        return gbk_forms::convert_form<gbk_forms::utf16_form<byte_order::little>>(c);
    else if constexpr (module_form == input_form::utf8)
        return gbk_forms::convert_form<gbk_forms::utf8_form>(c);
    else
        return convert_utf16(cd, c);
}

}  // namespace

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
    int error = 0;
    std::size_t replaced = 0;
    if constexpr (module_form == input_form::ucs2be) {
        cursor c{in_start, in_start + (*inbytesleft & ~size_t{1}), out_start,
                 out_start + *outbytesleft, 0};
        error = convert_units(c);
        commit(c.in - in_start, c.out - out_start, inbuf, inbytesleft, outbuf, outbytesleft);
        replaced = c.replaced;
        // One byte of an incomplete unit may be left.
        if (error == 0 && *inbytesleft != 0)
            error = EINVAL;
    } else {
        gbk_core::cursor c{in_start, in_start + *inbytesleft, out_start, out_start + *outbytesleft,
                           0};
        error = convert_input(cd, c);
        commit(c.in - in_start, c.out - out_start, inbuf, inbytesleft, outbuf, outbytesleft);
        replaced = c.replaced;
    }
    // An incomplete character is left for the caller to pass again with the
    // bytes that follow; with the output full, that is reported first.
    if (error == EINVAL && *outbytesleft == 0)
        error = E2BIG;
    if (error != 0) {
        errno = error;
        if (error == EILSEQ)
            cd->last_errno = EILSEQ;
        return failed;  // replacements made before a failure go unreported
    }
    return replaced;
}

}  // extern "C"
