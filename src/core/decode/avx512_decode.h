// The AVX-512 decoder kernel into UTF-8, written once against an
// operations type (vec512.h) and compiled for each: the native AVX-512BW
// and AVX-512VBMI2 operations in the production kernels
// (decode_avx512bw.cpp, decode_avx512vbmi2.cpp), the portable ones in the
// emulated kernels that the tests and fuzzers run on every machine
// (decode_avx512_emulated.cpp). The includer defines ICV_AVX512_DECODE,
// the function attribute of every function here: the CPU target its
// operations need, or nothing for the portable build. A macro because an
// attribute cannot depend on a template argument; all definitions are in
// an unnamed namespace, so the builds of different files never meet at
// link time.
//
// A step takes a window of sixty-four bytes, read from a character's
// start, and plans it as the POPCNT kernel plans thirty-two
// (plan_of_masks in decode_loop.h): every character of the window up to
// the first place that is not ASCII or a two-byte code, found at once from
// the masks of three byte comparisons; where that place holds a four-byte
// code of the BMP inside the window, the plan takes it and goes on after
// it, as the AVX2 kernel into UTF-8 does (avx2_utf8.h). A window of ASCII
// goes out whole. In the others each character's code point comes from
// the pair table, ASCII and two-byte codes alike, in one loop over the
// plan's starts, and a four-byte code's is put over its place's; the code
// points are made UTF-8 sixteen at a time in 32-bit lanes, packed with the
// byte compress of VBMI2 or, with AVX-512BW alone, a byte shuffle per four
// lanes, and stored with a byte mask of exactly their length. Nothing is
// written past the characters taken, not even for a moment. A window whose
// plan is empty (a supplementary four-byte code, an illegal sequence at its
// start) takes one character the checked way; a window whose plan holds
// max_fours four-byte codes starts a stretch of text dense in them, which
// goes a character at a time (put_dense in decode_loop.h) up to the first
// 64-byte block after it that holds fewer; near the end of the input or of
// the room the rest goes to the character loop, which is exact to the last
// byte.
//
// The fixed-width forms have no kernel here: the same windows with their
// code points stored as they come measured 1.18x the AVX2 kernel on
// hanzi-only text but 0.86x to 0.87x on fortunes-zh and manpages-zh, whose mixed
// text the AVX2 kernel's rank path takes with no branch per character.
#ifndef ICV_CORE_DECODE_AVX512_DECODE_H
#define ICV_CORE_DECODE_AVX512_DECODE_H

#ifndef ICV_AVX512_DECODE
#error "define ICV_AVX512_DECODE (the kernels' target attribute, or nothing) before including avx512_decode.h"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cursor.h"
#include "decode.h"
#include "decode_codes.h"
#include "decode_loop.h"
#include "vec512.h"

namespace icv::core::decode {
namespace {
namespace avx512 {

constexpr std::size_t window_bytes = 64;
constexpr std::size_t quarter = 16;

// The first n lanes (n <= 16) of a 16-bit mask; the first n bytes of a
// 64-bit one.
constexpr unsigned first_lanes(std::size_t n) { return (1U << n) - 1; }
constexpr std::uint64_t first_bytes(std::size_t n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

// A window's plan: plan_of_masks's, and where it stops at a four-byte code
// of the BMP that the window holds whole, that code too, and after it the
// characters of the plan from the code's end that end inside the window,
// and so on for up to max_fours codes. Chinese text has such codes now and
// then (U+00A0, the no-break space, is one, and comes in runs). Eight in a
// window of 64 is the density at which the AVX2 kernel's windows of 32
// give way to the character loop (four).
constexpr unsigned max_fours = 8;

struct step_plan {
    std::uint64_t starts;  // the first byte of each character
    unsigned length;       // the bytes covered
    bool all_ascii;
    std::uint64_t fours;   // the places of the four-byte codes
    unsigned four_count;
    std::array<std::uint16_t, max_fours> four_points;  // their code points, in order
};

// The masks of a window's bytes for plan_of_masks.
struct window_masks {
    std::uint64_t high;
    std::uint64_t can_lead;
    std::uint64_t can_trail;
};

template <class Ops>
ICV_AVX512_DECODE inline window_masks masks_of(const typename Ops::u8x64 &bytes)
{
    return {Ops::bytes_between(bytes, 0x80, 0xFF), Ops::bytes_between(bytes, 0x81, 0xFE),
            Ops::bytes_between(bytes, 0x40, 0x7E) | Ops::bytes_between(bytes, 0x80, 0xFE)};
}

// The plan of the window at `in` from the masks of its bytes. The plan
// after a four-byte code is that of the same masks shifted down to the
// code's end: the places past the window read as ASCII there, which no
// plan stops at, so that plan either stops inside the window, where the
// plan of the bytes themselves would stop, or runs past its end; then a
// lead in the window's last place has stopped it (its trail reads as
// ASCII), so the window ends at a character, and the plan is cut there.
// A four-byte code is taken only where the window holds its four bytes,
// which are read from memory; one beyond the BMP ends the plan.
template <class Ops>
ICV_AVX512_DECODE inline step_plan plan_window(const unsigned char *in, const window_masks &m)
{
    const window_plan w = plan_of_masks<window_bytes>(m.high, m.can_lead, m.can_trail);
    step_plan p{w.starts, w.length, w.all_ascii, 0, 0, {}};
    unsigned at = w.length;
    // The stop is a lead (a digit cannot stop a plan); so the code is four
    // bytes when the second and fourth are digits and the third a lead.
    while (p.four_count < max_fours && at + 4 <= window_bytes && is_digit(in[at + 1]) && is_lead(in[at]) &&
           is_lead(in[at + 2]) && is_digit(in[at + 3])) {
        const std::uint32_t linear = four_byte_linear(in[at], in[at + 1], in[at + 2], in[at + 3]);
        if (linear >= bmp_four_byte_codes)
            break;
        p.fours |= 1ULL << at;
        p.four_points[p.four_count++] = decode_four_byte_tab[linear];
        p.starts |= 1ULL << at;
        const unsigned after = at + 4;
        if (after == window_bytes) {
            p.length = after;  // the code ends the window (and no mask shifts by 64)
            break;
        }
        const unsigned left = window_bytes - after;  // the window's bytes after the code
        const window_plan rest = plan_of_masks<window_bytes>(m.high >> after, m.can_lead >> after, m.can_trail >> after);
        const unsigned cut = std::min(rest.length, left);
        p.starts |= (rest.starts & first_bytes(cut)) << after;
        p.length = after + cut;
        if (cut == left)
            break;  // the window ends inside that plan, or at its end
        at = p.length;
    }
    return p;
}

// The first byte of each 32-bit lane.
inline constexpr std::uint64_t lane_first_bytes = 0x1111111111111111ULL;

// Four lanes of UTF-8 packed by their shuffle and stored with a mask of
// their length; returns the bytes stored. `first` and `second` are the
// length bits of utf8_group_shuffles (decode_loop.h).
template <class Ops, unsigned G>
ICV_AVX512_DECODE inline std::size_t store_utf8_group(unsigned char *out, const typename Ops::u32x16 &words,
                                                      unsigned first, unsigned second)
{
    const utf8_group_shuffle &s = utf8_group_shuffles[(first >> (4 * G) & 0xF) | (second >> (4 * G) & 0xF) << 4];
    Ops::store_first(out, s.length, Ops::template shuffle_group<G>(words, s.mask.data()));
    return s.length;
}

// The first n code points of `points` (BMP, the others zero) in UTF-8 at
// `out`; returns the end of what it stored, and stores nothing past it.
template <class Ops>
ICV_AVX512_DECODE inline unsigned char *put_points(unsigned char *out, const typename Ops::u32x16 &points,
                                                   std::size_t n)
{
    const unsigned taken = first_lanes(n);
    const unsigned one = Ops::below(points, 0x80) & taken;
    if (one == taken) {
        Ops::store_first(out, n, Ops::narrow32(points));
        return out + n;
    }
    const typename Ops::u32x16 words = Ops::utf8_bmp(points);
    if constexpr (Ops::compresses_bytes) {
        // Every byte of a two- or three-byte character is nonzero and the
        // bytes after it are zero; an ASCII character is its lane's first
        // byte, zero for U+0000.
        const std::uint64_t keep = (std::uint64_t{Ops::nonzero_bytes(words)} | lane_first_bytes) & first_bytes(4 * n);
        const auto total = static_cast<std::size_t>(std::popcount(keep));
        Ops::store_first(out, total, Ops::compress_bytes(keep, words));
        return out + total;
    } else {
        const unsigned three = ~unsigned{Ops::below(points, 0x800)} & taken;
        const unsigned first = one | three;
        const unsigned second = ~one & taken;
        out += store_utf8_group<Ops, 0>(out, words, first, second);
        out += store_utf8_group<Ops, 1>(out, words, first, second);
        out += store_utf8_group<Ops, 2>(out, words, first, second);
        out += store_utf8_group<Ops, 3>(out, words, first, second);
        return out;
    }
}

// The characters of a window's plan. Each code point comes from the pair
// table, whose index is the two bytes at the character's start (for ASCII
// the entry is the byte itself, whatever follows); its entries for
// two-byte codes fill half of each 512-byte row, about as many cache lines
// as the two-byte table. One lookup per character in one loop over the
// window, then four steps of sixteen whatever the number of characters (a
// step past it stores nothing): a loop of n / 16 steps mispredicts its
// end. Tried and slower: per lane lookups (sixteen plain loads, or a
// gather, a quarter), and a loop a quarter, whose ends mispredict. A
// four-byte code's entry (its pair's, any) is overwritten with its code
// point, at the rank of its place among the starts.
template <class Ops>
ICV_AVX512_DECODE inline unsigned char *put_window(const unsigned char *in, unsigned char *out, const step_plan &plan)
{
    if (plan.all_ascii) {
        Ops::store_first(out, window_bytes, Ops::load_bytes(in));
        return out + window_bytes;
    }
    if (plan.starts == 0x5555555555555555ULL) {
        // Thirty-two two-byte codes, the windows of Chinese text between
        // its ASCII: their places are known, so the lookups go straight
        // into the lanes, with no round trip through memory.
#pragma GCC unroll 2
        for (std::size_t half = 0; half < 2; ++half) {
            std::array<std::uint32_t, quarter> points;
            for (std::size_t k = 0; k < quarter; ++k) {
                const unsigned char *const code = in + 2 * (quarter * half + k);
                points[k] = decode_pair_tab[code[0] | code[1] << 8];
            }
            out = put_points<Ops>(out, Ops::from_lanes(points), quarter);
        }
        return out;
    }
    // Written up to n only: the steps' masked loads read no further. GCC
    // cannot tell and warns of the rest; setting it whole cost 5 %.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    alignas(64) std::array<std::uint32_t, window_bytes> points;
    std::size_t n = 0;
    for (std::uint64_t s = plan.starts; s != 0; s &= s - 1) {
        const auto p = static_cast<unsigned>(std::countr_zero(s));
        points[n++] = decode_pair_tab[in[p] | in[p + 1] << 8];
    }
    std::uint64_t fours = plan.fours;
    for (unsigned k = 0; k < plan.four_count; ++k, fours &= fours - 1) {
        const auto rank = std::popcount(plan.starts & first_bytes(static_cast<std::size_t>(std::countr_zero(fours))));
        points[static_cast<std::size_t>(rank)] = plan.four_points[k];
    }
#pragma GCC unroll 4
    for (std::size_t at = 0; at < window_bytes; at += quarter) {
        const std::size_t lanes = n > at ? std::min(quarter, n - at) : 0;
        out = put_points<Ops>(out, Ops::load_lanes_first(points.data() + at, lanes), lanes);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    return out;
}

// The places of the 64-byte block at `in` where a high byte is followed
// by a digit (the byte after the block too): a four-byte code has two
// (its first and third bytes), a two-byte code none (no digit is a trail),
// so half their count bounds the four-byte codes the block holds from
// below where the text is legal. Reads 65 bytes.
template <class Ops>
ICV_AVX512_DECODE inline int high_before_digit(const unsigned char *in)
{
    const typename Ops::u8x64 bytes = Ops::load_bytes(in);
    const std::uint64_t digit_after =
        Ops::bytes_between(bytes, 0x30, 0x39) >> 1 | std::uint64_t{is_digit(in[window_bytes])} << 63;
    return std::popcount(std::uint64_t{Ops::bytes_between(bytes, 0x80, 0xFF)} & digit_after);
}

// The kernel: windows while the input has a window and the byte after it
// (the last place's pair) and the room holds twice the window; then Rest,
// the character loop, for what is left. A window writes at most three
// bytes a two-byte code, one an ASCII byte and three a four-byte code of
// the BMP: never more than 1.5 bytes an input byte, so the room of two
// holds it, four-byte codes or not. On locals, written back once: a store
// through the output may alias the cursor as far as the compiler knows.
template <class Ops, kernel_fn Rest>
ICV_AVX512_DECODE int utf8(cursor &c)
{
    constexpr form F = form::utf8;
    constexpr std::size_t room = window_bytes * bytes_per_input_byte(F);
    static_assert(3 * window_bytes / 2 <= room, "a window's characters fit the room checked");
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in_end;
    unsigned char *out = c.out;
    unsigned char *const out_end = c.out_end;
    std::size_t replaced = 0;
    int error = 0;
    while (static_cast<std::size_t>(in_end - in) > window_bytes && static_cast<std::size_t>(out_end - out) >= room) {
        const step_plan plan = plan_window<Ops>(in, masks_of<Ops>(Ops::load_bytes(in)));
        if (plan.four_count == max_fours) {
            // A stretch of dense text, a character at a time: from here to
            // the end of the last of the 64-byte blocks in a row (this
            // window's the first) that hold max_fours four-byte codes or
            // more, as their high bytes before digits tell; as far as the
            // input holds four bytes from the stretch's last place and the
            // room two bytes an input byte and the last character's. A
            // character that is not ASCII, a two-byte code or a four-byte
            // code of the BMP ends it early, and the windows take it the
            // checked way. With less input or room the window goes as
            // planned.
            const auto in_left = static_cast<std::size_t>(in_end - in);
            const std::size_t most =
                std::min({in_left - 3, dense_reach, (static_cast<std::size_t>(out_end - out) - 8) / 2});
            if (most >= window_bytes) {
                std::size_t stretch = window_bytes;
                while (stretch + window_bytes <= most &&
                       high_before_digit<Ops>(in + stretch) >= static_cast<int>(2 * max_fours))
                    stretch += window_bytes;
                replaced += put_dense(in, out, in + stretch);
                continue;
            }
        }
        if (plan.length != 0) {
            out = put_window<Ops>(in, out, plan);
            in += plan.length;
            continue;
        }
        // A four-byte code beyond the BMP, or the failure: one character,
        // checked. The window's bytes are there, so the sequence is never
        // cut.
        const sequence s = read(in, static_cast<std::size_t>(in_end - in));
        if (s.what != status::character) {
            error = error_of(s.what);
            break;
        }
        bool r = false;
        out = put<F>(out, s.code_point, r);
        replaced += r ? 1 : 0;
        in += s.length;
    }
    c.in = in;
    c.out = out;
    c.replaced += replaced;
    return error != 0 ? error : Rest(c);
}

}  // namespace avx512
}  // namespace
}  // namespace icv::core::decode

#endif
