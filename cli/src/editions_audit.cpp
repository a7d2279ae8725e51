/*
 * Reads inputs in a Unicode form or a GB code set and lists the characters or codes whose mapping
 * depends on the edition of GB18030, with counts and first offsets. The source name is resolved
 * once; each input is then decoded in a loop that carries an unfinished tail from one read to the
 * next. A decoded character enters a sorted map only if some edition treats it differently from
 * 2000, and printing looks up all three editions again for each entry. Ill-formed input is counted
 * and skipped, while a failure to open, read or write turns the exit status into a failure.
 */
#include "editions_audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>

#include "code_sets.h"
#include "decode.h"
#include "diagnostics.h"
#include "form_registry.h"
#include "icv_loader.h"
#include "readers.h"
#include "transcoder.h"
#include "unicode_forms.h"

namespace icvconv {

namespace {

using icv::core::code_set;
using icv::core::edition;
using icv::core::unicode::read_result;
using icv::core::unicode::read_status;

// Runs parallel to edition_labels: print_audit() uses one index for both, so an edition added or
// moved here needs the same change there.
constexpr std::array audited_editions{edition::gb2000, edition::gb2005, edition::gb2022};
constexpr std::array<const char *, 3> edition_labels{"2000", "2005", "2022"};

// What the audit reads: a Unicode form, or a GB code set.
struct Source {
    // Null for a GB code set; decoding, map keys and printing all branch on this, and gb selects
    // the reader only when it is null.
    const icv::forms::form_row *form = nullptr;
    code_set gb = code_set::gb18030_2000;
    std::string module_name;  // the registry's name, as InputUnits knows it
    std::string display;      // the code set's own name, for the summary
};

bool named(std::string_view name, std::string_view row_name, std::span<const std::string_view> aliases)
{
    return icv::same_name(name, row_name) ||
           std::ranges::any_of(aliases, [&](std::string_view a) { return icv::same_name(name, a); });
}

// By the registry's names and aliases. The variants come first: GBK is
// the module files' name for the GB side, and as a name it means GBK
// itself, a variant.
std::optional<Source> source_named(std::string_view name)
{
    for (const auto &form : icv::forms::forms) {
        if (named(name, form.name, form.aliases))
            return Source{&form, code_set::gb18030_2000, std::string(form.name), std::string(form.name)};
    }
    for (const auto &variant : icv::forms::variants) {
        if (named(name, variant.name, variant.aliases))
            return Source{nullptr, static_cast<code_set>(variant.value), std::string(variant.code),
                          std::string(variant.name)};
    }
    for (const auto &set : icv::forms::code_sets) {
        if (named(name, set.name, set.aliases))
            return Source{nullptr, code_set::gb18030_2000, std::string(set.name), std::string(set.gconv_name)};
    }
    return std::nullopt;
}

code_set code_set_of(edition e)
{
    switch (e) {
    case edition::gb2005: return code_set::gb18030_2005;
    case edition::gb2022: return code_set::gb18030_2022;
    // Leaves the switch for the 2000 code set below, which also serves as the result for a value
    // outside the enumerators.
    case edition::gb2000: break;
    }
    return code_set::gb18030_2000;
}

// A code as its bytes, most significant first: 0xA8BC, 0x8135F437.
using packed_code = std::uint32_t;

std::string code_text(packed_code code)
{
    if (code == 0)
        return "none";
    char text[16];
    // The size of the value tells the length of the code: 0x8135F437 is above 0xFFFF and prints as
    // 81 35 F4 37, while 0xA8BC prints as A8 BC.
    if (code > 0xFFFF)
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X", code >> 24, code >> 16 & 0xFF, code >> 8 & 0xFF,
                      code & 0xFF);
    else if (code > 0xFF)
        std::snprintf(text, sizeof text, "%02X %02X", code >> 8, code & 0xFF);
    else
        std::snprintf(text, sizeof text, "%02X", code);
    return text;
}

std::string code_point_text(char32_t cp)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// The code of cp in e; 0 for none.
packed_code code_in(edition e, char32_t cp)
{
    const icv::core::code k = icv::core::encode(code_set_of(e), cp);
    packed_code code = 0;
    // The first byte of the code sits in the lowest bits of k.bytes, so the loop reverses the
    // order: 0xBCA8 with length 2 becomes 0xA8 and then 0xA8BC. A length of 0 leaves 0, which
    // code_text() prints as none.
    for (std::size_t i = 0; i < k.length; ++i)
        code = code << 8 | (k.bytes >> (8 * i) & 0xFF);
    return code;
}

// Whether some edition codes cp otherwise than 2000 does.
bool sensitive_code_point(char32_t cp)
{
    return std::ranges::any_of(audited_editions,
                               [cp](edition e) { return icv::core::edition_encode(e, cp) != nullptr; });
}

// What the GB18030 code `bytes` (a whole code, 2000 meaning cp) means in e.
char32_t meaning_in(edition e, std::span<const unsigned char> bytes, char32_t cp)
{
    if (bytes.size() == 2) {
        if (const auto *row = icv::core::edition_two_byte(e, bytes[0], bytes[1]))
            return row->unicode;
    } else if (bytes.size() == 4 && cp < icv::core::first_supplementary) {
        // The position of the code in the linear order of four-byte codes. For 81 35 F4 37 it is
        // (0 * 10 + 5) * 1260 + 115 * 10 + 7 = 7457. The bytes must form a valid code, as the
        // subtractions are unsigned and would wrap.
        const std::uint32_t index = ((bytes[0] - 0x81U) * 10 + (bytes[1] - 0x30U)) * 1260 +
                                    (bytes[2] - 0x81U) * 10 + (bytes[3] - 0x30U);
        if (const auto *row = icv::core::edition_four_byte(e, index))
            return row->unicode;
    }
    // Reached by one-byte codes, by supplementary characters and by codes without a row for this
    // edition; they keep their 2000 meaning.
    return cp;
}

bool sensitive_code(std::span<const unsigned char> bytes, char32_t cp)
{
    return std::ranges::any_of(audited_editions, [&](edition e) { return meaning_in(e, bytes, cp) != cp; });
}

// GB input as its 2000 meaning, the key the audit lists a code by; GBK
// keeps its own rule, which refuses four-byte codes.
read_result read_gb_2000(code_set s, icv::core::unicode::bytes in)
{
    return read_gb(s == code_set::gbk ? s : code_set::gb18030_2000, in);
}

// One entry of the map. The offset, code point and bytes come from the first occurrence; later
// ones only raise count.
struct Seen {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
    char32_t code_point = 0;  // for a GB code: its 2000 meaning
    std::array<unsigned char, 4> bytes{};
    std::size_t length = 0;
};

struct FileAudit {
    std::map<std::uint32_t, Seen> seen;  // by code point, or by a GB code's bytes
    std::uint64_t bytes = 0;
    std::uint64_t ill_formed = 0;
    // False after a read error; the counts are then partial, and audit_editions() prints no
    // summary from them.
    bool read = true;
};

// Reads fd to its end; the first ill-formed sequence is reported as a
// conversion reports it, every one is skipped as -c skips it.
FileAudit audit_fd(int fd, const Source &source, const std::string &shown)
{
    FileAudit audit;
    const InputUnits units = InputUnits::for_code_set(source.module_name, static_cast<unsigned>(source.gb));
    InputUnits file_units = units;
    // Room must remain behind the carried bytes: a read of length 0 would return 0 and be taken
    // for the end of input.
    std::vector<char> buffer(128 * 1024 + 8);
    std::size_t have = 0;
    std::uint64_t base = 0;  // the file offset of buffer[0]
    bool started = false, at_end = false;
    constexpr std::size_t longest = 4;
    while (!at_end) {
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            say(shown + ": read error: " + errno_text(errno));
            audit.read = false;
            return audit;
        }
        // A short read is not the end; only a read of 0 bytes is, and it still gets a pass below
        // to deal with the carried tail.
        at_end = n == 0;
        have += static_cast<std::size_t>(n);
        // A pipe may deliver its first bytes one at a time, so the units are settled only once
        // four bytes are there or the input has ended shorter than that.
        if (!started && (have >= longest || at_end)) {
            file_units = units.for_input_start({buffer.data(), have});
            started = true;
        }
        if (!started)
            continue;
        std::size_t pos = 0;
        // Before the end, decoding stops with fewer than four bytes left, so that a character
        // split between two reads, such as A8 | BC, is not judged by its first half.
        while (pos < have && (at_end || have - pos >= longest)) {
            const std::span<const char> at(buffer.data() + pos, have - pos);
            const icv::core::unicode::bytes in(reinterpret_cast<const unsigned char *>(at.data()), at.size());
            const auto *form = file_units.form;
            const read_result r = form != nullptr ? read_form(*form, in) : read_gb_2000(source.gb, in);
            const std::uint64_t offset = base + pos;
            if (r.status == read_status::ok) {
                const auto code = in.first(r.length);
                const bool hit = form != nullptr ? sensitive_code_point(r.code_point)
                                                 : sensitive_code(code, r.code_point);
                if (hit) {
                    // GB codes in the order of their bytes: 81 35 F4 37
                    // before A8 BC.
                    std::uint32_t key = r.code_point;
                    if (form == nullptr) {
                        key = 0;
                        // Short codes are padded with zeros on the right: A8 BC gives 0xA8BC0000,
                        // which sorts after 0x8135F437, where a plain 0xA8BC would sort before it.
                        // The padding cannot collide with a four-byte code, whose last byte is
                        // 0x30 to 0x39.
                        for (std::size_t i = 0; i < longest; ++i)
                            key = key << 8 | (i < code.size() ? code[i] : 0U);
                    }
                    Seen &s = audit.seen[key];
                    // A count of 0 means that the lookup has just created the entry.
                    if (s.count++ == 0) {
                        s.first = offset;
                        s.code_point = r.code_point;
                        s.length = code.size();
                        std::copy(code.begin(), code.end(), s.bytes.begin());
                    }
                }
                pos += r.length;
                continue;
            }
            if (r.status == read_status::incomplete) {
                // More input may complete the character, so its bytes stay in the buffer for the
                // next read.
                if (!at_end)
                    break;
                say(shown + ": incomplete character at end of input at byte " + std::to_string(offset));
                ++audit.ill_formed;
                // The whole tail counts as one ill-formed sequence, and using it up ends the loop.
                pos = have;
                break;
            }
            // The increment comes after the test, so only the first sequence gets a message; an
            // incomplete end is reported above in any case.
            if (audit.ill_formed++ == 0)
                say(shown + ": cannot convert " + file_units.describe(at) + " at byte " + std::to_string(offset));
            // The skip must be at least one byte, or the same bytes would be read again without
            // end.
            pos += file_units.skip(at);
        }
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(pos),
                  buffer.begin() + static_cast<std::ptrdiff_t>(have), buffer.begin());
        // Moves along with the bytes, so that base + pos remains a file offset: after a full
        // buffer of 131080 bytes with 3 left over, base grows by 131077.
        base += pos;
        have -= pos;
    }
    audit.bytes = base + have;
    return audit;
}

void print_audit(const FileAudit &audit, const Source &source, const std::string &shown)
{
    std::uint64_t total = 0;
    for (const auto &[order, s] : audit.seen) {
        std::string line;
        if (source.form != nullptr) {
            line = code_point_text(s.code_point);
            for (std::size_t i = 0; i < audited_editions.size(); ++i)
                line += std::string("  ") + edition_labels[i] + ": " + code_text(code_in(audited_editions[i], s.code_point));
        } else {
            const std::span<const unsigned char> bytes(s.bytes.data(), s.length);
            // Packed again from the bytes, as the map key has padding that would print A8 BC as A8
            // BC 00 00.
            packed_code code = 0;
            for (const unsigned char b : bytes)
                code = code << 8 | b;
            line = code_text(code);
            for (std::size_t i = 0; i < audited_editions.size(); ++i)
                line += std::string("  ") + edition_labels[i] + ": " +
                        code_point_text(meaning_in(audited_editions[i], bytes, s.code_point));
        }
        line += "  count " + std::to_string(s.count) + "  first at byte " + std::to_string(s.first);
        std::printf("%s\n", line.c_str());
        total += s.count;
    }
    // The total adds up the occurrences, while the size of the map gives the distinct ones. The
    // casts match %llu on platforms where std::uint64_t is unsigned long.
    std::printf("%s: %llu edition-sensitive %s, %zu distinct, in %llu bytes of %s; %llu ill-formed\n",
                shown.c_str(), static_cast<unsigned long long>(total),
                source.form != nullptr ? (total == 1 ? "character" : "characters") : (total == 1 ? "code" : "codes"),
                audit.seen.size(), static_cast<unsigned long long>(audit.bytes), source.display.c_str(),
                static_cast<unsigned long long>(audit.ill_formed));
}

}  // namespace

int audit_editions(std::string_view from, const std::vector<std::string> &files)
{
    std::optional<Source> source = source_named(from);
    // Checked before a file is opened, so an unknown name gives one message and not one for each
    // file.
    if (!source) {
        say("cannot audit the editions in " + quoted(from) +
            ": not a Unicode form or a GB code set that icvconv converts");
        return EXIT_FAILURE;
    }
    int status = EXIT_SUCCESS;
    for (const std::string &file : files) {
        const std::string shown = printable(file);
        int fd = STDIN_FILENO;
        if (file != "-") {
            fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                say(shown + ": " + errno_text(errno));
                status = EXIT_FAILURE;
                // A file that fails to open or read does not stop the audit of those after it, but
                // status keeps the failure to the end.
                continue;
            }
        }
        const FileAudit audit = audit_fd(fd, *source, shown);
        if (fd != STDIN_FILENO)
            close(fd);
        if (!audit.read) {
            status = EXIT_FAILURE;
            continue;
        }
        print_audit(audit, *source, shown);
    }
    // Output to stdout is buffered, so a full disk may show only at the flush; ferror also catches
    // a failure from an earlier printf.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        say("standard output: write error: " + errno_text(errno));
        return EXIT_FAILURE;
    }
    return status;
}

}  // namespace icvconv
