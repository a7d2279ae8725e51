/*
 * Passes converted output to a sink in large blocks: the caller acquires a block, fills it and
 * submits it. One implementation writes at once from a single buffer; another queues slots of one
 * allocation for a thread, with a mutex guarding the slot lists and flags. A slot goes from free
 * to current to ready and is free again after its write. The wrapper that packs several
 * submissions into a block must be flushed before the inner writer is drained or finished. A
 * failed write is permanent: later acquires return an empty span and later submissions are
 * dropped.
 */
#include "block_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "sink.h"

namespace icvconv {

std::span<char> DirectWriter::acquire()
{
    if (failed_)
        return {};
    return block_.span();
}

void DirectWriter::submit(std::size_t used)
{
    if (!failed_ && used != 0 && !sink_.write(std::span<const char>(block_.data(), used)))
        failed_ = true;
}

std::span<char> FilledBlocks::acquire()
{
    constexpr std::size_t enough = 16;
    const std::size_t rest = block_.size() - used_;
    // With no minimum set, a 256 KiB block with 100 KiB used offers its remaining 156 KiB, since
    // 128 KiB are wanted; with 200 KiB used, the remaining 56 KiB lead to a flush and a new block.
    const std::size_t wanted = std::max(min_room_ != 0 ? min_room_ : block_.size() / 2, enough);
    if (!block_.empty() && (used_ == 0 || (!refused_ && rest >= wanted)))
        return block_.subspan(used_);
    flush();
    block_ = inner_.acquire();
    return block_;
}

void FilledBlocks::submit(std::size_t used)
{
    refused_ = used == 0 && used_ != 0;
    used_ += used;
}

void FilledBlocks::flush()
{
    // Submitted even when used_ is 0, so that the inner pool gets its block back.
    if (!block_.empty())
        inner_.submit(used_);
    block_ = {};
    used_ = 0;
    refused_ = false;
}

namespace {

// Slots are this far apart, so that each starts on a page whatever block_size is: 5000 bytes take
// a slot of 8192.
std::size_t page_multiple(std::size_t size)
{
    return (size + AlignedBuffer::alignment - 1) / AlignedBuffer::alignment * AlignedBuffer::alignment;
}

// A pipe holds 64 KiB unless told otherwise, so a block of output took four
// rounds of waking the reader and waiting for it; at 1 MiB (the default
// limit for unprivileged processes) a block goes in at once and the reader
// gets it in large reads.  Measured on the 100 MB corpus into a reading
// process: about a sixth less wall time.  Never shrinks a larger pipe; a
// refusal changes nothing.
void grow_pipe(int fd)
{
    constexpr int wanted = 1024 * 1024;
    const int size = fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < wanted)
        fcntl(fd, F_SETPIPE_SZ, wanted);
}

}  // namespace

BlockWriter::BlockWriter(Sink &sink, std::size_t blocks, std::size_t block_size)
    : sink_(sink), block_size_(block_size), batch_(std::max<std::size_t>(1, blocks / 2)),
      storage_(page_multiple(block_size) * std::max<std::size_t>(1, blocks))
{
    const std::size_t count = std::max<std::size_t>(1, blocks);
    free_.reserve(count);
    ready_.reserve(count);
    for (std::size_t i = count; i-- > 0;)
        free_.push_back(i);
    thread_ = std::thread([this] { write_loop(); });
}

BlockWriter::~BlockWriter() { finish(); }

std::span<char> BlockWriter::acquire()
{
    std::unique_lock lock(mutex_);
    if (free_.empty() && !failed_) {
        // While this is set, the writer accepts less than a full batch and notifies
        // converter_wake_ once it has returned its blocks.
        converter_asleep_ = true;
        if (writer_asleep_)
            writer_wake_.notify_one();
        converter_wake_.wait(lock, [this] { return failed_ || !free_.empty(); });
        converter_asleep_ = false;
    }
    if (failed_)
        return {};
    current_ = free_.back();
    free_.pop_back();
    return storage_.slice(current_ * page_multiple(block_size_), block_size_);
}

void BlockWriter::submit(std::size_t used)
{
    const std::lock_guard lock(mutex_);
    if (used == 0 || failed_) {
        // The slot goes back to the pool here, or each empty submission would cost one.
        free_.push_back(current_);
        return;
    }
    ready_.push_back({current_, used});
    if (writer_asleep_ && ready_.size() >= batch_)
        writer_wake_.notify_one();
}

bool BlockWriter::writer_has_work() const
{
    return !ready_.empty() && (ready_.size() >= batch_ || done_ || flush_ || converter_asleep_);
}

bool BlockWriter::drain()
{
    std::unique_lock lock(mutex_);
    flush_ = true;
    if (writer_asleep_)
        writer_wake_.notify_one();
    converter_asleep_ = true;
    // An empty ready_ is not enough: the writer swaps it out before it writes, and writing_ stays
    // nonzero until that write has returned.
    converter_wake_.wait(lock, [this] { return failed_ || (ready_.empty() && writing_ == 0); });
    converter_asleep_ = false;
    flush_ = false;
    return !failed_;
}

bool BlockWriter::finish()
{
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
        writer_wake_.notify_one();
    }
    // Joined only once, so the destructor may call this again; after the join failed_ can be read
    // without the lock.
    if (thread_.joinable())
        thread_.join();
    return !failed_;
}

void BlockWriter::write_loop()
{
    std::vector<Ready> batch;
    batch.reserve(ready_.capacity());
    std::vector<iovec> parts;
    parts.reserve(ready_.capacity());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!writer_has_work()) {
            if (done_)
                return;  // done and drained
            writer_asleep_ = true;
            writer_wake_.wait(lock, [this] { return done_ || writer_has_work(); });
            writer_asleep_ = false;
            continue;
        }
        batch.swap(ready_);
        writing_ = batch.size();
        // Unlocked during the write so that the converter can go on; the batch's slots are in
        // neither list, so none is handed out while it is being written.
        lock.unlock();
        // The batch in one write: fewer calls, and into a file larger
        // pages of cache.
        parts.clear();
        for (const Ready &r : batch)
            parts.push_back({storage_.data() + r.block * page_multiple(block_size_), r.used});
        const bool ok = sink_.write(parts);
        lock.lock();
        for (const Ready &r : batch)
            free_.push_back(r.block);
        batch.clear();
        writing_ = 0;
        if (!ok) {
            failed_ = true;
            for (const Ready &r : ready_)
                free_.push_back(r.block);
            ready_.clear();
        }
        if (converter_asleep_)
            converter_wake_.notify_one();
        if (failed_)
            return;
    }
}

std::unique_ptr<SinkBlocks> make_sink_blocks(Sink &sink, std::size_t blocks, std::size_t block_size)
{
    // Zeroed, so that S_ISFIFO below has a defined mode to test if fstat fails.
    struct stat st {};
    if (fstat(sink.descriptor(), &st) == 0 && S_ISCHR(st.st_mode))
        return std::make_unique<DirectWriter>(sink, block_size);
    if (S_ISFIFO(st.st_mode))
        grow_pipe(sink.descriptor());
    return std::make_unique<BlockWriter>(sink, blocks, block_size);
}

}  // namespace icvconv
