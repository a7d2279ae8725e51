// The decoder modules loaded by path, and a model of one conversion call
// that reads one sequence at a time with icv::core::decode::read and writes it with
// icv::core::decode::encode. Shared by the decoder tests, the reliability tests and
// the decoding fuzz target.
#ifndef ICV_TESTS_DECODER_MODEL_H
#define ICV_TESTS_DECODER_MODEL_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "conv_desc.h"
#include "module_file.h"
#include "decode.h"

namespace icv_test::decoder_model {

using Bytes = icv_test::Bytes;

// All of the bytes in hex (icv_test::hex shortens long ones).
inline std::string full_hex(std::span<const std::uint8_t> bytes)
{
    return icv_test::hex(bytes, static_cast<std::size_t>(-1));
}
using icv::core::decode::form;

inline constexpr form all_forms[] = {form::utf8, form::utf16be, form::utf16le, form::ucs2be,
                                     form::ucs2le};

inline const char *form_name(form f)
{
    switch (f) {
    case form::utf8: return "UTF-8";
    case form::utf16be: return "UTF-16BE";
    case form::utf16le: return "UTF-16LE";
    case form::ucs2be: return "UCS-2BE";
    case form::ucs2le: return "UCS-2LE";
    case form::internal: return "INTERNAL";
    }
    return "?";
}

inline icv::core::decode::encoded encode(form f, char32_t cp)
{
    switch (f) {
    case form::utf8: return icv::core::decode::encode<form::utf8>(cp);
    case form::utf16be: return icv::core::decode::encode<form::utf16be>(cp);
    case form::utf16le: return icv::core::decode::encode<form::utf16le>(cp);
    case form::ucs2be: return icv::core::decode::encode<form::ucs2be>(cp);
    case form::ucs2le: return icv::core::decode::encode<form::ucs2le>(cp);
    case form::internal: return icv::core::decode::encode<form::internal>(cp);
    }
    return {};
}

// Code points written in a form, replacements and all.
inline Bytes encode_all(form f, std::span<const char32_t> cps)
{
    Bytes out;
    for (char32_t cp : cps) {
        const auto e = encode(f, cp);
        out.insert(out.end(), e.bytes.begin(), e.bytes.begin() + e.length);
    }
    return out;
}

// What one call does, observed or expected.
struct Call {
    std::size_t result = 0;
    int error = 0;             // errno after the call
    std::size_t consumed = 0;  // input bytes the pointer moved by
    std::size_t written = 0;   // output bytes the pointer moved by
    Bytes output;              // the bytes at the start of the output space
    bool counts_in_step = true;
    bool wrote_uncounted = false;
    int last_errno = 0;

    bool operator==(const Call &) const = default;
};

inline constexpr auto failed = static_cast<std::size_t>(-1);

// The call as the contract states it, one sequence at a time.
inline Call model_call(form f, std::span<const std::uint8_t> in, std::size_t out_space)
{
    Call call;
    std::size_t replaced = 0;
    auto fail = [&](int error) {
        call.result = failed;
        call.error = error;
        call.last_errno = error == EILSEQ ? EILSEQ : 0;
        return call;
    };
    while (call.consumed != in.size()) {
        if (call.written == out_space)
            return fail(E2BIG);
        const auto s = icv::core::decode::read(in.data() + call.consumed, in.size() - call.consumed);
        if (s.what == icv::core::decode::status::illegal)
            return fail(EILSEQ);
        if (s.what == icv::core::decode::status::incomplete)
            return fail(EINVAL);
        const auto e = encode(f, s.code_point);
        if (out_space - call.written < e.length)
            return fail(E2BIG);
        call.output.insert(call.output.end(), e.bytes.begin(), e.bytes.begin() + e.length);
        call.written += e.length;
        call.consumed += s.length;
        replaced += e.replaced ? 1 : 0;
    }
    call.result = replaced;
    return call;
}

// The decoder module of a form in `dir`.
class Module : public icv_test::ModuleFile {
public:
    Module(const std::string &dir, form f) : ModuleFile(dir + "/GBK%" + form_name(f) + ".so") {}
};

using Descriptor = icv_test::ModuleDescriptor;

// Bytes past the output space that the module must leave alone.
inline constexpr std::uint8_t canary = 0xA5;
inline constexpr std::size_t slack = 16;

// One call of the module on `in` with `out_space` bytes of output space.
inline Call module_call(const icv_test::ModuleFile &m, conv_desc *cd, std::span<const std::uint8_t> input,
                        std::size_t out_space)
{
    // One byte at least, so that the pointer is not null even for empty
    // input: a null one makes the call a reset.
    Bytes in(std::max<std::size_t>(input.size(), 1));
    std::ranges::copy(input, in.begin());
    Bytes out(out_space + slack, canary);
    char *in_ptr = reinterpret_cast<char *>(in.data());
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t in_left = input.size();
    std::size_t out_left = out_space;
    errno = -1;
    Call call;
    call.result = m.iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    call.error = errno;
    call.consumed = static_cast<std::size_t>(in_ptr - reinterpret_cast<char *>(in.data()));
    call.written = static_cast<std::size_t>(out_ptr - reinterpret_cast<char *>(out.data()));
    call.counts_in_step = call.consumed + in_left == input.size() && call.written + out_left == out_space;
    for (std::size_t i = call.written; i < out.size(); ++i)
        call.wrote_uncounted |= out[i] != canary;
    call.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(call.written));
    call.last_errno = cd->last_errno;
    return call;
}

inline std::string describe(const Call &c)
{
    std::string s = "result " + std::to_string(static_cast<long long>(c.result)) + ", errno " +
                    std::to_string(c.error) + ", consumed " + std::to_string(c.consumed) +
                    ", written " + std::to_string(c.written) + ", last_errno " +
                    std::to_string(c.last_errno);
    if (!c.counts_in_step)
        s += ", counts out of step";
    if (c.wrote_uncounted)
        s += ", wrote past the reported output";
    return s;
}

// GB18030 bytes of sample characters of each kind, for building inputs.
inline Bytes four_byte_code(std::uint32_t linear)
{
    return {static_cast<std::uint8_t>(0x81 + linear / 12600),
            static_cast<std::uint8_t>(0x30 + linear / 1260 % 10),
            static_cast<std::uint8_t>(0x81 + linear / 10 % 126),
            static_cast<std::uint8_t>(0x30 + linear % 10)};
}

// The bytes of `count` four-byte codes in order from linear index `first`.
inline Bytes four_byte_codes(std::uint32_t first, std::uint32_t count)
{
    Bytes out;
    out.reserve(4 * std::size_t{count});
    for (std::uint32_t i = first; i < first + count; ++i) {
        const Bytes code = four_byte_code(i);
        out.insert(out.end(), code.begin(), code.end());
    }
    return out;
}

// Every two-byte code in order: leads 81..FE, trails 40..7E and 80..FE.
inline Bytes two_byte_codes()
{
    Bytes out;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F)
                out.insert(out.end(), {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
    return out;
}

// Every valid code but ASCII, in order: the two-byte codes, the BMP's
// four-byte codes, then those of U+10000 to U+10FFFF.
inline Bytes valid_codes()
{
    Bytes out = two_byte_codes();
    const Bytes bmp = four_byte_codes(0, icv::core::decode::bmp_four_byte_codes);
    const Bytes planes = four_byte_codes(icv::core::decode::supplementary_base, 0x100000);
    out.insert(out.end(), bmp.begin(), bmp.end());
    out.insert(out.end(), planes.begin(), planes.end());
    return out;
}

// A pseudo-random sequence of valid characters of every kind, with runs of
// ASCII, from a seed.
inline Bytes mixed_text(std::uint32_t seed, std::size_t characters)
{
    Bytes out;
    std::uint32_t state = seed * 2654435761U + 1;
    auto next = [&] {
        state = state * 1103515245U + 12345U;
        return state >> 8;
    };
    for (std::size_t i = 0; i < characters; ++i) {
        const std::uint32_t r = next();
        switch (r % 8) {
        case 0:
        case 1: {  // a run of ASCII
            const std::size_t run = 1 + next() % 40;
            for (std::size_t k = 0; k < run; ++k)
                out.push_back(static_cast<std::uint8_t>(next() % 0x80));
            break;
        }
        case 2:
        case 3:
        case 4: {  // two-byte codes
            const unsigned trail = 0x40 + next() % 190;
            out.push_back(static_cast<std::uint8_t>(0x81 + next() % 126));
            out.push_back(static_cast<std::uint8_t>(trail < 0x7F ? trail : trail + 1));
            break;
        }
        case 5:
        case 6: {  // four-byte codes of the BMP
            const Bytes code = four_byte_code(next() % icv::core::decode::bmp_four_byte_codes);
            out.insert(out.end(), code.begin(), code.end());
            break;
        }
        default: {  // and of the planes above it
            const Bytes code = four_byte_code(icv::core::decode::supplementary_base + next() % 0x100000);
            out.insert(out.end(), code.begin(), code.end());
            break;
        }
        }
    }
    return out;
}

}  // namespace icv_test::decoder_model

#endif
