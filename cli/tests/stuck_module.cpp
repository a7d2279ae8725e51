// A module that never makes progress: every call asks for more output
// space.  A host that simply retries with a fresh buffer would loop forever.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "icv_module_abi.h"

struct conv_desc {
    int unused;
};

extern "C" {
__attribute__((visibility("default"))) conv_desc *_icv_open(void)
{
    return static_cast<conv_desc *>(std::malloc(sizeof(conv_desc)));
}
__attribute__((visibility("default"))) void _icv_close(conv_desc *cd) { std::free(cd); }
__attribute__((visibility("default"))) std::size_t _icv_iconv(conv_desc *, char **inbuf, std::size_t *,
                                                              char **, std::size_t *)
{
    if (inbuf == nullptr || *inbuf == nullptr)
        return 0;
    errno = E2BIG;
    return static_cast<std::size_t>(-1);
}
}
