// The block loop, written once for every fixed-width input form and every
// ASCII run copier; the kernels instantiate it (kernel_*.cpp).
//
// A step converts whole units from the cursor until one of them fails, with
// the same results as converting them one at a time: nothing of a unit is
// written unless all of its bytes fit, and a failure leaves the cursor in
// front of the unit that failed.
#ifndef ICV_CORE_BLOCK_LOOP_H
#define ICV_CORE_BLOCK_LOOP_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "encode.h"
#include "kernels.h"

namespace icv::core {

// One unit with the output space checked for all of its bytes; returns 0 or
// the errno value of the failure.
template <class Form>
inline int convert_checked_unit(cursor &c)
{
    const code e = encode(Form::read(c.in));
    if (e.length == 0)
        return EILSEQ;
    if (static_cast<std::size_t>(c.out_end - c.out) < e.length)
        return E2BIG;  // nothing of this unit written
    store(c.out, e.bytes, e.length);
    c.out += e.length;
    c.replaced += e.replaced ? 1 : 0;
    c.in += Form::unit_size;
    return 0;
}

// The width of a code in a block from its bytes alone: a two-byte code's
// second byte is 0x40 or above, a four-byte code has a third byte; the
// replacement (3F 3F) and the refused code points (no bytes) are neither,
// and go through encode() instead. A test holds this to the class table on
// every code point, so the block needs one load a unit.
inline bool is_two_byte_code(std::uint32_t bytes) { return bytes - 0x4000 < 0xC000; }
inline bool is_four_byte_code(std::uint32_t bytes) { return bytes > 0xFFFF; }

inline std::size_t plain_code_length(std::uint32_t bytes)
{
    return is_two_byte_code(bytes) ? 2 : is_four_byte_code(bytes) ? 4 : 0;
}

// One step of the loop: an ASCII run, or a block of other units, or one
// unit near the end of the output. Needs input left and output space left.
// Returns 0 or the errno value of the failure.
template <class Form, auto copy_ascii>
inline int block_step(cursor &c)
{
    constexpr std::size_t unit = Form::unit_size;
    const auto units_left = static_cast<std::size_t>(c.in_end - c.in) / unit;
    const auto space_left = static_cast<std::size_t>(c.out_end - c.out);
    if (is_ascii_unit<Form>(c.in)) {
        // A run needs one byte a unit: bounded by the space, it is exact.
        const std::size_t run = copy_ascii(c.in, c.out, std::min(units_left, space_left));
        c.in += unit * run;
        c.out += run;
        return 0;
    }
    // A block of units that fits whatever they are: no unit takes more than
    // four bytes, so with four bytes a unit there is no E2BIG to find inside
    // it and the space is checked once for all of them. Near the end of the
    // buffer the units go one at a time instead.
    const std::size_t block = std::min(units_left, space_left / 4);
    if (block == 0)
        return convert_checked_unit<Form>(c);
    const unsigned char *const block_end = c.in + unit * block;
    do {
        const char32_t cp = Form::read(c.in);
        if (cp < 0x80) {
            // A lone ASCII unit (a space, a newline) is stored here; where a
            // second one follows, the run copier takes over.
            *c.out++ = static_cast<unsigned char>(cp);
            c.in += unit;
            if (c.in != block_end && is_ascii_unit<Form>(c.in))
                break;
            continue;
        }
        if (cp < bmp_size) [[likely]] {
            // Each width in a store of its own: a branch on it predicts well
            // in text, and nothing past the code is written.
            const std::uint32_t bytes = encode_bmp_bytes[cp];
            if (is_two_byte_code(bytes)) [[likely]] {
                store(c.out, bytes, 2);
                c.out += 2;
                c.in += unit;
                continue;
            }
            if (is_four_byte_code(bytes)) {
                store(c.out, bytes, 4);
                c.out += 4;
                c.in += unit;
                continue;
            }
        }
        // A surrogate, a refused unit, or a UCS-4 unit beyond the BMP.
        const code e = encode(cp);
        if (e.length == 0)
            return EILSEQ;
        store(c.out, e.bytes, e.length);
        c.out += e.length;
        c.replaced += e.replaced ? 1 : 0;
        c.in += unit;
    } while (c.in != block_end);
    return 0;
}

// The whole loop over block steps.
//
// It runs on a copy of the cursor and writes it back once. The caller's
// cursor is reachable from anywhere, and a byte stored through the output
// pointer may alias it as far as the compiler knows, so working on it
// directly reloads and stores the pointers and counts around every unit.
template <class Form, auto copy_ascii>
inline int block_loop(cursor &caller)
{
    cursor c = caller;
    int error = 0;
    while (c.in != c.in_end) {
        if (c.out == c.out_end) {
            error = E2BIG;
            break;
        }
        if (error = block_step<Form, copy_ascii>(c); error != 0)
            break;
    }
    caller = c;
    return error;
}

}  // namespace icv::core

#endif
