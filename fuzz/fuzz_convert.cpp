// Fuzz target: the conversion call.  The data chooses the text, where it is
// split, the output space of every call and when the descriptor is reset.
// Every call runs on exact-size heap blocks (so ASan sees one byte too far
// either way) and is compared with the unit-by-unit model in all of its
// effects; at the end the pieces must add up to a one-shot conversion and
// to the text converted unit by unit through the exported lookup functions.
// Every encoder kernel the CPU runs is given each call's whole units and
// room as well, and must do exactly what the chosen one did, which must be
// what the call did.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "call.h"
#include "encoder_kernels.h"
#include "fuzz_input.h"

namespace {

using icv_test::Bytes;

struct Block {
    explicit Block(std::size_t n)
        : size(n), data(static_cast<unsigned char *>(std::malloc(n == 0 ? 1 : n)), &std::free)
    {
    }
    std::span<unsigned char> span() const { return {data.get(), size}; }
    std::size_t size;
    std::unique_ptr<unsigned char, decltype(&std::free)> data;
};

// The whole text in one call per stretch between illegal units.
Bytes one_shot(const Bytes &text, std::size_t &replaced_at_end)
{
    Bytes out(text.size() * 2 + 4);
    conv_desc *cd = _icv_open();
    char *in_ptr = const_cast<char *>(reinterpret_cast<const char *>(text.data()));
    std::size_t in_left = text.size();
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t out_left = out.size();
    for (;;) {
        const std::size_t result = _icv_iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        if (result != icv_test::failed) {
            replaced_at_end = result;
            break;
        }
        if (errno == EINVAL && in_left == 1)
            break;
        if (errno != EILSEQ)
            icv_fuzz::fail("one-shot conversion failed with errno " + std::to_string(errno));
        in_ptr += 2;
        in_left -= 2;
    }
    _icv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// Every kernel on the call's whole units and room; the chosen one's run,
// with the odd byte left over as the module reports it, must be the call's.
void check_kernels(const Block &in, std::size_t space, const icv_test::CallEffects &call, const std::string &where)
{
    const std::size_t units = in.size & ~std::size_t{1};
    const icv_fuzz::KernelRun run =
        icv_fuzz::check_encoder_kernels(icv_fuzz::kernel_form::ucs2be, in.span().first(units), space, 0xA5, where);
    int error = run.error;
    if (error == 0 && run.consumed != in.size)
        error = run.output.size() == space ? E2BIG : EINVAL;
    const std::size_t result = error == 0 ? run.replaced : icv_test::failed;
    if (error != call.error || result != call.result || run.consumed != call.consumed || run.output != call.output)
        icv_fuzz::fail("the chosen kernel " + std::string(icv::core::encode_kernels().chosen().name) + " at " + where + ": " +
                       icv_fuzz::describe(run) + ", the call " + icv_test::describe(call));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    icv_fuzz::FuzzInput fuzz(data, size);
    const std::size_t text_size = fuzz.choose_size(0, 4096);
    const std::span<const std::uint8_t> payload = fuzz.take(text_size);
    const Bytes text(payload.begin(), payload.end());

    conv_desc *cd = _icv_open();
    Bytes joined;
    std::size_t pos = 0;
    for (std::size_t call = 0; text.size() - pos >= 2; ++call) {
        const std::size_t left = text.size() - pos;
        const auto [avail, space, reset] = icv_fuzz::next_call(fuzz, left, left * 2, 8);
        Block in(avail);
        std::memcpy(in.data.get(), text.data() + pos, avail);
        Block out(space);
        std::memset(out.data.get(), 0xA5, space);

        const icv_test::CallEffects expected = icv_test::expected_call(in.span(), space);
        const std::string failure = icv_test::check_call(cd, in.span(), out.span(), expected);
        if (!failure.empty())
            icv_fuzz::fail("call " + std::to_string(call) + " at input offset " + std::to_string(pos) + ": " +
                           failure);
        check_kernels(in, space, expected, "call " + std::to_string(call) + " at input offset " + std::to_string(pos));
        joined.insert(joined.end(), out.data.get(), out.data.get() + expected.output.size());
        pos += expected.consumed + (expected.error == EILSEQ ? 2 : 0);

        if (reset) {
            errno = EDOM;
            if (_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr) != 0 || errno != EDOM || cd->last_errno != 0)
                icv_fuzz::fail("reset did not return 0 with errno and last_errno as they should be");
        }
    }
    _icv_close(cd);

    const icv_test::Whole by_lookup = icv_test::expected_whole(text, icv_test::unit_from_lookup);
    if (joined != by_lookup.output)
        icv_fuzz::fail("pieces give " + icv_test::hex(joined) + ", unit by unit through the lookup gives " +
                       icv_test::hex(by_lookup.output));
    std::size_t replaced_at_end = 0;
    const Bytes whole = one_shot(text, replaced_at_end);
    if (joined != whole)
        icv_fuzz::fail("pieces give " + icv_test::hex(joined) + ", one shot gives " + icv_test::hex(whole));
    if (by_lookup.skipped == 0 && text.size() % 2 == 0 && replaced_at_end != by_lookup.replaced)
        icv_fuzz::fail("one shot reports " + std::to_string(replaced_at_end) + " replacements, expected " +
                       std::to_string(by_lookup.replaced));
    return 0;
}
