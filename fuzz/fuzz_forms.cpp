// Fuzz target: every encoder module against one model. The data chooses the
// module (its input form), the text, how much of it each call gets, the
// output space of every call and when the descriptor is reset; every call,
// made on exact-size heap blocks so that ASan sees a byte too far either
// way, must have the model's effects (result, errno, consumption, output,
// last_errno, nothing written past the output it reports). Illegal input is
// stepped over as a host with -c would, so the text goes on after it.
// Every encoder kernel the CPU runs is given what the module's loop got,
// and must do exactly what the chosen one did, which must be what the call
// did.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "encoder_kernels.h"
#include "forms_support.h"
#include "fuzz_input.h"

namespace {

using namespace icv_test::forms;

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

// Every kernel on what the module's loop got of a call on `piece` (whole
// units for UCS-2, the rest after a byte-order mark that the call read for
// UTF-16); the chosen one's run, as the module reports it, must be `got`.
// `state` is the UTF-16 module's before the call, `order` after it.
void check_kernels(Form form, std::int16_t state, std::int16_t order, std::span<const std::uint8_t> piece,
                   std::size_t space, const Call &got, const std::string &where)
{
    using icv_fuzz::kernel_form;
    using icv::core::unicode::utf16_choice;
    kernel_form f{};
    std::size_t skip = 0;
    switch (form) {
    case Form::ucs2be: f = kernel_form::ucs2be; break;
    case Form::ucs2le: f = kernel_form::ucs2le; break;
    case Form::utf16be: f = kernel_form::utf16be; break;
    case Form::utf16le: f = kernel_form::utf16le; break;
    case Form::utf16:
        if (state == 0) {
            const auto bom = icv::core::unicode::read_utf16_bom(piece);
            if (bom.choice == utf16_choice::undecided)
                return;  // the call stopped before its loop
            skip = bom.length;
        }
        f = static_cast<utf16_choice>(order) == utf16_choice::little ? kernel_form::utf16le : kernel_form::utf16be;
        break;
    case Form::utf8: f = kernel_form::utf8; break;
    }
    const bool ucs2 = form == Form::ucs2be || form == Form::ucs2le;
    const auto input = piece.subspan(skip, ucs2 ? piece.size() & ~std::size_t{1} : piece.size() - skip);
    const icv_fuzz::KernelRun run = icv_fuzz::check_encoder_kernels(f, input, space, canary, where);
    int error = run.error;
    if (ucs2 && error == 0 && run.consumed != piece.size())
        error = EINVAL;  // the odd byte
    if (error == EINVAL && run.output.size() == space)
        error = E2BIG;
    const std::size_t result = error == 0 ? run.replaced : failed;
    if (error != got.error || result != got.result || skip + run.consumed != got.consumed || run.output != got.output)
        icv_fuzz::fail("the chosen kernel " + std::string(icv::core::encode_kernels().chosen().name) + " at " + where + ": " +
                       icv_fuzz::describe(run) + " after " + std::to_string(skip) + " bytes, the call " +
                       describe(got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Loaded once: the modules stay for the whole run.
    static const Module *modules[std::size(all_forms)] = {};
    icv_fuzz::FuzzInput fuzz(data, size);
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
        const auto [avail, space, reset] = icv_fuzz::next_call(fuzz, left, left * 2 + 4, 16);
        if (reset) {
            cd.reset();
            state = 0;
        }
        const auto piece = text.subspan(pos, avail);
        const Call got = call(cd, piece, space);
        const std::int16_t state_before = state;
        const Call want = model_convert(form.form, state, piece, space);
        if (!got.in_step)
            icv_fuzz::fail(std::string(form.from) + ": pointers and counts out of step");
        if (!(got == want))
            icv_fuzz::fail(std::string(form.from) + " at byte " + std::to_string(pos) + ": " +
                           describe(got) + ", model " + describe(want));
        check_kernels(form.form, state_before, state, piece, space, got,
                      std::string(form.from) + " at byte " + std::to_string(pos));
        pos += got.consumed;
        if (got.error == EILSEQ)
            pos = std::min(text.size(), pos + (form.form == Form::utf8 ? 1 : 2));
        else if (got.error == EINVAL && avail == text.size() - (pos - got.consumed))
            break;  // the text ends inside a character
        else if (got.error == E2BIG && got.consumed == 0 && got.output.empty() && space >= 4)
            icv_fuzz::fail(std::string(form.from) + ": no progress with room for any character");
    }
    return 0;
}
