// Fuzz target: the gconv steps, through glibc's iconv(3) with GCONV_PATH at
// a folder holding the module and its gconv-modules file. The data chooses
// the direction (UTF-8, UTF-16LE or WCHAR_T to GB18030-2000, GB18030-2000
// to UTF-8, UTF-16LE or WCHAR_T), //IGNORE or not, the text, where it is
// split, the output room of every call and when the descriptor is reset.
// Every call is made on exact-size heap blocks and compared with the same
// call of a reference on the same piece and room: the encoder modules
// UTF-8%GBK.so and UTF-16LE%GBK.so and the decoder modules GBK%UTF-8.so and
// GBK%UTF-16LE.so, loaded from their files, where glibc's own step for the
// form reads or writes beside ours (the UTF-16 one comes from a module of
// glibc's, so the decoding step then hands its output to another module's
// step); for WCHAR_T, where the step runs alone, the core's encoding of one
// code point and the decoders' one-sequence model, written out as the
// step's contract. Result, errno, consumption and output must be the
// reference's, and nothing may be written past the reported output.
//
// Where the two contracts differ, each side is held to what it promises:
// - iconv(3) returns the irreversible count where a module returns its
//   replacements (the same number, none: the step refuses the surrogates
//   of WCHAR_T text);
// - with //IGNORE the step skips what it refuses and goes on, and reports
//   EILSEQ once it has run out of input (or E2BIG or EINVAL if it stopped
//   for those): the reference is called again after each refusal, past it;
// - ill-formed UTF-8 or UTF-16 is refused by glibc's own decoder, the
//   first step of that chain: the output and the offset must be the
//   module's, but glibc may call a cut sequence at the end of the input
//   EINVAL where the module already knows it ill-formed (and EILSEQ), with
//   the five- and six-byte forms of old UTF-8 among them, and it reports its
//   refusal even when the output is exactly full (where the module reports
//   E2BIG first); with //IGNORE it skips ill-formed bytes in runs of its own;
// - down a chain (GB18030-2000 to UTF-8 or UTF-16LE) the decoding step has
//   looked at the sequence after the output that filled up before glibc's
//   step stops, so an illegal or cut sequence right after an exactly full
//   output is EILSEQ or EINVAL, where the module says E2BIG; with //IGNORE
//   it may have skipped the illegal sequences that follow as well, or stop
//   in front of those it skipped after the last character glibc's step
//   took (glibc's own GB18030 decoder does all of that the same way);
// - with //IGNORE down an encoding chain, a refusal that the step skipped
//   is reported as EILSEQ even when glibc's decoder then stopped at a cut
//   sequence (glibc's own ISO-8859-1 converter does the same).
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "decoder_model.h"
#include "encode.h"
#include "fuzz_input.h"
#include "module_file.h"
#include "unicode_forms.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto failed = static_cast<std::size_t>(-1);
constexpr std::uint8_t canary = 0xA5;

enum class direction { utf8_to_gb, wchar_to_gb, gb_to_utf8, gb_to_wchar, utf16le_to_gb, gb_to_utf16le };
constexpr int directions = 6;

// Whether glibc's own step reads the form before ours (an encoding chain)
// or writes it after ours (a decoding chain).
constexpr bool encoding_chain(direction d) { return d == direction::utf8_to_gb || d == direction::utf16le_to_gb; }
constexpr bool decoding_chain(direction d) { return d == direction::gb_to_utf8 || d == direction::gb_to_utf16le; }

const char *describe(direction d)
{
    switch (d) {
    case direction::utf8_to_gb: return "UTF-8 -> GB18030-2000";
    case direction::wchar_to_gb: return "WCHAR_T -> GB18030-2000";
    case direction::gb_to_utf8: return "GB18030-2000 -> UTF-8";
    case direction::gb_to_wchar: return "GB18030-2000 -> WCHAR_T";
    case direction::utf16le_to_gb: return "UTF-16LE -> GB18030-2000";
    case direction::gb_to_utf16le: return "GB18030-2000 -> UTF-16LE";
    }
    return "?";
}

struct Block {
    explicit Block(std::size_t n)
        : size(n), data(static_cast<unsigned char *>(std::malloc(n == 0 ? 1 : n)), &std::free)
    {
    }
    std::size_t size;
    std::unique_ptr<unsigned char, decltype(&std::free)> data;
};

// What one call did, or is to do.
struct Call {
    std::size_t result = 0;
    int error = 0;  // errno after a failed call, 0 after success
    std::size_t consumed = 0;
    Bytes output;
    bool wrote_past = false;  // a byte past the reported output changed

    bool operator==(const Call &) const = default;
};

std::string hex(const Bytes &b) { return icv_test::decoder_model::full_hex(b); }

std::string describe(const Call &c)
{
    return "{result " + std::to_string(static_cast<long long>(c.result)) + ", errno " + std::to_string(c.error) +
           ", consumed " + std::to_string(c.consumed) + ", output " + hex(c.output) +
           (c.wrote_past ? ", wrote past it}" : "}");
}

// A converter's call on exact-size copies of the piece and room: iconv(3)
// or a module's _icv_iconv, which take the same arguments.
template <class Convert>
Call observe(std::span<const std::uint8_t> piece, std::size_t room, Convert convert)
{
    Block in(piece.size()), out(room);
    if (!piece.empty())
        std::memcpy(in.data.get(), piece.data(), piece.size());
    std::memset(out.data.get(), canary, room);
    char *ip = reinterpret_cast<char *>(in.data.get());
    char *op = reinterpret_cast<char *>(out.data.get());
    std::size_t il = piece.size(), ol = room;
    errno = 0;
    Call c;
    c.result = convert(&ip, &il, &op, &ol);
    c.error = c.result == failed ? errno : 0;
    c.consumed = piece.size() - il;
    const std::size_t written = room - ol;
    if (ip != reinterpret_cast<char *>(in.data.get()) + c.consumed ||
        op != reinterpret_cast<char *>(out.data.get()) + written)
        icv_fuzz::fail("pointers and counts out of step");
    c.output.assign(out.data.get(), out.data.get() + written);
    for (std::size_t i = written; i < room; ++i)
        c.wrote_past |= out.data.get()[i] != canary;
    return c;
}

// The step from INTERNAL alone, as its contract states it, one unit at a
// time: a full output stops it before the next unit is looked at; a refused
// code point (a surrogate, beyond U+10FFFF) is EILSEQ, though the core
// writes ?? for a surrogate; U+FFFE and U+FFFF take their codes; a partial
// unit at the end is EINVAL.
Call wchar_encode_model(std::span<const std::uint8_t> in, std::size_t room)
{
    Call c;
    auto fail = [&](int error) {
        c.result = failed;
        c.error = error;
        return c;
    };
    std::size_t replaced = 0;
    for (; in.size() - c.consumed >= 4; c.consumed += 4) {
        if (c.output.size() == room)
            return fail(E2BIG);
        std::uint32_t unit = 0;
        std::memcpy(&unit, in.data() + c.consumed, 4);
        const icv::core::code e = icv::core::encode_scalar(unit);
        if (e.length == 0 || (unit >= 0xD800 && unit <= 0xDFFF))
            return fail(EILSEQ);
        if (room - c.output.size() < e.length)
            return fail(E2BIG);
        unsigned char bytes[4];
        icv::core::store(bytes, e.bytes, e.length);
        c.output.insert(c.output.end(), bytes, bytes + e.length);
        replaced += e.replaced ? 1 : 0;
    }
    if (c.consumed != in.size())
        return fail(EINVAL);
    c.result = replaced;
    return c;
}

// The step to INTERNAL alone: the one-sequence model into whole units of
// the room, since the step never starts a unit it cannot finish.
Call wchar_decode_model(std::span<const std::uint8_t> in, std::size_t room)
{
    const icv_test::decoder_model::Call m = icv_test::decoder_model::model_call(icv::core::decode::form::internal, in, room / 4 * 4);
    return {m.result, m.error, m.consumed, m.output, false};
}

// The references, loaded once for the whole run.
struct References {
    icv_test::ModuleFile encoder{std::string(FUZZ_ENCODER_DIR) + "/UTF-8%GBK.so"};
    icv_test::ModuleFile decoder{std::string(FUZZ_DECODER_DIR) + "/GBK%UTF-8.so"};
    icv_test::ModuleFile encoder16{std::string(FUZZ_ENCODER_DIR) + "/UTF-16LE%GBK.so"};
    icv_test::ModuleFile decoder16{std::string(FUZZ_DECODER_DIR) + "/GBK%UTF-16LE.so"};
    icv_test::ModuleDescriptor encoder_cd{encoder};
    icv_test::ModuleDescriptor decoder_cd{decoder};
    icv_test::ModuleDescriptor encoder16_cd{encoder16};
    icv_test::ModuleDescriptor decoder16_cd{decoder16};
};

// The reference's call for `d` on a piece and a room.
Call reference_call(References &refs, direction d, std::span<const std::uint8_t> piece, std::size_t room)
{
    auto module_call = [&](const icv_test::ModuleDescriptor &cd) {
        return observe(piece, room, [&](char **ip, std::size_t *il, char **op, std::size_t *ol) {
            return cd.module().iconv(cd.get(), ip, il, op, ol);
        });
    };
    switch (d) {
    case direction::utf8_to_gb: return module_call(refs.encoder_cd);
    case direction::wchar_to_gb: return wchar_encode_model(piece, room);
    case direction::gb_to_utf8: return module_call(refs.decoder_cd);
    case direction::gb_to_wchar: return wchar_decode_model(piece, room);
    case direction::utf16le_to_gb: return module_call(refs.encoder16_cd);
    case direction::gb_to_utf16le: return module_call(refs.decoder16_cd);
    }
    return {};
}

// How the input is read where a reference stopped: what a refusal there
// skips with //IGNORE, and whether the refusal is glibc's decoder's
// (ill-formed or cut UTF-8 or UTF-16) rather than the step's. Every scalar
// value those readers give converts, so from them every refusal is the
// decoder's.
struct Refusal {
    std::size_t length;
    bool ill_formed;
};

Refusal form_refusal(icv::core::unicode::read_result r)
{
    return {r.length, r.status != icv::core::unicode::read_status::ok};
}

Refusal refusal_at(direction d, std::span<const std::uint8_t> rest)
{
    switch (d) {
    case direction::utf8_to_gb: return form_refusal(icv::core::unicode::read_utf8(rest));
    case direction::utf16le_to_gb:
        return form_refusal(icv::core::unicode::read_utf16<icv::core::unicode::byte_order::little>(rest));
    case direction::wchar_to_gb: return {4, false};
    case direction::gb_to_utf8:
    case direction::gb_to_wchar:
    case direction::gb_to_utf16le: return {icv::core::decode::read(rest.data(), rest.size()).length, false};
    }
    return {1, false};
}

// The call as the reference makes it with //IGNORE: called again after
// each refusal, past it, with the room left, until it stops for anything
// else; then EILSEQ if it skipped anything and nothing else stopped it.
// In an encoding chain the bytes glibc's decoder skips are its own business:
// `glibc_skips` says that an ill-formed stretch was stepped over.
Call ignoring_reference(References &refs, direction d, std::span<const std::uint8_t> piece, std::size_t room,
                        bool &glibc_skips)
{
    Call whole;
    bool skipped = false, step_skipped = false;
    while (true) {
        const Call part = reference_call(refs, d, piece.subspan(whole.consumed), room - whole.output.size());
        whole.consumed += part.consumed;
        whole.output.insert(whole.output.end(), part.output.begin(), part.output.end());
        if (part.error != EILSEQ) {
            whole.error = part.error;
            // The step reports what it skipped once it runs out of input;
            // down an encoding chain that report also wins over the cut
            // sequence that glibc's decoder left at the end.
            if (skipped && (part.error == 0 || (part.error == EINVAL && step_skipped && encoding_chain(d))))
                whole.error = EILSEQ;
            whole.result = whole.error == 0 ? part.result : failed;  // one part: nothing skipped
            return whole;
        }
        const Refusal r = refusal_at(d, piece.subspan(whole.consumed));
        glibc_skips |= r.ill_formed;
        step_skipped |= !r.ill_formed;
        skipped = true;
        whole.consumed += r.length;
    }
}

// The step's descriptors, opened once: glibc reads GCONV_PATH once, at the
// first iconv_open, and keeps the module loaded while a descriptor is open.
struct Descriptors {
    Descriptors()
    {
        setenv("GCONV_PATH", FUZZ_GCONV_DIR, 1);
        const char *pairs[directions][2] = {{"GB18030-2000", "UTF-8"},    {"GB18030-2000", "WCHAR_T"},
                                            {"UTF-8", "GB18030-2000"},    {"WCHAR_T", "GB18030-2000"},
                                            {"GB18030-2000", "UTF-16LE"}, {"UTF-16LE", "GB18030-2000"}};
        for (int i = 0; i < directions; ++i)
            for (int ignore = 0; ignore < 2; ++ignore) {
                const std::string to = std::string(pairs[i][0]) + (ignore != 0 ? "//IGNORE" : "");
                cd[i][ignore] = iconv_open(to.c_str(), pairs[i][1]);
                if (cd[i][ignore] == reinterpret_cast<iconv_t>(-1))
                    icv_fuzz::fail("iconv_open " + std::string(pairs[i][1]) + " -> " + to + " with GCONV_PATH=" +
                                   FUZZ_GCONV_DIR + ": " + std::strerror(errno));
            }
    }
    iconv_t cd[directions][2];
};

// Whether no unit from `lo` to `hi` of the piece starts a character that
// glibc's decoder hands on: each is ill-formed or cut where it stands.
bool only_ill_formed(direction d, std::span<const std::uint8_t> piece, std::size_t lo, std::size_t hi)
{
    const std::size_t unit = d == direction::utf16le_to_gb ? 2 : 1;
    for (std::size_t i = lo; i < hi; i += unit)
        if (!refusal_at(d, piece.subspan(i)).ill_formed)
            return false;
    return true;
}

// Whether `got` is what the reference promised, allowing for the
// differences the comment at the top lists.
bool agrees(direction d, bool ignore, const Call &got, const Call &want, std::span<const std::uint8_t> piece,
            std::size_t room, bool glibc_skips)
{
    if (got.wrote_past)
        return false;
    if (got == want)
        return true;
    if (got.output != want.output)
        return false;
    const bool out_full = got.output.size() == room;
    const auto rest = piece.subspan(got.consumed);
    if (encoding_chain(d)) {
        if (ignore) {
            // glibc's decoder steps over ill-formed bytes in its own runs,
            // also past the output that filled up: the two may stop apart
            // only where nothing between them is a character.
            const std::size_t lo = std::min(got.consumed, want.consumed);
            const std::size_t hi = std::max(got.consumed, want.consumed);
            if (!only_ill_formed(d, piece, lo, hi))
                return false;
            if (glibc_skips || lo != hi)
                return got.error != 0 && want.error != 0;
        }
        if (got.consumed != want.consumed || rest.empty())
            return false;
        const Refusal r = refusal_at(d, rest);
        if (!r.ill_formed)
            return false;
        // glibc's decoder refuses or waits for more: a cut sequence at the
        // end may be EINVAL for it (it still knows the leads of the five-
        // and six-byte forms of old), and a full output is no excuse.
        return (want.error == EILSEQ && got.error == EINVAL && rest.size() < 6) ||
               (want.error == E2BIG && out_full && (got.error == EILSEQ || got.error == EINVAL));
    }
    if (decoding_chain(d) && ignore && got.consumed != want.consumed) {
        // The decoding step skips illegal sequences into its own buffer,
        // also while the next step's output is already full; when that
        // step stops inside the buffer, the decoding step takes its input
        // back to the last character taken, in front of what it skipped.
        // The two may stop apart only by such a stretch of illegal
        // sequences.
        std::size_t at = std::min(got.consumed, want.consumed);
        const std::size_t hi = std::max(got.consumed, want.consumed);
        while (at < hi) {
            const auto s = icv::core::decode::read(piece.data() + at, piece.size() - at);
            if (s.what != icv::core::decode::status::illegal)
                return false;
            at += s.length;
        }
        return at == hi && got.error != 0 && want.error != 0;
    }
    if (decoding_chain(d) && got.consumed == want.consumed && want.error == E2BIG && out_full &&
        !rest.empty()) {
        const auto s = icv::core::decode::read(rest.data(), rest.size());
        return (s.what == icv::core::decode::status::illegal && got.error == EILSEQ) ||
               (s.what == icv::core::decode::status::incomplete && got.error == EINVAL);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Descriptors descriptors;
    static References refs;

    icv_fuzz::FuzzInput fuzz(data, size);
    const auto d = static_cast<direction>(fuzz.choose(0, directions - 1));
    const bool ignore = fuzz.choose(0, 1) == 1;
    const std::size_t text_size = fuzz.choose_size(0, 2048);
    const std::span<const std::uint8_t> text = fuzz.take(text_size);

    iconv_t cd = descriptors.cd[static_cast<int>(d)][ignore ? 1 : 0];
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::size_t pos = 0;
    for (int call = 0; call < 4096 && pos < text.size(); ++call) {
        const std::size_t left = text.size() - pos;
        const auto [avail, room, reset] = icv_fuzz::next_call(fuzz, left, left * 4 + 4, 16);
        // subspan(pos).first(avail), not subspan(pos, avail): through the
        // latter GCC 12 at -O3 follows a size of dynamic_extent into the
        // piece's copy and fails the build on a malloc too large.
        const auto piece = text.subspan(pos).first(avail);
        const Call got = observe(piece, room, [cd](char **ip, std::size_t *il, char **op, std::size_t *ol) {
            return iconv(cd, ip, il, op, ol);
        });
        bool glibc_skips = false;
        const Call want = ignore ? ignoring_reference(refs, d, piece, room, glibc_skips)
                                 : reference_call(refs, d, piece, room);
        if (!agrees(d, ignore, got, want, piece, room, glibc_skips))
            icv_fuzz::fail(std::string(describe(d)) + (ignore ? "//IGNORE" : "") + " call " + std::to_string(call) +
                           " at input offset " + std::to_string(pos) + " with room " + std::to_string(room) +
                           ": iconv(3) " + describe(got) + ", reference " + describe(want));
        pos += got.consumed;
        if (got.error == EILSEQ && !ignore)
            pos += refusal_at(d, text.subspan(pos)).length;
        else if (got.error == EINVAL && avail == left)
            break;  // the text ends inside a character
        if (reset) {
            errno = EDOM;
            if (iconv(cd, nullptr, nullptr, nullptr, nullptr) != 0 || errno != EDOM)
                icv_fuzz::fail("a reset did not return 0 with errno left alone");
        }
    }
    return 0;
}
