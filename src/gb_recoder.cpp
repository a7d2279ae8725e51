// GBK%GBK.so: re-encodes GB text from one code set of the GB side into
// another (GB18030-2000, -2005, -2022, GBK), with the same entry points and
// contract as the other modules. _icv_open_recode names the pair; _icv_open
// copies GB18030-2000 as it is, checking it. The work is the core's
// (code_sets.h): codes whose character keeps its code are copied, the few
// whose code moved between the editions are rewritten, and nothing goes
// through Unicode.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "code_sets.h"
#include "conv_desc.h"
#include "module_call.h"
#include "icv_gb18030.h"

extern "C" {

conv_desc *_icv_open(void) { return icv::module::open_descriptor(); }

conv_desc *_icv_open_recode(unsigned int from, unsigned int to)
{
    if (!icv::core::is_code_set(from) || !icv::core::is_code_set(to))
        return icv::module::failed_open(EINVAL);
    return icv::module::open_descriptor(static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to));
}

void _icv_close(conv_desc *cd) { icv::module::close_descriptor(cd); }

size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft)
{
    return icv::module::convert_call<icv::core::cursor>(
        cd, inbuf, inbytesleft, outbuf, outbytesleft, [cd](icv::core::cursor &c) {
            const int error = icv::core::recode(static_cast<icv::core::code_set>(cd->code_set),
                                                static_cast<icv::core::code_set>(cd->target_code_set), c);
            return error == EINVAL && c.out == c.out_end ? E2BIG : error;
        });
}

}  // extern "C"
