// The conversion policy: inputs read in buffers of a given size, converted
// by the module into output blocks, with an incomplete unit carried from one
// read to the next, file offsets in messages, -c's dropping of units the
// module refuses, and the count of the characters it replaced.
#ifndef ICVCONV_TRANSCODER_H
#define ICVCONV_TRANSCODER_H

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "icv_loader.h"
#include "replacements.h"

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
    enum class Form : unsigned char { other, utf8, utf16, utf16be, utf16le, ucs2be, ucs2le, gbk };

    std::size_t width = 1;
    bool big_endian = true;
    bool code_points = false;
    Form form = Form::other;

    static InputUnits for_code_set(const std::string &name);
    // UTF-16 takes the order that a mark at the start of the input chose,
    // as its module does; other forms are as they are.
    InputUnits for_input_start(std::span<const char> start) const;
    std::string describe(std::span<const char> at) const;
    // How many bytes -c drops at `at`, where the module refused: at least one.
    std::size_t skip(std::span<const char> at) const;
};

struct TranscodePolicy {
    bool drop_invalid = false;  // -c
    bool silent = false;        // -s
    std::size_t input_buffer_size = 64 * 1024;
};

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

    // Converts the file `name`, or standard input for "-".
    void convert(const std::string &name);
    // Converts what can be read from fd, calling it `shown` in messages.
    void convert_fd(int fd, const std::string &shown);

    // Reports, one line per input, how many characters the module replaced
    // and where the first was (unless silent).  Replacements are the
    // defined conversion and leave the exit status alone; they are told
    // once the output has gone where it goes, and not for output that was
    // lost.
    void report_replacements();

private:
    void convert_stream(int fd, const std::string &shown);
    void input_error(const std::string &message);
    void stop_with(const std::string &message);

    icv::Converter &conv_;
    OutputBlocks &output_;
    const InputUnits units_;
    InputUnits file_units_;  // units_ as the current input's start settles them
    const TranscodePolicy policy_;
    Report report_;
    ReplacementTally replaced_;
    std::vector<std::string> replacement_notes_;
    std::vector<char> in_;
    bool failed_ = false;
    bool fatal_ = false;
    bool output_lost_ = false;
    bool input_errors_ = false;
};

}  // namespace icvconv

#endif
