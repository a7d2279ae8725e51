// The steps of the gconv module: gb18030_2000_gconv.cpp holds the one from
// INTERNAL to GB18030 (each edition) and the framework's entry points, which
// send a step from GB18030 to INTERNAL to gb18030_2000_decode.cpp, and the
// steps straight between UTF-8 and GB18030-2000 to gb18030_2000_utf8.cpp.
#ifndef GB18030_GCONV_STEPS_H
#define GB18030_GCONV_STEPS_H

#include <gconv.h>

#include <cstddef>
#include <cstring>

#include "code_sets.h"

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

namespace icv::gconv {

// A character split across calls (only with consume_incomplete, which the
// mb*/wc* functions use) waits in the state: its byte count in the low bits
// of __count, its bytes in __wchb. Both steps keep it so; it is always a
// proper prefix of a character, so at most three bytes.
constexpr int stash_mask = 7;

inline int stashed_count(const __mbstate_t &state) { return state.__count & stash_mask; }

// Forgets a stashed character, once it has been converted and when a
// conversion ends.
inline void drop_stash(__mbstate_t &state) { state.__count &= ~stash_mask; }

// The framework's side of a call, alike in every step.
//
// Whether the call's output goes straight to its caller: through
// outbufstart (the framework's one-character calls), or into the user's
// buffer for the last step of a chain. Otherwise it would go to a next step,
// which only the decoding step calls.
inline bool output_to_caller(const __gconv_step_data *data, unsigned char *const *outbufstart)
{
    return (data->__flags & __GCONV_IS_LAST) != 0 || outbufstart != nullptr;
}

// Runs `convert(out, out_end, out_next)`, which converts the call's input
// into [out, out_end), sets out_next past what it wrote and returns the
// status, on the caller's buffer, and hands the output back the way the
// call asked for it: through outbufstart, or in the step's data, where a
// call counts as one invocation.
template <class Convert>
int convert_to_caller(__gconv_step_data *data, unsigned char **outbufstart, Convert &&convert)
{
    unsigned char *const out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    unsigned char *out_next = out;
    const int status = convert(out, data->__outbufend, out_next);
    if (outbufstart != nullptr) {
        *outbufstart = out_next;
        return status;
    }
    data->__outbuf = out_next;
    ++data->__invocation_counter;
    return status;
}

// A whole call of a step that nothing ever follows (its output is no
// pivot, so a call that would feed a next step is an error of the chain):
// the end of a conversion writes nothing, as the code sets have no shift
// states, and only drops a partial character left from consume_incomplete
// calls; any other call converts into the caller's buffer.
template <class Convert>
int last_step_call(__gconv_step_data *data, unsigned char **outbufstart, int do_flush,
                   Convert &&convert)
{
    if (!output_to_caller(data, outbufstart))
        return __GCONV_INTERNAL_ERROR;
    if (do_flush != 0) {
        drop_stash(*data->__statep);
        return __GCONV_OK;
    }
    return convert_to_caller(data, outbufstart, convert);
}

// What one call of either step works on, and what both do alike: skip a
// refused sequence under -c, and keep a cut character in the state.
struct step_call {
    const unsigned char *in;
    const unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    std::size_t *irreversible;
    bool ignore;
    int status = __GCONV_EMPTY_INPUT;

    // A refused sequence: with -c or //IGNORE it is skipped and counted,
    // but the step still reports the illegal input once it has run out of
    // input, which is how iconv(1) and iconv(3) learn that something was
    // dropped. A null counter marks a call that must not skip. False means
    // stop; `in` is not moved.
    bool refused()
    {
        status = __GCONV_ILLEGAL_INPUT;
        if (!ignore || irreversible == nullptr)
            return false;
        ++*irreversible;
        return true;
    }

    // After a run that ended inside a character: with consume_incomplete
    // (the mb*/wc* functions) its bytes go into the state and count as
    // consumed; otherwise they stay in the input.
    void stash_rest(__mbstate_t &state, int consume_incomplete)
    {
        if (status != __GCONV_INCOMPLETE_INPUT || consume_incomplete == 0)
            return;
        const auto rest = static_cast<std::size_t>(in_end - in);
        std::memcpy(state.__value.__wchb, in, rest);
        state.__count = (state.__count & ~stash_mask) | static_cast<int>(rest);
        in = in_end;
    }
};

int init_decoding(__gconv_step *step);
// The step from `set` to INTERNAL.
int decode(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
           const unsigned char *inend, unsigned char **outbufstart, std::size_t *irreversible,
           int do_flush, int consume_incomplete, icv::core::code_set set);

int init_from_utf8(__gconv_step *step);
int init_to_utf8(__gconv_step *step);
int from_utf8_step(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
                   const unsigned char *inend, unsigned char **outbufstart,
                   std::size_t *irreversible, int do_flush, int consume_incomplete);
int to_utf8_step(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
                 const unsigned char *inend, unsigned char **outbufstart,
                 std::size_t *irreversible, int do_flush, int consume_incomplete);

}  // namespace icv::gconv

#endif
