// _icv_open when malloc fails. This executable replaces malloc with one that
// can be told to fail, which is why it is built only without sanitizers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "icv_gb18030.h"

extern "C" void *__libc_malloc(std::size_t size);

namespace {
bool fail_malloc = false;
}

extern "C" void *malloc(std::size_t size)
{
    // Fails without touching errno, so the test sees whether the module
    // sets ENOMEM itself.
    if (fail_malloc)
        return nullptr;
    return __libc_malloc(size);
}

TEST(OpenClose, AllocationFailureIsEnomemAndAllBitsPointer)
{
    errno = 0;
    fail_malloc = true;
    conv_desc *cd = _icv_open();
    fail_malloc = false;
    EXPECT_EQ(cd, reinterpret_cast<conv_desc *>(~std::uintptr_t{0}));
    EXPECT_EQ(errno, ENOMEM);

    // The next allocation succeeds again and yields a usable descriptor.
    conv_desc *ok = _icv_open();
    ASSERT_NE(ok, reinterpret_cast<conv_desc *>(~std::uintptr_t{0}));
    _icv_close(ok);
}
