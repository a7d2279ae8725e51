// The one harness for a conversion call: runs _icv_iconv once and records
// every effect it can be seen to have, compares that with the model, and
// converts a whole text for tests that only need the module's output.
#ifndef ICV_TEST_CALL_H
#define ICV_TEST_CALL_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>

#include "bytes.h"
#include "conv_desc.h"
#include "conversion_model.h"
#include "descriptor.h"
#include "icv_gb18030.h"

namespace icv_test {

// Bytes past the stated output space must keep this value.
inline constexpr unsigned char canary = 0xA5;
// Room kept after the stated output space to catch writes past it.
inline constexpr std::size_t slack = 16;

struct ObservedCall : CallEffects {
    bool counts_in_step = true;    // the counts moved with the pointers
    bool wrote_uncounted = false;  // a byte past the reported output changed
};

inline std::ostream &operator<<(std::ostream &os, const CallEffects &c) { return os << describe(c); }

// One call on `in` and `out` exactly where the caller placed them (guard
// pages, exact heap blocks).  errno is set to a value no call leaves, so a
// call that converts must set it to 0 itself.
inline ObservedCall observe_call(conv_desc *cd, std::span<const unsigned char> in,
                                 std::span<unsigned char> out)
{
    // An empty span's data() may be null, which would make the call a reset.
    static const unsigned char nothing = 0;
    if (in.data() == nullptr)
        in = {&nothing, 0};
    const Bytes before(out.begin(), out.end());
    char *in_ptr = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();

    errno = -12345;
    ObservedCall call;
    call.result = _icv_iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    call.error = errno;
    call.last_errno = cd->last_errno;
    call.consumed = static_cast<std::size_t>(in_ptr - reinterpret_cast<const char *>(in.data()));
    const auto written = static_cast<std::size_t>(out_ptr - reinterpret_cast<char *>(out.data()));
    call.counts_in_step = call.consumed + in_left == in.size() && written + out_left == out.size();
    if (written <= out.size()) {
        call.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        call.wrote_uncounted = !std::equal(before.begin() + static_cast<std::ptrdiff_t>(written),
                                           before.end(), out.begin() + static_cast<std::ptrdiff_t>(written));
    } else {
        call.wrote_uncounted = true;
    }
    return call;
}

// One call on a fresh copy of `in` with `space` bytes of output room, and
// canary bytes after it that must stay untouched.
inline ObservedCall observe_call(conv_desc *cd, std::span<const unsigned char> in, std::size_t space)
{
    // Exactly the input's size; for no input the call below substitutes a
    // non-null pointer.
    const Bytes in_copy(in.begin(), in.end());
    Bytes out(space + slack, canary);
    ObservedCall call = observe_call(cd, in_copy, std::span(out).first(space));
    call.wrote_uncounted |= !std::all_of(out.begin() + static_cast<std::ptrdiff_t>(space), out.end(),
                                         [](unsigned char b) { return b == canary; });
    return call;
}

// "" when the call agrees with `expected` in every effect, else the first
// difference.
inline std::string compare_call(const ObservedCall &got, const CallEffects &expected,
                                std::span<const unsigned char> in, std::size_t space)
{
    const std::string context =
        " (input " + std::to_string(in.size()) + " bytes: " + hex(in) + "; space " + std::to_string(space) + ")";
    if (!got.counts_in_step)
        return "the counts did not move with the pointers" + context;
    if (got.wrote_uncounted)
        return "bytes past the reported output were changed" + context;
    if (static_cast<const CallEffects &>(got) != expected)
        return describe(got) + ", expected " + describe(expected) + context;
    return {};
}

inline std::string check_call(conv_desc *cd, std::span<const unsigned char> in, std::span<unsigned char> out,
                              const CallEffects &expected)
{
    return compare_call(observe_call(cd, in, out), expected, in, out.size());
}

inline std::string check_call(conv_desc *cd, std::span<const unsigned char> in, std::size_t space,
                              const CallEffects &expected)
{
    return compare_call(observe_call(cd, in, space), expected, in, space);
}

// What the module makes of a whole UCS-2BE text in one call with ample
// room; a text it refuses is the test's mistake.
template <typename Out = Bytes>
Out convert_all(std::span<const unsigned char> in)
{
    const Descriptor cd;
    const ObservedCall call = observe_call(cd, in, in.size() * 2 + 4);
    if (call.result == failed)
        throw std::runtime_error("the module refused the text, errno " + std::to_string(call.error));
    return Out(call.output.begin(), call.output.end());
}

}  // namespace icv_test

#endif
