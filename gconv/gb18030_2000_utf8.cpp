// The gconv steps straight between UTF-8 and GB18030-2000, so that glibc
// need not go through INTERNAL with its own UTF-8 step on either side.
//
// They give exactly what the two steps through INTERNAL give, which is what
// users had before: glibc's UTF-8 step and this module's step to or from
// INTERNAL. So each direct step is the two of them fused, and follows the
// rules of both:
//
// - What counts as a character, as ill-formed or as cut short is decided by
//   the first of the two: glibc's UTF-8 reader (which is looser than the
//   core's: it reads five- and six-byte forms and values above U+10FFFF,
//   which the encoding step then refuses, and calls a cut prefix incomplete
//   before it checks its range), or the decoders' reader.
// - What is refused or does not fit is decided by the second: the encoding
//   step's rules, or glibc's UTF-8 writer (which fails only for room).
// - With -c or //IGNORE, the framework runs the first step over at most
//   round_chars characters at a time into its buffer, and the second over
//   those. An illegal sequence skipped in a round that ended because that
//   buffer was full is forgotten; a character refused by the second step
//   ends the call after its round; a full output puts the input back to the
//   end of the last character written. All of that shows in what iconv(3)
//   returns and where it leaves the input, so the steps keep the rounds.
//
// The bulk of the text goes through the core's loops, which accept only
// well-formed text that both readers agree on; whatever stops them is
// looked at here, one sequence at a time, by the rules above.

#include <gconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "decode.h"
#include "decode_kernels.h"
#include "encode.h"
#include "form_loop.h"
#include "gconv_steps.h"
#include "kernels.h"

namespace {

using icv::gconv::stash_mask;
using icv::gconv::stashed_count;

constexpr std::size_t longest_code = 4;  // bytes of the longest GB18030-2000 code
constexpr std::size_t longest_glibc_utf8 = 6;  // glibc's UTF-8 reader takes forms up to six bytes

// The characters the framework's buffer between two steps holds: its
// buffers are made for this many characters.
constexpr std::size_t round_chars = 8160;

// The one call into the core's UTF-8 encoder: the kernel table's UTF-8
// function of the row the CPU runs best.
int encode_utf8_run(icv::core::cursor &c) { return icv::core::convert_utf8(c); }

int decode_utf8_run(icv::core::decode::cursor &c) { return icv::core::decode::decode<icv::core::decode::form::utf8>(c); }

// What the first step makes of the bytes in front of it.
struct piece {
    enum class kind : std::uint8_t { character, illegal, incomplete } what;
    std::uint8_t length;  // of the character, or of what an ignoring caller skips
    std::uint32_t value;
};

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

// The characters of well-formed UTF-8 in [p, end): its bytes less its
// continuation bytes, which are counted eight at a time (bit 7 set, bit 6
// clear), in the byte lanes of a word for up to 255 words, then summed.
// With -c or //IGNORE the steps count every byte their loops take or write
// (the rounds are counted in characters); a byte at a time, that count took
// a tenth of the conversion's time.
std::size_t utf8_characters(const unsigned char *p, const unsigned char *end)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    constexpr std::uint64_t even_lanes = 0x00FF00FF00FF00FFu;
    const auto bytes = static_cast<std::size_t>(end - p);
    std::size_t continuation = 0;
    while (end - p >= 8) {
        const auto words = std::min<std::size_t>(255, static_cast<std::size_t>(end - p) / 8);
        std::uint64_t lanes = 0;  // each byte lane at most 255
        for (std::size_t i = 0; i < words; ++i, p += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, sizeof w);
            lanes += (w & ~(w << 1) & high_bits) >> 7;
        }
        // Lanes paired into 16 bits (at most 510 each), then all four
        // summed into the top 16 bits (at most 2040).
        const std::uint64_t pairs = (lanes & even_lanes) + (lanes >> 8 & even_lanes);
        continuation += static_cast<std::size_t>(pairs * 0x0001000100010001u >> 48);
    }
    for (; p != end; ++p)
        continuation += is_continuation(*p) ? 1 : 0;
    return bytes - continuation;
}

// glibc's UTF-8 reader, as its step behaves: a lead byte says how many bytes
// follow (up to five); the bytes there must be continuation bytes, the value
// must not have a shorter form nor be a surrogate. A lead byte followed by
// continuation bytes only, cut by the end of the input, is incomplete before
// anything else is checked. What it skips of an ill-formed sequence: a byte
// that cannot lead with the continuation bytes after it (up to five bytes
// in all); a lead byte with the continuation bytes that do follow it; the
// whole sequence when all of its bytes are there but the value is wrong.
piece read_utf8(const unsigned char *in, std::size_t avail)
{
    const unsigned char b0 = in[0];
    if (b0 < 0x80)
        return {piece::kind::character, 1, b0};
    std::size_t count = 0;
    std::uint32_t value = 0;
    if (b0 >= 0xC2 && b0 < 0xE0) {
        count = 2;
        value = b0 & 0x1Fu;
    } else if ((b0 & 0xF0u) == 0xE0u) {
        count = 3;
        value = b0 & 0x0Fu;
    } else if ((b0 & 0xF8u) == 0xF0u) {
        count = 4;
        value = b0 & 0x07u;
    } else if ((b0 & 0xFCu) == 0xF8u) {
        count = 5;
        value = b0 & 0x03u;
    } else if ((b0 & 0xFEu) == 0xFCu) {
        count = 6;
        value = b0 & 0x01u;
    } else {
        std::size_t i = 1;
        while (i < avail && i < 5 && is_continuation(in[i]))
            ++i;
        return {piece::kind::illegal, static_cast<std::uint8_t>(i), 0};
    }
    std::size_t i = 1;
    if (avail < count) {
        while (i < avail && is_continuation(in[i]))
            ++i;
        if (i == avail)
            return {piece::kind::incomplete, static_cast<std::uint8_t>(avail), 0};
        return {piece::kind::illegal, static_cast<std::uint8_t>(i), 0};
    }
    for (; i < count && is_continuation(in[i]); ++i)
        value = value << 6 | (in[i] & 0x3Fu);
    const bool overlong = count > 2 && (value >> (5 * count - 4)) == 0;
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (i < count || overlong || surrogate)
        return {piece::kind::illegal, static_cast<std::uint8_t>(i), 0};
    return {piece::kind::character, static_cast<std::uint8_t>(count), value};
}

// The decoders' reader, as the step to INTERNAL uses it.
piece read_gb18030(const unsigned char *in, std::size_t avail)
{
    const icv::core::decode::sequence s = icv::core::decode::read(in, avail);
    switch (s.what) {
    case icv::core::decode::status::character:
        return {piece::kind::character, s.length, static_cast<std::uint32_t>(s.code_point)};
    case icv::core::decode::status::incomplete:
        return {piece::kind::incomplete, static_cast<std::uint8_t>(avail), 0};
    case icv::core::decode::status::illegal:
        break;
    }
    return {piece::kind::illegal, s.length, 0};
}

enum class placed : std::uint8_t { written, refused, full };

// The direction from UTF-8: glibc's reader, the core's loop, and the
// encoding step's rules for one character.
struct from_utf8 {
    using cursor = icv::core::cursor;
    // What glibc's UTF-8 step skips never shows in the count iconv(3)
    // returns.
    static constexpr bool counts_skips = false;
    static int run(cursor &c) { return encode_utf8_run(c); }
    static piece read(const unsigned char *in, std::size_t avail) { return read_utf8(in, avail); }
    // Characters in what the loop read: it reads well-formed UTF-8 only.
    static std::size_t characters(const unsigned char *in, const unsigned char *in_end,
                                  const unsigned char *, const unsigned char *)
    {
        return utf8_characters(in, in_end);
    }
    // A full buffer stops the step before the character is looked at.
    static placed put(std::uint32_t u, unsigned char *&out, unsigned char *out_end,
                      std::size_t &replaced)
    {
        if (out == out_end)
            return placed::full;
        // U+FFFE and U+FFFF take their codes, as in the INTERNAL step.
        const icv::core::code e = icv::core::encode_scalar(u);
        if (e.length == 0)
            return placed::refused;
        if (static_cast<std::size_t>(out_end - out) < e.length)
            return placed::full;
        icv::core::store(out, e.bytes, e.length);
        out += e.length;
        replaced += e.replaced ? 1 : 0;
        return placed::written;
    }
};

// The direction into UTF-8: the decoders' reader and loop, and glibc's
// UTF-8 writer, which takes every code point the reader gives.
struct to_utf8 {
    using cursor = icv::core::decode::cursor;
    static constexpr bool counts_skips = true;  // as the step to INTERNAL counts them
    static int run(cursor &c) { return decode_utf8_run(c); }
    static piece read(const unsigned char *in, std::size_t avail)
    {
        return read_gb18030(in, avail);
    }
    // Characters in what the loop wrote, which is well-formed UTF-8.
    static std::size_t characters(const unsigned char *, const unsigned char *,
                                  const unsigned char *out, const unsigned char *out_end)
    {
        return utf8_characters(out, out_end);
    }
    static placed put(std::uint32_t u, unsigned char *&out, unsigned char *out_end, std::size_t &)
    {
        const std::size_t length = u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
        if (static_cast<std::size_t>(out_end - out) < length)
            return placed::full;
        bool replaced = false;
        out = icv::core::decode::put<icv::core::decode::form::utf8>(out, u, replaced);
        return placed::written;
    }
};

template <class Direction>
struct conversion : icv::gconv::step_call {
    void count_irreversible(std::size_t n)
    {
        if (irreversible != nullptr)
            *irreversible += n;
    }

    // An illegal sequence, which the first step skips with -c or //IGNORE;
    // false means stop. `in` is not moved.
    bool skip_illegal()
    {
        if (!refused())
            return false;
        if (!Direction::counts_skips)
            --*irreversible;
        return true;
    }

    // The rounds of the two steps. Without -c and //IGNORE every round
    // stops at the first failure, so one round the size of the whole input
    // gives the same; with them, rounds of round_chars characters.
    void run()
    {
        while (true) {
            const round_end end = run_round();
            if (end == round_end::stopped)
                return;
            if (refused_in_round_) {
                status = __GCONV_ILLEGAL_INPUT;
                return;
            }
            if (end == round_end::buffer_full) {
                status = __GCONV_EMPTY_INPUT;
                continue;
            }
            status = end == round_end::incomplete ? __GCONV_INCOMPLETE_INPUT
                     : skipped_in_round_          ? __GCONV_ILLEGAL_INPUT
                                                  : __GCONV_EMPTY_INPUT;
            return;
        }
    }

    void begin() { round_left_ = ignore ? round_chars : std::numeric_limits<std::size_t>::max(); }

    // The first new character of a call, made of a stashed prefix and new
    // bytes: what the round's loop would do with it.
    enum class one_result : std::uint8_t { go_on, stop };
    one_result one(const piece &p, std::size_t had)
    {
        const auto taken = static_cast<std::size_t>(p.length) - had;
        if (p.what == piece::kind::illegal) {
            if (!skip_illegal())
                return one_result::stop;
            skipped_in_round_ = true;
            in += taken;
            return one_result::go_on;
        }
        std::size_t replaced = 0;
        switch (Direction::put(p.value, out, out_end, replaced)) {
        case placed::full:
            status = __GCONV_FULL_OUTPUT;
            return one_result::stop;
        case placed::refused:
            if (!refused())
                return one_result::stop;
            refused_in_round_ = true;
            break;
        case placed::written:
            count_irreversible(replaced);
            break;
        }
        in += taken;
        --round_left_;
        return one_result::go_on;
    }

    enum class round_end : std::uint8_t { input_end, buffer_full, incomplete, stopped };

    bool skipped_in_round_ = false;  // the first step skipped bytes
    bool refused_in_round_ = false;  // the second step skipped a character
    std::size_t round_left_ = std::numeric_limits<std::size_t>::max();
    bool first_round_ = true;

    // Takes n characters from the loop into the rounds: past the end of
    // this round, the rounds run through begin afresh (what was skipped
    // in this one is forgotten with it), but for a round that ends with
    // the input, which keeps what it skipped, and one that refused a
    // character, which the loop was given no more of than it holds.
    void pass(std::size_t n, bool at_input_end)
    {
        if (n < round_left_ || (n == round_left_ && (at_input_end || refused_in_round_))) {
            round_left_ -= n;
            return;
        }
        round_left_ = round_chars - (n - round_left_) % round_chars;
        skipped_in_round_ = false;
    }

    round_end run_round()
    {
        // The first round began with the stash, if any, which it keeps.
        if (!first_round_) {
            skipped_in_round_ = false;
            refused_in_round_ = false;
            begin();
        }
        first_round_ = false;

        // Where the input goes back to when the output fills: after the
        // last character that the second step took.
        const unsigned char *taken_end = in;
        std::size_t skips_since = 0;
        while (true) {
            if (in == in_end)
                return round_end::input_end;
            if (round_left_ == 0)
                return round_end::buffer_full;
            // The loop converts only characters that neither step skips
            // or refuses, so each round it runs through would have ended
            // full with nothing refused, and the next begun afresh: it may
            // run on past the round's end in one go, unless a character
            // was refused in this round, which ends the call with the
            // round. Then it is given no more bytes than the round has
            // characters left.
            const auto rest = static_cast<std::size_t>(in_end - in);
            const unsigned char *const slice_end =
                !refused_in_round_ || rest <= round_left_ ? in_end : in + round_left_;
            typename Direction::cursor c{in, slice_end, out, out_end, 0};
            const int error = Direction::run(c);
            if (c.in != in) {
                if (ignore)
                    pass(Direction::characters(in, c.in, out, c.out), c.in == in_end);
                taken_end = c.in;
                skips_since = 0;
            }
            in = c.in;
            out = c.out;
            count_irreversible(c.replaced);
            if (error == 0 && in == slice_end)
                continue;

            const piece p = Direction::read(in, static_cast<std::size_t>(in_end - in));
            if (p.what == piece::kind::incomplete)
                return round_end::incomplete;
            if (p.what == piece::kind::illegal) {
                if (!skip_illegal())
                    return round_end::stopped;
                in += p.length;
                skipped_in_round_ = true;
                skips_since += Direction::counts_skips ? 1 : 0;
                continue;
            }
            std::size_t replaced = 0;
            const placed result = Direction::put(p.value, out, out_end, replaced);
            if (result == placed::full) {
                status = __GCONV_FULL_OUTPUT;
                if (ignore) {
                    in = taken_end;
                    if (irreversible != nullptr)
                        *irreversible -= skips_since;
                }
                return round_end::stopped;
            }
            if (result == placed::refused) {
                if (!refused())
                    return round_end::stopped;
                refused_in_round_ = true;
            }
            count_irreversible(replaced);
            in += p.length;
            --round_left_;
            taken_end = in;
            skips_since = 0;
        }
    }
};

// The stash holds a prefix of a character cut at the end of a call (with
// consume_incomplete): its byte count in the low bits of __count, its first
// four bytes in __wchb and a fifth (only a six-byte UTF-8 form has one) in
// bits 8..15 of __count.
constexpr int fifth_byte_shift = 8;

// Longest is the longest character of the input: the stash holds less.
template <std::size_t Longest>
std::size_t load_stash(const __mbstate_t &state, std::array<unsigned char, Longest> &bytes)
{
    const auto have = std::min(static_cast<std::size_t>(stashed_count(state)), Longest - 1);
    std::memcpy(bytes.data(), state.__value.__wchb, std::min<std::size_t>(have, 4));
    if constexpr (Longest > 5) {
        if (have > 4)
            bytes[4] = static_cast<unsigned char>(state.__count >> fifth_byte_shift);
    }
    return have;
}

template <std::size_t Longest>
void save_stash(__mbstate_t &state, const unsigned char *bytes, std::size_t have)
{
    std::memcpy(state.__value.__wchb, bytes, std::min<std::size_t>(have, 4));
    int count = state.__count & ~(stash_mask | 0xFF << fifth_byte_shift);
    if constexpr (Longest > 5) {
        if (have > 4)
            count |= bytes[4] << fifth_byte_shift;
    }
    state.__count = count | static_cast<int>(have);
}

template <class Direction, std::size_t Longest>
int convert(__mbstate_t &state, const unsigned char **inptrp, const unsigned char *in_end,
            unsigned char *out, unsigned char *out_end, unsigned char **out_next,
            std::size_t *irreversible, bool ignore, int consume_incomplete)
{
    conversion<Direction> c{{*inptrp, in_end, out, out_end, irreversible, ignore}};
    c.begin();
    bool go_on = true;
    if (stashed_count(state) != 0) {
        // The stash and the first new bytes, at most one character's worth.
        std::array<unsigned char, Longest> bytes{};
        const std::size_t had = load_stash(state, bytes);
        const std::size_t taken =
            std::min(Longest - had, static_cast<std::size_t>(in_end - c.in));
        std::memcpy(bytes.data() + had, c.in, taken);
        const piece p = Direction::read(bytes.data(), had + taken);
        if (p.what == piece::kind::incomplete) {
            // Still a prefix: keep all of it.
            save_stash<Longest>(state, bytes.data(), had + taken);
            *inptrp = in_end;
            *out_next = out;
            return __GCONV_INCOMPLETE_INPUT;
        }
        // What is skipped or read always ends in the new bytes: the stash
        // is a lead byte and continuation bytes, short of a whole character.
        go_on = c.one(p, had) == decltype(c)::one_result::go_on;
        if (go_on)
            icv::gconv::drop_stash(state);
    }
    if (go_on)
        c.run();

    if (c.status == __GCONV_INCOMPLETE_INPUT && consume_incomplete != 0) {
        save_stash<Longest>(state, c.in, static_cast<std::size_t>(in_end - c.in));
        c.in = in_end;
    }
    *inptrp = c.in;
    *out_next = c.out;
    return c.status;
}

template <class Direction, std::size_t Longest>
int step(__gconv_step_data *data, const unsigned char **inptrp, const unsigned char *inend,
         unsigned char **outbufstart, std::size_t *irreversible, int do_flush,
         int consume_incomplete)
{
    // Nothing ever follows these steps: their output is no pivot.
    return icv::gconv::last_step_call(
        data, outbufstart, do_flush,
        [&](unsigned char *out, unsigned char *out_end, unsigned char *&out_next) {
            return convert<Direction, Longest>(*data->__statep, inptrp, inend, out, out_end,
                                               &out_next, irreversible,
                                               (data->__flags & __GCONV_IGNORE_ERRORS) != 0,
                                               consume_incomplete);
        });
}

}  // namespace

namespace icv::gconv {

int init_from_utf8(__gconv_step *step)
{
    step->__min_needed_from = 1;
    step->__max_needed_from = static_cast<int>(longest_glibc_utf8);
    step->__min_needed_to = 1;
    step->__max_needed_to = static_cast<int>(longest_code);
    step->__stateful = 0;
    return __GCONV_OK;
}

int init_to_utf8(__gconv_step *step)
{
    step->__min_needed_from = 1;
    step->__max_needed_from = static_cast<int>(longest_code);
    step->__min_needed_to = 1;
    step->__max_needed_to = 4;  // bytes of the longest UTF-8 form of U+10FFFF and below
    step->__stateful = 0;
    return __GCONV_OK;
}

int from_utf8_step(__gconv_step *, __gconv_step_data *data, const unsigned char **inptrp,
                   const unsigned char *inend, unsigned char **outbufstart,
                   std::size_t *irreversible, int do_flush, int consume_incomplete)
{
    return step<from_utf8, longest_glibc_utf8>(data, inptrp, inend, outbufstart, irreversible,
                                               do_flush, consume_incomplete);
}

int to_utf8_step(__gconv_step *, __gconv_step_data *data, const unsigned char **inptrp,
                 const unsigned char *inend, unsigned char **outbufstart,
                 std::size_t *irreversible, int do_flush, int consume_incomplete)
{
    return step<to_utf8, longest_code>(data, inptrp, inend, outbufstart, irreversible, do_flush,
                                       consume_incomplete);
}

}  // namespace icv::gconv
