// Memory with an inaccessible page on each side, so that a read or write
// one byte before or after a buffer placed against either edge faults at
// once instead of going unnoticed.
#ifndef ICV_TEST_GUARDED_REGION_H
#define ICV_TEST_GUARDED_REGION_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <stdexcept>

namespace icv_test {

class GuardedRegion {
public:
    explicit GuardedRegion(std::size_t usable)
        : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
          usable_((usable + page_ - 1) / page_ * page_)
    {
        void *base = mmap(nullptr, usable_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char *>(base);
        protect(PROT_READ | PROT_WRITE);
    }
    GuardedRegion(const GuardedRegion &) = delete;
    GuardedRegion &operator=(const GuardedRegion &) = delete;
    ~GuardedRegion() { munmap(base_, usable_ + 2 * page_); }

    // `n` bytes whose last one is followed by the trailing guard page.
    std::span<unsigned char> tail(std::size_t n) { return {first() + usable_ - n, n}; }
    // `n` bytes whose first one follows the leading guard page.
    std::span<unsigned char> head(std::size_t n) { return {first(), n}; }

    // Input is made read-only while it is converted: a converter that
    // scribbles on its input faults too.
    void protect(int prot)
    {
        if (mprotect(first(), usable_, prot) != 0)
            throw std::runtime_error("mprotect failed");
    }

    std::size_t capacity() const { return usable_; }

private:
    unsigned char *first() const { return base_ + page_; }

    std::size_t page_;
    std::size_t usable_;
    unsigned char *base_ = nullptr;
};

}  // namespace icv_test

#endif
