// The blocks the transcoder converts into, and the thread that writes them.
#ifndef ICVCONV_BLOCK_WRITER_H
#define ICVCONV_BLOCK_WRITER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace icvconv {

class Sink;

// Output blocks as the transcoder sees them: it acquires one, converts into
// it and submits how much of it it used.
class OutputBlocks {
public:
    virtual ~OutputBlocks() = default;
    // A free block to convert into; an empty span once output has failed.
    virtual std::span<char> acquire() = 0;
    // Hands over the first `used` bytes of the block last acquired.
    virtual void submit(std::size_t used) = 0;
};

// Writes the converted blocks to the sink on a thread of its own, so that
// the kernel's copying of the output overlaps the conversion of the next
// block instead of following it; on a file that is a quarter of the run.
// A fixed pool of blocks circulates between the two threads, which keeps
// memory constant: when the writer falls behind, the converter waits.
class BlockWriter final : public OutputBlocks {
public:
    BlockWriter(Sink &sink, std::size_t blocks, std::size_t block_size);
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;
    ~BlockWriter() override;

    std::span<char> acquire() override;
    void submit(std::size_t used) override;

    // Waits until everything queued is written; false if any write failed.
    bool finish();

private:
    struct Ready {
        std::size_t block;
        std::size_t used;
    };

    void write_loop();

    Sink &sink_;
    std::vector<std::vector<char>> pool_;
    std::deque<std::size_t> free_;
    std::deque<Ready> ready_;
    std::size_t current_ = 0;
    bool failed_ = false;
    bool done_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

// One block of a chosen size whose contents are appended to a string on
// every submit: the transcoder's output in memory, for tests and fuzzers.
class MemoryBlocks final : public OutputBlocks {
public:
    explicit MemoryBlocks(std::size_t block_size) : block_(block_size) {}

    std::span<char> acquire() override { return block_; }
    void submit(std::size_t used) override { text_.append(block_.data(), used); }

    const std::string &text() const { return text_; }

private:
    std::vector<char> block_;
    std::string text_;
};

}  // namespace icvconv

#endif
