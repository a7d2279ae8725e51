// icvconv: converts files with a conversion module, after iconv(1).
//
// Input is read and converted in fixed-size buffers, so memory does not
// grow with the input; output goes to standard output or, with -o, to a
// temporary file that replaces the target only when the run succeeded.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "icv_loader.h"

#ifndef ICVCONV_VERSION
#error "ICVCONV_VERSION must be defined"
#endif

namespace {

constexpr std::string_view program = "icvconv";
// Small enough that the input and output buffers stay in the L2 cache
// between read(2), the module and write(2): at 128 KiB the kernel's copy
// into the input buffer alone took a sixth of the run.  Two input bytes
// never make more than four output bytes, so the output buffer always holds
// all that one input buffer can produce.
constexpr std::size_t input_buffer_size = 64 * 1024;
constexpr std::size_t output_buffer_size = 2 * input_buffer_size;
// Output blocks in flight between the converting thread and the writing one.
constexpr std::size_t output_blocks = 8;
constexpr std::string_view stdin_name = "-";

struct Options {
    std::string from = "UCS-2BE";
    std::string to = "GBK";
    bool drop_invalid = false;  // -c
    bool silent = false;        // -s
    bool list = false;          // -l
    std::optional<std::string> output;
    std::vector<std::string> module_dirs;
    std::vector<std::string> files;
};

// Names from the command line or the file system go to the terminal with
// control characters shown as \xNN.
std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted(std::string_view text)
{
    return "'" + printable(text) + "'";
}

// One diagnostic line on standard error; a failing stderr cannot be reported.
void say(const std::string &message)
{
    const std::string line = std::string(program) + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string errno_text(int error)
{
    return std::strerror(error);
}

void usage_hint()
{
    std::fputs("Try 'icvconv --help' for more information.\n", stderr);
}

void print_help()
{
    std::printf(
        "Usage: icvconv [OPTION]... [FILE]...\n"
        "Convert the text of each FILE from one code set to another and write it to\n"
        "standard output.  With no FILE, or when FILE is -, read standard input.\n"
        "\n"
        "  -f, --from-code=NAME   code set of the input (default UCS-2BE)\n"
        "  -t, --to-code=NAME     code set of the output (default GBK)\n"
        "  -c                     drop characters that cannot be converted; the exit\n"
        "                         status is still 1 when anything was dropped\n"
        "  -s, --silent           do not warn about dropped characters\n"
        "  -o, --output=FILE      write to FILE, replacing it only if the whole run\n"
        "                         succeeds\n"
        "  -l, --list             list the conversions found in the module search path\n"
        "      --module-dir=DIR   look for modules in DIR first (may be repeated)\n"
        "      --help             display this help and exit\n"
        "      --version          output version information and exit\n"
        "\n"
        "Modules are files named FROM%%TO.so, searched for in the --module-dir\n"
        "directories, then in the directories of ICV_MODULE_PATH (separated by ':'),\n"
        "then in the installed module directory.\n"
        "\n"
        "Exit status is 0 if everything was converted, 1 otherwise.\n");
}

void print_version()
{
    std::printf("icvconv (ucs2be_gbk) %s\n", ICVCONV_VERSION);
}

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

void install_signal_handlers()
{
    // A closed pipe must be a write error with a message and status 1, not a
    // silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_temp_and_die;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

// Where the converted text goes.  Every write is checked; the first failure
// is reported once and makes the sink unusable.
class Sink {
public:
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    Sink(Sink &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)),
          target_(std::move(other.target_)), temp_(std::move(other.temp_)), mode_(other.mode_)
    {
    }
    Sink &operator=(Sink &&) = delete;
    ~Sink() { discard(); }

    static std::optional<Sink> standard_output() { return Sink(STDOUT_FILENO, "standard output"); }

    // FILE is replaced by renaming a temporary file over it, so a failed
    // run leaves it alone.  A FILE that exists but is no regular file (a
    // device, a FIFO) cannot be replaced that way and is written directly.
    static std::optional<Sink> file(const std::string &path)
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

    bool write(std::span<const char> bytes)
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

    // Ends the output: with commit, makes it final (close, and for -o the
    // rename); without, throws a temporary file away.  Returns false, after
    // a message, when the output could not be completed.
    bool finish(bool commit)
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

private:
    Sink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    void fail(int error)
    {
        say(name_ + ": write error: " + errno_text(error));
        discard();
    }

    void discard()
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

    int fd_ = -1;
    std::string name_;
    std::string target_;
    std::string temp_;
    mode_t mode_ = 0;
};

// Writes the converted blocks to the sink on a thread of its own, so that
// the kernel's copying of the output overlaps the conversion of the next
// block instead of following it; on a file that is a quarter of the run.
// A fixed pool of blocks circulates between the two threads, which keeps
// memory constant: when the writer falls behind, the converter waits.
class BlockWriter {
public:
    explicit BlockWriter(Sink &sink) : sink_(sink)
    {
        pool_.reserve(output_blocks);
        for (std::size_t i = 0; i < output_blocks; ++i) {
            pool_.emplace_back(output_buffer_size);
            free_.push_back(i);
        }
        thread_ = std::thread([this] { write_loop(); });
    }
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;
    ~BlockWriter() { finish(); }

    // A free block to convert into; an empty span once a write has failed.
    std::span<char> acquire()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
        if (failed_)
            return {};
        current_ = free_.front();
        free_.pop_front();
        return pool_[current_];
    }

    // Queues the first used bytes of the acquired block for writing.
    void submit(std::size_t used)
    {
        const std::lock_guard lock(mutex_);
        if (used == 0)
            free_.push_back(current_);
        else
            ready_.push_back({current_, used});
        changed_.notify_all();
    }

    // Waits until everything queued is written; false if any write failed.
    bool finish()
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

private:
    struct Ready {
        std::size_t block;
        std::size_t used;
    };

    void write_loop()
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

// How the input's units look, for messages and for what -c skips.  The
// module reports only where it stopped; the host knows the input code set.
// For UCS-2 it names the code point; for other code sets, of whose units it
// knows nothing, it shows the next byte and skips one byte at a time.
struct InputUnits {
    std::size_t width = 1;
    bool big_endian = true;
    bool code_points = false;

    static InputUnits for_code_set(std::string_view name)
    {
        auto is = [name](std::string_view other) {
            return name.size() == other.size() &&
                   std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                   });
        };
        if (is("UCS-2BE"))
            return {2, true, true};
        if (is("UCS-2LE"))
            return {2, false, true};
        return {};
    }

    std::string describe(std::span<const char> at) const
    {
        char text[32];
        const auto *bytes = reinterpret_cast<const unsigned char *>(at.data());
        if (code_points && at.size() >= 2) {
            const unsigned code_point = big_endian ? (unsigned{bytes[0]} << 8) | bytes[1]
                                                   : (unsigned{bytes[1]} << 8) | bytes[0];
            std::snprintf(text, sizeof text, "U+%04X", code_point);
        } else {
            std::snprintf(text, sizeof text, "byte 0x%02X", at.empty() ? 0U : unsigned{bytes[0]});
        }
        return text;
    }
};

// Converts inputs one after another into one sink.
class Transcoder {
public:
    Transcoder(icv::Converter &conv, BlockWriter &writer, const Options &options)
        : conv_(conv), writer_(writer), options_(options),
          units_(InputUnits::for_code_set(options.from)), in_(input_buffer_size)
    {
    }

    bool failed() const { return failed_; }            // exit status 1
    bool fatal() const { return fatal_; }              // stop converting
    bool output_lost() const { return output_lost_; }  // a write failed
    bool input_errors() const { return input_errors_; }  // a file was not read

    void convert(const std::string &name)
    {
        const std::string shown = printable(name);
        if (name == stdin_name) {
            convert_fd(STDIN_FILENO, shown);
            return;
        }
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            input_error(shown + ": " + errno_text(errno));
            return;
        }
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
            input_error(shown + ": " + errno_text(EISDIR));
        else
            convert_fd(fd, shown);
        close(fd);
    }

private:
    // A file that cannot be read is reported and the other files are still
    // converted; the run then fails at the end.
    void input_error(const std::string &message)
    {
        say(message);
        failed_ = true;
        input_errors_ = true;
    }

    void stop_with(const std::string &message)
    {
        say(message);
        failed_ = true;
        fatal_ = true;
    }

    void convert_fd(int fd, const std::string &name)
    {
        conv_.reset();
        std::uint64_t base = 0;  // offset in the file of in_[0]
        std::size_t have = 0;    // bytes in in_, at most one carried over
        std::uint64_t dropped = 0;
        std::uint64_t first_drop_offset = 0;
        std::string first_drop;

        for (;;) {
            const ssize_t n = read(fd, in_.data() + have, in_.size() - have);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                input_error(name + ": read error: " + errno_text(errno));
                return;
            }
            if (n == 0)
                break;
            have += static_cast<std::size_t>(n);

            std::size_t pos = 0;
            while (pos < have) {
                const std::span<char> out = writer_.acquire();
                if (out.empty()) {
                    failed_ = fatal_ = output_lost_ = true;
                    return;
                }
                const auto step =
                    conv_.convert(std::span<const char>(in_.data() + pos, have - pos), out);
                writer_.submit(step.produced);
                pos += step.consumed;
                if (step.error == 0 || step.error == EINVAL)
                    break;  // all consumed, or one byte to carry
                if (step.error == E2BIG) {
                    if (step.consumed == 0 && step.produced == 0) {
                        stop_with(name + ": the module needs more output space than " +
                                  std::to_string(output_buffer_size) + " bytes at byte " +
                                  std::to_string(base + pos));
                        return;
                    }
                    continue;
                }
                if (step.error != EILSEQ) {
                    stop_with(name + ": conversion failed at byte " + std::to_string(base + pos) +
                              ": " + errno_text(step.error));
                    return;
                }
                const std::string what = units_.describe(
                    std::span<const char>(in_.data() + pos, have - pos));
                if (!options_.drop_invalid) {
                    stop_with(name + ": cannot convert " + what + " at byte " +
                              std::to_string(base + pos));
                    return;
                }
                if (dropped++ == 0) {
                    first_drop_offset = base + pos;
                    first_drop = what;
                }
                pos += std::min(units_.width, have - pos);
            }
            // Carry an incomplete unit, if any, to the front for the next read.
            const std::size_t rest = have - pos;
            if (rest == in_.size()) {
                stop_with(name + ": incomplete character longer than " +
                          std::to_string(in_.size()) + " bytes at byte " + std::to_string(base));
                return;
            }
            if (rest != 0)
                std::memmove(in_.data(), in_.data() + pos, rest);
            base += pos;
            have = rest;
        }

        if (dropped != 0) {
            failed_ = true;
            if (!options_.silent) {
                say(name + ": dropped " + std::to_string(dropped) + " character" +
                    (dropped == 1 ? "" : "s") + " that cannot be converted, the first " +
                    first_drop + " at byte " +
                    std::to_string(first_drop_offset));
            }
        }
        if (have != 0) {
            const std::string message =
                name + ": incomplete character at end of input at byte " + std::to_string(base);
            if (options_.drop_invalid) {
                // Dropped like an unconvertible character, but never silently.
                say(message);
                failed_ = true;
            } else {
                stop_with(message);
            }
        }
    }

    icv::Converter &conv_;
    BlockWriter &writer_;
    const Options &options_;
    const InputUnits units_;
    std::vector<char> in_;
    bool failed_ = false;
    bool fatal_ = false;
    bool output_lost_ = false;
    bool input_errors_ = false;
};

enum class Parse { run, exit_ok, exit_fail };

Parse parse_options(int argc, char **argv, Options &options)
{
    enum : int { opt_module_dir = 256, opt_help, opt_version };
    static const option long_options[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"silent", no_argument, nullptr, 's'},
        {"module-dir", required_argument, nullptr, opt_module_dir},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":f:t:cso:l", long_options, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'f':
            options.from = optarg;
            break;
        case 't':
            options.to = optarg;
            break;
        case 'c':
            options.drop_invalid = true;
            break;
        case 's':
            options.silent = true;
            break;
        case 'o':
            options.output = optarg;
            break;
        case 'l':
            options.list = true;
            break;
        case opt_module_dir:
            options.module_dirs.emplace_back(optarg);
            break;
        case opt_help:
            print_help();
            return Parse::exit_ok;
        case opt_version:
            print_version();
            return Parse::exit_ok;
        case ':':
            say("option '" + printable(argv[optind - 1]) + "' requires an argument");
            usage_hint();
            return Parse::exit_fail;
        default:
            if (optopt != 0)
                say("invalid option -- '" + printable(std::string(1, static_cast<char>(optopt))) +
                    "'");
            else
                say("unrecognized option '" + printable(argv[optind - 1]) + "'");
            usage_hint();
            return Parse::exit_fail;
        }
    }
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(argv[i]);
    if (options.files.empty())
        options.files.emplace_back(stdin_name);
    return Parse::run;
}

std::vector<const char *> c_strings(const std::vector<std::string> &strings)
{
    std::vector<const char *> out;
    out.reserve(strings.size());
    for (const auto &s : strings)
        out.push_back(s.c_str());
    return out;
}

int list_pairs(const Options &options)
{
    const auto dirs = c_strings(options.module_dirs);
    const std::size_t found = icv_list_pairs(
        dirs.data(), dirs.size(),
        [](void *, const char *from, const char *to, const char *path) {
            std::printf("%s\t%s\t%s\n", from, to, printable(path).c_str());
        },
        nullptr);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        say("standard output: write error: " + errno_text(errno));
        return EXIT_FAILURE;
    }
    if (found == 0) {
        std::string searched;
        icv_search_path(
            dirs.data(), dirs.size(),
            [](void *context, const char *dir) {
                *static_cast<std::string *>(context) += " " + printable(dir);
            },
            &searched);
        say("no conversion modules in the search path:" + (searched.empty() ? " (empty)" : searched));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

std::string load_failure(const Options &options, icv_status status, const std::string &detail)
{
    std::string message = "conversion from " + quoted(options.from) + " to " + quoted(options.to) +
                          " is not supported: ";
    if (status == ICV_BAD_NAME) {
        const std::string &bad = icv_name_is_valid(options.from.c_str()) ? options.to : options.from;
        return message + quoted(bad) + " is not a valid code-set name (" + detail + ")";
    }
    return message + icv_status_message(status) + " (" + printable(detail) + ")";
}

int run(const Options &options)
{
    icv_status status{};
    std::string detail;
    const icv::Module module =
        icv::Module::load(options.from, options.to, options.module_dirs, status, detail);
    if (!module) {
        say(load_failure(options, status, detail));
        return EXIT_FAILURE;
    }
    icv::Converter conv(module);
    if (!conv) {
        say("cannot open the conversion from " + quoted(options.from) + " to " +
            quoted(options.to) + ": " + errno_text(errno));
        return EXIT_FAILURE;
    }

    std::optional<Sink> sink = options.output && *options.output != stdin_name
                                   ? Sink::file(*options.output)
                                   : Sink::standard_output();
    if (!sink)
        return EXIT_FAILURE;

    BlockWriter writer(*sink);
    Transcoder converter(conv, writer, options);
    for (const auto &file : options.files) {
        converter.convert(file);
        if (converter.fatal())
            break;
    }
    const bool written = writer.finish();
    // Dropped characters (-c) were asked for and do not keep -o from
    // replacing its file; every other failure does.
    const bool commit = !converter.fatal() && !converter.input_errors();
    const bool finished = written && !converter.output_lost() && sink->finish(commit || !options.output);
    return converter.failed() || !finished ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace

// A standard descriptor that the caller closed would be handed out again
// by the next open(), so that a temporary output file could become stderr.
// Each closed one is taken by /dev/null opened in the wrong direction for
// it: writing to a closed stdout, or reading a closed stdin, then fails
// loudly as it would have, instead of being quietly redirected.
void reserve_standard_descriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int flags = fd == STDOUT_FILENO ? O_RDONLY : O_WRONLY;
        const int got = open("/dev/null", flags);
        if (got != fd) {
            // Lower descriptors are open, so open() can only return fd.
            std::_Exit(EXIT_FAILURE);
        }
    }
}

int main(int argc, char **argv)
{
    reserve_standard_descriptors();
    Options options;
    switch (parse_options(argc, argv, options)) {
    case Parse::exit_ok:
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            say("standard output: write error: " + errno_text(errno));
            return EXIT_FAILURE;
        }
        return EXIT_SUCCESS;
    case Parse::exit_fail:
        return EXIT_FAILURE;
    case Parse::run:
        break;
    }
    if (options.list)
        return list_pairs(options);
    install_signal_handlers();
    try {
        return run(options);
    } catch (const std::exception &e) {
        // Out of memory or no thread to write with; the destructors have
        // removed a temporary output file by now.
        say(std::string("cannot convert: ") + e.what());
        return EXIT_FAILURE;
    }
}
