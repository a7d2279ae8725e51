// Many open/convert/close cycles through every way a call can end.  The
// heap in use must come back to where it started: a descriptor that is not
// freed, or memory a conversion keeps, grows it cycle by cycle.  Run under
// LeakSanitizer or valgrind as well, which name the block that leaked.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <string>

#include "call.h"

// Present when a sanitizer runtime owns the heap; mallinfo2 then sees
// nothing of it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using icv_test::Bytes;

std::size_t heap_in_use()
{
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

std::size_t cycle_count()
{
    // valgrind runs a shorter loop; the count is the only thing that changes.
    if (const char *env = std::getenv("ICV_CYCLES"))
        return std::strtoul(env, nullptr, 10);
    return 200000;
}

struct Ending {
    const char *name;
    Bytes input;
    std::size_t space;
};

// One input for each way a conversion call can end.
const Ending endings[] = {
    {"success", {0x00, 0x41, 0x4E, 0x00, 0x00, 0x80, 0xD8, 0x00}, 16},
    {"empty", {}, 0},
    {"no space", {0x00, 0x41}, 0},
    {"space used up", {0x4E, 0x00, 0x4E, 0x01}, 3},
    {"code does not fit", {0x00, 0x80}, 3},
    {"illegal", {0x00, 0x41, 0xFF, 0xFE}, 16},
    {"odd byte", {0x00, 0x41, 0x00}, 16},
};

TEST(Cycles, OpenConvertCloseLeavesTheHeapAsItWas)
{
    const auto run = [](std::size_t cycles) {
        std::string failure;
        for (std::size_t i = 0; i < cycles && failure.empty(); ++i) {
            const Ending &ending = endings[i % std::size(endings)];
            conv_desc *cd = _icv_open();
            if (cd == reinterpret_cast<conv_desc *>(~std::uintptr_t{0}))
                return std::string("_icv_open failed");
            Bytes out(ending.space, 0xA5);
            failure = icv_test::check_call(cd, ending.input, out,
                                            icv_test::expected_call(ending.input, ending.space));
            if (i % 5 == 0 && _icv_iconv(cd, nullptr, nullptr, nullptr, nullptr) != 0)
                failure = "reset failed";
            _icv_close(cd);
            if (!failure.empty())
                failure = std::string(ending.name) + ": " + failure;
        }
        return failure;
    };
    ASSERT_EQ(run(1000), "");  // lets the allocator settle first
    const std::size_t before = heap_in_use();
    ASSERT_EQ(run(cycle_count()), "");
    EXPECT_EQ(heap_in_use(), before);
}

TEST(Cycles, ConversionCallsAllocateNothing)
{
    conv_desc *cd = _icv_open();
    const Bytes input{0x00, 0x41, 0x4E, 0x00, 0xFF, 0xFF};
    Bytes out(64);
    const std::size_t before = heap_in_use();
    for (std::size_t i = 0; i < cycle_count(); ++i) {
        char *in_ptr = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
        std::size_t in_left = input.size();
        char *out_ptr = reinterpret_cast<char *>(out.data());
        std::size_t out_left = i % out.size();
        _icv_iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    }
    EXPECT_EQ(heap_in_use(), before);
    _icv_close(cd);
}

}  // namespace
