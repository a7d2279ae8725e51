// The conversion policy: inputs read in buffers of a given size, converted
// by the module into output blocks, with an incomplete unit carried from one
// read to the next, file offsets in messages, -c's dropping of units the
// module refuses, and the count of the characters it replaced.
#ifndef ICVCONV_TRANSCODER_H
#define ICVCONV_TRANSCODER_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aligned_buffer.h"
#include "icv_loader.h"
#include "replacements.h"
#include "substitution.h"

namespace icv::forms {
struct form_row;
}

namespace icvconv {

class OutputBlocks;

// How the input's characters look, for messages and for what -c skips.
// The module reports only where it stopped; the host knows the source code
// set. For the Unicode forms the form's reader (the one the modules use)
// says what the bytes there are: a character a message can name (U+FFFE,
// an unpaired U+D800), or bytes that are none, which are shown and which -c
// skips as one ill-formed sequence. GBK input (the decoders') is read the
// same way with the decoders' reader, so -c drops each illegal GB18030
// sequence whole, as glibc's decoder does. For other code sets the
// loader's table gives fixed-width units, else bytes one at a time.
struct InputUnits {
    std::size_t width = 1;
    bool big_endian = true;
    bool code_points = false;
    // The Unicode form's row in the registry (form_registry.h), whose
    // reader reads the input; null for any other code set.
    const icv::forms::form_row *form = nullptr;
    bool gbk = false;  // read with the decoders' reader
    // Which code set of the GB side the input is in, as the value the
    // module was opened with (icv::core::code_set): the meaning of a code
    // that a message or a substitution names, and GBK's refusal of
    // four-byte codes.
    unsigned gb_code_set = 0;

    // `gb_code_set` is the module's choice within its files' code set
    // (icv_module_from_code_set).
    static InputUnits for_code_set(const std::string &name, unsigned gb_code_set = 0);
    // UTF-16 takes the order that a mark at the start of the input chose,
    // as its module does; other forms are as they are.
    InputUnits for_input_start(std::span<const char> start) const;
    std::string describe(std::span<const char> at) const;
    // How many bytes -c drops at `at`, where the module refused: at least
    // one; a whole ill-formed sequence as a reader sees it.
    std::size_t skip(std::span<const char> at) const;
    // Whether what the module refused at `at` is an ill-formed sequence,
    // shown by its bytes, rather than a character (a code point, or a unit
    // of a code set this host cannot read).
    bool ill_formed(std::span<const char> at) const;
    // Whether a refusal at `at`, right behind an ill-formed sequence of
    // `so_far` bytes, only goes on with it: UTF-8 continuation bytes that
    // the end of a read cut from their sequence.
    bool continues_ill_formed(std::span<const char> at, std::size_t so_far) const;
    // The code point of the well-formed character at `at`, which the module
    // refused since its target cannot hold it; nothing where the bytes are
    // an ill-formed sequence (a surrogate is one too: no character).
    std::optional<char32_t> refused_character(std::span<const char> at) const;
};

struct TranscodePolicy {
    bool drop_invalid = false;  // -c
    bool silent = false;        // -s
    std::size_t input_buffer_size = 64 * 1024;
    // How a failed call's replacements are counted (replacement_rule).
    ReplacementRule replacements = ReplacementRule::recount;
    // --byte-subst, --unicode-subst; null when neither was given.
    const Substitution *substitution = nullptr;
};

// Where a stretch of input comes from: a whole stream, or one piece of a
// file.
class InputReader {
public:
    virtual ~InputReader() = default;
    // Up to buffer.size() bytes of the stretch; 0 at its end, -1 with errno.
    virtual ssize_t read(std::span<char> buffer) = 0;
    // Bytes that follow the end of the stretch in the input, so that a
    // character that the stretch's end cuts can be judged as the whole
    // input would have it judged; 0 when nothing follows.
    virtual ssize_t read_beyond(std::span<char> /*buffer*/) { return 0; }
};

// Reads a descriptor from where it stands to its end.
class StreamReader final : public InputReader {
public:
    explicit StreamReader(int fd) : fd_(fd) {}
    ssize_t read(std::span<char> buffer) override;

private:
    int fd_;
};

// What converting a stretch of input did; the messages are made but not
// printed, so that a run in pieces can print those of its pieces in input
// order, exactly as one run over the whole input would.
struct StretchResult {
    enum class Stop { none, fatal, read_error, output_lost, cancelled };
    Stop stop = Stop::none;
    std::string message;       // for fatal and read_error
    std::uint64_t end = 0;     // offset up to which everything was converted or dropped
    std::size_t incomplete = 0;  // bytes after `end` of a character that the input's end cuts
    std::uint64_t dropped = 0;   // -c: characters and ill-formed sequences
    std::uint64_t dropped_ill_formed = 0;  // of them, ill-formed sequences
    std::uint64_t first_drop_offset = 0;
    std::string first_drop;
    std::uint64_t replaced = 0;  // characters the module replaced
    std::uint64_t first_replaced_offset = 0;
    std::string first_replaced;  // the first one, as a message names it
    std::uint64_t substituted = 0;  // characters and ill-formed sequences
    std::uint64_t substituted_ill_formed = 0;  // of them, ill-formed sequences
    std::uint64_t first_substituted_offset = 0;
    std::string first_substituted;
};

// Bytes past a stretch's end that are read to judge a character that the
// end cuts; an input buffer holds this much beyond its read size.
inline constexpr std::size_t look_ahead_bytes = 16;
// Room before the read area of an input buffer for an incomplete unit
// carried from one read to the next: a page, so that reads into a
// page-aligned buffer stay page-aligned.  A longer carry moves to the
// buffer's start and the reads behind it are unaligned.
inline constexpr std::size_t carry_room_bytes = 4096;

// The size of an input buffer that reads `read_size` bytes at a time.
constexpr std::size_t input_buffer_bytes(std::size_t read_size)
{
    return carry_room_bytes + read_size + look_ahead_bytes;
}

// Converts what `input` yields, whose first byte is at offset `base` of the
// file called `name` in messages, through `buffer` (of input_buffer_bytes(
// read size), the read size being read at a time) into `output`, counting replacements
// with `replaced` (which it resets).  A set `cancel` stops it at its next
// read.  With `substitution`, what it covers is written as its text into
// the output instead of stopping the conversion or being dropped.
StretchResult convert_stretch(icv::Converter &conv, ReplacementTally &replaced, OutputBlocks &output,
                              const InputUnits &units, bool drop_invalid, InputReader &input,
                              std::span<char> buffer, std::uint64_t base, const std::string &name,
                              const std::atomic<bool> *cancel = nullptr,
                              const Substitution *substitution = nullptr);

// Converts inputs one after another into one output.
class Transcoder {
public:
    using Report = std::function<void(const std::string &)>;

    // Messages go to `report` (by default the diagnostics on stderr).
    // `recount` is a second descriptor of conv's module, with which the
    // replaced characters are counted where a failing call loses the count.
    Transcoder(icv::Converter &conv, icv::Converter &recount, OutputBlocks &output,
               const InputUnits &units, const TranscodePolicy &policy, Report report = {});

    bool failed() const { return failed_; }              // exit status 1
    bool fatal() const { return fatal_; }                // stop converting
    bool output_lost() const { return output_lost_; }    // a write failed
    bool input_errors() const { return input_errors_; }  // a file was not read
    // Whether the run may replace -o's file: dropped (-c) and substituted
    // characters were asked for; every other failure keeps the old file.
    bool output_may_replace() const { return !fatal_ && !input_errors_; }

    // Takes over an opened regular or special file (not standard input)
    // instead of convert_fd when it returns true: the run in pieces.
    using FileHandler = std::function<bool(int fd, const struct stat &st, const std::string &shown)>;
    void set_file_handler(FileHandler handler) { file_handler_ = std::move(handler); }

    // Converts the file `name`, or standard input for "-".
    void convert(const std::string &name);
    // Converts what can be read from fd, calling it `shown` in messages.
    void convert_fd(int fd, const std::string &shown);
    // Reports how the conversion of the file `shown` ended and keeps its
    // verdict for the exit status.
    void conclude(const StretchResult &result, const std::string &shown);
    // A file that cannot be read is reported and the other files are
    // still converted; the run then fails at the end.
    void input_error(const std::string &message);

    // Called with each input file's descriptor once its size is taken and
    // before it is read: a test changes the file there.
    using OpenedHook = std::function<void(int fd)>;
    void set_opened_hook(OpenedHook hook) { opened_hook_ = std::move(hook); }

    const InputUnits &units() const { return units_; }
    const TranscodePolicy &policy() const { return policy_; }

    // Reports, one line per input, how many characters the module replaced
    // and where the first was (unless silent).  Replacements are the
    // defined conversion and leave the exit status alone; they are told
    // once the output has gone where it goes, and not for output that was
    // lost.
    void report_replacements();

private:
    void stop_with(const std::string &message);
    // A regular input whose size at the start (`before`, read from
    // offset `start`) is not what was read, or not its size at the end,
    // changed while it was read: an input error.
    void check_size(int fd, const struct stat &before, std::uint64_t start, const std::string &shown);

    icv::Converter &conv_;
    OutputBlocks &output_;
    const InputUnits units_;
    const TranscodePolicy policy_;
    Report report_;
    FileHandler file_handler_;
    OpenedHook opened_hook_;
    // Where the last input's conversion ended (offset of the last byte
    // read, plus one), and whether it read the input to its end.
    std::uint64_t read_end_ = 0;
    bool read_to_end_ = false;
    ReplacementTally replaced_;
    std::vector<std::string> replacement_notes_;
    AlignedBuffer in_;
    bool failed_ = false;
    bool fatal_ = false;
    bool output_lost_ = false;
    bool input_errors_ = false;
};

}  // namespace icvconv

#endif
