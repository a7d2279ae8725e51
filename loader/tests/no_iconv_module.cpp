// A module that lacks _icv_iconv: the loader must refuse it.
#include <cstdlib>

extern "C" {
__attribute__((visibility("default"))) void *_icv_open(void) { return std::malloc(1); }
__attribute__((visibility("default"))) void _icv_close(void *cd) { std::free(cd); }
}
