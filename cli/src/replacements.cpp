#include "replacements.h"

#include <algorithm>
#include <cerrno>

namespace icvconv {

namespace {

// Enough input after the first replacement to name its character.
constexpr std::size_t shown_bytes = 8;

}  // namespace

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

void ReplacementTally::add(std::span<const char> in, std::uint64_t offset, std::size_t out_room,
                           const icv::Step &step)
{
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
    if (count_ == 0) {
        const std::size_t at = locate_first(done);
        first_offset_ = offset + at;
        first_bytes_.assign(in.data() + at, std::min(shown_bytes, in.size() - at));
    }
    count_ += replaced;
}

}  // namespace icvconv
