// Splits a fuzzer's input into choices and payload: choices are taken from
// the end, payload from the front, so that mutating one rarely shifts the
// other.  Once the data runs out every choice is its lowest value.
#ifndef ICV_FUZZ_INPUT_H
#define ICV_FUZZ_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace icv_fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data, size) {}

    bool empty() const { return data_.empty(); }
    std::size_t size() const { return data_.size(); }

    // A value from lo to hi (inclusive), from as few bytes as the range needs.
    std::uint64_t choose(std::uint64_t lo, std::uint64_t hi)
    {
        const std::uint64_t range = hi - lo;
        std::uint64_t value = 0;
        for (std::uint64_t covered = 0; covered < range && !data_.empty(); covered = covered << 8 | 0xFF) {
            value = value << 8 | data_.back();
            data_ = data_.first(data_.size() - 1);
        }
        return range == UINT64_MAX ? value : lo + value % (range + 1);
    }

    std::size_t choose_size(std::size_t lo, std::size_t hi)
    {
        return static_cast<std::size_t>(choose(lo, hi));
    }

    // Up to n payload bytes from the front.
    std::span<const std::uint8_t> take(std::size_t n)
    {
        const std::span<const std::uint8_t> part = data_.first(n < data_.size() ? n : data_.size());
        data_ = data_.subspan(part.size());
        return part;
    }

private:
    std::span<const std::uint8_t> data_;
};

// How much of what is left one call gets, how much room, and whether the
// target resets the descriptor at that call. While choices last the pieces are short and
// the room small, so buffer edges and cut characters come up often; once they
// run out, a call takes everything with `full_room`.
struct CallShape {
    std::size_t avail;
    std::size_t room;
    bool reset;
};

inline CallShape next_call(FuzzInput &fuzz, std::size_t left, std::size_t full_room,
                           std::uint64_t reset_one_in)
{
    if (fuzz.empty())
        return {left, full_room, false};
    CallShape shape{};
    shape.avail = std::min(left, fuzz.choose_size(0, 80));
    shape.room = fuzz.choose_size(0, 330);
    shape.reset = fuzz.choose(1, reset_one_in) == reset_one_in;
    return shape;
}

// A finding: say what broke, then abort so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const std::string &what)
{
    std::fprintf(stderr, "\nFUZZ FINDING: %s\n", what.c_str());
    std::abort();
}

}  // namespace icv_fuzz

#endif
