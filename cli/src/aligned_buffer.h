// A buffer that starts on a page boundary.
//
// The kernel copies file and pipe data with a string move that is several
// times slower when the user buffer sits a few bytes past a page boundary
// (as a large heap block does, behind its allocator header) than when it is
// page-aligned: measured on the 100 MB corpus, a read buffer at page offset
// 16 cost 0.08 s of system time against 0.01 s aligned.  Every buffer that
// read(2) fills or write(2) drains is one of these.
#ifndef ICVCONV_ALIGNED_BUFFER_H
#define ICVCONV_ALIGNED_BUFFER_H

#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace icvconv {

class AlignedBuffer {
public:
    static constexpr std::size_t alignment = 4096;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size)
        : data_(static_cast<char *>(::operator new(round_up(size), std::align_val_t{alignment}))),
          size_(size)
    {
    }

    char *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::span<char> span() const { return {data_.get(), size_}; }
    std::span<char> slice(std::size_t offset, std::size_t length) const
    {
        return {data_.get() + offset, length};
    }

private:
    static std::size_t round_up(std::size_t size)
    {
        return (size + alignment - 1) / alignment * alignment;
    }
    struct Free {
        void operator()(char *p) const { ::operator delete(p, std::align_val_t{alignment}); }
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
};

}  // namespace icvconv

#endif
