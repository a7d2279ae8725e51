#include "parallel.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "aligned_buffer.h"
#include "block_writer.h"
#include "cut_rules.h"
#include "sink.h"

namespace icvconv {

namespace {

ssize_t pread_fully_once(int fd, std::span<char> buffer, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// One piece of the file: [begin, end), or from begin to the end of the
// file for the last piece.
class PieceReader final : public InputReader {
public:
    PieceReader(int fd, std::uint64_t begin, std::uint64_t end, bool last)
        : fd_(fd), pos_(begin), end_(end), last_(last)
    {
    }

    ssize_t read(std::span<char> buffer) override
    {
        if (!last_ && pos_ >= end_)
            return 0;
        const std::size_t want =
            last_ ? buffer.size() : static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end_ - pos_));
        const ssize_t n = pread_fully_once(fd_, buffer.first(want), pos_);
        if (n == 0 && !last_)
            ended_early_ = true;
        if (n > 0)
            pos_ += static_cast<std::uint64_t>(n);
        return n;
    }

    ssize_t read_beyond(std::span<char> buffer) override
    {
        if (last_ || ended_early_)
            return 0;
        const ssize_t n = pread_fully_once(fd_, buffer, end_);
        if (n == 0)
            ended_early_ = true;  // the file now ends where the piece does
        return n;
    }

    // The file ended before the piece did: it shrank after it was planned.
    bool ended_early() const { return ended_early_; }

private:
    int fd_;
    std::uint64_t pos_;
    std::uint64_t end_;
    bool last_;
    bool ended_early_ = false;
};

// The output blocks of one converting thread, in the order it filled them,
// with a mark behind the last block of each piece.  The thread converts
// into them; the writing thread drains them piece by piece.  Each side
// sleeps only when it has to and wakes the other only when it sleeps; the
// writer waits for half the blocks, a piece's end, or a converter that
// has run out of blocks.
class PieceQueue final : public OutputBlocks {
public:
    struct Entry {
        std::size_t block = 0;
        std::size_t used = 0;
        bool piece_end = false;
    };

    PieceQueue(std::size_t blocks, std::size_t block_size, const std::atomic<bool> &cancel)
        : block_size_(block_size), stride_((block_size + AlignedBuffer::alignment - 1) /
                                           AlignedBuffer::alignment * AlignedBuffer::alignment),
          batch_(std::max<std::size_t>(1, blocks / 2)), storage_(AlignedBuffer::kept(stride_ * blocks)), cancel_(cancel)
    {
        for (std::size_t i = blocks; i-- > 0;)
            free_.push_back(i);
    }

    std::span<char> acquire() override
    {
        std::unique_lock lock(mutex_);
        if (free_.empty() && !cancelled()) {
            converter_asleep_ = true;
            if (writer_asleep_)
                writer_wake_.notify_one();
            converter_wake_.wait(lock, [this] { return cancelled() || !free_.empty(); });
            converter_asleep_ = false;
        }
        if (cancelled())
            return {};
        current_ = free_.back();
        free_.pop_back();
        return storage_.slice(current_ * stride_, block_size_);
    }

    void submit(std::size_t used) override
    {
        const std::lock_guard lock(mutex_);
        if (used == 0 || cancelled()) {
            free_.push_back(current_);
            return;
        }
        entries_.push_back({current_, used, false});
        if (writer_asleep_ && entries_.size() >= batch_)
            writer_wake_.notify_one();
    }

    void end_piece()
    {
        const std::lock_guard lock(mutex_);
        entries_.push_back({0, 0, true});
        ++ends_;
        if (writer_asleep_)
            writer_wake_.notify_one();
    }

    // Moves the ready entries of the piece being written, up to its end
    // mark, into `taken`; true when the end mark was among them.  False
    // with nothing taken once cancelled.
    bool take(std::vector<Entry> &taken)
    {
        std::unique_lock lock(mutex_);
        if (!ready_for_writer() && !cancelled()) {
            writer_asleep_ = true;
            writer_wake_.wait(lock, [this] { return cancelled() || ready_for_writer(); });
            writer_asleep_ = false;
        }
        while (!entries_.empty()) {
            const Entry e = entries_.front();
            entries_.pop_front();
            taken.push_back(e);
            if (e.piece_end) {
                --ends_;
                return true;
            }
        }
        return false;
    }

    // Returns the blocks of written entries.
    void give_back(const std::vector<Entry> &taken)
    {
        const std::lock_guard lock(mutex_);
        for (const Entry &e : taken) {
            if (!e.piece_end)
                free_.push_back(e.block);
        }
        if (converter_asleep_)
            converter_wake_.notify_one();
    }

    // Wakes both sides to see the cancel flag.
    void wake()
    {
        const std::lock_guard lock(mutex_);
        converter_wake_.notify_all();
        writer_wake_.notify_all();
    }

    std::span<const char> bytes(const Entry &e) const { return storage_.slice(e.block * stride_, e.used); }

private:
    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }
    bool ready_for_writer() const
    {
        return !entries_.empty() && (entries_.size() >= batch_ || ends_ != 0 || converter_asleep_);
    }

    const std::size_t block_size_;
    const std::size_t stride_;
    const std::size_t batch_;
    AlignedBuffer storage_;
    const std::atomic<bool> &cancel_;
    std::vector<std::size_t> free_;
    std::deque<Entry> entries_;
    std::size_t ends_ = 0;
    std::size_t current_ = 0;
    bool writer_asleep_ = false;
    bool converter_asleep_ = false;
    std::mutex mutex_;
    std::condition_variable writer_wake_;
    std::condition_variable converter_wake_;
};

// Where each piece's output starts, for threads that write their pieces
// themselves: piece k's offset is piece k-1's plus its size, known once
// piece k-1 is converted.  A piece that ends the output (an error, the
// file's end), a failed write or the end of the run closes the chain: no
// piece from there on gets an offset, and those waiting for one stop.
class OffsetChain {
public:
    OffsetChain(std::size_t pieces, std::uint64_t base) : offsets_(pieces + 1), end_(pieces)
    {
        offsets_[0] = base;
    }

    // Piece k's offset, once known; nothing when it will never be.
    std::optional<std::uint64_t> wait(std::size_t k)
    {
        std::unique_lock lock(mutex_);
        known_wake_.wait(lock, [&] { return k < known_ || k >= end_; });
        return k < known_ ? std::optional(offsets_[k]) : std::nullopt;
    }

    // Without waiting.
    std::optional<std::uint64_t> peek(std::size_t k)
    {
        const std::lock_guard lock(mutex_);
        return k < known_ ? std::optional(offsets_[k]) : std::nullopt;
    }

    // Piece k, whose offset is known, holds `size` bytes of output.
    void publish(std::size_t k, std::uint64_t size)
    {
        const std::lock_guard lock(mutex_);
        if (k + 1 >= end_)
            return;
        offsets_[k + 1] = offsets_[k] + size;
        known_ = k + 2;
        known_wake_.notify_all();
    }

    // No piece from k on gets an offset.
    void close_at(std::size_t k)
    {
        const std::lock_guard lock(mutex_);
        end_ = std::min(end_, k);
        known_wake_.notify_all();
    }

private:
    std::vector<std::uint64_t> offsets_;
    std::size_t known_ = 1;
    std::size_t end_;
    std::mutex mutex_;
    std::condition_variable known_wake_;
};

// Writes all that `parts` hold, one after the other, at offset + written,
// adding what went out to `written` (a failed write may follow a partial
// one); 0 or the errno.  One call for all of them: the file system takes
// its lock once, and a longer write gets larger pages of cache.  `parts`
// is used up.
int pwrite_fully(int fd, std::span<iovec> parts, std::uint64_t offset, std::uint64_t &written)
{
    while (!parts.empty()) {
        const auto count = static_cast<int>(std::min<std::size_t>(parts.size(), IOV_MAX));
        const ssize_t n = pwritev(fd, parts.data(), count, static_cast<off_t>(offset + written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += static_cast<std::uint64_t>(n);
        auto left = static_cast<std::size_t>(n);
        while (!parts.empty() && left >= parts.front().iov_len) {
            left -= parts.front().iov_len;
            parts = parts.subspan(1);
        }
        if (!parts.empty()) {
            parts.front().iov_base = static_cast<char *>(parts.front().iov_base) + left;
            parts.front().iov_len -= left;
        }
    }
    return 0;
}

// The output blocks of a thread that writes its pieces itself.  Once a
// piece's offset is known, what the thread holds of it is written when it
// fills half the thread's blocks, unless another thread is writing: one
// file takes one write at a time anyway (the file system locks the file
// for each), and a thread that would wait for that lock, or spin on it in
// the kernel, converts its next block instead.  All that is held goes out
// in one write: one file took 230 MB in writes of 100 KiB at 3 GB/s, in
// writes of 1 MiB at 4.8 GB/s.
//
// A piece whose conversion ends before its offset is known (the piece
// before it, on another thread, is still being converted) is kept with
// its blocks, and the thread goes on to its next piece with the blocks
// left; the kept piece is written as soon as its offset is known, looked
// for whenever a block is taken or handed in.  Only a thread that has run
// out of blocks waits: for the offset of the oldest piece it holds, and
// its turn to write it.  Each piece's size goes out as soon as it is
// converted and its offset known, before its blocks are written, so that
// the thread of the next piece can write at the same time.  The thread
// that converted the bytes writes them: handing converted pieces to
// whichever thread found the file free was slower by half (the copy into
// the page cache then reads another core's cache, and the blocks of every
// piece in a large write were held until it ended).  Memory stays the
// thread's few blocks.
class PositionedBlocks final : public OutputBlocks {
public:
    // Told once of each piece, when it is done with: its offset (nothing if
    // it is not to be written), the bytes of it written and the errno of
    // its write that failed (0 if none).
    using Done = std::function<void(std::size_t piece, std::optional<std::uint64_t> offset, std::uint64_t written,
                                    int error)>;

    PositionedBlocks(std::size_t blocks, std::size_t block_size, int fd, OffsetChain &chain,
                     std::mutex &writing, FileSpace &space, const std::atomic<std::size_t> &failed_piece, Done done)
        : block_size_(block_size), stride_((block_size + AlignedBuffer::alignment - 1) /
                                           AlignedBuffer::alignment * AlignedBuffer::alignment),
          write_size_(blocks / 2 * block_size), storage_(AlignedBuffer::kept(stride_ * blocks)), fd_(fd),
          chain_(chain), writing_(writing), space_(space),
          failed_piece_(failed_piece), done_(std::move(done))
    {
        for (std::size_t i = blocks; i-- > 0;)
            free_.push_back(i);
        parts_.reserve(blocks);
    }

    // The thread converts piece `piece` next.
    void start(std::size_t piece)
    {
        Piece p;
        p.index = piece;
        pieces_.push_back(std::move(p));
    }

    // The conversion of the piece started last has ended; `final` when the
    // output ends with it.  It is written now if its offset is known, else
    // kept.
    void end_piece(bool final)
    {
        Piece &p = pieces_.back();
        p.converted = true;
        p.final = final;
        advance();
    }

    // Writes every piece still held, waiting for their offsets.
    void finish()
    {
        while (!pieces_.empty())
            complete_front(true);
    }

    std::span<char> acquire() override
    {
        advance();
        while (free_.empty()) {
            if (pieces_.front().converted) {
                complete_front(true);
            } else if (!settle_current()) {
                return {};
            }
        }
        if (pieces_.back().lost)
            return {};
        current_ = free_.back();
        free_.pop_back();
        return storage_.slice(current_ * stride_, block_size_);
    }

    void submit(std::size_t used) override
    {
        Piece &p = pieces_.back();
        if (used == 0 || p.lost) {
            free_.push_back(current_);
            return;
        }
        p.held.push_back({current_, used});
        p.held_bytes += used;
        p.size += used;
        advance();
        if (pieces_.size() != 1 || p.held_bytes < write_size_)
            return;
        // The piece being converted, once it holds enough, goes out while
        // it is converted when its offset is known and the file is free.
        if (!p.offset)
            p.offset = chain_.peek(p.index);
        if (p.offset) {
            const std::unique_lock turn(writing_, std::try_to_lock);
            if (turn.owns_lock())
                write_held(p);
        }
    }

private:
    struct Held {
        std::size_t block;
        std::size_t used;
    };
    struct Piece {
        std::size_t index = 0;
        std::optional<std::uint64_t> offset;
        std::uint64_t size = 0;     // output converted so far
        std::uint64_t written = 0;  // of it
        std::vector<Held> held;     // converted, not yet written
        std::size_t held_bytes = 0;
        int error = 0;
        bool converted = false;
        bool final = false;
        bool told = false;  // its size, or the end of the output, went out
        bool lost = false;  // a write failed, or the piece is not to be written
    };

    // Completes the converted pieces at the front whose offsets are known
    // and whose writes need not wait for another thread's.
    void advance()
    {
        while (!pieces_.empty() && pieces_.front().converted && complete_front(false)) {
        }
    }

    // Tells the front piece's size (or the output's end) to the piece
    // behind it, writes it and hands its blocks back; with `wait`, waits
    // for its offset and its turn to write, else gives up (false) where it
    // would have to wait.
    bool complete_front(bool wait)
    {
        Piece &p = pieces_.front();
        if (!p.offset && !p.lost) {
            p.offset = wait ? chain_.wait(p.index) : chain_.peek(p.index);
            if (!p.offset && !wait)
                return false;
            p.lost = !p.offset;
        }
        if (!p.told) {
            if (p.offset && !p.final && p.error == 0)
                chain_.publish(p.index, p.size);
            else
                chain_.close_at(p.index + 1);
            p.told = true;
        }
        if (!p.held.empty() && !p.lost) {
            std::unique_lock turn(writing_, std::defer_lock);
            if (wait)
                turn.lock();
            else if (!turn.try_lock())
                return false;
            write_held(p);
        }
        release(p);
        done_(p.index, p.offset, p.written, p.error);
        pieces_.pop_front();
        return true;
    }

    // The piece being converted, out of blocks: waits for its offset and
    // writes what it holds; false when it is not to be written (no offset
    // will come) or a write failed.
    bool settle_current()
    {
        Piece &p = pieces_.back();
        if (p.lost)
            return false;
        if (!p.offset)
            p.offset = chain_.wait(p.index);
        if (!p.offset) {
            p.lost = true;
            release(p);
            return false;
        }
        const std::lock_guard turn(writing_);
        write_held(p);
        return !p.lost;
    }

    // Writes what `p` holds, at its offset; the caller has the turn.
    void write_held(Piece &p)
    {
        // Behind a failed write nothing more is written.
        if (!p.lost && failed_piece_.load(std::memory_order_relaxed) < p.index)
            p.lost = true;
        if (!p.lost && !p.held.empty()) {
            parts_.clear();
            std::size_t length = 0;
            for (const Held &h : p.held) {
                parts_.push_back({storage_.data() + h.block * stride_, h.used});
                length += h.used;
            }
            space_.reserve(fd_, *p.offset + p.written, length);
            p.error = pwrite_fully(fd_, parts_, *p.offset, p.written);
            p.lost = p.error != 0;
        }
        release(p);
    }

    // Hands the blocks `p` holds back.
    void release(Piece &p)
    {
        for (const Held &h : p.held)
            free_.push_back(h.block);
        p.held.clear();
        p.held_bytes = 0;
    }

    const std::size_t block_size_;
    const std::size_t stride_;
    const std::size_t write_size_;  // held before a write is tried
    AlignedBuffer storage_;
    const int fd_;
    OffsetChain &chain_;
    std::mutex &writing_;  // held by the thread that writes
    FileSpace &space_;
    const std::atomic<std::size_t> &failed_piece_;
    const Done done_;
    std::vector<std::size_t> free_;
    std::deque<Piece> pieces_;  // oldest first; the last is being converted
    std::vector<iovec> parts_;
    std::size_t current_ = 0;
};

// What a converting thread owns: its conversion (and a second one of the
// same module to count replacements with), its descriptor (an open
// file description of its own, so that the kernel's read-ahead follows
// each thread's reading instead of being confused by all of them), its
// input buffer and its output blocks.
struct Worker {
    icv::Converter conv;
    icv::Converter recount;
    std::unique_ptr<ReplacementTally> replaced;
    int fd = -1;
    AlignedBuffer in;
    std::unique_ptr<PieceQueue> queue;             // written in order by the caller's thread
    std::unique_ptr<PositionedBlocks> positioned;  // or written by this thread
    std::thread thread;

    Worker() = default;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    ~Worker()
    {
        if (fd >= 0)
            close(fd);
    }
};

int own_descriptor(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (own >= 0)
        return own;
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// The least rest of a block that a thread's next call is offered.  A call
// that ends for want of room (E2BIG) loses its count of replacements, and
// the tally recovers it: for UCS-2 input by counting surrogate units, a
// scan of the bytes the call took (1.7% of the samples at -j 8), for the
// pairs it has no rule for (the decoders into UCS-2) by converting those
// bytes again: 15% more CPU time at -j 8.  Those get a rest only where it
// holds all that a read
// can make (two bytes out for each byte in, and a byte-order mark), which
// in the 256 KiB blocks of 128 KiB reads is never; the others get any
// rest of 4 KiB or more (of half the block, in smaller blocks).
std::size_t fill_room(ReplacementRule rule, std::size_t read_size, std::size_t block_size)
{
    return rule == ReplacementRule::recount ? 2 * read_size + 16 : std::min<std::size_t>(4096, block_size / 2);
}

class PieceRun {
public:
    // With `out` the threads write their pieces there themselves;
    // without, write_in_order writes them.
    PieceRun(const icv::Module &module, const InputUnits &units, bool drop_invalid, int fd,
             const std::vector<std::uint64_t> &cuts, const std::string &name, const PieceSettings &settings,
             const PositionedOutput *out = nullptr)
        : units_(units), drop_invalid_(drop_invalid), substitution_(settings.substitution), cuts_(cuts), name_(name),
          pieces_(cuts.size() - 1), read_size_(std::max<std::size_t>(settings.input_buffer_size, 16)),
          fill_room_(fill_room(settings.replacements, read_size_, settings.block_size)), limit_(pieces_), owner_(pieces_, no_owner), results_(pieces_),
          ended_early_(pieces_, 0)
    {
        if (out != nullptr) {
            chain_ = std::make_unique<OffsetChain>(pieces_, out->base);
            placed_.resize(pieces_);
        }
        const unsigned threads = static_cast<unsigned>(
            std::clamp<std::size_t>(settings.threads, 1, pieces_));
        // Each thread starts as soon as its worker is set up, so that the
        // first converts while the others are made.  The vector holds all
        // of them without moving, so that a running thread's look at its
        // own entry is not disturbed by the next one's.
        workers_.reserve(threads);
        try {
            start_workers(module, fd, settings, out, threads);
        } catch (...) {
            stop();
            throw;
        }
    }

    PieceRun(const PieceRun &) = delete;
    PieceRun &operator=(const PieceRun &) = delete;

    ~PieceRun() { stop(); }

    bool started() const { return !workers_.empty(); }

private:
    void start_workers(const icv::Module &module, int fd, const PieceSettings &settings,
                       const PositionedOutput *out, unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i) {
            auto w = std::make_unique<Worker>();
            w->conv = icv::Converter(module);
            w->recount = icv::Converter(module);
            w->fd = own_descriptor(fd);
            if (!w->conv || !w->recount || w->fd < 0)
                break;  // run with the threads there are
            w->replaced = std::make_unique<ReplacementTally>(w->recount, settings.replacements);
            w->in = AlignedBuffer::kept(input_buffer_bytes(read_size_));
            const std::size_t blocks = std::max<std::size_t>(settings.blocks_per_thread, 2);
            if (chain_)
                w->positioned = std::make_unique<PositionedBlocks>(blocks, settings.block_size, out->fd, *chain_,
                                                                   writing_, space_, failed_piece_,
                                                                   [this](std::size_t k, std::optional<std::uint64_t> at,
                                                                          std::uint64_t written, int error) {
                                                                       placed(k, at, written, error);
                                                                   });
            else
                w->queue = std::make_unique<PieceQueue>(blocks, settings.block_size, cancel_);
            workers_.push_back(std::move(w));
            try {
                workers_[i]->thread = std::thread([this, i] { work(i); });
            } catch (const std::system_error &) {
                // No more threads: run with those that started.
                workers_.pop_back();
                if (i == 0)
                    throw;
                return;
            }
        }
    }

public:
    StretchResult write_in_order(const OrderedWrite &write)
    {
        StretchResult total;
        std::vector<PieceQueue::Entry> taken;
        for (std::size_t k = 0; k < pieces_; ++k) {
            std::size_t w = 0;
            {
                std::unique_lock lock(claim_mutex_);
                claimed_.wait(lock, [&] { return owner_[k] != no_owner; });
                w = owner_[k];
            }
            PieceQueue &queue = *workers_[w]->queue;
            bool ended = false;
            while (!ended) {
                ended = queue.take(taken);
                bool ok = true;
                for (const auto &e : taken) {
                    if (!e.piece_end)
                        ok = ok && write(queue.bytes(e));
                }
                queue.give_back(taken);
                taken.clear();
                if (!ok) {
                    total.stop = StretchResult::Stop::output_lost;
                    stop();
                    return total;
                }
            }
            if (add_piece(total, k))
                break;
        }
        stop();
        return total;
    }

    // Waits for the threads to write every piece up to the one that ends
    // the output, and says where what they wrote ends.
    StretchResult collect_positioned(PositionedOutput &out)
    {
        StretchResult total;
        out.end = out.base;
        out.error = 0;
        for (std::size_t k = 0; k < pieces_; ++k) {
            {
                std::unique_lock lock(placed_mutex_);
                placed_wake_.wait(lock, [&] { return placed_[k].done; });
            }
            const Placed &p = placed_[k];
            if (failed_piece_.load() == k) {
                out.error = failed_error_.load();
                out.end = p.offset + p.written;
                total.stop = StretchResult::Stop::output_lost;
                break;
            }
            out.end = p.offset + p.written;
            if (add_piece(total, k))
                break;
        }
        stop();
        return total;
    }

private:
    static constexpr std::size_t no_owner = std::numeric_limits<std::size_t>::max();

    // Adds piece k's result to the total; true when the output ends with it.
    bool add_piece(StretchResult &total, std::size_t k) const
    {
        const StretchResult &r = results_[k];
        if (r.dropped != 0) {
            if (total.dropped == 0) {
                total.first_drop_offset = r.first_drop_offset;
                total.first_drop = r.first_drop;
            }
            total.dropped += r.dropped;
            total.dropped_ill_formed += r.dropped_ill_formed;
        }
        if (r.replaced != 0) {
            if (total.replaced == 0) {
                total.first_replaced_offset = r.first_replaced_offset;
                total.first_replaced = r.first_replaced;
            }
            total.replaced += r.replaced;
        }
        if (r.substituted != 0) {
            if (total.substituted == 0) {
                total.first_substituted_offset = r.first_substituted_offset;
                total.first_substituted = r.first_substituted;
            }
            total.substituted += r.substituted;
            total.substituted_ill_formed += r.substituted_ill_formed;
        }
        if (r.stop != StretchResult::Stop::none || ended_early_[k] != 0 || k + 1 == pieces_) {
            total.stop = r.stop;
            total.message = r.message;
            total.end = r.end;
            total.incomplete = r.incomplete;
            return true;
        }
        return false;
    }

    // Piece k, written by the thread that converted it, is done with (see
    // PositionedBlocks::Done).
    void placed(std::size_t k, std::optional<std::uint64_t> at, std::uint64_t written, int error)
    {
        if (error != 0) {
            // Pieces before this one are converted (their sizes made its
            // offset) and still written; those behind it stop.
            const std::lock_guard lock(failure_mutex_);
            if (k < failed_piece_.load()) {
                failed_error_.store(error);
                failed_piece_.store(k);
            }
            cancel_.store(true, std::memory_order_relaxed);
            chain_->close_at(k + 1);
        }
        const std::lock_guard lock(placed_mutex_);
        placed_[k] = {at.value_or(0), written, true};
        placed_wake_.notify_all();
    }

    void work(std::size_t self)
    {
        Worker &w = *workers_[self];
        for (;;) {
            std::size_t k = 0;
            {
                const std::lock_guard lock(claim_mutex_);
                if (cancel_.load(std::memory_order_relaxed) || next_ >= limit_)
                    break;
                k = next_++;
                owner_[k] = self;
                claimed_.notify_all();
            }
            const bool last = k + 1 == pieces_;
            PieceReader reader(w.fd, cuts_[k], cuts_[k + 1], last);
            if (w.positioned)
                w.positioned->start(k);
            OutputBlocks &blocks = w.positioned ? static_cast<OutputBlocks &>(*w.positioned) : *w.queue;
            // Blocks filled to their room: a thread's blocks then hold two
            // to three pieces of output instead of one, so that it runs on
            // into its next piece while the one before waits its turn.
            FilledBlocks output(blocks, fill_room_);
            StretchResult r = convert_stretch(w.conv, *w.replaced, output, units_, drop_invalid_, reader,
                                              w.in.span(), cuts_[k], name_, &cancel_, substitution_);
            output.flush();
            if (r.stop == StretchResult::Stop::none && r.incomplete != 0 && !last && !reader.ended_early()) {
                // The module found a character cut by the piece's end even
                // with the bytes behind it: it spans the cut.
                r.stop = StretchResult::Stop::fatal;
                r.message = name_ + ": conversion failed at byte " + std::to_string(r.end) +
                            ": a character crosses the boundary of a piece (convert with -j 1)";
            }
            const bool final = r.stop != StretchResult::Stop::none || reader.ended_early();
            results_[k] = std::move(r);
            ended_early_[k] = reader.ended_early() ? 1 : 0;
            if (final) {
                // Nothing behind this piece can be written.
                const std::lock_guard lock(claim_mutex_);
                limit_ = std::min(limit_, k + 1);
            }
            if (w.positioned)
                w.positioned->end_piece(final);
            else
                w.queue->end_piece();
        }
        if (w.positioned)
            w.positioned->finish();
    }

    void stop()
    {
        cancel_.store(true, std::memory_order_relaxed);
        if (chain_)
            chain_->close_at(0);
        for (auto &w : workers_) {
            if (w->queue)
                w->queue->wake();
        }
        for (auto &w : workers_) {
            if (w->thread.joinable())
                w->thread.join();
        }
    }

    const InputUnits &units_;
    const bool drop_invalid_;
    const Substitution *const substitution_;
    const std::vector<std::uint64_t> &cuts_;
    const std::string &name_;
    const std::size_t pieces_;
    const std::size_t read_size_;
    const std::size_t fill_room_;  // FilledBlocks' min_room
    std::atomic<bool> cancel_{false};
    std::mutex claim_mutex_;
    std::condition_variable claimed_;
    std::size_t next_ = 0;
    std::size_t limit_;
    std::vector<std::size_t> owner_;
    std::vector<StretchResult> results_;
    std::vector<unsigned char> ended_early_;
    // For threads that write their pieces themselves.
    struct Placed {
        std::uint64_t offset = 0;
        std::uint64_t written = 0;
        bool done = false;
    };
    std::unique_ptr<OffsetChain> chain_;
    std::mutex writing_;
    FileSpace space_;
    std::atomic<std::size_t> failed_piece_{no_owner};  // the first piece whose write failed
    std::atomic<int> failed_error_{0};
    std::mutex failure_mutex_;
    std::vector<Placed> placed_;
    std::mutex placed_mutex_;
    std::condition_variable placed_wake_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace

unsigned available_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1U, std::thread::hardware_concurrency());
}

std::vector<std::uint64_t> plan_pieces(int fd, std::uint64_t size, std::size_t piece_size,
                                       const CutRule &rule)
{
    constexpr std::size_t window = 64 * 1024;
    constexpr std::size_t context = 8;  // bytes before the nominal place, for the rule
    const std::size_t step = std::max<std::size_t>(
        (piece_size + rule.alignment - 1) / rule.alignment * rule.alignment, 2 * context);
    if (rule.file_may_be_cut != nullptr) {
        unsigned char head[4];
        const ssize_t n = pread_fully_once(fd, std::span(reinterpret_cast<char *>(head), sizeof head), 0);
        if (n < 0 || !rule.file_may_be_cut(std::span<const unsigned char>(head, static_cast<std::size_t>(n))))
            return {};
    }
    // A place is nearly always within a few bytes of the nominal one: a
    // short read finds it, and the whole window is read only where that
    // one holds none.  The plan is made before any thread starts, so its
    // reads are time that no thread overlaps.
    constexpr std::size_t probe = 4096;
    std::vector<std::uint64_t> cuts{0};
    const AlignedBuffer buffer(window);
    for (std::uint64_t nominal = step; nominal < size; nominal += step) {
        if (nominal <= cuts.back())
            continue;
        const std::uint64_t start = nominal - context;
        std::optional<std::size_t> at;
        for (const std::size_t length : {probe, window}) {
            const ssize_t n = pread_fully_once(fd, buffer.slice(0, length), start);
            if (n < 0)
                return {};
            const auto bytes = std::span<const unsigned char>(
                reinterpret_cast<const unsigned char *>(buffer.data()), static_cast<std::size_t>(n));
            at = find_cut(rule, bytes, context);
            if (at || static_cast<std::size_t>(n) < length)
                break;
        }
        if (!at)
            continue;
        const std::uint64_t cut = start + *at;
        if (cut >= size)
            break;
        cuts.push_back(cut);
    }
    cuts.push_back(size);
    return cuts;
}

std::optional<StretchResult> convert_in_pieces(const icv::Module &module, const InputUnits &units,
                                               bool drop_invalid, int fd, const std::vector<std::uint64_t> &cuts,
                                               const std::string &name, const PieceSettings &settings,
                                               const OrderedWrite &write)
{
    // A UTF-16 file's mark chose its byte order for every piece.
    char head[4];
    const ssize_t n = pread_fully_once(fd, head, 0);
    const InputUnits file_units =
        units.for_input_start(std::span<const char>(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    try {
        PieceRun run(module, file_units, drop_invalid, fd, cuts, name, settings);
        if (!run.started())
            return std::nullopt;
        return run.write_in_order(write);
    } catch (const std::system_error &) {
        return std::nullopt;  // not one thread
    }
}

std::optional<StretchResult> convert_in_pieces(const icv::Module &module, const InputUnits &units,
                                               bool drop_invalid, int fd, const std::vector<std::uint64_t> &cuts,
                                               const std::string &name, const PieceSettings &settings,
                                               PositionedOutput &out)
{
    char head[4];
    const ssize_t n = pread_fully_once(fd, head, 0);
    const InputUnits file_units =
        units.for_input_start(std::span<const char>(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    try {
        PieceRun run(module, file_units, drop_invalid, fd, cuts, name, settings, &out);
        if (!run.started())
            return std::nullopt;
        return run.collect_positioned(out);
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

Transcoder::FileHandler piece_handler(const icv::Module &module, const std::string &source,
                                      Transcoder &transcoder, SinkBlocks &writer, Sink &sink,
                                      const PieceSettings &settings)
{
    const CutRule *rule = cut_rule_for(source);
    const bool drop_invalid = transcoder.policy().drop_invalid;
    const Substitution *substitution = transcoder.policy().substitution;
    // With -c (or a substitution) a refused unit is skipped by its width;
    // pieces stay in step with one run only if that is a whole number of
    // the rule's steps.
    if (rule == nullptr || settings.threads < 2 ||
        ((drop_invalid || substitution != nullptr) && transcoder.units().width % rule->alignment != 0))
        return {};
    PieceSettings piece_settings = settings;
    piece_settings.replacements = transcoder.policy().replacements;
    piece_settings.substitution = substitution;
    return [&module, rule, &transcoder, &writer, &sink, settings = piece_settings, drop_invalid](
               int fd, const struct stat &st, const std::string &shown) {
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < settings.min_file_size)
            return false;
        const auto cuts = plan_pieces(fd, static_cast<std::uint64_t>(st.st_size), settings.piece_size, *rule);
        if (cuts.size() < 3)
            return false;  // one piece, or the file is not to be cut
        // What earlier files left in the writer goes out first.
        if (!writer.drain()) {
            StretchResult lost;
            lost.stop = StretchResult::Stop::output_lost;
            transcoder.conclude(lost, shown);
            return true;
        }
        std::optional<StretchResult> result;
        if (const std::optional<std::uint64_t> start = sink.positioned_start()) {
            PositionedOutput out;
            out.fd = sink.descriptor();
            out.base = *start;
            result = convert_in_pieces(module, transcoder.units(), drop_invalid, fd, cuts, shown, settings, out);
            if (result && !sink.end_positioned(out.end, out.error))
                result->stop = StretchResult::Stop::output_lost;
        } else {
            result = convert_in_pieces(module, transcoder.units(), drop_invalid, fd, cuts, shown, settings,
                                       [&sink](std::span<const char> bytes) { return sink.write(bytes); });
        }
        if (!result)
            return false;  // no thread to convert with: one stream, then
        transcoder.conclude(*result, shown);
        return true;
    };
}

}  // namespace icvconv
