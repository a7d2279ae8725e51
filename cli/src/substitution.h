// --byte-subst and --unicode-subst: text written into the output in place
// of what the module cannot convert, instead of stopping or dropping it.
//
// A format is checked once, on the command line, before any output: ASCII
// text with exactly one integer conversion (d, i, o, u, x or X, with the
// flags, width and precision printf takes) and any number of "%%".  Only
// then is it handed to snprintf, with the one argument it asks for.
#ifndef ICVCONV_SUBSTITUTION_H
#define ICVCONV_SUBSTITUTION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace icvconv {

class SubstFormat {
public:
    // The format, or the reason it is refused (as a usage message says it).
    struct Parsed;
    static Parsed parse(std::string_view format);

    // The text for `value` (a byte, or a code point up to 0x10FFFF).
    std::string format(std::uint32_t value) const;

private:
    explicit SubstFormat(std::string format, bool is_signed) : format_(std::move(format)), signed_(is_signed) {}
    std::string format_;
    bool signed_ = false;  // d and i take an int, the others an unsigned int
};

struct SubstFormat::Parsed {
    std::optional<SubstFormat> format;
    std::string error;
};

// How one ASCII character of substituted text is written in the target
// code set: a unit of `width` bytes holding its value, in the target's byte
// order (one byte in GBK and UTF-8, two in UCS-2 and UTF-16).
struct TargetText {
    std::size_t width = 1;
    bool big_endian = true;

    static TargetText for_code_set(const std::string &name);
    std::string encode(std::string_view ascii) const;
};

// What the run substitutes, and into what.
struct Substitution {
    std::optional<SubstFormat> bytes;    // each byte of an ill-formed sequence
    std::optional<SubstFormat> unicode;  // a character the target cannot hold
    TargetText target;
    // The module does not refuse what the target cannot hold but replaces
    // it: supplementary code points into UCS-2 (with U+FFFD), and the
    // surrogate units of UCS-2 input (with "??").  They are found before
    // the module meets them, when their format is given.
    bool find_supplementary = false;  // GBK to UCS-2, for `unicode`
    bool find_surrogate_units = false;  // UCS-2 to GBK, for `bytes`

    bool any() const { return bytes.has_value() || unicode.has_value(); }
    // Sets the target and what to look for, from the module's code sets.
    void set_pair(const std::string &from, const std::string &to);
};

}  // namespace icvconv

#endif
