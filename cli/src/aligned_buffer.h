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
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace icvconv {

class AlignedBuffer {
public:
    static constexpr std::size_t alignment = 4096;

    AlignedBuffer() : data_(nullptr, Free{0}) {}
    explicit AlignedBuffer(std::size_t size)
        : data_(static_cast<char *>(::operator new(round_up(size), std::align_val_t{alignment})), Free{0}),
          size_(size)
    {
    }

    // A buffer whose memory is not freed when it is destroyed but kept for
    // the next kept buffer of the same size, and after the last left to
    // the process's exit.  For the threads of a run in pieces: freeing
    // their blocks (16 MiB at eight threads) took 2.5 to 3 ms of one
    // thread after every file on a 15-core virtual machine (munmap, and
    // the TLB shootdowns that a guest makes slow), where the exit of a
    // process frees its memory at once.  Memory stays what the largest
    // run used at one time.
    static AlignedBuffer kept(std::size_t size)
    {
        const std::size_t rounded = round_up(size);
        char *data = nullptr;
        {
            Kept &k = kept_memory();
            const std::lock_guard lock(k.mutex);
            for (auto it = k.free.begin(); it != k.free.end(); ++it) {
                if (it->second == rounded) {
                    data = it->first;
                    k.free.erase(it);
                    break;
                }
            }
        }
        if (data == nullptr)
            data = static_cast<char *>(::operator new(rounded, std::align_val_t{alignment}));
        AlignedBuffer b;
        b.data_ = std::unique_ptr<char, Free>(data, Free{rounded});
        b.size_ = size;
        return b;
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
    // The memory of kept buffers that no buffer holds, by rounded size;
    // never destroyed, so that the exit frees it.
    struct Kept {
        std::mutex mutex;
        std::vector<std::pair<char *, std::size_t>> free;
    };
    static Kept &kept_memory()
    {
        static Kept *const kept = new Kept;
        return *kept;
    }
    struct Free {
        std::size_t kept_size;  // of a kept buffer; 0: freed
        void operator()(char *p) const
        {
            if (kept_size == 0) {
                ::operator delete(p, std::align_val_t{alignment});
                return;
            }
            Kept &k = kept_memory();
            const std::lock_guard lock(k.mutex);
            k.free.emplace_back(p, kept_size);
        }
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
};

}  // namespace icvconv

#endif
