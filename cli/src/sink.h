// Where the converted text goes: standard output, or for -o a temporary
// file in the target's directory that replaces the target only when the
// run succeeded.
#ifndef ICVCONV_SINK_H
#define ICVCONV_SINK_H

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace icvconv {

// Sets up the signals for a run.  Each signal that ends a process by
// default and was not ignored at start gets a handler that removes a
// temporary file that has a name, if any, and lets the signal end the
// process as it would have (a reader that goes away thus ends the run by
// SIGPIPE, quietly, as with cat(1)).  A signal ignored at start stays
// ignored, so that nohup works.  SIGXFSZ is ignored: a write beyond the
// file-size limit then fails with EFBIG and is reported like any write
// error.
void install_signal_handlers();

// How -o makes its temporary file.  An unnamed one (O_TMPFILE) is given a
// name only when it is complete, so that even SIGKILL leaves nothing; a
// file system without O_TMPFILE gets the named one, ".icvconv-XXXXXX",
// which the signal handlers remove.
enum class TempFile { unnamed_where_supported, named };

// Allocates a range of a regular file just before it is written: ext4
// writes into allocated (unwritten) extents faster than it reserves
// delayed allocations page by page, and a file it holds no delayed
// allocation for is not flushed when it is closed after having been
// truncated to nothing (as `>` does to an existing file).  Only a hint: a
// refusal (no space, a file system without it) changes nothing, and the
// write that follows tells the truth; a file system without it is not
// asked again.  The range lies beyond the end of the file until it is
// written; the file's size does not change.
class FileSpace {
public:
    void reserve(int fd, std::uint64_t offset, std::uint64_t length);

private:
    std::atomic<bool> unsupported_{false};
};

// Every write is checked; the first failure is reported once and makes the
// sink unusable.
class Sink {
public:
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    Sink(Sink &&other) noexcept;
    Sink &operator=(Sink &&) = delete;
    ~Sink();

    static std::optional<Sink> standard_output();

    // FILE is replaced by putting a new file in its place, so a failed run
    // leaves it alone; the new file gets the old one's permissions, and its
    // owner and group where the process may set them.  A FILE that exists
    // but is no regular file (a device, a FIFO) cannot be replaced that way
    // and is written directly.  Empty, after a message, when the output
    // cannot be set up.
    static std::optional<Sink> file(const std::string &path,
                                    TempFile temp = TempFile::unnamed_where_supported);

    bool write(std::span<const char> bytes);
    // Writes what `parts` hold, one after the other, in as few calls as
    // the system takes; into a regular file, into space allocated just
    // before (FileSpace).  `parts` is used up.
    bool write(std::span<iovec> parts);

    // The descriptor written to, for choosing how to write; -1 once failed.
    int descriptor() const { return fd_; }

    // Where writes at offsets may start instead of write(): the position of
    // a regular file that ends there and is not in append mode (pwrite
    // would append).  Nothing for any other output, which is written in
    // order.
    std::optional<std::uint64_t> positioned_start() const;
    // After writes at offsets, from any threads, that ended at `end`: the
    // position moves there, for what follows.  With the errno of a failed
    // one, the file is cut back to `end` (where the bytes written in order
    // end) and the failure is reported as write() would have had it.
    bool end_positioned(std::uint64_t end, int error);

    // Ends the output: with commit, makes it final (close, and for -o the
    // move into place); without, throws a temporary file away.  Returns
    // false, after a message, when the output could not be completed.
    bool finish(bool commit);

private:
    Sink(int fd, std::string name);
    bool replaces() const { return !target_.empty(); }
    void give_old_owner() const;
    bool link_into_place();
    void fail(int error);
    void discard();

    void release_reserved();

    int fd_ = -1;
    std::string name_;
    FileSpace space_;
    enum class Kind { unknown, regular, other } kind_ = Kind::unknown;
    std::string target_;  // for -o with a temporary file
    std::string dir_;     // the target's directory, with a trailing '/'
    std::string temp_;    // the temporary file's name while it has one
    bool unnamed_ = false;
    bool target_existed_ = false;
    bool linked_as_target_ = false;  // the unnamed file got the target's name
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

}  // namespace icvconv

#endif
