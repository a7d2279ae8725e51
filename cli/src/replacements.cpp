#include "replacements.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace icvconv {

namespace {

// Enough input after the first replacement to name its character.
constexpr std::size_t shown_bytes = 8;

using icv::same_name;

bool one_of(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return same_name(n, name); });
}

// The byte of a UCS-2 unit that holds its high bits is D8..DF for a
// surrogate.
constexpr bool surrogate_high(char byte) { return (static_cast<unsigned char>(byte) & 0xF8) == 0xD8; }

std::size_t count_surrogates(std::span<const char> units, std::size_t high)
{
    std::size_t n = 0;
    for (std::size_t i = high; i < units.size(); i += 2)
        n += surrogate_high(units[i]) ? 1 : 0;
    return n;
}

std::size_t first_surrogate(std::span<const char> units, std::size_t high)
{
    for (std::size_t i = high; i < units.size(); i += 2) {
        if (surrogate_high(units[i]))
            return i - high;
    }
    return units.size();
}

}  // namespace

ReplacementRule replacement_rule(std::string_view from, std::string_view to)
{
    // The forms that hold every code point, as GBK's four-byte codes do.
    const std::initializer_list<std::string_view> whole_unicode = {"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE"};
    if (same_name(to, "GBK")) {
        if (one_of(from, whole_unicode))
            return ReplacementRule::never;
        if (same_name(from, "UCS-2BE"))
            return ReplacementRule::ucs2be_surrogates;
        if (same_name(from, "UCS-2LE"))
            return ReplacementRule::ucs2le_surrogates;
    }
    if (same_name(from, "GBK") && one_of(to, whole_unicode))
        return ReplacementRule::never;
    return ReplacementRule::recount;
}

void ReplacementTally::reset()
{
    count_ = 0;
    first_offset_ = 0;
    first_bytes_.clear();
}

// Converts bytes (which the converting descriptor took whole, or ended
// inside a unit) from the initial state: how many of them form whole units
// and how many of those were replaced.  Nothing when the module fails on
// them otherwise.
std::optional<ReplacementTally::Complete> ReplacementTally::convert_again(std::span<const char> bytes)
{
    for (int pass = 0; pass < 2; ++pass) {
        recount_.reset();
        const icv::Step step = recount_.convert(bytes, scratch_);
        if (step.error == 0)
            return Complete{bytes.size(), step.replaced};
        // Ended inside a unit: the count is lost, so the whole units again.
        if (step.error != EINVAL || pass == 1)
            return std::nullopt;
        bytes = bytes.first(step.consumed);
    }
    return std::nullopt;
}

// Where in `done`, bytes with at least one replacement, the first replaced
// character starts.  The replacements in the first k bytes grow with k, so
// halving finds the k at which the first one is complete; its character
// starts where the whole units before k end.
std::size_t ReplacementTally::locate_first(std::span<const char> done)
{
    std::size_t none = 0;  // a length known to hold no replacement
    std::size_t some = done.size();
    while (some - none > 1) {
        const std::size_t mid = none + (some - none) / 2;
        const auto front = convert_again(done.first(mid));
        if (!front)
            return 0;
        (front->replaced != 0 ? some : none) = mid;
    }
    const auto before = convert_again(done.first(none));
    return before ? before->length : 0;
}

void ReplacementTally::note_first(std::span<const char> in, std::uint64_t offset, std::size_t at)
{
    first_offset_ = offset + at;
    first_bytes_.assign(in.data() + at, std::min(shown_bytes, in.size() - at));
}

// The bytes a call took are whole units (EINVAL leaves a lone byte
// behind), so counting from the front of `in` meets every unit.  False
// when a successful call's own count disagrees: the module does not
// replace surrogates one by one, and is recounted from then on.
bool ReplacementTally::add_surrogates(std::span<const char> in, std::uint64_t offset, const icv::Step &step)
{
    if (step.consumed == 0 || (step.error == 0 && step.replaced == 0))
        return true;
    const std::size_t high = rule_ == ReplacementRule::ucs2be_surrogates ? 0 : 1;
    const std::span<const char> done = in.first(step.consumed);
    const std::size_t found = count_surrogates(done, high);
    if (step.error == 0 && found != step.replaced)
        return false;
    if (found != 0 && count_ == 0)
        note_first(in, offset, first_surrogate(done, high));
    count_ += found;
    return true;
}

void ReplacementTally::add(std::span<const char> in, std::uint64_t offset, std::size_t out_room,
                           const icv::Step &step)
{
    switch (rule_) {
    case ReplacementRule::never:
        // A failed call lost nothing; a count that comes anyway is taken
        // (and its first located) as from any module.
        if (step.error != 0 || step.replaced == 0)
            return;
        break;
    case ReplacementRule::ucs2be_surrogates:
    case ReplacementRule::ucs2le_surrogates:
        if (add_surrogates(in, offset, step))
            return;
        rule_ = ReplacementRule::recount;
        break;
    case ReplacementRule::recount:
        break;
    }
    std::size_t replaced = step.replaced;
    if (step.consumed == 0 || (step.error == 0 && (replaced == 0 || count_ != 0))) {
        count_ += replaced;
        return;
    }
    // The converting call managed with out_room, so the same bytes again
    // need no more.
    if (scratch_.size() < out_room)
        scratch_.resize(out_room);
    const std::span<const char> done = in.first(step.consumed);
    if (step.error != 0) {
        const auto again = convert_again(done);
        replaced = again ? again->replaced : 0;
    }
    if (replaced == 0)
        return;
    if (count_ == 0)
        note_first(in, offset, locate_first(done));
    count_ += replaced;
}

}  // namespace icvconv
