// Fuzz target: every encoder module against one model. The data chooses the
// module (its input form), the text, how much of it each call gets, the
// output space of every call and when the descriptor is reset; every call,
// made on exact-size heap blocks so that ASan sees a byte too far either
// way, must have the model's effects (result, errno, consumption, output,
// last_errno, nothing written past the output it reports). Illegal input is
// stepped over as a host with -c would, so the text goes on after it.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "forms_support.h"
#include "fuzz_input.h"

namespace {

using namespace gbk_forms_test;

struct Block {
    explicit Block(std::size_t n)
        : size(n), data(static_cast<unsigned char *>(std::malloc(n == 0 ? 1 : n)), &std::free)
    {
    }
    std::size_t size;
    std::unique_ptr<unsigned char, decltype(&std::free)> data;
};

std::string describe(const Call &c)
{
    return "result " + std::to_string(static_cast<long long>(c.result)) + " errno " +
           std::to_string(c.error) + " consumed " + std::to_string(c.consumed) + " written " +
           std::to_string(c.output.size()) + " last_errno " + std::to_string(c.last_errno);
}

// One call on exact-size blocks, with all of its effects.
Call call(const Descriptor &cd, std::span<const std::uint8_t> input, std::size_t space)
{
    Block in(input.size()), out(space);
    std::memcpy(in.data.get(), input.data(), input.size());
    char *in_ptr = reinterpret_cast<char *>(in.data.get());
    char *out_ptr = reinterpret_cast<char *>(out.data.get());
    std::size_t in_left = input.size(), out_left = space;
    errno = 0;
    Call c;
    c.result = cd.module().iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    c.error = c.result == failed ? errno : 0;
    c.consumed = static_cast<std::size_t>(in_ptr - reinterpret_cast<char *>(in.data.get()));
    const auto written = static_cast<std::size_t>(out_ptr - reinterpret_cast<char *>(out.data.get()));
    c.in_step = c.consumed + in_left == input.size() && written + out_left == space;
    c.output.assign(out.data.get(), out.data.get() + written);
    c.last_errno = cd.get()->last_errno;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Loaded once: the modules stay for the whole run.
    static const Module *modules[std::size(all_forms)] = {};
    gbk_fuzz::FuzzInput fuzz(data, size);
    const FormInfo &form = all_forms[fuzz.choose_size(0, std::size(all_forms) - 1)];
    const auto index = static_cast<std::size_t>(form.form);
    if (modules[index] == nullptr)
        modules[index] = new Module(form.form);
    const std::size_t text_size = fuzz.choose_size(0, 2048);
    const std::span<const std::uint8_t> text = fuzz.take(text_size);

    Descriptor cd(*modules[index]);
    std::int16_t state = 0;
    std::size_t pos = 0;
    for (int calls = 0; calls < 4096 && pos < text.size(); ++calls) {
        const std::size_t left = text.size() - pos;
        const auto [avail, space, reset] = gbk_fuzz::next_call(fuzz, left, left * 2 + 4, 16);
        if (reset) {
            cd.reset();
            state = 0;
        }
        const auto piece = text.subspan(pos, avail);
        const Call got = call(cd, piece, space);
        const Call want = model_convert(form.form, state, piece, space);
        if (!got.in_step)
            gbk_fuzz::fail(std::string(form.from) + ": pointers and counts out of step");
        if (!(got == want))
            gbk_fuzz::fail(std::string(form.from) + " at byte " + std::to_string(pos) + ": " +
                           describe(got) + ", model " + describe(want));
        pos += got.consumed;
        if (got.error == EILSEQ)
            pos = std::min(text.size(), pos + (form.form == Form::utf8 ? 1 : 2));
        else if (got.error == EINVAL && avail == text.size() - (pos - got.consumed))
            break;  // the text ends inside a character
        else if (got.error == E2BIG && got.consumed == 0 && got.output.empty() && space >= 4)
            gbk_fuzz::fail(std::string(form.from) + ": no progress with room for any character");
    }
    return 0;
}
