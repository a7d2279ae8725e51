#include "transcoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "block_writer.h"
#include "diagnostics.h"
#include "decode.h"
#include "form_registry.h"
#include "readers.h"
#include "unicode_forms.h"

namespace icvconv {

namespace {

constexpr std::string_view stdin_name = "-";

}  // namespace

namespace {

using icv::core::unicode::read_result;
using icv::core::unicode::read_status;

// "N characters that cannot be converted and M ill-formed sequences", the
// parts that are not zero, as the messages of -c and of substitution count.
std::string counted_problems(std::uint64_t characters, std::uint64_t sequences)
{
    std::string counted;
    if (characters != 0)
        counted = std::to_string(characters) + " character" + (characters == 1 ? "" : "s") +
                  " that cannot be converted";
    if (characters != 0 && sequences != 0)
        counted += " and ";
    if (sequences != 0)
        counted += std::to_string(sequences) + " ill-formed sequence" + (sequences == 1 ? "" : "s");
    return counted;
}

constexpr bool utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool reads_utf8(const InputUnits &units)
{
    return units.form != nullptr && units.form->reader == icv::forms::reader_id::utf8;
}

// The longest UTF-8 sequence, and so the most bytes one ill-formed one
// is taken to have.
constexpr std::size_t utf8_sequence_max = 4;

// Reads the input at `at` as `units` say; only for a form or GBK.  An
// ill-formed UTF-8 sequence takes the continuation bytes behind it too, up
// to the length of a sequence: the reader stops at the first byte that
// cannot go on from what came before (ED A0 80, a surrogate, is ED, then
// A0, then 80), but none of them starts a character, and to a reader of
// the text they are one bad sequence, named and dropped as one.
read_result read_at(const InputUnits &units, std::span<const char> at)
{
    const icv::core::unicode::bytes in(reinterpret_cast<const unsigned char *>(at.data()), at.size());
    read_result r = units.form != nullptr
                        ? read_form(*units.form, in)
                        : read_gb(static_cast<icv::core::code_set>(units.gb_code_set), in);
    if (reads_utf8(units) && r.status == read_status::illegal && r.code_point == icv::core::unicode::no_code_point) {
        std::size_t length = std::max<std::size_t>(r.length, 1);
        while (length < std::min(at.size(), utf8_sequence_max) && utf8_continuation(at[length]))
            ++length;
        r.length = static_cast<std::uint8_t>(length);
    }
    return r;
}

}  // namespace

InputUnits InputUnits::for_code_set(const std::string &name, unsigned gb_code_set)
{
    // The registry's Unicode forms, then its code sets on the GB side, by
    // their own names (the modules' names for them; aliases are the
    // loader's to resolve).
    for (const icv::forms::form_row &form : icv::forms::forms) {
        if (icv::same_name(form.name, name))
            return {form.unit_width, form.order != icv::forms::byte_order::little, true, &form, false};
    }
    for (const icv::forms::code_set_row &code_set : icv::forms::code_sets) {
        if (icv::same_name(code_set.name, name))
            return {1, true, false, nullptr, true, gb_code_set};
    }
    const icv_unit_form units = icv_code_set_units(name.c_str());
    return {units.width, units.big_endian != 0, units.code_points != 0, nullptr, false};
}

InputUnits InputUnits::for_input_start(std::span<const char> start) const
{
    InputUnits units = *this;
    if (form != nullptr && form->order == icv::forms::byte_order::mark) {
        const auto mark = icv::core::unicode::read_utf16_bom(
            {reinterpret_cast<const unsigned char *>(start.data()), start.size()});
        if (mark.choice == icv::core::unicode::utf16_choice::little) {
            // Read from then on as the registry's form of the same reader
            // in little-endian order (UTF-16LE).
            for (const icv::forms::form_row &other : icv::forms::forms) {
                if (other.reader == form->reader && other.order == icv::forms::byte_order::little) {
                    units.form = &other;
                    break;
                }
            }
            units.big_endian = false;
        }
    }
    return units;
}

std::string InputUnits::describe(std::span<const char> at) const
{
    char text[64];
    const auto *bytes = reinterpret_cast<const unsigned char *>(at.data());
    if (form != nullptr || gbk) {
        const read_result r = read_at(*this, at);
        if (r.code_point != icv::core::unicode::no_code_point) {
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
    if (form == nullptr && !gbk)
        return std::min(width, at.size());
    const read_result r = read_at(*this, at);
    return std::clamp<std::size_t>(r.length, 1, std::max<std::size_t>(at.size(), 1));
}

bool InputUnits::ill_formed(std::span<const char> at) const
{
    if (form == nullptr && !gbk)
        return false;
    return read_at(*this, at).code_point == icv::core::unicode::no_code_point;
}

bool InputUnits::continues_ill_formed(std::span<const char> at, std::size_t so_far) const
{
    return reads_utf8(*this) && so_far < utf8_sequence_max && !at.empty() && utf8_continuation(at[0]);
}

std::optional<char32_t> InputUnits::refused_character(std::span<const char> at) const
{
    auto scalar = [](char32_t u) { return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF); };
    if (form != nullptr || gbk) {
        // A noncharacter that a reader refuses (U+FFFE) is still a
        // character, one that the target does not take.
        const read_result r = read_at(*this, at);
        if (r.code_point != icv::core::unicode::no_code_point && scalar(r.code_point))
            return r.code_point;
        return std::nullopt;
    }
    if (code_points && at.size() >= width && width >= 2) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(at.data());
        char32_t u = 0;
        for (std::size_t i = 0; i < width; ++i)
            u = u << 8 | bytes[big_endian ? i : width - 1 - i];
        if (scalar(u))
            return u;
    }
    return std::nullopt;
}

ssize_t StreamReader::read(std::span<char> buffer)
{
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

namespace {

// Writes `text` into the output, across blocks where it is longer than one;
// false once the output is lost.
bool put_text(OutputBlocks &output, std::string_view text)
{
    while (!text.empty()) {
        const std::span<char> out = output.acquire();
        if (out.empty())
            return false;
        const std::size_t n = std::min(out.size(), text.size());
        std::memcpy(out.data(), text.data(), n);
        output.submit(n);
        text.remove_prefix(n);
    }
    return true;
}

// The text for what the module would not convert at `at`: the code point
// of a character, or each of the first `length` bytes.
std::string substituted_text(const Substitution &subst, std::optional<char32_t> character,
                             std::span<const char> at, std::size_t length)
{
    std::string ascii;
    if (character) {
        ascii = subst.unicode->format(*character);
    } else {
        for (std::size_t i = 0; i < length && i < at.size(); ++i)
            ascii += subst.bytes->format(static_cast<unsigned char>(at[i]));
    }
    return subst.target.encode(ascii);
}

// Whether the module would replace, not refuse, what `r` read: a
// supplementary character into UCS-2, a surrogate unit of UCS-2 input.
bool replaced_by_module(const Substitution &subst, const read_result &r)
{
    if (r.status != read_status::ok)
        return false;
    if (subst.find_supplementary && r.code_point > 0xFFFF)
        return true;
    return subst.find_surrogate_units && r.code_point >= 0xD800 && r.code_point <= 0xDFFF;
}

// Looks in bytes [from, limit) of `in` for the first character that the
// module would replace: its offset and true, or where the search stopped
// (limit, or a character that `in` cuts) and false.  Runs of bytes that
// cannot hold one are passed 64 at a time: UCS-2 units whose high byte is
// no surrogate's, and ASCII in GB input.
std::pair<std::size_t, bool> find_replaced(const InputUnits &units, const Substitution &subst,
                                           std::span<const char> in, std::size_t from, std::size_t limit)
{
    const auto *b = reinterpret_cast<const unsigned char *>(in.data());
    constexpr std::size_t run = 64;
    std::size_t i = from;
    if (subst.find_surrogate_units && units.form != nullptr && units.form->reader == icv::forms::reader_id::ucs2) {
        const std::size_t high = units.big_endian ? 0 : 1;
        auto surrogate = [&](std::size_t at) { return (b[at + high] & 0xF8) == 0xD8; };
        while (i + run <= limit) {
            bool any = false;
            for (std::size_t k = 0; k < run; k += 2)
                any |= surrogate(i + k);
            if (any)
                break;
            i += run;
        }
        for (; i + 2 <= limit; i += 2) {
            if (surrogate(i))
                return {i, true};
        }
        return {i, false};
    }
    while (i < limit) {
        if (units.gbk && b[i] < 0x80) {
            if (i + run <= limit) {
                unsigned char high = 0;
                for (std::size_t k = 0; k < run; ++k)
                    high |= b[i + k];
                if (high < 0x80) {
                    i += run;
                    continue;
                }
            }
            ++i;
            continue;
        }
        const read_result c = read_at(units, in.subspan(i));
        if (c.status == read_status::incomplete)
            break;
        if (replaced_by_module(subst, c))
            return {i, true};
        i += std::max<std::size_t>(c.length, 1);
    }
    return {i, false};
}

StretchResult convert_and_count(icv::Converter &conv, ReplacementTally &replaced, OutputBlocks &output,
                                const InputUnits &units, InputUnits &file_units, bool drop_invalid,
                                InputReader &input, std::span<char> buffer, std::uint64_t base,
                                const std::string &name, const std::atomic<bool> *cancel,
                                const Substitution *subst)
{
    using Stop = StretchResult::Stop;
    StretchResult r;
    const std::size_t read_size = buffer.size() - carry_room_bytes - look_ahead_bytes;
    conv.reset();
    // The bytes held start at `front`: an incomplete unit carried over
    // goes right before carry_room_bytes, so that each read lands on a
    // page boundary (see aligned_buffer.h: the kernel's copy is several
    // times slower a few bytes past one, as the second of two reads of
    // UTF-8 or GB18030 was after a carried byte).
    std::size_t front = carry_room_bytes;
    std::size_t have = 0;  // bytes held, an incomplete unit carried over
    // UTF-16's mark is read by the module from the first two bytes of the
    // input, which stay at the front until both are there.
    bool start_settled = base != 0;
    // Where the last ill-formed sequence that -c dropped ended.
    constexpr std::uint64_t no_offset = ~std::uint64_t{0};
    std::uint64_t ill_formed_end = no_offset;
    std::size_t ill_formed_length = 0;
    // What the module would replace is looked for ahead of it: `scanned`
    // is the offset up to which the input was looked at, `found` where the
    // first such character in it starts (no_offset: none).
    const bool finding = subst != nullptr && (subst->find_supplementary || subst->find_surrogate_units);
    std::uint64_t scanned = base;
    std::uint64_t found = no_offset;
    // The room of the last call that made no progress for want of it.
    std::size_t refused_room = 0;
    // Counts what was substituted or dropped at `offset`, named `what`.
    auto count = [&](bool substituted, bool ill_formed, std::uint64_t offset, const std::string &what) {
        std::uint64_t &n = substituted ? r.substituted : r.dropped;
        if (n++ == 0) {
            (substituted ? r.first_substituted_offset : r.first_drop_offset) = offset;
            (substituted ? r.first_substituted : r.first_drop) = what;
        }
        if (ill_formed)
            ++(substituted ? r.substituted_ill_formed : r.dropped_ill_formed);
    };

    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            r.stop = Stop::cancelled;
            return r;
        }
        char *const data = buffer.data() + front;
        const ssize_t n = input.read(buffer.subspan(front + have, read_size - have));
        if (n < 0) {
            r.stop = Stop::read_error;
            r.message = name + ": read error: " + errno_text(errno);
            return r;
        }
        // Where this round's conversion must end.  When the stretch ends
        // inside a character, the bytes that follow it are put behind it,
        // so that the module sees what it would see in one run over the
        // whole input: a character cut off there is an error at its first
        // byte, not an incomplete end.  None of those bytes may be taken.
        std::size_t limit = 0;
        bool beyond = false;
        if (n == 0) {
            if (have == 0)
                break;
            const ssize_t more = input.read_beyond(buffer.subspan(front + have, look_ahead_bytes));
            if (more < 0) {
                r.stop = Stop::read_error;
                r.message = name + ": read error: " + errno_text(errno);
                return r;
            }
            if (more == 0)
                break;
            limit = have;
            have += static_cast<std::size_t>(more);
            beyond = true;
        } else {
            have += static_cast<std::size_t>(n);
            limit = have;
        }
        if (!start_settled && have >= 2) {
            file_units = units.for_input_start(std::span<const char>(data, have));
            start_settled = true;
        }

        std::size_t pos = 0;
        while (pos < limit) {
            std::size_t cut = have;
            if (finding) {
                if (found != no_offset && found < base + pos)
                    found = no_offset;  // substituted already
                if (found == no_offset) {
                    const auto [at, hit] =
                        find_replaced(file_units, *subst, std::span<const char>(data, have),
                                      static_cast<std::size_t>(std::max(scanned, base + pos) - base), limit);
                    scanned = base + at;
                    if (hit)
                        found = base + at;
                }
                if (found != no_offset)
                    cut = static_cast<std::size_t>(found - base);
            }
            if (cut == pos) {
                // The module would replace this character: its text instead.
                const std::span<const char> at(data + pos, have - pos);
                const read_result c = read_at(file_units, at);
                const bool character = c.code_point > 0xFFFF && subst->find_supplementary;
                const std::size_t length = std::max<std::size_t>(c.length, 1);
                count(true, !character, base + pos, file_units.describe(at));
                if (pos + length > limit) {
                    r.stop = Stop::fatal;
                    r.message = name + ": conversion failed at byte " + std::to_string(base + pos) +
                                ": a character crosses the boundary of a piece (convert with -j 1)";
                    return r;
                }
                if (!put_text(output, substituted_text(*subst, character ? std::optional(c.code_point) : std::nullopt,
                                                       at, length))) {
                    r.stop = Stop::output_lost;
                    return r;
                }
                pos += length;
                continue;
            }
            const std::span<char> out = output.acquire();
            if (out.empty()) {
                r.stop = Stop::output_lost;
                return r;
            }
            const std::span<const char> in(data + pos, cut - pos);
            const auto step = conv.convert(in, out);
            output.submit(step.produced);
            replaced.add(in, base + pos, out.size(), step);
            pos += step.consumed;
            if (step.consumed != 0 || step.produced != 0)
                refused_room = 0;
            if (pos > limit) {
                r.stop = Stop::fatal;
                r.message = name + ": conversion failed at byte " + std::to_string(base + pos - step.consumed) +
                            ": a character crosses the boundary of a piece (convert with -j 1)";
                return r;
            }
            if (step.error == 0 && cut != have)
                continue;  // up to a character to substitute
            if (step.error == 0 || step.error == EINVAL)
                break;  // all consumed, or an incomplete unit to carry
            if (step.error == E2BIG) {
                if (step.consumed == 0 && step.produced == 0) {
                    // A block's rest may have been too small (FilledBlocks
                    // then offers a whole block); the same room or less
                    // again is no progress.
                    if (out.size() > refused_room) {
                        refused_room = out.size();
                        continue;
                    }
                    r.stop = Stop::fatal;
                    r.message = name + ": the module needs more output space than " +
                                std::to_string(out.size()) + " bytes at byte " + std::to_string(base + pos);
                    return r;
                }
                continue;
            }
            if (step.error != EILSEQ) {
                r.stop = Stop::fatal;
                r.message = name + ": conversion failed at byte " + std::to_string(base + pos) + ": " +
                            errno_text(step.error);
                return r;
            }
            const std::span<const char> at(data + pos, have - pos);
            const std::string what = file_units.describe(at);
            // A character that reads well-formed and was refused is one the
            // target cannot hold; anything else is an ill-formed sequence.
            const std::optional<char32_t> character = file_units.refused_character(at);
            const bool substituted =
                subst != nullptr && (character ? subst->unicode.has_value() : subst->bytes.has_value());
            if (!drop_invalid && !substituted) {
                r.stop = Stop::fatal;
                r.message = name + ": cannot convert " + what + " at byte " + std::to_string(base + pos);
                return r;
            }
            // A sequence that the end of a read cut is counted once, where
            // it began.
            const bool ill_formed = file_units.ill_formed(at);
            const bool goes_on = base + pos == ill_formed_end && file_units.continues_ill_formed(at, ill_formed_length);
            if (!goes_on) {
                // A substitution is counted as the format it took.
                count(substituted, substituted ? !character : ill_formed, base + pos, what);
                ill_formed_length = 0;
            }
            // What goes on with a sequence ends where a whole one would.
            const std::size_t skipped = goes_on ? std::min(file_units.skip(at), utf8_sequence_max - ill_formed_length)
                                                : file_units.skip(at);
            pos += skipped;
            ill_formed_end = ill_formed ? base + pos : no_offset;
            ill_formed_length += skipped;
            if (pos > limit) {
                r.stop = Stop::fatal;
                r.message = name + ": conversion failed at byte " + std::to_string(base + limit) +
                            ": a character crosses the boundary of a piece (convert with -j 1)";
                return r;
            }
            if (substituted && !put_text(output, substituted_text(*subst, character, at, skipped))) {
                r.stop = Stop::output_lost;
                return r;
            }
        }
        if (beyond) {
            // The stretch is done; what is left of it is a character that
            // the input's end cuts even with what follows.
            r.end = base + pos;
            r.incomplete = limit - pos;
            return r;
        }
        // Carry an incomplete unit, if any, to the front for the next read.
        const std::size_t rest = have - pos;
        if (rest == read_size) {
            r.stop = Stop::fatal;
            r.message = name + ": incomplete character longer than " + std::to_string(read_size) +
                        " bytes at byte " + std::to_string(base);
            return r;
        }
        const std::size_t to = rest <= carry_room_bytes ? carry_room_bytes - rest : 0;
        if (rest != 0)
            std::memmove(buffer.data() + to, data + pos, rest);
        front = to;
        base += pos;
        have = rest;
    }
    r.end = base;
    r.incomplete = have;
    return r;
}

}  // namespace

StretchResult convert_stretch(icv::Converter &conv, ReplacementTally &replaced, OutputBlocks &output,
                              const InputUnits &units, bool drop_invalid, InputReader &input,
                              std::span<char> buffer, std::uint64_t base, const std::string &name,
                              const std::atomic<bool> *cancel, const Substitution *substitution)
{
    replaced.reset();
    InputUnits file_units = units;
    StretchResult r;
    if (substitution != nullptr) {
        FilledBlocks filled(output);
        r = convert_and_count(conv, replaced, filled, units, file_units, drop_invalid, input, buffer, base, name,
                              cancel, substitution);
        filled.flush();
    } else {
        r = convert_and_count(conv, replaced, output, units, file_units, drop_invalid, input, buffer, base, name,
                              cancel, substitution);
    }
    r.replaced = replaced.count();
    r.first_replaced_offset = replaced.first_offset();
    if (r.replaced != 0)
        r.first_replaced = file_units.describe(replaced.first_bytes());
    return r;
}

Transcoder::Transcoder(icv::Converter &conv, icv::Converter &recount, OutputBlocks &output,
                       const InputUnits &units, const TranscodePolicy &policy, Report report)
    : conv_(conv), output_(output), units_(units), policy_(policy),
      report_(report ? std::move(report) : Report(say)), replaced_(recount, policy.replacements),
      in_(input_buffer_bytes(std::max<std::size_t>(policy.input_buffer_size, 2)))
{
}

void Transcoder::convert(const std::string &name)
{
    const std::string shown = printable(name);
    if (name == stdin_name) {
        // Standard input may be a regular file, read from where it stands.
        struct stat st {};
        const bool regular = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
        const off_t start = regular ? lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
        if (opened_hook_)
            opened_hook_(STDIN_FILENO);
        convert_fd(STDIN_FILENO, shown);
        if (start >= 0)
            check_size(STDIN_FILENO, st, static_cast<std::uint64_t>(start), shown);
        return;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        input_error(shown + ": " + errno_text(errno));
        return;
    }
    struct stat st {};
    const bool have_stat = fstat(fd, &st) == 0;
    if (have_stat && S_ISDIR(st.st_mode)) {
        input_error(shown + ": " + errno_text(EISDIR));
    } else {
        if (opened_hook_)
            opened_hook_(fd);
        if (!(have_stat && file_handler_ && file_handler_(fd, st, shown)))
            convert_fd(fd, shown);
        if (have_stat && S_ISREG(st.st_mode))
            check_size(fd, st, 0, shown);
    }
    close(fd);
}

void Transcoder::check_size(int fd, const struct stat &before, std::uint64_t start, const std::string &shown)
{
    // Only an input read to its end tells; one that stopped on an error
    // has been reported as that.
    if (!read_to_end_)
        return;
    struct stat after {};
    if (fstat(fd, &after) != 0)
        return;
    const auto size_before = static_cast<std::uint64_t>(before.st_size);
    const auto size_after = static_cast<std::uint64_t>(after.st_size);
    const std::uint64_t expected = size_before > start ? size_before - start : 0;
    if (read_end_ == expected && size_after == size_before)
        return;
    // Files of /proc and /sys say 0 bytes and hold more: one that still
    // says 0 has not changed.
    if (size_before == 0 && size_after == 0)
        return;
    input_error(shown + ": the file changed size while it was read (" + std::to_string(size_before) +
                " bytes when opened, " + std::to_string(start + read_end_) + " read, " +
                std::to_string(size_after) + " now); its output is not complete");
}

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
    StreamReader input(fd);
    conclude(convert_stretch(conv_, replaced_, output_, units_, policy_.drop_invalid, input, in_.span(), 0, name,
                             nullptr, policy_.substitution),
             name);
}

void Transcoder::report_replacements()
{
    for (const auto &note : replacement_notes_)
        report_(note);
    replacement_notes_.clear();
}

void Transcoder::conclude(const StretchResult &r, const std::string &name)
{
    using Stop = StretchResult::Stop;
    read_end_ = r.end + r.incomplete;
    read_to_end_ = r.stop == Stop::none;
    if (r.replaced != 0 && !policy_.silent) {
        // The encoders replace with "??"; the decoders, into UCS-2, with
        // U+FFFD.
        const std::string with = units_.gbk ? "U+FFFD" : "'\?\?'";
        replacement_notes_.push_back(name + ": replaced " + std::to_string(r.replaced) + " character" +
                                     (r.replaced == 1 ? "" : "s") + " with " + with + ", the first " +
                                     r.first_replaced + " at byte " + std::to_string(r.first_replaced_offset));
    }
    if (r.substituted != 0 && !policy_.silent) {
        // Counted as -c counts what it drops.
        const std::string counted =
            counted_problems(r.substituted - r.substituted_ill_formed, r.substituted_ill_formed);
        replacement_notes_.push_back(name + ": substituted " + counted + ", the first " + r.first_substituted +
                                     " at byte " + std::to_string(r.first_substituted_offset));
    }
    switch (r.stop) {
    case Stop::none:
        break;
    case Stop::read_error:
        input_error(r.message);
        return;
    case Stop::fatal:
        stop_with(r.message);
        return;
    case Stop::output_lost:
    case Stop::cancelled:
        failed_ = fatal_ = output_lost_ = true;
        return;
    }
    if (r.dropped != 0) {
        failed_ = true;
        if (!policy_.silent) {
            // Characters (code points) and ill-formed sequences (bytes)
            // are counted as what they are.
            const std::string counted = counted_problems(r.dropped - r.dropped_ill_formed, r.dropped_ill_formed);
            report_(name + ": dropped " + counted + ", the first " + r.first_drop + " at byte " +
                    std::to_string(r.first_drop_offset));
        }
    }
    if (r.incomplete != 0) {
        const std::string message =
            name + ": incomplete character at end of input at byte " + std::to_string(r.end);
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
