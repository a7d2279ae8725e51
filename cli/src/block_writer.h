// The blocks the transcoder converts into, and what writes them.
#ifndef ICVCONV_BLOCK_WRITER_H
#define ICVCONV_BLOCK_WRITER_H

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "aligned_buffer.h"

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

// Fills each block of `inner` with the output of several calls before
// handing it on, so that a block holds what its room allows, not one
// call's output: with a substitution every few bytes each stretch between
// two would otherwise take a block (and a write) of its own, and a block of
// 256 KiB would hold the 100 KiB or so that one 128 KiB read converts to.
// A block's rest is offered while it is at least `min_room` (0: half the
// block) and more than any character can need (16 bytes).  A rest that
// the caller used none of is not offered again: a module that needs more
// room than the rest (E2BIG) gets a whole block, so that a whole block is
// what its failure is told against.
class FilledBlocks final : public OutputBlocks {
public:
    explicit FilledBlocks(OutputBlocks &inner, std::size_t min_room = 0)
        : inner_(inner), min_room_(min_room)
    {
    }
    FilledBlocks(const FilledBlocks &) = delete;
    FilledBlocks &operator=(const FilledBlocks &) = delete;
    ~FilledBlocks() override { flush(); }

    std::span<char> acquire() override;
    void submit(std::size_t used) override;

    // Hands on what the block holds.
    void flush();

private:
    OutputBlocks &inner_;
    const std::size_t min_room_;
    std::span<char> block_;
    std::size_t used_ = 0;
    bool refused_ = false;  // the last rest offered was not used
};

// Output blocks that end in a sink.
class SinkBlocks : public OutputBlocks {
public:
    // Waits until everything submitted is written; false if a write failed.
    virtual bool drain() = 0;
    // Drains and stops; false if a write failed.
    virtual bool finish() = 0;
};

// Writes each block as it is submitted, on the caller's thread: for outputs
// whose write(2) costs next to nothing (/dev/null, a terminal), where
// handing blocks to another thread costs more than it saves.
class DirectWriter final : public SinkBlocks {
public:
    DirectWriter(Sink &sink, std::size_t block_size) : sink_(sink), block_(block_size) {}

    std::span<char> acquire() override;
    void submit(std::size_t used) override;
    bool drain() override { return !failed_; }
    bool finish() override { return !failed_; }

private:
    Sink &sink_;
    AlignedBuffer block_;
    bool failed_ = false;
};

// Writes the converted blocks to the sink on a thread of its own, so that
// the kernel's copying of the output overlaps the conversion of the next
// block instead of following it.  A fixed pool of blocks circulates between
// the two threads, which keeps memory constant: when the writer falls
// behind, the converter waits.  Handoffs are batched: the writer sleeps
// until half the pool is ready (or the converter runs out of blocks, or the
// end), then writes all that is ready and returns it at once; each side
// wakes the other only when the other is asleep.
class BlockWriter final : public SinkBlocks {
public:
    BlockWriter(Sink &sink, std::size_t blocks, std::size_t block_size);
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;
    ~BlockWriter() override;

    std::span<char> acquire() override;
    void submit(std::size_t used) override;
    bool drain() override;
    bool finish() override;

private:
    struct Ready {
        std::size_t block;
        std::size_t used;
    };

    void write_loop();
    bool writer_has_work() const;

    Sink &sink_;
    const std::size_t block_size_;
    const std::size_t batch_;
    AlignedBuffer storage_;
    std::vector<std::size_t> free_;
    std::vector<Ready> ready_;
    std::size_t current_ = 0;
    std::size_t writing_ = 0;  // blocks taken by the writer, not yet returned
    bool failed_ = false;
    bool done_ = false;
    bool flush_ = false;        // drain() is waiting
    bool writer_asleep_ = false;
    bool converter_asleep_ = false;
    std::mutex mutex_;
    std::condition_variable writer_wake_;
    std::condition_variable converter_wake_;
    std::thread thread_;
};

// Picks the writer for the sink's descriptor: a thread for files, pipes and
// sockets, direct writes for character devices; a pipe is grown to 1 MiB.
std::unique_ptr<SinkBlocks> make_sink_blocks(Sink &sink, std::size_t blocks, std::size_t block_size);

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
