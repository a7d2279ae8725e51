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
// start, and plans it as the POPCNT kernel plans thirty-two (plan32 in
// decode_loop.h): every character of the window up to the first place that
// is not ASCII or a two-byte code, found at once from the masks of three
// byte comparisons. A window of ASCII goes out whole. In the others each
// character's code point comes from the pair table, ASCII and two-byte
// codes alike, in one loop over the plan's starts; the code points are
// made UTF-8 sixteen at a time in 32-bit lanes, packed with the byte
// compress of VBMI2 or, with AVX-512BW alone, a byte shuffle per four
// lanes, and stored with a byte mask of exactly their length. Nothing is
// written past the characters taken, not even for a moment. A window whose
// plan is empty (a four-byte code, an illegal sequence at its start) takes
// one character the checked way; near the end of the input or of the room
// the rest goes to the character loop, which is exact to the last byte.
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

// What a window holds, as plan32 finds it for thirty-two bytes: the first
// byte of each character of the plan and the bytes it covers.
struct plan64 {
    std::uint64_t starts;
    unsigned length;
    std::uint64_t high;
};

// `high`: the bytes of 0x80 and above; `can_lead`: 0x81..0xFE; `can_trail`:
// the two-byte codes' second bytes. Every maximal run of high bytes starts
// at a character, and read from there every byte at an even distance is a
// lead; the plan stops before a lead that cannot lead, a lead whose next
// byte cannot end a two-byte code (a digit of a four-byte code too), and a
// lead in the last place, whose trail lies past the window.
constexpr plan64 plan_window(std::uint64_t high, std::uint64_t can_lead, std::uint64_t can_trail)
{
    constexpr std::uint64_t even = 0x5555555555555555ULL;
    constexpr std::uint64_t odd = ~even;
    const std::uint64_t run_starts = high & ~(high << 1);
    // Adding a run's first bit clears the run (the carry stops at the byte
    // after it, or leaves the word with a run that ends the window), so
    // what stays set of `high` is the runs that start at an odd place.
    const std::uint64_t odd_runs = high & (high + (run_starts & even));
    const std::uint64_t leads = ((high & ~odd_runs) & even) | (odd_runs & odd);
    const std::uint64_t trails = leads << 1;
    const std::uint64_t stops = (leads & ~can_lead) | ((trails & ~can_trail) >> 1) | (leads & 1ULL << 63);
    const auto length = static_cast<unsigned>(std::countr_zero(stops));  // 64 with no stop
    const std::uint64_t covered = length == 64 ? ~0ULL : (1ULL << length) - 1;
    return {~trails & covered, length, high};
}

// ASCII, a two-byte code, ASCII; a lead whose trail is the four-byte
// code's digit; a byte that cannot lead (0x80); a lead in the last place.
static_assert(plan_window(0b0110, 0b0110, 0b0110).starts == ~0b0100ULL &&
              plan_window(0b0110, 0b0110, 0b0110).length == 64);
static_assert(plan_window(0b0010, 0b0010, 0).length == 1 && plan_window(0b0010, 0b0010, 0).starts == 0b1);
static_assert(plan_window(0b0100, 0, 0).length == 2);
static_assert(plan_window(1ULL << 63, 1ULL << 63, 0).length == 63);

// The first n lanes (n <= 16) of a 16-bit mask; the first n bytes of a
// 64-bit one.
constexpr unsigned first_lanes(std::size_t n) { return (1U << n) - 1; }
constexpr std::uint64_t first_bytes(std::size_t n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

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
// gather, a quarter), and a loop a quarter, whose ends mispredict.
template <class Ops>
ICV_AVX512_DECODE inline unsigned char *put_window(const unsigned char *in, unsigned char *out, const plan64 &plan)
{
    if (plan.high == 0) {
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

// The kernel: windows while the input has a window and the byte after it
// (the last place's pair) and the room holds twice the window (a
// window takes at most three bytes a two-byte code, one an ASCII byte);
// then Rest, the character loop, for what is left. On locals, written back
// once: a store through the output may alias the cursor as far as the
// compiler knows.
template <class Ops, kernel_fn Rest>
ICV_AVX512_DECODE int utf8(cursor &c)
{
    constexpr form F = form::utf8;
    constexpr std::size_t room = window_bytes * bytes_per_input_byte(F);
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in_end;
    unsigned char *out = c.out;
    unsigned char *const out_end = c.out_end;
    std::size_t replaced = 0;
    int error = 0;
    while (static_cast<std::size_t>(in_end - in) > window_bytes && static_cast<std::size_t>(out_end - out) >= room) {
        const typename Ops::u8x64 bytes = Ops::load_bytes(in);
        const plan64 plan = plan_window(Ops::bytes_between(bytes, 0x80, 0xFF), Ops::bytes_between(bytes, 0x81, 0xFE),
                                        Ops::bytes_between(bytes, 0x40, 0x7E) | Ops::bytes_between(bytes, 0x80, 0xFE));
        if (plan.length != 0) {
            out = put_window<Ops>(in, out, plan);
            in += plan.length;
            continue;
        }
        // A four-byte code, or the failure: one character, checked. The
        // window's bytes are there, so the sequence is never cut.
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
