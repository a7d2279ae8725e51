#include "sink.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "diagnostics.h"

namespace icvconv {

namespace {

// The temporary file's name while it has one, for the signal handlers; in
// static storage, so that they call only async-signal-safe functions.
char pending_temp[4096];
std::atomic<bool> temp_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void set_pending(const std::string &name)
{
    std::memcpy(pending_temp, name.c_str(), name.size() + 1);
    temp_pending.store(true);
}

void clear_pending() { temp_pending.store(false); }

extern "C" void remove_temp_and_die(int signal_number)
{
    if (temp_pending.load())
        unlink(pending_temp);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered once the handler returns
}

// The signals whose default action ends the process, less those that
// report a fault of the program itself (SIGSEGV and its kind stay with
// their default action, and the sanitizers' handlers, and an unnamed
// temporary file vanishes with the process anyway).
sigset_t cleanup_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR})
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

// Holds the cleanup signals back in this thread while the file system and
// pending_temp are out of step (a name just made or just moved).  The
// writing thread has ended by the time a file is moved into place.
class SignalsHeld {
public:
    SignalsHeld()
    {
        const sigset_t set = cleanup_signals();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

constexpr std::string_view temp_prefix = ".icvconv-";

std::string random_suffix()
{
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        auto seed = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(getpid());
        for (auto &b : bytes) {
            b = static_cast<unsigned char>(seed);
            seed = seed * 6364136223846793005UL + 1442695040888963407UL;
            seed ^= seed >> 29;
        }
    }
    std::string out;
    for (const unsigned char b : bytes)
        out += letters[b % (sizeof letters - 1)];
    return out;
}

// Gives the file open at fd a name.  linkat through /proc/self/fd works for
// any user; AT_EMPTY_PATH, for a system without /proc, needs
// CAP_DAC_READ_SEARCH.
int link_fd(int fd, const std::string &path)
{
    char proc_path[40];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}

}  // namespace

void install_signal_handlers()
{
    std::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = cleanup_signals();
    struct sigaction action {};
    action.sa_handler = remove_temp_and_die;
    action.sa_mask = set;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction old {};
        if (sigismember(&set, s) != 1 || sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        sigaction(s, &action, nullptr);
    }
}

void FileSpace::reserve(int fd, std::uint64_t offset, std::uint64_t length)
{
    if (length == 0 || unsupported_.load(std::memory_order_relaxed))
        return;
    while (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV)
            unsupported_.store(true, std::memory_order_relaxed);
        return;
    }
}

Sink::Sink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Sink::Sink(Sink &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)),
      target_(std::move(other.target_)), dir_(std::move(other.dir_)),
      temp_(std::move(other.temp_)), unnamed_(other.unnamed_),
      target_existed_(other.target_existed_), linked_as_target_(other.linked_as_target_),
      mode_(other.mode_), owner_(other.owner_), group_(other.group_)
{
    other.target_.clear();
    other.temp_.clear();
}

Sink::~Sink() { discard(); }

std::optional<Sink> Sink::standard_output() { return Sink(STDOUT_FILENO, "standard output"); }

std::optional<Sink> Sink::file(const std::string &path, TempFile temp)
{
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link points to, not the link.
        if (char *resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = stat(target.c_str(), &st) == 0;
    // Replacing would get past a file the user may not write; refuse as
    // writing to it would.
    if (exists && access(target.c_str(), W_OK) != 0) {
        say(printable(path) + ": " + errno_text(errno));
        return std::nullopt;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            say(printable(path) + ": " + errno_text(errno));
            return std::nullopt;
        }
        return Sink(fd, printable(path));
    }
    Sink sink(-1, printable(path));
    sink.target_ = target;
    const auto slash = target.rfind('/');
    sink.dir_ = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    sink.target_existed_ = exists;
    if (exists) {
        sink.mode_ = st.st_mode & 07777;
        sink.owner_ = st.st_uid;
        sink.group_ = st.st_gid;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        sink.mode_ = 0666 & ~mask;
    }
    if (temp == TempFile::unnamed_where_supported) {
        sink.fd_ = open(sink.dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (sink.fd_ >= 0) {
            sink.unnamed_ = true;
            return sink;
        }
        // EOPNOTSUPP from a file system without it, EISDIR from a kernel
        // without it: the named file serves then, or tells why not.
    }
    std::string name = sink.dir_ + std::string(temp_prefix) + "XXXXXX";
    if (name.size() >= sizeof pending_temp) {
        say(printable(path) + ": " + errno_text(ENAMETOOLONG));
        return std::nullopt;
    }
    const SignalsHeld held;
    sink.fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (sink.fd_ < 0) {
        say(printable(path) + ": cannot create a temporary file in " + printable(sink.dir_) + ": " +
            errno_text(errno));
        sink.target_.clear();
        return std::nullopt;
    }
    sink.temp_ = name;
    set_pending(name);
    return sink;
}

bool Sink::write(std::span<const char> bytes)
{
    iovec part{const_cast<char *>(bytes.data()), bytes.size()};
    return write(std::span<iovec>(&part, 1));
}

bool Sink::write(std::span<iovec> parts)
{
    if (kind_ == Kind::unknown) {
        struct stat st {};
        const int flags = fcntl(fd_, F_GETFL);
        kind_ = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0
                    ? Kind::regular
                    : Kind::other;
    }
    if (kind_ == Kind::regular && fd_ >= 0) {
        std::uint64_t length = 0;
        for (const iovec &part : parts)
            length += part.iov_len;
        // Where this write goes: the descriptor's position now, whoever
        // else moved it.
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        if (at >= 0)
            space_.reserve(fd_, static_cast<std::uint64_t>(at), length);
    }
    while (!parts.empty()) {
        if (fd_ < 0)
            return false;
        const auto count = static_cast<int>(std::min<std::size_t>(parts.size(), IOV_MAX));
        const ssize_t n = ::writev(fd_, parts.data(), count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EPIPE comes only with SIGPIPE ignored or blocked from the
            // start; it is then an error like any other, as in cat(1).
            const int error = errno;
            release_reserved();
            fail(error);
            return false;
        }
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
    return true;
}

// After a failed write into a regular file: the space allocated for it
// behind the file's end is freed (cutting a file to its own size frees
// that and changes nothing else).
void Sink::release_reserved()
{
    struct stat st {};
    if (kind_ == Kind::regular && fd_ >= 0 && fstat(fd_, &st) == 0 && ftruncate(fd_, st.st_size) != 0) {
        // The write's failure is what is reported.
    }
}

std::optional<std::uint64_t> Sink::positioned_start() const
{
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0 || (flags & O_ACCMODE) == O_RDONLY)
        return std::nullopt;
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    // Writing into the middle of a file, a failed write could not be made
    // to leave it as writing in order would have.
    if (at < 0 || st.st_size > at)
        return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

bool Sink::end_positioned(std::uint64_t end, int error)
{
    if (fd_ < 0)
        return false;
    if (error != 0) {
        // What lies behind end was written by pieces after the failed one.
        if (ftruncate(fd_, static_cast<off_t>(end)) != 0) {
            // The failure reported is the write's.
        }
        fail(error);
        return false;
    }
    if (lseek(fd_, static_cast<off_t>(end), SEEK_SET) < 0) {
        fail(errno);
        return false;
    }
    return true;
}

// The replacement gets the replaced file's owner and group where the
// process may set them: any with privilege, else a group the user is in;
// otherwise it stays the user's, as a copy would.
void Sink::give_old_owner() const
{
    struct stat st {};
    if (!target_existed_ || (fstat(fd_, &st) == 0 && st.st_uid == owner_ && st.st_gid == group_))
        return;
    if (fchown(fd_, owner_, group_) != 0 && fchown(fd_, static_cast<uid_t>(-1), group_) != 0) {
        // Neither is allowed.
    }
}

// Gives the complete unnamed file a name: the target's own when there is
// no target, so that no other name ever shows; else a temporary name, to
// be renamed over the target.
bool Sink::link_into_place()
{
    const SignalsHeld held;
    if (!target_existed_) {
        if (link_fd(fd_, target_) == 0) {
            linked_as_target_ = true;
            return true;
        }
        if (errno != EEXIST) {
            say(name_ + ": " + errno_text(errno));
            discard();
            return false;
        }
        // Made by someone else meanwhile: replaced like any old file.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = dir_ + std::string(temp_prefix) + random_suffix();
        if (name.size() >= sizeof pending_temp) {
            errno = ENAMETOOLONG;
            break;
        }
        if (link_fd(fd_, name) == 0) {
            temp_ = name;
            set_pending(name);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    say(name_ + ": cannot create a temporary file in " + printable(dir_) + ": " + errno_text(errno));
    discard();
    return false;
}

bool Sink::finish(bool commit)
{
    if (!commit) {
        discard();
        return true;
    }
    if (fd_ < 0)
        return false;
    if (replaces()) {
        give_old_owner();
        // After the owner: fchown clears the set-user-ID and set-group-ID bits.
        if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0) {
            fail(errno);
            return false;
        }
        if (unnamed_ && !link_into_place())
            return false;
    }
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) {
        // The descriptor is gone even when close fails.
        say(name_ + ": write error: " + errno_text(errno));
        if (linked_as_target_)
            unlink(target_.c_str());
        discard();
        return false;
    }
    if (!temp_.empty()) {
        const SignalsHeld held;
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            say(name_ + ": " + errno_text(errno));
            discard();
            return false;
        }
        temp_.clear();
        clear_pending();
    }
    target_.clear();
    return true;
}

void Sink::fail(int error)
{
    say(name_ + ": write error: " + errno_text(error));
    discard();
}

void Sink::discard()
{
    if (fd_ >= 0 && replaces())
        close(std::exchange(fd_, -1));
    else if (fd_ >= 0)
        fd_ = -1;  // standard output or a device: left to exit
    if (!temp_.empty()) {
        const SignalsHeld held;
        unlink(temp_.c_str());
        temp_.clear();
        clear_pending();
    }
}

}  // namespace icvconv
