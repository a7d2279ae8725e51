// Counts the characters that a module replaced in one input (the "??" for
// a code point it has no code for) and finds where the first one was.
//
// A call's count is its result, which the iconv(3) contract loses when the
// call fails (E2BIG, EILSEQ, EINVAL) after converting some units.  The
// bytes such a call did convert are then converted once more on a second
// descriptor, into a scratch buffer, only to count.  The first replacement
// is found the same way, by halving the input of the call that made it.
// Both rest on what UCS-2, and any code set without shift states, gives: a
// descriptor in its initial state converts the same bytes the same way.
//
// Most pairs need neither.  Between GBK (with its four-byte codes, which
// hold every code point) and UTF-8 or UTF-16 nothing is ever replaced, so
// a failed call lost no count.  In UCS-2 input a surrogate unit is no
// character: a module that took it replaced it, one unit one replacement,
// so the units of the bytes a call took are counted instead of converted.
// Only the decoders into UCS-2 (a supplementary code point becomes
// U+FFFD) and pairs of other names keep the second conversion.
#ifndef ICVCONV_REPLACEMENTS_H
#define ICVCONV_REPLACEMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "icv_loader.h"

namespace icvconv {

// How the replacements of a pair are counted where a failed call lost them.
enum class ReplacementRule : unsigned char {
    recount,            // convert the bytes again (any module)
    never,              // the pair replaces nothing
    ucs2be_surrogates,  // count the surrogate units of UCS-2 input
    ucs2le_surrogates,
};

// The rule for a module's pair, from its code-set names (the module's own,
// FROM%TO.so): the recount for any pair this file does not know.
ReplacementRule replacement_rule(std::string_view from, std::string_view to);

class ReplacementTally {
public:
    // `recount` is a descriptor of the same module as the converting one,
    // used for nothing else.
    explicit ReplacementTally(icv::Converter &recount, ReplacementRule rule = ReplacementRule::recount)
        : recount_(recount), rule_(rule)
    {
    }

    // Starts a new input.
    void reset();

    // Takes in one call of the converting descriptor: its input `in`, which
    // starts at `offset` in the file, the room it had for output, and what
    // it did.
    void add(std::span<const char> in, std::uint64_t offset, std::size_t out_room, const icv::Step &step);

    std::uint64_t count() const { return count_; }
    std::uint64_t first_offset() const { return first_offset_; }
    // The input from the first replaced character on (a few bytes), to
    // name it in a message.
    std::span<const char> first_bytes() const { return first_bytes_; }

private:
    struct Complete {
        std::size_t length;    // the whole units at the front of the bytes
        std::size_t replaced;  // the replacements among them
    };
    std::optional<Complete> convert_again(std::span<const char> bytes);
    std::size_t locate_first(std::span<const char> done);
    bool add_surrogates(std::span<const char> in, std::uint64_t offset, const icv::Step &step);
    void note_first(std::span<const char> in, std::uint64_t offset, std::size_t at);

    icv::Converter &recount_;
    ReplacementRule rule_;
    std::vector<char> scratch_;
    std::uint64_t count_ = 0;
    std::uint64_t first_offset_ = 0;
    std::string first_bytes_;
};

}  // namespace icvconv

#endif
