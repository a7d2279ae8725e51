// Layout of the conversion descriptor. Hosts see only an opaque pointer;
// the module and its tests share this definition.
#ifndef UCS2BE_GBK_CONV_DESC_H
#define UCS2BE_GBK_CONV_DESC_H

#include <cstdint>

#include "ucs2be_gbk.h"

struct conv_desc {
    int16_t state;       // no shift states: always 0, kept for the layout
    int32_t last_errno;  // EILSEQ after a call that stopped on an illegal unit
};

#endif
