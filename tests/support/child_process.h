// Runs a program as a child on pipes, with a deadline: a child that has not
// ended by then is killed and reported as hung, so no test can hang.
#ifndef ICV_TEST_CHILD_PROCESS_H
#define ICV_TEST_CHILD_PROCESS_H

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace icv_test {

struct ChildResult {
    bool hung = false;
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string out;
    std::string err;

    // The shell's view: the exit code, or 128 + the signal.
    int status() const { return signal != 0 ? 128 + signal : exit_code; }
    std::string describe() const
    {
        return "hung " + std::to_string(hung) + ", exit " + std::to_string(exit_code) + ", signal " +
               std::to_string(signal) + ", stderr: " + err;
    }
};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    Fd read_end;
    Fd write_end;
};

// What the child's standard input and output are.
struct ChildOptions {
    std::string program;         // the file to run; args[0] when empty
    std::string input;           // written to a stdin pipe, then closed
    int stdin_fd = -1;           // instead of a pipe
    int stdout_fd = -1;          // instead of capturing stdout
    bool close_stdout = false;   // start the child with stdout closed
    bool byte_at_a_time = false; // one byte per write, each read before the next
    std::chrono::milliseconds deadline{30000};
    // Called once the child runs, with its stdout pipe's read end (when
    // captured); may read from it or close it.  Output it leaves is captured.
    std::function<void(pid_t, Fd &)> while_running;
};

// Feeds one byte at a time and waits until the child has read it, so that
// every read the child makes returns a single byte.
inline void feed_bytewise(int fd, const std::string &input, std::chrono::steady_clock::time_point until)
{
    for (const char c : input) {
        if (write(fd, &c, 1) != 1)
            return;  // the child stopped reading
        int queued = 1;
        while (ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < until) {
            // A reader that has gone leaves its byte queued for ever.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0)
                return;
            std::this_thread::yield();
        }
    }
}

inline ChildResult run_child(const std::vector<std::string> &args, const ChildOptions &options = {})
{
    Pipe in_pipe, out_pipe, err_pipe;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, options.stdin_fd >= 0 ? options.stdin_fd : in_pipe.read_end.get(),
                                     STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd >= 0 ? options.stdout_fd : out_pipe.write_end.get(),
                                     STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end.get(), STDERR_FILENO);
    if (options.close_stdout)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    // The child starts with SIGPIPE at its default, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const std::string &program = options.program.empty() ? args[0] : options.program;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0)
        throw std::runtime_error("posix_spawn " + program + " failed: " + std::to_string(spawned));
    in_pipe.read_end.reset();
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();

    const auto until = std::chrono::steady_clock::now() + options.deadline;
    // The input goes in from a thread of its own, so a child that writes
    // much before it reads everything cannot deadlock against us.
    const auto feed = [&] {
        if (options.stdin_fd < 0) {
            if (options.byte_at_a_time) {
                feed_bytewise(in_pipe.write_end.get(), options.input, until);
            } else {
                std::string_view rest = options.input;
                while (!rest.empty()) {
                    const ssize_t n = write(in_pipe.write_end.get(), rest.data(), rest.size());
                    if (n <= 0)
                        break;
                    rest.remove_prefix(static_cast<std::size_t>(n));
                }
            }
        }
        in_pipe.write_end.reset();
    };
    // What fits into the pipe at once needs no thread.
    std::thread feeder;
    if (options.input.size() <= PIPE_BUF && !options.byte_at_a_time)
        feed();
    else
        feeder = std::thread(feed);
    if (options.while_running)
        options.while_running(pid, out_pipe.read_end);

    ChildResult result;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        if (out_pipe.read_end.get() >= 0)
            fds.push_back({out_pipe.read_end.get(), POLLIN, 0});
        if (err_pipe.read_end.get() >= 0)
            fds.push_back({err_pipe.read_end.get(), POLLIN, 0});
        if (fds.empty())
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            break;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (const pollfd &p : fds) {
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            const bool is_out = p.fd == out_pipe.read_end.get();
            if (n <= 0)
                (is_out ? out_pipe.read_end : err_pipe.read_end).reset();
            else
                (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    for (auto pause = std::chrono::microseconds(20);; pause = std::min(pause * 2, std::chrono::microseconds(5000))) {
        const pid_t done = waitpid(pid, &status, result.hung ? 0 : WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= until)
            result.hung = true;
        if (result.hung) {
            kill(pid, SIGKILL);
            continue;
        }
        std::this_thread::sleep_for(pause);
    }
    if (feeder.joinable())
        feeder.join();
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace icv_test

#endif
