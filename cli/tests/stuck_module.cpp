// A module that never makes progress: every call asks for more output
// space.  A host that simply retries with a fresh buffer would loop forever.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
__attribute__((visibility("default"))) void *_icv_open(void) { return std::malloc(1); }
__attribute__((visibility("default"))) void _icv_close(void *cd) { std::free(cd); }
__attribute__((visibility("default"))) std::size_t _icv_iconv(void *, char **inbuf, std::size_t *,
                                                              char **, std::size_t *)
{
    if (inbuf == nullptr || *inbuf == nullptr)
        return 0;
    errno = E2BIG;
    return static_cast<std::size_t>(-1);
}
}
