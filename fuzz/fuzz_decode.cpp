// Fuzz target: the decoding direction. The data chooses the output form
// (the five of the modules, or INTERNAL, which the gconv step writes), the
// text, where it is split, the output space of every call and when the
// descriptor is reset. Every call runs the decoders' loop on exact-size heap
// blocks (so ASan sees one byte too far either way) and is compared with the
// one-sequence model shared with the tests in all of its effects; at the end
// the pieces, with each illegal sequence skipped, must add up to the text
// decoded one sequence at a time. Every kernel the CPU runs, and the
// AVX-512 kernels in emulation, is given the same input and room as well,
// and must convert and write exactly what the chosen one did.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decoder_model.h"
#include "fuzz_input.h"
#include "decode_call.h"
#include "decode_emulated.h"

namespace {

using icv_test::decoder_model::Bytes;
using icv_test::decoder_model::Call;
using icv_test::decoder_model::form;

struct Block {
    explicit Block(std::size_t n)
        : size(n), data(static_cast<unsigned char *>(std::malloc(n == 0 ? 1 : n)), &std::free)
    {
    }
    std::size_t size;
    std::unique_ptr<unsigned char, decltype(&std::free)> data;
};

template <form F>
Call call_loop(conv_desc *cd, const Block &in, Block &out)
{
    char *ip = reinterpret_cast<char *>(in.data.get());
    char *op = reinterpret_cast<char *>(out.data.get());
    std::size_t il = in.size, ol = out.size;
    errno = -1;
    Call call;
    call.result = icv::core::decode::convert_call<F>(cd, &ip, &il, &op, &ol);
    call.error = errno;
    call.consumed = in.size - il;
    call.written = out.size - ol;
    call.counts_in_step = ip == reinterpret_cast<char *>(in.data.get()) + call.consumed &&
                          op == reinterpret_cast<char *>(out.data.get()) + call.written;
    for (std::size_t i = call.written; i < out.size; ++i)
        call.wrote_uncounted |= out.data.get()[i] != icv_test::decoder_model::canary;
    call.output.assign(out.data.get(), out.data.get() + call.written);
    call.last_errno = cd->last_errno;
    return call;
}

Call call_form(form f, conv_desc *cd, const Block &in, Block &out)
{
    switch (f) {
    case form::utf8: return call_loop<form::utf8>(cd, in, out);
    case form::utf16be: return call_loop<form::utf16be>(cd, in, out);
    case form::utf16le: return call_loop<form::utf16le>(cd, in, out);
    case form::ucs2be: return call_loop<form::ucs2be>(cd, in, out);
    case form::ucs2le: return call_loop<form::ucs2le>(cd, in, out);
    case form::internal: return call_loop<form::internal>(cd, in, out);
    }
    return {};
}

// Kernel K's loop alone on `in`, into a fresh block of `space` bytes.
struct KernelRun {
    std::size_t consumed;
    Bytes output;
    bool wrote_uncounted = false;
};

KernelRun run_kernel(icv::core::kernel_fn kernel, const Block &in, std::size_t space)
{
    Block out(space);
    std::memset(out.data.get(), icv_test::decoder_model::canary, space);
    icv::core::decode::cursor c{in.data.get(), in.data.get() + in.size, out.data.get(), out.data.get() + space, 0};
    kernel(c);
    KernelRun run{static_cast<std::size_t>(c.in - in.data.get()), Bytes(out.data.get(), c.out), false};
    for (unsigned char *p = c.out; p != out.data.get() + space; ++p)
        run.wrote_uncounted |= *p != icv_test::decoder_model::canary;
    return run;
}

std::string hex(const Bytes &b)
{
    std::string s;
    char digits[4];
    for (std::uint8_t v : b) {
        std::snprintf(digits, sizeof digits, "%02X ", v);
        s += digits;
    }
    return s;
}

// The text decoded one sequence at a time, skipping each illegal sequence
// whole as -c would, and stopping at a cut one.
Bytes skipping_model(form f, const Bytes &text)
{
    Bytes out;
    for (std::size_t at = 0; at < text.size();) {
        const auto s = icv::core::decode::read(text.data() + at, text.size() - at);
        if (s.what == icv::core::decode::status::incomplete)
            break;
        if (s.what == icv::core::decode::status::character) {
            const auto e = icv_test::decoder_model::encode(f, s.code_point);
            out.insert(out.end(), e.bytes.begin(), e.bytes.begin() + e.length);
        }
        at += s.length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    icv_fuzz::FuzzInput fuzz(data, size);
    const form f = static_cast<form>(fuzz.choose(0, 5));
    const std::size_t text_size = fuzz.choose_size(0, 4096);
    const std::span<const std::uint8_t> payload = fuzz.take(text_size);
    const Bytes text(payload.begin(), payload.end());

    conv_desc cd{0, 0, 0, 0};
    Bytes joined;
    std::size_t pos = 0;
    for (std::size_t call = 0; pos < text.size(); ++call) {
        const std::size_t left = text.size() - pos;
        const auto [avail, space, reset] = icv_fuzz::next_call(fuzz, left, left * 4, 8);
        Block in(avail);
        std::memcpy(in.data.get(), text.data() + pos, avail);
        Block out(space);
        std::memset(out.data.get(), icv_test::decoder_model::canary, space);

        const Call got = call_form(f, &cd, in, out);
        const Call want = icv_test::decoder_model::model_call(f, {in.data.get(), avail}, space);
        if (!(got == want))
            icv_fuzz::fail("call " + std::to_string(call) + " at input offset " + std::to_string(pos) +
                           ": got " + icv_test::decoder_model::describe(got) + ", model " +
                           icv_test::decoder_model::describe(want));
        for (const auto rows : {icv::core::decode::decode_kernels_of(f), icv::core::decode::decode_emulated_kernels_of(f)})
            for (const icv::core::decode::decode_kernel &k : rows) {
                if (!k.can_run())
                    continue;
                const KernelRun run = run_kernel(k.functions, in, space);
                if (run.consumed != got.consumed || run.output != got.output || run.wrote_uncounted)
                    icv_fuzz::fail(std::string("the ") + k.name + " kernel differs at call " +
                                   std::to_string(call) + ": consumed " + std::to_string(run.consumed) +
                                   ", wrote " + hex(run.output) + (run.wrote_uncounted ? " and past its output" : ""));
            }
        joined.insert(joined.end(), got.output.begin(), got.output.end());
        pos += got.consumed;
        if (got.error == EILSEQ)
            pos += icv::core::decode::read(text.data() + pos, text.size() - pos).length;
        else if (got.error == EINVAL && avail == text.size() - pos + got.consumed)
            break;  // the text ends inside a code
        if (reset) {
            errno = EDOM;
            if (icv::core::decode::convert_call<form::utf8>(&cd, nullptr, nullptr, nullptr, nullptr) != 0 ||
                errno != EDOM || cd.last_errno != 0)
                icv_fuzz::fail("reset did not return 0 with errno and last_errno as they should be");
        }
    }
    const Bytes whole = skipping_model(f, text);
    if (joined != whole)
        icv_fuzz::fail("pieces give " + hex(joined) + ", one sequence at a time gives " + hex(whole));
    return 0;
}
