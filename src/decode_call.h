// The decoder modules' conversion call on the core's decoding loop: the
// same contract as the encoders' _icv_iconv. Instantiated once per form by
// zh_CN.gbk%UTF-8.cpp (one module each) and by the tests.
#ifndef ICV_DECODE_CALL_H
#define ICV_DECODE_CALL_H

#include <cstddef>

#include "code_sets.h"
#include "conv_desc.h"
#include "decode_kernels.h"
#include "module_call.h"

namespace icv::core::decode {

// _icv_iconv for form F: the same contract as the encoders' modules.
template <form F>
std::size_t convert_call(conv_desc *cd, char **inbuf, std::size_t *inbytesleft, char **outbuf,
                         std::size_t *outbytesleft)
{
    return icv::module::convert_call<cursor>(cd, inbuf, inbytesleft, outbuf, outbytesleft,
                                            [cd](cursor &c) {
                                                return icv::core::decode_as<F>(
                                                    static_cast<icv::core::code_set>(cd->code_set), c);
                                            });
}

}  // namespace icv::core::decode

#endif
