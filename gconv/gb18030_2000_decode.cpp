// The gconv step from GB18030 to INTERNAL, on the decoders' reader: the
// 2000 edition through the decoding kernel, a later one through decode_as,
// which reads the few codes that edition gives another meaning itself.
//
// INTERNAL is glibc's pivot: UCS-4 in host byte order. The step is the first
// of its chain whenever the target is anything but INTERNAL itself (WCHAR_T
// is an alias of it), so unlike the encoding step it must hand its output to
// the next step and take back what that step could not use.

#include <dlfcn.h>
#include <gconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_sets.h"
#include "code_space.h"
#include "decode.h"
#include "decode_kernels.h"
#include "gconv_steps.h"

namespace {

using icv::gconv::stashed_count;

// Bytes per INTERNAL character, and the longest code the step reads.
constexpr std::size_t unit_size = icv::core::internal_unit_size;
using icv::core::longest_code;

using icv::core::code_set;

struct conversion : icv::gconv::step_call {
    code_set set;

    // Decodes the sequence that `s` describes into the output; false means
    // stop, with status saying why. `in` is not moved.
    bool put(const icv::core::decode::sequence &s)
    {
        switch (s.what) {
        case icv::core::decode::status::character: {
            const auto unit = static_cast<std::uint32_t>(s.code_point);
            std::memcpy(out, &unit, unit_size);
            out += unit_size;
            return true;
        }
        case icv::core::decode::status::incomplete:
            status = __GCONV_INCOMPLETE_INPUT;
            return false;
        case icv::core::decode::status::illegal:
            break;
        }
        return refused();
    }

    // The bulk goes through the decoders' loop, which stops at the first
    // sequence that is not a character or does not fit; only those are
    // looked at here.
    void run()
    {
        // Whole units only: then the loop's "no room" is this step's.
        unsigned char *const units_end =
            out + static_cast<std::size_t>(out_end - out) / unit_size * unit_size;
        while (true) {
            icv::core::decode::cursor c{in, in_end, out, units_end, 0};
            const int error = icv::core::decode_as<icv::core::decode::form::internal>(set, c);
            in = c.in;
            out = c.out;
            if (error == 0)
                return;
            if (error == E2BIG) {
                // A full buffer stops the step before the next sequence is
                // looked at, so an illegal one right after it is reported
                // by the call that has room for it, with -c and without.
                status = __GCONV_FULL_OUTPUT;
                return;
            }
            const auto s = icv::core::read(set, in, static_cast<std::size_t>(in_end - in));
            if (!put(s))
                return;
            in += s.length;
        }
    }
};

// Converts [*inptrp, in_end) into [out, out_end), starting with a partial
// character left in the state; returns the status, moves *inptrp and
// sets *out_next.
int convert(__mbstate_t &state, const unsigned char **inptrp, const unsigned char *in_end,
            unsigned char *out, unsigned char *out_end, unsigned char **out_next,
            std::size_t *irreversible, bool ignore, int consume_incomplete, code_set set)
{
    conversion c{{*inptrp, in_end, out, out_end, irreversible, ignore}, set};
    bool go_on = true;
    if (const int have = stashed_count(state); have != 0) {
        // The stash and the first new bytes, at most one code's worth.
        std::array<unsigned char, longest_code> code{};
        const auto had = static_cast<std::size_t>(have);
        std::memcpy(code.data(), state.__value.__wchb, had);
        const std::size_t taken =
            std::min(longest_code - had, static_cast<std::size_t>(in_end - c.in));
        std::memcpy(code.data() + had, c.in, taken);
        const auto s = icv::core::read(set, code.data(), had + taken);
        if (s.what == icv::core::decode::status::incomplete) {
            // Still a prefix: keep all of it (only ever with
            // consume_incomplete, which is how the stash began).
            std::memcpy(state.__value.__wchb + had, c.in, taken);
            state.__count += static_cast<int>(taken);
            *inptrp = in_end;
            *out_next = out;
            return __GCONV_INCOMPLETE_INPUT;
        }
        if (s.what == icv::core::decode::status::character &&
            static_cast<std::size_t>(c.out_end - c.out) < unit_size) {
            *out_next = out;
            return __GCONV_FULL_OUTPUT;
        }
        // An illegal sequence is longer than the stash, which is a proper
        // prefix of a code, so what it skips ends in the new input.
        go_on = c.put(s);
        if (go_on) {
            icv::gconv::drop_stash(state);
            c.in += s.length - had;
        }
    }
    if (go_on)
        c.run();

    c.stash_rest(state, consume_incomplete);
    *inptrp = c.in;
    *out_next = c.out;
    return c.status;
}

// The framework stores the function of a step loaded from a module mangled
// with the process's pointer guard: xored with it and rotated left by 17
// bits on x86-64. Our own step's function, whose address we know, is stored
// the same way, which gives the guard; the result is checked with dladdr to
// be a module's "gconv" before it is called.
std::uintptr_t rotate_right(std::uintptr_t v, unsigned n)
{
    return v >> n | v << (8 * sizeof v - n);
}

__gconv_fct next_function(const __gconv_step *step, const __gconv_step *next)
{
    const auto fct = reinterpret_cast<std::uintptr_t>(next->__fct);
    if (next->__shlib_handle == nullptr)
        return next->__fct;  // a step built into libc: stored as it is
#if defined(__x86_64__)
    const auto ours = reinterpret_cast<std::uintptr_t>(&gconv);
    const auto stored = reinterpret_cast<std::uintptr_t>(step->__fct);
    const std::uintptr_t guard = stored == ours ? 0 : rotate_right(stored, 17) ^ ours;
    const std::uintptr_t plain = stored == ours ? fct : rotate_right(fct, 17) ^ guard;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(plain), &info) == 0 || info.dli_sname == nullptr ||
        std::strcmp(info.dli_sname, "gconv") != 0 ||
        info.dli_saddr != reinterpret_cast<void *>(plain))
        return nullptr;
    return reinterpret_cast<__gconv_fct>(plain);
#else
    (void)step;
    (void)fct;
    return nullptr;
#endif
}

}  // namespace

namespace icv::gconv {

int init_decoding(__gconv_step *step)
{
    step->__min_needed_from = 1;
    step->__max_needed_from = static_cast<int>(longest_code);
    step->__min_needed_to = static_cast<int>(unit_size);
    step->__max_needed_to = static_cast<int>(unit_size);
    step->__stateful = 0;
    return __GCONV_OK;
}

int decode(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
           const unsigned char *inend, unsigned char **outbufstart, std::size_t *irreversible,
           int do_flush, int consume_incomplete, icv::core::code_set set)
{
    const bool to_caller = icv::gconv::output_to_caller(data, outbufstart);
    __gconv_step *const next_step = step + 1;
    __gconv_step_data *const next_data = data + 1;
    __gconv_fct next = nullptr;
    if (!to_caller) {
        next = next_function(step, next_step);
        if (next == nullptr)
            return __GCONV_INTERNAL_ERROR;
    }

    __mbstate_t &state = *data->__statep;
    if (do_flush != 0) {
        // No shift states: ending a conversion emits nothing, it only drops
        // a partial character left from consume_incomplete calls, and passes
        // the flush on down the chain.
        icv::gconv::drop_stash(state);
        if (next != nullptr)
            return next(next_step, next_data, nullptr, nullptr, nullptr, irreversible, do_flush,
                        consume_incomplete);
        return __GCONV_OK;
    }
    const bool ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0;

    if (to_caller)
        return icv::gconv::convert_to_caller(
            data, outbufstart,
            [&](unsigned char *out, unsigned char *out_end, unsigned char *&out_next) {
                return convert(state, inptrp, inend, out, out_end, &out_next, irreversible,
                               ignore, consume_incomplete, set);
            });

    // Not last: convert into this step's buffer, hand it to the next step,
    // and repeat while the buffer was the only limit.
    int status = __GCONV_OK;
    while (true) {
        const unsigned char *const in_before = *inptrp;
        const __mbstate_t state_before = state;
        const std::size_t irreversible_before = irreversible != nullptr ? *irreversible : 0;
        unsigned char *produced = data->__outbuf;
        status = convert(state, inptrp, inend, data->__outbuf, data->__outbufend, &produced,
                         irreversible, ignore, consume_incomplete, set);
        if (produced != data->__outbuf) {
            const unsigned char *taken = data->__outbuf;
            const int result = next(next_step, next_data, &taken, produced, nullptr, irreversible,
                                    0, consume_incomplete);
            if (result != __GCONV_EMPTY_INPUT) {
                if (taken != produced) {
                    // The next step stopped inside this step's output (its
                    // own output is full, or it refused a character): do the
                    // conversion again up to where it stopped, so that the
                    // input is consumed exactly as far as the output was.
                    // Every character is one INTERNAL unit, so that is a
                    // character boundary.
                    *inptrp = in_before;
                    state = state_before;
                    if (irreversible != nullptr)
                        *irreversible = irreversible_before;
                    unsigned char *again = data->__outbuf;
                    convert(state, inptrp, inend, data->__outbuf, const_cast<unsigned char *>(taken),
                            &again, irreversible, ignore, consume_incomplete, set);
                }
                if (result != __GCONV_OK)
                    status = result;
            } else if (status == __GCONV_FULL_OUTPUT) {
                status = __GCONV_OK;  // the buffer is free again: go on
            }
        }
        if (status != __GCONV_OK)
            break;
    }
    ++data->__invocation_counter;
    return status;
}

}  // namespace icv::gconv
