// Where the converted text goes: standard output, or for -o a temporary
// file beside the target that replaces it only when the run succeeded.  A
// signal that ends the run removes the temporary file.
#ifndef ICVCONV_SINK_H
#define ICVCONV_SINK_H

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

namespace icvconv {

// A closed pipe becomes a write error with a message and status 1 instead
// of a silent death by SIGPIPE; SIGINT, SIGTERM and SIGHUP remove a pending
// temporary output file before the program dies of them.
void install_signal_handlers();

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

    // FILE is replaced by renaming a temporary file over it, so a failed
    // run leaves it alone.  A FILE that exists but is no regular file (a
    // device, a FIFO) cannot be replaced that way and is written directly.
    // Empty, after a message, when the output cannot be set up.
    static std::optional<Sink> file(const std::string &path);

    bool write(std::span<const char> bytes);

    // The descriptor written to, for choosing how to write; -1 once failed.
    int descriptor() const { return fd_; }

    // Ends the output: with commit, makes it final (close, and for -o the
    // rename); without, throws a temporary file away.  Returns false, after
    // a message, when the output could not be completed.
    bool finish(bool commit);

private:
    Sink(int fd, std::string name);
    void fail(int error);
    void discard();

    int fd_ = -1;
    std::string name_;
    std::string target_;
    std::string temp_;
    mode_t mode_ = 0;
};

}  // namespace icvconv

#endif
