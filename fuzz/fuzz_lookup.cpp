// Fuzz target: get_gbk_by_unicode and unicode_to_gbk on arbitrary 64-bit
// code points, indexes, codes and output spaces, each checked against the
// table and the emission rules; the output space is an exact heap block.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "conversion_model.h"
#include "fuzz_input.h"

namespace {

using icv_fuzz::fail;

std::string hex64(std::uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// Code points worth more than a uniformly random 64-bit value.
unsigned long shape(std::uint64_t raw, std::uint64_t how)
{
    // The last case shifts the top bit of raw out of the word and reuses it to pick the ending:
    // raw 1 gives 0x1FFFE, raw 0x8000000000000001 gives 0x1FFFF.
    switch (how) {
    case 0: return raw;
    case 1: return raw & 0xFFFF;                          // the table's range
    case 2: return raw & 0x7FFFFFFF;                      // the widest value not refused outright
    default: return raw << 16 | 0xFFFE | (raw >> 63);     // a wide value ending in FFFE or FFFF
    }
}

// Aborts through fail on a mismatch; otherwise index, code and found keep what the lookup left in
// them, so that the caller can feed them to check_emission.
void check_lookup(unsigned long u, int &index, unsigned long &code, int &found)
{
    // An index a lookup writes is -1 or a table position, so -77 still being there shows that
    // nothing was stored.
    constexpr int index_sentinel = -77;
    constexpr unsigned long code_sentinel = 0xDEADBEEFCAFEUL;
    index = index_sentinel;
    code = code_sentinel;
    errno = EDOM;
    found = get_gbk_by_unicode(u, &index, &code);
    const std::string what = "get_gbk_by_unicode(" + hex64(u) + ")";
    if (errno != EDOM)
        fail(what + " changed errno");
    const unsigned long low16 = u & 0xFFFF;
    // The refusal is tested before the table, and on the low 16 bits alone, so 0x1FFFE is refused
    // just as 0xFFFE is.
    if (u > 0x7FFFFFFFUL || low16 == 0xFFFE || low16 == 0xFFFF) {
        if (found != -1 || index != index_sentinel || code != code_sentinel)
            fail(what + " should return -1 and write nothing, returned " + std::to_string(found));
        return;
    }
    const unicode_gbk_entry *row = icv_test::table_row(u);
    if (row == nullptr) {
        if (found != 1 || index != -1 || code != code_sentinel)
            fail(what + " should return 1 with index -1 and code untouched, returned " + std::to_string(found) +
                 " index " + std::to_string(index));
        return;
    }
    // Subtracting the table's start turns the model's row into a position, so the index must name
    // that very row, not merely one with an equal code.
    if (found != 0 || index != row - unicode_gbk_tab || code != row->gbk)
        fail(what + " should return 0, index " + std::to_string(row - unicode_gbk_tab) + ", code " +
             hex64(row->gbk) + "; returned " + std::to_string(found) + ", " + std::to_string(index) + ", " +
             hex64(code));
}

// A negative index calls for the replacement unit whatever the code is; from 0 up only the code
// decides the bytes.
void check_emission(int index, unsigned long code, std::size_t space)
{
    const icv_test::Unit expected = index < 0 ? icv_test::replacement_unit() : icv_test::code_unit(code);
    const std::string what = "unicode_to_gbk(" + std::to_string(index) + ", " + hex64(code) + ", space " +
                             std::to_string(space) + ")";
    // malloc(0) may return null, so one byte is allocated then, while the call is still told that
    // the space is 0.
    std::unique_ptr<char, decltype(&std::free)> out(static_cast<char *>(std::malloc(space == 0 ? 1 : space)),
                                                    &std::free);
    std::memset(out.get(), 0x5A, space);
    constexpr int replaced_sentinel = 7;
    int replaced = replaced_sentinel;
    errno = EDOM;
    const int written = unicode_to_gbk(index, code, out.get(), space, &replaced);
    // Saved at once, since the string building and later calls below may change errno.
    const int error = errno;
    // The counter must be set to 1, not raised: 8 would fail. This is checked before the space is
    // looked at, so it holds for a call that ends in E2BIG too.
    if (replaced != (index < 0 ? 1 : replaced_sentinel))
        fail(what + " left the replacement counter at " + std::to_string(replaced));
    const auto untouched_from = [&](std::size_t from) {
        for (std::size_t i = from; i < space; ++i)
            if (out.get()[i] != 0x5A)
                return false;
        return true;
    };
    // Output is all or nothing: a two-byte unit with space 1 must leave that byte at 0x5A.
    if (space < expected.length) {
        if (written != 0 || error != E2BIG || !untouched_from(0))
            fail(what + " should fail with E2BIG and write nothing; returned " + std::to_string(written));
        return;
    }
    if (written != static_cast<int>(expected.length) || error != EDOM ||
        std::memcmp(out.get(), expected.bytes.data(), expected.length) != 0 || !untouched_from(expected.length))
        fail(what + " wrote the wrong bytes, returned " + std::to_string(written) + " or touched errno");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    icv_fuzz::FuzzInput fuzz(data, size);
    // Each pass starts with data left and its first choices take at least one byte, so the loop
    // ends. A full pass uses 22 bytes, or 23 when the lookup's result is emitted too; a pass cut
    // short goes on with zeros.
    while (!fuzz.empty()) {
        const unsigned long u = shape(fuzz.choose(0, UINT64_MAX), fuzz.choose(0, 3));
        int index = 0;
        unsigned long code = 0;
        int found = 0;
        check_lookup(u, index, code, found);
        // After -1 both values are still sentinels, not a result to emit; after 1 the index is -1,
        // which leads to the replacement unit.
        if (found != -1)
            check_emission(index, code, fuzz.choose_size(0, 6));

        // The emission on its own, with values no lookup returns.
        const auto any_index = static_cast<int>(static_cast<std::int32_t>(fuzz.choose(0, UINT32_MAX)));
        const unsigned long any_code = fuzz.choose(0, UINT64_MAX);
        check_emission(any_index, any_code, fuzz.choose_size(0, 6));
    }
    return 0;
}
