// Calls one kernel the way a conversion call drives it, and the unit-by-unit
// model of the same call, in the same shape, so that tests can compare all
// of their effects: result, errno, units consumed, bytes written, and every
// byte of the output buffer, including the ones past the stated space.
#ifndef ICV_TESTS_CORE_KERNEL_HARNESS_H
#define ICV_TESTS_CORE_KERNEL_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "conversion_model.h"
#include "emulated_kernels.h"
#include "kernels.h"

namespace icv_test::core {

using Bytes = std::vector<unsigned char>;
using icv_test::failed;

constexpr unsigned char canary = 0xA5;

struct Outcome {
    std::size_t result = 0;
    int error = 0;
    std::size_t consumed = 0;
    std::size_t written = 0;
    Bytes output;  // the bytes written, then what followed them in the buffer

    bool operator==(const Outcome &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "{result " << static_cast<long long>(o.result) << ", errno " << o.error
              << ", consumed " << o.consumed << ", written " << o.written << ", bytes "
              << icv_test::hex(o.output, o.written + 4) << "}";
}

// The kernel on `in` with the output in `out` (exactly its space) and
// `after` bytes of the buffer beyond it that must not change; completed as
// the module's entry point completes it (an incomplete unit at the end is
// EINVAL, or E2BIG with the output full).
inline Outcome run(icv::core::kernel_fn kernel, std::size_t unit_size,
                   std::span<const unsigned char> in, std::span<unsigned char> out,
                   std::size_t after = 0)
{
    icv::core::cursor c{in.data(), in.data() + in.size() / unit_size * unit_size, out.data(),
                       out.data() + out.size(), 0};
    int error = kernel(c);
    Outcome o;
    o.consumed = static_cast<std::size_t>(c.in - in.data());
    o.written = static_cast<std::size_t>(c.out - out.data());
    if (error == 0 && o.consumed != in.size())
        error = o.written == out.size() ? E2BIG : EINVAL;
    o.error = error;
    o.result = error != 0 ? failed : c.replaced;
    o.output.assign(out.data(), out.data() + out.size() + after);
    return o;
}

// The same in a fresh heap buffer of `space` bytes and some after it.
inline Outcome run(icv::core::kernel_fn kernel, std::size_t unit_size,
                   std::span<const unsigned char> in, std::size_t space)
{
    constexpr std::size_t slack = 16;
    Bytes buffer(space + slack, canary);
    return run(kernel, unit_size, in, std::span(buffer).first(space), slack);
}

// What one unit becomes, as the model sees it; unit_size 2 or 4.
using UnitModel = icv_test::Unit (*)(std::uint32_t);

// A call converted unit by unit with `encode`, laid out like run()'s.
inline Outcome model(UnitModel encode, std::size_t unit_size, std::span<const unsigned char> in,
                     std::size_t space, std::size_t after = 16)
{
    Outcome o;
    std::size_t replaced = 0;
    o.output.assign(space + after, canary);
    const auto read = [&](std::size_t at) {
        std::uint32_t u = 0;
        if (unit_size == 2)
            return std::uint32_t{in[at]} << 8 | in[at + 1];
        std::memcpy(&u, in.data() + at, 4);
        return u;
    };
    const auto fail = [&o](int error) {
        o.result = failed;
        o.error = error;
        return o;
    };
    while (in.size() - o.consumed >= unit_size) {
        if (o.written == space)
            return fail(E2BIG);
        const icv_test::Unit unit = encode(read(o.consumed));
        if (unit.kind == icv_test::Kind::illegal)
            return fail(EILSEQ);
        if (unit.length > space - o.written)
            return fail(E2BIG);
        std::copy_n(unit.bytes.begin(), unit.length, o.output.begin() + static_cast<std::ptrdiff_t>(o.written));
        o.written += unit.length;
        replaced += unit.kind == icv_test::Kind::replacement ? 1 : 0;
        o.consumed += unit_size;
    }
    if (o.consumed != in.size())
        return fail(o.written == space ? E2BIG : EINVAL);
    o.result = replaced;
    return o;
}

// UCS-2: the shared model's unit through the exported lookup and emission.
inline icv_test::Unit ucs2_unit(std::uint32_t u)
{
    return icv_test::unit_from_lookup(static_cast<std::uint16_t>(u));
}

// UCS-4: the BMP as in UCS-2; above it the four-byte codes from 90 30 81 30
// counted up digit by digit, up to U+10FFFF; anything else refused.
inline icv_test::Unit ucs4_unit(std::uint32_t u)
{
    if (u <= 0xFFFF)
        return ucs2_unit(u);
    if (u > 0x10FFFF)
        return {};
    std::uint32_t n = u - 0x10000;
    std::array<unsigned, 4> digits{0x90, 0x30, 0x81, 0x30};
    digits[3] += n % 10;
    n /= 10;
    digits[2] += n % 126;
    n /= 126;
    digits[1] += n % 10;
    digits[0] += n / 10;
    icv_test::Unit unit{icv_test::Kind::four_byte, {}, 4};
    for (std::size_t k = 0; k < 4; ++k)
        unit.bytes[k] = static_cast<unsigned char>(digits[k]);
    return unit;
}

// A unit of UCS-4 in host order, or of UCS-2BE.
inline void put_unit(Bytes &bytes, std::uint32_t u, bool ucs4)
{
    if (ucs4) {
        std::array<unsigned char, 4> p{};
        std::memcpy(p.data(), &u, 4);
        bytes.insert(bytes.end(), p.begin(), p.end());
    } else {
        bytes.push_back(static_cast<unsigned char>(u >> 8));
        bytes.push_back(static_cast<unsigned char>(u));
    }
}

// A unit of each kind with a seeded generator; ASCII comes in runs of all
// lengths so that every width of the run copiers and vector steps meets
// every kind of end.
inline Bytes random_stream(std::mt19937 &rng, bool ucs4)
{
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    Bytes input;
    auto add = [&](std::uint32_t u) { put_unit(input, u, ucs4); };
    const unsigned pieces = pick(1, 24);
    for (unsigned p = 0; p < pieces; ++p) {
        switch (pick(0, 10)) {
        case 0:
        case 1:
        case 2:
            for (std::uint32_t k = 0, run = pick(1, 40); k < run; ++k)
                add(pick(0, 0x7F));
            break;
        case 3:
            for (std::uint32_t k = 0, run = pick(1, 40); k < run; ++k)
                add(pick(0x4E00, 0x9FA5));  // two-byte codes, steps of them
            break;
        case 4:
            add(pick(0x4E00, 0x9FA5));
            break;
        case 5:
            add(pick(0x80, 0x24F));  // mostly four-byte codes
            break;
        case 6:
            add(pick(0xD800, 0xDFFF));  // replaced
            break;
        case 7:
            add(pick(0xE000, 0xFFFD));
            break;
        case 8:
            add(ucs4 && pick(0, 1) == 0 ? pick(0x10000, 0x10FFFF) : pick(0, 0xFFFF));
            break;
        case 9:
            if (pick(0, 3) == 0)
                add(ucs4 && pick(0, 1) == 0 ? pick(0x110000, 0xFFFFFFFF)
                                            : pick(0xFFFE, 0xFFFF));  // refused
            else
                add(pick(0x80, 0xFF) << 8 | pick(0, 0x7F));  // ASCII-like low byte
            break;
        default:
            for (std::uint32_t k = 0, run = pick(1, 40); k < run; ++k)
                add(pick(0, 3) == 0 ? pick(0x20, 0x7E) : pick(0x80, 0xFFFD));  // mixed steps
            break;
        }
    }
    if (pick(0, 4) == 0)
        input.push_back(static_cast<unsigned char>(pick(0, 0xFF)));  // an incomplete unit
    return input;
}

// The kernels as test parameters: one form of one kernel.
struct KernelCase {
    const icv::core::kernel *kernel;
    bool ucs4;

    icv::core::kernel_fn fn() const { return ucs4 ? kernel->functions.ucs4 : kernel->functions.ucs2be; }
    std::size_t unit_size() const { return ucs4 ? 4 : 2; }
    UnitModel unit_model() const { return ucs4 ? ucs4_unit : ucs2_unit; }
    std::string name() const { return std::string(kernel->name) + (ucs4 ? "_ucs4" : "_ucs2be"); }
};

// Every kernel built in, and the AVX-512 kernels in emulation, which run
// on any CPU: a fault in the AVX-512 kernels' source fails here even where
// the native ones are skipped.
inline std::vector<const icv::core::kernel *> all_kernels()
{
    std::vector<const icv::core::kernel *> all;
    for (const icv::core::kernel &k : icv::core::encode_kernels().entries())
        all.push_back(&k);
    for (const icv::core::kernel &k : icv::core::emulated_kernels())
        all.push_back(&k);
    return all;
}

inline std::vector<KernelCase> kernel_cases()
{
    std::vector<KernelCase> cases;
    for (const icv::core::kernel *k : all_kernels())
        for (const bool ucs4 : {false, true})
            cases.push_back({k, ucs4});
    return cases;
}

inline void PrintTo(const KernelCase &k, std::ostream *os) { *os << k.name(); }

// A fixture per kernel: skipped, and saying so, where the CPU cannot run it.
class PerKernel : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override
    {
        if (!GetParam().kernel->can_run())
            GTEST_SKIP() << "kernel " << GetParam().kernel->name << " cannot run on this CPU";
    }

    Outcome call(std::span<const unsigned char> in, std::size_t space) const
    {
        return run(GetParam().fn(), GetParam().unit_size(), in, space);
    }
    Outcome expected(std::span<const unsigned char> in, std::size_t space) const
    {
        return model(GetParam().unit_model(), GetParam().unit_size(), in, space);
    }
    // A unit of the kernel's form.
    void put(Bytes &bytes, std::uint32_t u) const { put_unit(bytes, u, GetParam().ucs4); }
};

inline std::string kernel_case_name(const ::testing::TestParamInfo<KernelCase> &info)
{
    return info.param.name();
}

}  // namespace icv_test::core

#endif
