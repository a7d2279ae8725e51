// The cursor every kernel of both directions converts from: the input left,
// the output room left, and the replacements made. A kernel advances it past
// what it converted and stops it in front of what it could not.
#ifndef ICV_CORE_CURSOR_H
#define ICV_CORE_CURSOR_H

#include <cstddef>

namespace icv::core {

struct cursor {
    const unsigned char *in;
    const unsigned char *in_end;  // end of the whole units
    unsigned char *out;
    unsigned char *out_end;
    // Characters written as a replacement, added up: a surrogate as 3F 3F
    // when encoding, a code point above U+FFFF as U+FFFD in UCS-2 when
    // decoding.
    std::size_t replaced;
};

// A kernel's function: converts from the cursor until the input ends or a
// character fails; returns 0 or the errno value of the failure.
using kernel_fn = int (*)(cursor &);

}  // namespace icv::core

#endif
