#include "transcoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "block_writer.h"
#include "diagnostics.h"

namespace icvconv {

namespace {

constexpr std::string_view stdin_name = "-";

}  // namespace

InputUnits InputUnits::for_code_set(const std::string &name)
{
    const icv_unit_form form = icv_code_set_units(name.c_str());
    return {form.width, form.big_endian != 0, form.code_points != 0};
}

std::string InputUnits::describe(std::span<const char> at) const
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

Transcoder::Transcoder(icv::Converter &conv, icv::Converter &recount, OutputBlocks &output,
                       const InputUnits &units, const TranscodePolicy &policy, Report report)
    : conv_(conv), output_(output), units_(units), policy_(policy),
      report_(report ? std::move(report) : Report(say)), replaced_(recount),
      in_(policy.input_buffer_size)
{
}

void Transcoder::convert(const std::string &name)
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

// A file that cannot be read is reported and the other files are still
// converted; the run then fails at the end.
void Transcoder::input_error(const std::string &message)
{
    report_(message);
    failed_ = true;
    input_errors_ = true;
}

void Transcoder::stop_with(const std::string &message)
{
    report_(message);
    failed_ = true;
    fatal_ = true;
}

void Transcoder::convert_fd(int fd, const std::string &name)
{
    replaced_.reset();
    convert_stream(fd, name);
    const std::uint64_t replaced = replaced_.count();
    if (replaced != 0 && !policy_.silent) {
        replacement_notes_.push_back(name + ": replaced " + std::to_string(replaced) + " character" +
                                     (replaced == 1 ? "" : "s") + " with '\?\?', the first " +
                                     units_.describe(replaced_.first_bytes()) + " at byte " +
                                     std::to_string(replaced_.first_offset()));
    }
}

void Transcoder::report_replacements()
{
    for (const auto &note : replacement_notes_)
        report_(note);
    replacement_notes_.clear();
}

void Transcoder::convert_stream(int fd, const std::string &name)
{
    conv_.reset();
    std::uint64_t base = 0;  // offset in the file of in_[0]
    std::size_t have = 0;    // bytes in in_, an incomplete unit carried over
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
            const std::span<char> out = output_.acquire();
            if (out.empty()) {
                failed_ = fatal_ = output_lost_ = true;
                return;
            }
            const std::span<const char> in(in_.data() + pos, have - pos);
            const auto step = conv_.convert(in, out);
            output_.submit(step.produced);
            replaced_.add(in, base + pos, out.size(), step);
            pos += step.consumed;
            if (step.error == 0 || step.error == EINVAL)
                break;  // all consumed, or an incomplete unit to carry
            if (step.error == E2BIG) {
                if (step.consumed == 0 && step.produced == 0) {
                    stop_with(name + ": the module needs more output space than " +
                              std::to_string(out.size()) + " bytes at byte " +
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
            const std::string what =
                units_.describe(std::span<const char>(in_.data() + pos, have - pos));
            if (!policy_.drop_invalid) {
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
            stop_with(name + ": incomplete character longer than " + std::to_string(in_.size()) +
                      " bytes at byte " + std::to_string(base));
            return;
        }
        if (rest != 0)
            std::memmove(in_.data(), in_.data() + pos, rest);
        base += pos;
        have = rest;
    }

    if (dropped != 0) {
        failed_ = true;
        if (!policy_.silent) {
            report_(name + ": dropped " + std::to_string(dropped) + " character" +
                    (dropped == 1 ? "" : "s") + " that cannot be converted, the first " +
                    first_drop + " at byte " + std::to_string(first_drop_offset));
        }
    }
    if (have != 0) {
        const std::string message =
            name + ": incomplete character at end of input at byte " + std::to_string(base);
        if (policy_.drop_invalid) {
            // Dropped like an unconvertible character, but never silently.
            report_(message);
            failed_ = true;
        } else {
            stop_with(message);
        }
    }
}

}  // namespace icvconv
