// Opening and closing a conversion descriptor, the same for every module of
// both directions: one heap block, both fields at 0.
#ifndef UCS2BE_GBK_DESCRIPTOR_LIFETIME_H
#define UCS2BE_GBK_DESCRIPTOR_LIFETIME_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "conv_desc.h"

namespace gbk_module {

inline conv_desc *open_descriptor()
{
    auto *cd = static_cast<conv_desc *>(std::malloc(sizeof(conv_desc)));
    if (cd == nullptr) {
        errno = ENOMEM;
        // Hosts test for (conv_desc *)-1, as iconv_open(3) callers do.
        return reinterpret_cast<conv_desc *>(~std::uintptr_t{0});
    }
    cd->state = 0;
    cd->last_errno = 0;
    return cd;
}

// errno is written only for a null descriptor.
inline void close_descriptor(conv_desc *cd)
{
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    std::free(cd);
}

}  // namespace gbk_module

#endif
