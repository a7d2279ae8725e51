// The one way both directions choose a kernel.
//
// A kernel is a row of a table: an id, a name for tests and benchmarks, a
// test of whether this CPU (and its operating system) can run it, and its
// functions, one per form the direction converts (a struct of kernel_fn,
// the direction's own). The rows are in order of preference, portable
// scalar first; the chosen row is the last one that can run.
//
// The choice is made on the first call of chosen() and kept: loading the
// code does nothing (no constructor, no reading of the environment), and a
// race on the first call only makes two threads choose the same row. A
// caller fetches the row once per conversion call, not per character or
// window.
#ifndef ICV_CORE_KERNEL_TABLE_H
#define ICV_CORE_KERNEL_TABLE_H

#include <atomic>
#include <span>

namespace icv::core {

// Every kernel of either direction, by the instructions it needs;
// emulated: an AVX-512 kernel of either direction on portable operations,
// for the tests and fuzzers (emulated_kernels.h, decode_emulated.h), in no
// table a call chooses from.
enum class kernel_id { scalar, sse2, popcnt, avx2, avx512bw, avx512vbmi2, emulated };

// Test for the kernels every CPU of the target runs.
constexpr bool always_runs() { return true; }

template <class Functions>
struct kernel_entry {
    kernel_id id;
    const char *name;
    bool (*can_run)();
    Functions functions;
};

template <class Functions>
class kernel_table {
public:
    using entry = kernel_entry<Functions>;

    explicit constexpr kernel_table(std::span<const entry> entries) : entries_(entries) {}

    // Every row built into this binary, runnable here or not.
    std::span<const entry> entries() const { return entries_; }

    // The row the dispatched calls use.
    const entry &chosen() const
    {
        const entry *e = chosen_.load(std::memory_order_relaxed);
        if (e == nullptr) [[unlikely]] {
            e = choose();
            chosen_.store(e, std::memory_order_relaxed);
        }
        return *e;
    }

private:
    const entry *choose() const
    {
        const entry *best = &entries_.front();
        for (const entry &e : entries_)
            if (e.can_run())
                best = &e;
        return best;
    }

    std::span<const entry> entries_;
    mutable std::atomic<const entry *> chosen_{nullptr};
};

}  // namespace icv::core

#endif
