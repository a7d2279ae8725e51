// Layout of the conversion descriptor. Hosts see only an opaque pointer;
// the module and its tests share this definition.
#ifndef UCS2BE_GBK_CONV_DESC_H
#define UCS2BE_GBK_CONV_DESC_H

#include <cstdint>

#include "icv_gb18030.h"

struct conv_desc {
    int16_t state;       // UTF-16 with a byte-order mark: the order chosen; 0 otherwise
    int32_t last_errno;  // EILSEQ after a call that stopped on illegal input
    // The GB side's code set (icv::core::code_set), set when the descriptor
    // is opened and kept across resets: 0, GB18030-2000, from _icv_open; the
    // recoder's source code set. Behind the two fields above, which keep
    // their places.
    uint8_t code_set;
    uint8_t target_code_set;  // the recoder's; 0 elsewhere
};

#endif
