#include "block_writer.h"

#include "sink.h"

namespace icvconv {

BlockWriter::BlockWriter(Sink &sink, std::size_t blocks, std::size_t block_size) : sink_(sink)
{
    pool_.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        pool_.emplace_back(block_size);
        free_.push_back(i);
    }
    thread_ = std::thread([this] { write_loop(); });
}

BlockWriter::~BlockWriter() { finish(); }

std::span<char> BlockWriter::acquire()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
    if (failed_)
        return {};
    current_ = free_.front();
    free_.pop_front();
    return pool_[current_];
}

void BlockWriter::submit(std::size_t used)
{
    const std::lock_guard lock(mutex_);
    if (used == 0)
        free_.push_back(current_);
    else
        ready_.push_back({current_, used});
    changed_.notify_all();
}

bool BlockWriter::finish()
{
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    return !failed_;
}

void BlockWriter::write_loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return done_ || !ready_.empty(); });
        if (ready_.empty())
            return;  // done and drained
        const Ready next = ready_.front();
        ready_.pop_front();
        lock.unlock();
        const bool ok = sink_.write(std::span<const char>(pool_[next.block].data(), next.used));
        lock.lock();
        free_.push_back(next.block);
        if (!ok) {
            failed_ = true;
            ready_.clear();
        }
        changed_.notify_all();
        if (failed_)
            return;
    }
}

}  // namespace icvconv
