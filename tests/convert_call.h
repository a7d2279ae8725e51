// One conversion call with its observable effects, for the module's tests.
#ifndef UCS2BE_GBK_TESTS_CONVERT_CALL_H
#define UCS2BE_GBK_TESTS_CONVERT_CALL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conv_desc.h"
#include "ucs2be_gbk.h"

namespace gbk_test {

using Bytes = std::vector<std::uint8_t>;

// Bytes written past what the module reports must keep this value.
constexpr std::uint8_t canary = 0xA5;
// Room kept after the stated output space to catch writes past it.
constexpr std::size_t slack = 16;

inline Bytes hex(std::string_view text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

struct Call {
    std::size_t result = 0;
    int error = 0;              // errno after the call
    std::size_t consumed = 0;   // input bytes the pointer moved by
    std::size_t written = 0;    // output bytes the pointer moved by
    Bytes output;               // the bytes at the start of the output space
    bool counts_in_step = true; // pointers and counts moved together
    bool wrote_uncounted = false;
};

// Calls _icv_iconv on `input` with `out_space` bytes of output space and
// checks that nothing beyond the bytes it reports was written.
inline Call convert(conv_desc *cd, std::span<const std::uint8_t> input, std::size_t out_space)
{
    Bytes in(input.begin(), input.end());
    in.reserve(1);  // an empty input still has a non-null pointer, or the call is a reset
    Bytes out(out_space + slack, canary);
    char *in_ptr = reinterpret_cast<char *>(in.data());
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t in_left = in.size();
    std::size_t out_left = out_space;

    Call call;
    call.result = _icv_iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    call.error = errno;
    call.consumed = static_cast<std::size_t>(in_ptr - reinterpret_cast<char *>(in.data()));
    call.written = static_cast<std::size_t>(out_ptr - reinterpret_cast<char *>(out.data()));
    call.counts_in_step = call.consumed + in_left == in.size() && call.written + out_left == out_space;
    for (std::size_t i = call.written; i < out.size(); ++i)
        call.wrote_uncounted |= out[i] != canary;
    call.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(call.written));
    return call;
}

// A descriptor that is closed when it goes out of scope.
struct Descriptor {
    conv_desc *cd = _icv_open();
    Descriptor() = default;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { _icv_close(cd); }
    operator conv_desc *() const { return cd; }
};

// Input for a run of code points, in UCS-2BE.
inline Bytes ucs2be(std::span<const char16_t> units)
{
    Bytes out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    }
    return out;
}

}  // namespace gbk_test

#endif
