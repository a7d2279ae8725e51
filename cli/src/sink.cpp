#include "sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "diagnostics.h"

namespace icvconv {

namespace {

// Temporary output file to remove if a signal ends the run; kept in static
// storage so that the handler only calls async-signal-safe functions.
char pending_temp[4096];

extern "C" void remove_temp_and_die(int signal_number)
{
    if (pending_temp[0] != '\0')
        unlink(pending_temp);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void install_signal_handlers()
{
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_temp_and_die;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

Sink::Sink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Sink::Sink(Sink &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)),
      target_(std::move(other.target_)), temp_(std::move(other.temp_)), mode_(other.mode_)
{
}

Sink::~Sink() { discard(); }

std::optional<Sink> Sink::standard_output() { return Sink(STDOUT_FILENO, "standard output"); }

std::optional<Sink> Sink::file(const std::string &path)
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
    // Renaming would get past a file the user may not write; refuse as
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
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string temp = (dir.back() == '/' ? dir : dir + "/") + ".icvconv-XXXXXX";
    if (temp.size() >= sizeof pending_temp) {
        say(printable(path) + ": " + errno_text(ENAMETOOLONG));
        return std::nullopt;
    }
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        say(printable(path) + ": cannot create a temporary file in " + printable(dir) + ": " +
            errno_text(errno));
        return std::nullopt;
    }
    std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    Sink sink(fd, printable(path));
    sink.target_ = target;
    sink.temp_ = temp;
    sink.mode_ = mode;
    return sink;
}

bool Sink::write(std::span<const char> bytes)
{
    while (!bytes.empty()) {
        if (fd_ < 0)
            return false;
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool Sink::finish(bool commit)
{
    if (!commit) {
        discard();
        return true;
    }
    if (fd_ < 0)
        return false;
    if (!temp_.empty()) {
        if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0) {
            fail(errno);
            return false;
        }
    }
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) {
        // The descriptor is gone even when close fails.
        say(name_ + ": write error: " + errno_text(errno));
        discard();
        return false;
    }
    if (!temp_.empty()) {
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            say(name_ + ": " + errno_text(errno));
            discard();
            return false;
        }
        temp_.clear();
        pending_temp[0] = '\0';
    }
    return true;
}

void Sink::fail(int error)
{
    say(name_ + ": write error: " + errno_text(error));
    discard();
}

void Sink::discard()
{
    if (fd_ >= 0 && !temp_.empty())
        close(std::exchange(fd_, -1));
    else if (fd_ >= 0)
        fd_ = -1;  // standard output or a device: left to exit
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        pending_temp[0] = '\0';
    }
}

}  // namespace icvconv
