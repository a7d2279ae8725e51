// A second, deliberately plain implementation of the conversion rules: what
// one UCS-2 unit becomes, read from the exported table or through the
// exported lookup, and what one call or a whole text must give.  Used by the
// tests, the fuzzers and the benchmarks, so it uses no test framework.
#ifndef ICV_TEST_CONVERSION_MODEL_H
#define ICV_TEST_CONVERSION_MODEL_H

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"
#include "icv_gb18030.h"

namespace icv_test {

constexpr auto failed = static_cast<std::size_t>(-1);

enum class Kind { ascii, two_byte, four_byte, replacement, illegal };

// What one UCS-2 unit becomes.
struct Unit {
    Kind kind = Kind::illegal;
    std::array<unsigned char, 4> bytes{};
    std::size_t length = 0;  // 0 for an illegal unit
};

constexpr unsigned char byte_of(std::uint64_t value, int shift)
{
    return static_cast<unsigned char>((value >> shift) & 0xFFU);
}

constexpr Unit ascii_unit(std::uint16_t u) { return {Kind::ascii, {byte_of(u, 0)}, 1}; }
constexpr Unit replacement_unit() { return {Kind::replacement, {0x3F, 0x3F}, 2}; }

constexpr Unit code_unit(std::uint64_t gbk)
{
    if ((gbk & 0xFFFF0000U) != 0)
        return {Kind::four_byte, {byte_of(gbk, 24), byte_of(gbk, 16), byte_of(gbk, 8), byte_of(gbk, 0)}, 4};
    return {Kind::two_byte, {byte_of(gbk, 8), byte_of(gbk, 0)}, 2};
}

// The table row of a code point, found without the module's own search.
inline const unicode_gbk_entry *table_row(std::uint64_t unicode)
{
    const unicode_gbk_entry *end = unicode_gbk_tab + UNICODE_GBK_TAB_SIZE;
    const unicode_gbk_entry *row = std::lower_bound(
        unicode_gbk_tab, end, unicode,
        [](const unicode_gbk_entry &e, std::uint64_t key) { return e.unicode < key; });
    return row != end && row->unicode == unicode ? row : nullptr;
}

inline Unit unit_by_search(std::uint16_t u)
{
    if (u < 0x80)
        return ascii_unit(u);
    if (u == 0xFFFE || u == 0xFFFF)
        return {};
    const unicode_gbk_entry *row = table_row(u);
    return row == nullptr ? replacement_unit() : code_unit(row->gbk);
}

// The unit read straight from the exported table (searched once per code
// point, then kept: the model runs far more often than the module).
inline Unit unit_from_table(std::uint16_t u)
{
    static const std::vector<Unit> all = [] {
        std::vector<Unit> units(0x10000);
        for (std::size_t v = 0; v < units.size(); ++v)
            units[v] = unit_by_search(static_cast<std::uint16_t>(v));
        return units;
    }();
    return all[u];
}

// The unit as the exported lookup and emission functions produce it.
inline Unit unit_from_lookup(std::uint16_t u)
{
    if (u < 0x80)
        return ascii_unit(u);
    int index = 0;
    unsigned long code = 0;
    if (get_gbk_by_unicode(u, &index, &code) == -1)
        return {};
    std::array<char, 4> out{};
    int replaced = 0;
    const int length = unicode_to_gbk(index, code, out.data(), out.size(), &replaced);
    Unit unit;
    unit.length = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::memcpy(unit.bytes.data(), out.data(), unit.length);
    unit.kind = replaced != 0 ? Kind::replacement : unit.length == 4 ? Kind::four_byte : Kind::two_byte;
    return unit;
}

constexpr std::uint16_t unit_at(std::span<const unsigned char> in, std::size_t offset)
{
    return static_cast<std::uint16_t>(in[offset] << 8 | in[offset + 1]);
}

// Everything a conversion call can be seen to do: what the model expects,
// and what call.h observes of a real call.
struct CallEffects {
    std::size_t result = 0;
    int error = 0;           // errno afterwards; a successful call leaves 0
    std::size_t consumed = 0;
    Bytes output;
    int last_errno = 0;      // the descriptor's, after the call

    bool operator==(const CallEffects &) const = default;
};

inline std::string describe(const CallEffects &c)
{
    return "{result " + std::to_string(static_cast<long long>(c.result)) + ", errno " +
           std::to_string(c.error) + ", last_errno " + std::to_string(c.last_errno) + ", consumed " +
           std::to_string(c.consumed) + ", output " + hex(c.output) + "}";
}

// One call on `in` with `space` bytes of output room, unit by unit.
template <typename Encode = Unit (*)(std::uint16_t)>
CallEffects expected_call(std::span<const unsigned char> in, std::size_t space,
                          Encode encode = unit_from_table)
{
    CallEffects call;
    std::size_t room = space;
    std::size_t replaced = 0;
    const auto fail = [&call](int error) {
        call.result = failed;
        call.error = error;
        return call;
    };
    if (in.size() >= 2) {
        if (room == 0)
            return fail(E2BIG);
        for (;;) {
            const Unit unit = encode(unit_at(in, call.consumed));
            if (unit.kind == Kind::illegal) {
                call.last_errno = EILSEQ;
                return fail(EILSEQ);
            }
            if (unit.length > room)
                return fail(E2BIG);
            call.output.insert(call.output.end(), unit.bytes.begin(),
                               unit.bytes.begin() + static_cast<std::ptrdiff_t>(unit.length));
            room -= unit.length;
            replaced += unit.kind == Kind::replacement ? 1 : 0;
            call.consumed += 2;
            if (in.size() - call.consumed < 2)
                break;
            if (room == 0)
                return fail(E2BIG);
        }
    }
    if (call.consumed == in.size()) {
        call.result = replaced;
        return call;
    }
    return fail(room == 0 ? E2BIG : EINVAL);
}

// The whole text in one pass, illegal units skipped as a caller that drops
// them would: the output every way of splitting the text must add up to.
struct Whole {
    Bytes output;
    std::size_t replaced = 0;
    std::size_t skipped = 0;
};

template <typename Encode = Unit (*)(std::uint16_t)>
Whole expected_whole(std::span<const unsigned char> in, Encode encode = unit_from_table)
{
    Whole whole;
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        const Unit unit = encode(unit_at(in, i));
        if (unit.kind == Kind::illegal) {
            ++whole.skipped;
            continue;
        }
        whole.output.insert(whole.output.end(), unit.bytes.begin(),
                            unit.bytes.begin() + static_cast<std::ptrdiff_t>(unit.length));
        whole.replaced += unit.kind == Kind::replacement ? 1 : 0;
    }
    return whole;
}

// What a host that stops at the first illegal unit writes: the text up to it.
inline Whole expected_until_illegal(std::span<const unsigned char> in)
{
    std::size_t end = 0;
    while (end + 1 < in.size() && unit_from_table(unit_at(in, end)).kind != Kind::illegal)
        end += 2;
    return expected_whole(in.first(end));
}

}  // namespace icv_test

#endif
