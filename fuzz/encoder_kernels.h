// Every encoder kernel this CPU can run, on one piece of input into one
// room, against the kernel the dispatched calls chose: the encoder fuzzers
// give each kernel what the module's call got, as fuzz_decode does for the
// decoding kernels, so that the kernels the fuzzing machine does not choose
// are fuzzed as well.
#ifndef ICV_FUZZ_ENCODER_KERNELS_H
#define ICV_FUZZ_ENCODER_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulated_kernels.h"
#include "fuzz_input.h"
#include "kernels.h"

namespace icv_fuzz {

// The input forms the kernels read.
enum class kernel_form { ucs2be, ucs2le, utf16be, utf16le, ucs4, utf8 };

// What one kernel did: its return value, how far the cursor moved, the
// replacements it counted, the bytes it wrote and whether it wrote past them.
struct KernelRun {
    int error = 0;
    std::size_t consumed = 0;
    std::size_t replaced = 0;
    std::vector<std::uint8_t> output;
    bool wrote_uncounted = false;

    bool operator==(const KernelRun &) const = default;
};

inline std::string describe(const KernelRun &r)
{
    std::string bytes;
    char digits[4];
    for (const std::uint8_t b : r.output) {
        std::snprintf(digits, sizeof digits, " %02X", b);
        bytes += digits;
    }
    return "returned " + std::to_string(r.error) + ", consumed " + std::to_string(r.consumed) + ", replaced " +
           std::to_string(r.replaced) + ", wrote" + bytes + (r.wrote_uncounted ? " and past them" : "");
}

// Calls visit(name, run, chosen) for each encoder kernel this CPU can run,
// and each of the AVX-512 kernels in emulation (which run on any CPU, and
// are never chosen), where run(cursor &) converts with that kernel's loop
// for form `f` and chosen says whether the dispatched calls use it. The one
// place that knows the kernel tables.
template <class Visit>
void for_each_encoder_kernel(kernel_form f, Visit visit)
{
    const icv::core::kernel &chosen = icv::core::encode_kernels().chosen();
    for (const std::span<const icv::core::kernel> table :
         {icv::core::encode_kernels().entries(), icv::core::emulated_kernels()}) {
        for (const icv::core::kernel &k : table) {
            if (!k.can_run())
                continue;
            icv::core::kernel_fn fn = nullptr;
            switch (f) {
            case kernel_form::ucs2be: fn = k.functions.ucs2be; break;
            case kernel_form::ucs2le: fn = k.functions.ucs2le; break;
            case kernel_form::utf16be: fn = k.functions.utf16be; break;
            case kernel_form::utf16le: fn = k.functions.utf16le; break;
            case kernel_form::ucs4: fn = k.functions.ucs4; break;
            case kernel_form::utf8: fn = k.functions.utf8; break;
            }
            visit(k.name, fn, &k == &chosen);
        }
    }
}

// One kernel on an exact-size copy of `input`, into an exact-size block of
// `room` bytes filled with `canary`, so that ASan sees a byte read or
// written too far and the canary a byte written past the cursor.
inline KernelRun run_encoder_kernel(icv::core::kernel_fn fn, std::span<const std::uint8_t> input,
                                    std::size_t room, std::uint8_t canary)
{
    using block = std::unique_ptr<unsigned char, decltype(&std::free)>;
    const block in(static_cast<unsigned char *>(std::malloc(input.empty() ? 1 : input.size())), &std::free);
    const block out(static_cast<unsigned char *>(std::malloc(room == 0 ? 1 : room)), &std::free);
    if (!input.empty())
        std::memcpy(in.get(), input.data(), input.size());
    std::memset(out.get(), canary, room);
    icv::core::cursor c{in.get(), in.get() + input.size(), out.get(), out.get() + room, 0};
    KernelRun run;
    run.error = fn(c);
    run.consumed = static_cast<std::size_t>(c.in - in.get());
    run.replaced = c.replaced;
    run.output.assign(out.get(), c.out);
    for (const unsigned char *p = c.out; p != out.get() + room; ++p)
        run.wrote_uncounted |= *p != canary;
    return run;
}

// Every kernel the CPU runs on `input` into `room`: all must do exactly
// what the chosen one does, which is returned for the caller to hold to
// the module's call. `where` names the call in a finding.
inline KernelRun check_encoder_kernels(kernel_form f, std::span<const std::uint8_t> input, std::size_t room,
                                       std::uint8_t canary, const std::string &where)
{
    KernelRun chosen_run;
    std::vector<std::pair<const char *, KernelRun>> runs;
    for_each_encoder_kernel(f, [&](const char *name, icv::core::kernel_fn fn, bool chosen) {
        KernelRun run = run_encoder_kernel(fn, input, room, canary);
        if (run.wrote_uncounted)
            fail(std::string("the ") + name + " kernel wrote past its output at " + where);
        if (chosen)
            chosen_run = run;
        runs.emplace_back(name, std::move(run));
    });
    for (const auto &[name, run] : runs)
        if (!(run == chosen_run))
            fail(std::string("the ") + name + " kernel differs from the chosen " +
                 icv::core::encode_kernels().chosen().name + " at " + where + ": " + describe(run) + ", chosen " +
                 describe(chosen_run));
    return chosen_run;
}

}  // namespace icv_fuzz

#endif
