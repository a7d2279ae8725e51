// Fuzz target: the code sets of the GB side in the core (code_sets.h). The
// data chooses a direction (encoding from UTF-8, UTF-16LE or UCS-2BE,
// decoding into UTF-8 or UTF-16LE, or recoding), the code sets, a text made
// of tokens that the code sets treat differently (the characters and codes
// that moved between the editions, characters without a two-byte code,
// ill-formed and cut sequences, plain ASCII and Chinese), and how each call
// gets its input and output room. The calls go on through the text as a
// caller of iconv(3) does: more input after EINVAL, more room after E2BIG,
// one unit skipped (as the model says) after EILSEQ; what they write and
// where they stop must be the model's, which converts one character at a
// time with the single-character lookups.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "code_sets.h"
#include "fuzz_input.h"
#include "kernels.h"
#include "unicode_forms.h"

namespace {

using icv::core::code_set;
using icv::core::cursor;
using Bytes = std::vector<unsigned char>;

enum class direction { from_utf8, from_utf16le, from_ucs2be, to_utf8, to_utf16le, recode };

// ---- What one unit of the input becomes, by the model ----
struct Unit {
    std::size_t length;    // input bytes
    bool refused;          // EILSEQ
    bool incomplete;       // cut by the end of the text: EINVAL
    Bytes out;
};

void put_code(Bytes &out, std::uint32_t bytes, std::size_t length)
{
    unsigned char b[4];
    icv::core::store(b, bytes, length);
    out.insert(out.end(), b, b + length);
}

Unit encode_unit(direction d, code_set s, const unsigned char *p, std::size_t avail)
{
    using namespace icv::core::unicode;
    const bytes in{p, avail};
    const read_result r = d == direction::from_utf8      ? read_utf8(in)
                          : d == direction::from_utf16le ? read_utf16<byte_order::little>(in)
                                                         : read_ucs2<byte_order::big>(in);
    if (r.status == read_status::incomplete)
        return {r.length, false, true, {}};
    if (r.status == read_status::illegal)
        return {std::max<std::size_t>(r.length, 1), true, false, {}};
    // UTF-8 and UTF-16 carry U+FFFE and U+FFFF as characters, which every
    // code set but GBK codes; UCS-2 refuses them (its reader says so).
    const icv::core::code k = d == direction::from_ucs2be ? icv::core::encode(s, r.code_point)
                                                          : icv::core::encode_scalar(s, r.code_point);
    if (k.length == 0)
        return {r.length, true, false, {}};
    Unit u{r.length, false, false, {}};
    put_code(u.out, k.bytes, k.length);
    return u;
}

// What a GB code means in s: the 2000 reading with the edition's rows over
// it; GBK refuses whole four-byte codes.
struct Meaning {
    icv::core::decode::sequence seq;
    bool refused;
};

Meaning read_gb(code_set s, const unsigned char *p, std::size_t avail)
{
    const icv::core::decode::sequence seq = icv::core::read(s, p, avail);
    const bool refused = seq.what == icv::core::decode::status::illegal ||
                         (seq.what == icv::core::decode::status::character && seq.length == 4 &&
                          icv::core::two_byte_only(s));
    return {seq, refused};
}

Unit decode_unit(direction d, code_set from, code_set to, const unsigned char *p, std::size_t avail)
{
    using namespace icv::core;
    const Meaning m = read_gb(from, p, avail);
    if (m.seq.what == decode::status::incomplete)
        return {avail, false, true, {}};
    const std::size_t length = std::max<std::size_t>(m.seq.length, 1);
    if (m.refused)
        return {length, true, false, {}};
    Unit u{length, false, false, {}};
    if (d == direction::recode) {
        // U+FFFE and U+FFFF keep their codes, which no edition moves; the
        // encoders' lookup refuses them only for the forms that do.
        if (m.seq.code_point == 0xFFFE || m.seq.code_point == 0xFFFF) {
            if (icv::core::two_byte_only(to))
                return {length, true, false, {}};
            u.out.assign(p, p + 4);
            return u;
        }
        const icv::core::code k = icv::core::encode(to, m.seq.code_point);
        if (k.length == 0)
            return {length, true, false, {}};
        put_code(u.out, k.bytes, k.length);
    } else {
        const decode::encoded e = d == direction::to_utf8 ? decode::encode<decode::form::utf8>(m.seq.code_point)
                                                          : decode::encode<decode::form::utf16le>(m.seq.code_point);
        u.out.assign(e.bytes.begin(), e.bytes.begin() + e.length);
    }
    return u;
}

// ---- The text ----
void put_utf8(Bytes &t, char32_t cp)
{
    const auto e = icv::core::decode::encode<icv::core::decode::form::utf8>(cp);
    t.insert(t.end(), e.bytes.begin(), e.bytes.begin() + e.length);
}

void put_utf16le(Bytes &t, char32_t cp)
{
    const auto e = icv::core::decode::encode<icv::core::decode::form::utf16le>(cp);
    t.insert(t.end(), e.bytes.begin(), e.bytes.begin() + e.length);
}

constexpr char32_t characters[] = {0x41, 0x4E00, 0x1E3F, 0xE7C7, 0xFE10, 0xFE12, 0xFE19, 0x9FB4, 0x9FBB,
                                   0xE78D, 0xE796, 0xE81E, 0xE864, 0x00C4, 0x20AC, 0xAC00, 0x1F600, 0xE816,
                                   0xD800, 0xDC00, 0xFFFE, 0x0A};
constexpr std::uint32_t codes[] = {0x41, 0xD2BB, 0xA8BC, 0x8135F437, 0xA6D9, 0xA6DA, 0xA6F3, 0x84318236,
                                   0x84318335, 0xFE59, 0xFEA0, 0x82359037, 0x82359134, 0xFE51, 0x81308130,
                                   0x8431A439, 0x90308130, 0xE3329A35, 0x80, 0xFF, 0x8130, 0x813081, 0x817F, 0x0A};

Bytes make_text(direction d, icv_fuzz::FuzzInput &fuzz)
{
    Bytes text;
    const auto tokens = fuzz.take(fuzz.choose_size(0, 96));
    for (const std::uint8_t token : tokens) {
        if (d == direction::to_utf8 || d == direction::to_utf16le || d == direction::recode) {
            const std::uint32_t code = codes[token % std::size(codes)];
            for (int shift = code > 0xFFFFFF ? 24 : code > 0xFFFF ? 16 : code > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
                text.push_back(static_cast<unsigned char>(code >> shift));
            continue;
        }
        const char32_t cp = characters[token % std::size(characters)];
        if (token >= 0xF0) {  // a stray byte, which cuts or breaks what is around it
            text.push_back(static_cast<unsigned char>(0x80 + (token & 0x0F) * 8));
            continue;
        }
        if (d == direction::from_utf8) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                text.insert(text.end(), {0xED, 0xA0, 0x80});
            else
                put_utf8(text, cp);
        } else if (d == direction::from_utf16le) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                text.insert(text.end(), {0x00, static_cast<unsigned char>(cp >> 8)});
            else
                put_utf16le(text, cp);
        } else if (cp < 0x10000) {
            text.push_back(static_cast<unsigned char>(cp >> 8));
            text.push_back(static_cast<unsigned char>(cp & 0xFF));
        }
    }
    return text;
}

int run(direction d, code_set from, code_set to, cursor &c)
{
    using namespace icv::core;
    using namespace icv::core::unicode;
    switch (d) {
    case direction::from_utf8: return encode_as<read_utf8>(to, c, convert_utf8);
    case direction::from_utf16le: return encode_as<read_utf16<byte_order::little>>(to, c, convert_utf16le);
    case direction::from_ucs2be: {
        // Whole units, as the module gives them.
        const unsigned char *const end = c.in_end;
        c.in_end -= (c.in_end - c.in) & 1;
        const int error = encode_as<read_ucs2<byte_order::big>>(to, c, convert_ucs2be);
        c.in_end = end;
        return error == 0 && c.in != c.in_end ? EINVAL : error;
    }
    case direction::to_utf8: return decode_as<decode::form::utf8>(from, c);
    case direction::to_utf16le: return decode_as<decode::form::utf16le>(from, c);
    case direction::recode: break;
    }
    return recode(from, to, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    icv_fuzz::FuzzInput fuzz(data, size);
    const auto d = static_cast<direction>(fuzz.choose(0, 5));
    const auto from = static_cast<code_set>(fuzz.choose(0, 3));
    const auto to = static_cast<code_set>(fuzz.choose(0, 3));
    const Bytes text = make_text(d, fuzz);

    // The model: unit by unit to the end, or to a cut at the end.
    Bytes want;
    std::vector<std::size_t> want_skipped;
    std::size_t want_end = 0;
    while (want_end < text.size()) {
        const unsigned char *p = text.data() + want_end;
        const std::size_t avail = text.size() - want_end;
        const Unit u = d == direction::from_utf8 || d == direction::from_utf16le || d == direction::from_ucs2be
                           ? encode_unit(d, to, p, avail)
                           : decode_unit(d, from, to, p, avail);
        if (u.incomplete)
            break;
        if (u.refused)
            want_skipped.push_back(want_end);
        want.insert(want.end(), u.out.begin(), u.out.end());
        want_end += u.length;
    }

    // The calls.
    Bytes got;
    std::vector<std::size_t> skipped;
    std::size_t at = 0;
    std::size_t given = 0;  // input offered so far
    int stalls = 0;
    while (at < text.size()) {
        const icv_fuzz::CallShape shape = icv_fuzz::next_call(fuzz, text.size() - given, 4 * text.size() + 8, 1000);
        given = std::max(given + shape.avail, at);
        if (given == at)
            given = std::min(text.size(), at + 1);
        Bytes out(shape.room);
        cursor c{text.data() + at, text.data() + given, out.data(), out.data() + out.size(), 0};
        const int error = run(d, from, to, c);
        const auto consumed = static_cast<std::size_t>(c.in - (text.data() + at));
        const auto written = static_cast<std::size_t>(c.out - out.data());
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        at += consumed;
        if (error == EILSEQ) {
            const unsigned char *p = text.data() + at;
            const Unit u = d == direction::from_utf8 || d == direction::from_utf16le || d == direction::from_ucs2be
                               ? encode_unit(d, to, p, text.size() - at)
                               : decode_unit(d, from, to, p, text.size() - at);
            if (!u.refused) {
                // Built by appending: GCC 12 at -O3 warns (-Wrestrict) of
                // a literal plus a std::string.
                std::string what = "EILSEQ where the model converts: byte ";
                what.append(std::to_string(at)).append(", direction ").append(std::to_string(static_cast<int>(d)));
                what.append(", code sets ").append(std::to_string(static_cast<int>(from))).append(" ");
                what.append(std::to_string(static_cast<int>(to))).append(", bytes");
                for (std::size_t k = at; k < text.size() && k < at + 8; ++k)
                    what.append(" ").append(std::to_string(text[k]));
                icv_fuzz::fail(what);
            }
            skipped.push_back(at);
            at += u.length;
            given = std::max(given, at);
            stalls = 0;
            continue;
        }
        if (error == EINVAL && given == text.size())
            break;  // cut at the end of the text
        if (error != 0 && error != EINVAL && error != E2BIG)
            icv_fuzz::fail(std::string("unexpected error ").append(std::to_string(error)));
        if (error == E2BIG && consumed == 0 && shape.room >= icv::core::longest_code * 2)
            icv_fuzz::fail(std::string("E2BIG with room for a character at byte ").append(std::to_string(at)));
        if (error == 0 && at != given)
            icv_fuzz::fail("success short of the input's end");
        stalls = consumed == 0 ? stalls + 1 : 0;
        if (stalls > 10000)
            icv_fuzz::fail("no progress");
    }
    if (got != want)
        icv_fuzz::fail("output differs from the model's");
    if (skipped != want_skipped)
        icv_fuzz::fail("refusals differ from the model's");
    if (at != want_end)
        icv_fuzz::fail(std::string("stopped at byte ").append(std::to_string(at)).append(", the model at ").append(std::to_string(want_end)));
    return 0;
}
