// The two steps of the gconv module: gb18030_2000_gconv.cpp holds the one
// from INTERNAL to GB18030-2000 and the framework's entry points, which
// send a step from GB18030-2000 to INTERNAL to gb18030_2000_decode.cpp.
#ifndef GB18030_GCONV_STEPS_H
#define GB18030_GCONV_STEPS_H

#include <gconv.h>

#include <cstddef>

extern "C" {

// The two names the framework looks up in the module; everything else stays
// hidden.
[[gnu::visibility("default")]] int gconv_init(__gconv_step *step);
[[gnu::visibility("default")]] int gconv(__gconv_step *step, __gconv_step_data *data,
                                         const unsigned char **inptrp,
                                         const unsigned char *inend,
                                         unsigned char **outbufstart,
                                         std::size_t *irreversible, int do_flush,
                                         int consume_incomplete);
}

namespace gb18030_gconv {

// A character split across calls (only with consume_incomplete, which the
// mb*/wc* functions use) waits in the state: its byte count in the low bits
// of __count, its bytes in __wchb. Both steps keep it so; it is always a
// proper prefix of a character, so at most three bytes.
constexpr int stash_mask = 7;

inline int stashed_count(const __mbstate_t &state) { return state.__count & stash_mask; }

int init_decoding(__gconv_step *step);
int decode(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
           const unsigned char *inend, unsigned char **outbufstart, std::size_t *irreversible,
           int do_flush, int consume_incomplete);

}  // namespace gb18030_gconv

#endif
