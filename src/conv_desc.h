// Layout of the conversion descriptor. Hosts see only an opaque pointer;
// the module and its tests share this definition.
#ifndef UCS2BE_GBK_CONV_DESC_H
#define UCS2BE_GBK_CONV_DESC_H

#include <cstdint>

#include "icv_gb18030.h"

struct conv_desc {
    int16_t state;       // UTF-16 with a byte-order mark: the order chosen; 0 otherwise
    int32_t last_errno;  // EILSEQ after a call that stopped on illegal input
};

#endif
