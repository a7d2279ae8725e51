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
#include "decode.h"
#include "unicode_forms.h"

namespace icvconv {

namespace {

constexpr std::string_view stdin_name = "-";

}  // namespace

namespace {

using unicode_forms::read_result;
using unicode_forms::read_status;

bool same_name(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

read_result read_at(InputUnits::Form form, std::span<const char> at)
{
    using unicode_forms::byte_order;
    const unicode_forms::bytes in(reinterpret_cast<const unsigned char *>(at.data()), at.size());
    switch (form) {
    case InputUnits::Form::utf8: return unicode_forms::read_utf8(in);
    case InputUnits::Form::utf16:
    case InputUnits::Form::utf16be: return unicode_forms::read_utf16<byte_order::big>(in);
    case InputUnits::Form::utf16le: return unicode_forms::read_utf16<byte_order::little>(in);
    case InputUnits::Form::ucs2be: return unicode_forms::read_ucs2<byte_order::big>(in);
    case InputUnits::Form::ucs2le: return unicode_forms::read_ucs2<byte_order::little>(in);
    case InputUnits::Form::gbk: {
        if (in.empty())
            return unicode_forms::incomplete(0);
        const gbk_decode::sequence s = gbk_decode::read(in.data(), in.size());
        if (s.what == gbk_decode::status::character)
            return unicode_forms::character(s.code_point, s.length);
        if (s.what == gbk_decode::status::illegal)
            return unicode_forms::illegal(s.length);
        return unicode_forms::incomplete(in.size());
    }
    case InputUnits::Form::other: break;
    }
    return unicode_forms::illegal(1);
}

}  // namespace

InputUnits InputUnits::for_code_set(const std::string &name)
{
    struct Known {
        std::string_view name;
        Form form;
        std::size_t width;
    };
    static constexpr Known unicode[] = {
        {"UTF-8", Form::utf8, 1},       {"UTF-16", Form::utf16, 2},     {"UTF-16BE", Form::utf16be, 2},
        {"UTF-16LE", Form::utf16le, 2}, {"UCS-2BE", Form::ucs2be, 2}, {"UCS-2LE", Form::ucs2le, 2},
        {"GBK", Form::gbk, 1},
    };
    for (const Known &k : unicode)
        if (same_name(k.name, name))
            return {k.width, k.form != Form::utf16le && k.form != Form::ucs2le, k.form != Form::gbk, k.form};
    const icv_unit_form units = icv_code_set_units(name.c_str());
    return {units.width, units.big_endian != 0, units.code_points != 0, Form::other};
}

InputUnits InputUnits::for_input_start(std::span<const char> start) const
{
    InputUnits units = *this;
    if (form == Form::utf16) {
        const auto mark = unicode_forms::read_utf16_bom(
            {reinterpret_cast<const unsigned char *>(start.data()), start.size()});
        if (mark.choice == unicode_forms::utf16_choice::little) {
            units.form = Form::utf16le;
            units.big_endian = false;
        }
    }
    return units;
}

std::string InputUnits::describe(std::span<const char> at) const
{
    char text[64];
    const auto *bytes = reinterpret_cast<const unsigned char *>(at.data());
    if (form != Form::other) {
        const read_result r = read_at(form, at);
        if (r.code_point != unicode_forms::no_code_point) {
            std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(r.code_point));
            return text;
        }
        // No character: the bytes of the ill-formed sequence, or of the
        // beginning that the input cuts short.
        const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(r.length, at.size()));
        std::string shown = n == 1 ? "byte" : "bytes";
        for (std::size_t i = 0; i < n && i < at.size(); ++i) {
            std::snprintf(text, sizeof text, " 0x%02X", unsigned{bytes[i]});
            shown += text;
        }
        return shown;
    }
    if (code_points && at.size() >= 2) {
        const unsigned code_point = big_endian ? (unsigned{bytes[0]} << 8) | bytes[1]
                                               : (unsigned{bytes[1]} << 8) | bytes[0];
        std::snprintf(text, sizeof text, "U+%04X", code_point);
    } else {
        std::snprintf(text, sizeof text, "byte 0x%02X", at.empty() ? 0U : unsigned{bytes[0]});
    }
    return text;
}

std::size_t InputUnits::skip(std::span<const char> at) const
{
    if (form == Form::other)
        return std::min(width, at.size());
    const read_result r = read_at(form, at);
    return std::clamp<std::size_t>(r.length, 1, std::max<std::size_t>(at.size(), 1));
}

Transcoder::Transcoder(icv::Converter &conv, icv::Converter &recount, OutputBlocks &output,
                       const InputUnits &units, const TranscodePolicy &policy, Report report)
    : conv_(conv), output_(output), units_(units), file_units_(units), policy_(policy),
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
        // The encoders replace with "??"; the decoders, into UCS-2, with
        // U+FFFD.
        const std::string with = file_units_.form == InputUnits::Form::gbk ? "U+FFFD" : "'\?\?'";
        replacement_notes_.push_back(name + ": replaced " + std::to_string(replaced) + " character" +
                                     (replaced == 1 ? "" : "s") + " with " + with + ", the first " +
                                     file_units_.describe(replaced_.first_bytes()) + " at byte " +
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
    file_units_ = units_;
    bool start_settled = false;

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
        // UTF-16's mark is read by the module from the first two bytes,
        // which stay at the front until both are there.
        if (!start_settled && base == 0 && have >= 2) {
            file_units_ = units_.for_input_start(std::span<const char>(in_.data(), have));
            start_settled = true;
        }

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
                file_units_.describe(std::span<const char>(in_.data() + pos, have - pos));
            if (!policy_.drop_invalid) {
                stop_with(name + ": cannot convert " + what + " at byte " +
                          std::to_string(base + pos));
                return;
            }
            if (dropped++ == 0) {
                first_drop_offset = base + pos;
                first_drop = what;
            }
            pos += file_units_.skip(std::span<const char>(in_.data() + pos, have - pos));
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
