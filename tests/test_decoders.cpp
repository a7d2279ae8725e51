// The decoder modules GBK%<form>.so through their entry points: the call
// contract in a table of cases, every output size and every split of mixed
// input, and long random text, each against the one-sequence-at-a-time
// model, for every output form.
#include <gtest/gtest.h>

#include <iconv.h>

#include <bit>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"
#include "decoder_model.h"
#include "decode_call.h"
#include "decode_emulated.h"

namespace {

using namespace icv_test::decoder_model;
Bytes hex(std::string_view text) { return icv_test::from_hex(text); }
std::string to_hex(const Bytes &bytes) { return full_hex(bytes); }

class Decoder : public ::testing::TestWithParam<form> {
protected:
    static const Module &module(form f)
    {
        static std::unique_ptr<Module> modules[std::size(all_forms)];
        auto &m = modules[static_cast<std::size_t>(f)];
        if (!m)
            m = std::make_unique<Module>(ICV_DECODER_DIR, f);
        return *m;
    }
    const Module &module() const { return module(GetParam()); }

    Call call(const Bytes &in, std::size_t out_space) const
    {
        Descriptor cd(module());
        return module_call(module(), cd.get(), in, out_space);
    }

    // The module's call must equal the model's in every effect.
    void expect_model(const Bytes &in, std::size_t out_space) const
    {
        const Call got = call(in, out_space);
        const Call want = model_call(GetParam(), in, out_space);
        ASSERT_EQ(describe(got), describe(want)) << to_hex(in) << " into " << out_space;
        ASSERT_EQ(to_hex(got.output), to_hex(want.output)) << to_hex(in) << " into " << out_space;
    }
};

struct ContractCase {
    const char *input;
    std::size_t out_space;
    std::size_t result;  // failed for -1
    int error;
    std::size_t consumed;
    std::vector<char32_t> written;  // the characters written, in the form
    const char *what;
};

const ContractCase contract_cases[] = {
    {"", 0, 0, 0, 0, {}, "no input, no room: nothing to do"},
    {"41 D2 BB 81 30 81 30", 64, 0, 0, 7, {0x41, 0x4E00, 0x80}, "one of each length"},
    {"84 31 A4 38 84 31 A4 39", 64, 0, 0, 8, {0xFFFE, 0xFFFF}, "noncharacters decode"},
    {"A8 BC 81 35 F4 37", 64, 0, 0, 6, {0xE7C7, 0x1E3F}, "the 2000 edition's rows"},
    {"41", 0, failed, E2BIG, 0, {}, "no room at the start"},
    {"80", 0, failed, E2BIG, 0, {}, "no room comes first, even before an illegal byte"},
    {"80", 64, failed, EILSEQ, 0, {}, "80 alone"},
    {"FF 41", 64, failed, EILSEQ, 0, {}, "FF"},
    {"41 81 7F", 64, failed, EILSEQ, 1, {0x41}, "a lead byte and 7F"},
    {"41 81 0A", 64, failed, EILSEQ, 1, {0x41}, "a lead byte and a newline"},
    {"41 81 30 41 41", 64, failed, EILSEQ, 1, {0x41}, "a wrong third byte"},
    {"41 81 30 81 7F", 64, failed, EILSEQ, 1, {0x41}, "a wrong fourth byte"},
    {"41 84 31 A5 30", 64, failed, EILSEQ, 1, {0x41}, "past the BMP's four-byte codes"},
    {"41 E3 32 9A 36", 64, failed, EILSEQ, 1, {0x41}, "past U+10FFFF"},
    {"41 81", 64, failed, EINVAL, 1, {0x41}, "cut after the lead byte"},
    {"41 81 30", 64, failed, EINVAL, 1, {0x41}, "cut after two bytes"},
    {"41 81 30 81", 64, failed, EINVAL, 1, {0x41}, "cut after three bytes"},
    {"41 84 32 81", 64, failed, EINVAL, 1, {0x41}, "cut, though no code starts so"},
    {"41 81 30 81", 1, failed, E2BIG, 1, {0x41}, "full before the cut sequence (UTF-8)"},
};

TEST_P(Decoder, ContractCases)
{
    const form f = GetParam();
    for (const ContractCase &c : contract_cases) {
        const std::size_t space = c.out_space == 1 ? encode(f, 0x41).length : c.out_space;
        const Call got = call(hex(c.input), space);
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.error, c.error) << c.what;
        EXPECT_EQ(got.consumed, c.consumed) << c.what;
        EXPECT_EQ(to_hex(got.output), to_hex(encode_all(f, c.written))) << c.what;
        EXPECT_EQ(got.last_errno, c.error == EILSEQ ? EILSEQ : 0) << c.what;
        EXPECT_TRUE(got.counts_in_step) << c.what;
        EXPECT_FALSE(got.wrote_uncounted) << c.what;
    }
}

TEST_P(Decoder, SupplementaryCharactersInUcs2AreReplacedAndCounted)
{
    const form f = GetParam();
    const bool ucs2 = f == form::ucs2be || f == form::ucs2le;
    const Call got = call(hex("90 30 81 30 41 E3 32 9A 35 D2 BB"), 64);
    EXPECT_EQ(got.result, ucs2 ? 2U : 0U);
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(to_hex(got.output), to_hex(encode_all(f, std::vector<char32_t>{0x10000, 0x41, 0x10FFFF, 0x4E00})));
    if (ucs2) {
        // A failure later in the same call reports none of them.
        const Call failing = call(hex("90 30 81 30 80"), 64);
        EXPECT_EQ(failing.result, failed);
        EXPECT_EQ(failing.error, EILSEQ);
        EXPECT_EQ(failing.consumed, 4U);
    }
}

TEST_P(Decoder, ResetAndNullDescriptor)
{
    const Module &m = module();
    Descriptor cd(m);
    cd.get()->last_errno = EILSEQ;
    errno = 1234;
    EXPECT_EQ(m.iconv(cd.get(), nullptr, nullptr, nullptr, nullptr), 0U);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(cd.get()->last_errno, 0);
    char *null_input = nullptr;
    EXPECT_EQ(m.iconv(cd.get(), &null_input, nullptr, nullptr, nullptr), 0U);

    char byte = 0x41;
    char *in = &byte;
    std::size_t in_left = 1, out_left = 4;
    char out[4];
    char *out_ptr = out;
    EXPECT_EQ(m.iconv(nullptr, &in, &in_left, &out_ptr, &out_left), failed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(in_left, 1U);
    errno = 0;
    m.close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

// Mixed text of every kind, ending in each way a call can end.
const char *const mixed_inputs[] = {
    "41 42 D2 BB 0A 81 30 81 30 90 30 81 30 A1 A1 43",
    "D2 BB E3 32 9A 35 41 A8 BC 80",
    "41 D2 BB 84 31 A4 37 42 81 30 81",
    "44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 D2 BB 56",
};

TEST_P(Decoder, EveryOutputSize)
{
    for (const char *text : mixed_inputs) {
        const Bytes in = hex(text);
        const std::size_t need = model_call(GetParam(), in, 1 << 12).written;
        for (std::size_t space = 0; space <= need + 8; ++space)
            expect_model(in, space);
    }
}

// The input passed in pieces, as a caller that carries what a call leaves
// unconsumed to the next one, gives what one call gives.
TEST_P(Decoder, EverySplitOfMixedText)
{
    const Module &m = module();
    const Bytes in = hex(mixed_inputs[0]);
    const Call whole = model_call(GetParam(), in, 1 << 12);
    const std::size_t n = in.size();
    for (std::size_t a = 0; a <= n; ++a) {
        for (std::size_t b = a; b <= n; ++b) {
            Descriptor cd(m);
            Bytes carry, output;
            const std::size_t cuts[] = {a, b, n};
            std::size_t from = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                carry.insert(carry.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                             in.begin() + static_cast<std::ptrdiff_t>(cuts[k]));
                from = cuts[k];
                const Call piece = module_call(m, cd.get(), carry, 1 << 12);
                const bool last = k == 2;
                ASSERT_TRUE(piece.error == 0 || (!last && piece.error == EINVAL))
                    << "cuts " << a << ", " << b << ": " << describe(piece);
                output.insert(output.end(), piece.output.begin(), piece.output.end());
                carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(piece.consumed));
            }
            ASSERT_TRUE(carry.empty());
            ASSERT_EQ(to_hex(output), to_hex(whole.output)) << "cuts " << a << ", " << b;
        }
    }
}

TEST_P(Decoder, EveryValidCodeInOneCall)
{
    const Bytes in = valid_codes();
    const Call got = call(in, in.size() * 2);
    const Call want = model_call(GetParam(), in, in.size() * 2);
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.consumed, in.size());
    EXPECT_EQ(describe(got), describe(want));
    EXPECT_TRUE(got.output == want.output);
}

// Long random text, whole and at random sizes, with an illegal or cut
// sequence planted at random places, against the model.
TEST_P(Decoder, RandomTextAgainstModel)
{
    const Bytes breakers[] = {hex("80"), hex("81 7F"), hex("81 30 81"), hex("84 31 A5 30")};
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        Bytes in = mixed_text(seed, 5 + seed % 50);
        if (seed % 3 == 0) {
            const Bytes &b = breakers[seed % std::size(breakers)];
            in.insert(in.end(), b.begin(), b.end());
        }
        const std::size_t need = model_call(GetParam(), in, 1 << 16).written;
        expect_model(in, need + 64);
        expect_model(in, (seed * 7919) % (need + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, Decoder, ::testing::ValuesIn(all_forms),
                         [](const auto &param_info) {
                             std::string name = form_name(param_info.param);
                             std::erase(name, '-');
                             return name;
                         });

// Round trips with the encoder modules of the same forms, over everything
// either side accepts: every code point but the surrogates and the two
// noncharacters (which the encoders refuse) through UTF-8%GBK.so and
// UTF-16BE/LE%GBK.so and back, and every valid code but 84 31 A4 38 and
// 84 31 A4 39 (those noncharacters) through the decoders and back.
std::vector<char32_t> every_accepted_code_point()
{
    std::vector<char32_t> cps;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        if ((cp < 0xD800 || cp > 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF)
            cps.push_back(cp);
    return cps;
}

Bytes whole_call(const icv_test::ModuleFile &m, const Bytes &in)
{
    Descriptor cd(m);
    const Call c = module_call(m, cd.get(), in, in.size() * 4 + 16);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.consumed, in.size());
    return c.output;
}

// GBK%UTF-16.so: a byte-order mark in the host's order, then the host's
// order, as glibc's iconv -t UTF-16 writes it. The mark goes out with the
// first character or not at all, once per descriptor and again after a
// reset; nothing is written that the counts do not report.
class Utf16WithMark : public ::testing::Test {
protected:
    static constexpr form host = std::endian::native == std::endian::little ? form::utf16le : form::utf16be;
    static Bytes mark() { return encode_all(host, std::vector<char32_t>{0xFEFF}); }
    static const icv_test::ModuleFile &module()
    {
        static const icv_test::ModuleFile m(std::string(ICV_DECODER_DIR) + "/GBK%UTF-16.so");
        return m;
    }
};

struct MarkCase {
    const char *input;
    std::size_t out_space;
    std::size_t result;
    int error;
    std::size_t consumed;
    std::vector<char32_t> written;  // after the mark; none: no mark either
    const char *what;
};

TEST_F(Utf16WithMark, FirstCallWritesTheMarkWithTheFirstCharacter)
{
    const MarkCase cases[] = {
        {"41 D2 BB", 16, 0, 0, 3, {0x41, 0x4E00}, "mark, then host order"},
        {"", 16, 0, 0, 0, {}, "no input, no mark"},
        {"41", 0, failed, E2BIG, 0, {}, "no room"},
        {"41", 1, failed, E2BIG, 0, {}, "room for half the mark"},
        {"41", 2, failed, E2BIG, 0, {}, "room for the mark alone"},
        {"41", 3, failed, E2BIG, 0, {}, "room for the mark and half a unit"},
        {"41", 4, 0, 0, 1, {0x41}, "room for both"},
        {"41 D2 BB", 5, failed, E2BIG, 1, {0x41}, "the second character does not fit"},
        {"90 30 81 30", 5, failed, E2BIG, 0, {}, "no room for the mark and a pair"},
        {"90 30 81 30 41", 16, 0, 0, 5, {0x10000, 0x41}, "a pair"},
        {"84 31 A4 38 84 31 A4 39", 16, 0, 0, 8, {0xFFFE, 0xFFFF}, "noncharacters"},
        {"80 41", 16, failed, EILSEQ, 0, {}, "a bad first code: no mark"},
        {"81 30", 16, failed, EINVAL, 0, {}, "a cut first code: no mark"},
        {"41 80", 16, failed, EILSEQ, 1, {0x41}, "a bad code after the first"},
        {"41 81", 16, failed, EINVAL, 1, {0x41}, "a cut code after the first"},
    };
    for (const MarkCase &c : cases) {
        Descriptor cd(module());
        const Call got = module_call(module(), cd.get(), hex(c.input), c.out_space);
        Bytes want;
        if (!c.written.empty()) {
            want = mark();
            const Bytes text = encode_all(host, c.written);
            want.insert(want.end(), text.begin(), text.end());
        }
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.error, c.error) << c.what;
        EXPECT_EQ(got.consumed, c.consumed) << c.what;
        EXPECT_EQ(to_hex(got.output), to_hex(want)) << c.what;
        EXPECT_EQ(got.last_errno, c.error == EILSEQ ? EILSEQ : 0) << c.what;
        EXPECT_TRUE(got.counts_in_step) << c.what;
        EXPECT_FALSE(got.wrote_uncounted) << c.what;
        // A failed first call leaves the mark for the next one.
        EXPECT_EQ(cd.get()->state != 0, !c.written.empty()) << c.what;
    }
}

TEST_F(Utf16WithMark, OnceUntilAReset)
{
    Descriptor cd(module());
    const Call refused = module_call(module(), cd.get(), hex("41"), 3);
    ASSERT_EQ(refused.error, E2BIG);
    const Call first = module_call(module(), cd.get(), hex("41"), 4);
    EXPECT_EQ(to_hex(first.output), to_hex(Bytes{mark()[0], mark()[1], encode(host, 0x41).bytes[0],
                                                  encode(host, 0x41).bytes[1]}));
    const Call second = module_call(module(), cd.get(), hex("D2 BB"), 2);
    EXPECT_EQ(second.error, 0);
    EXPECT_EQ(to_hex(second.output), to_hex(encode_all(host, std::vector<char32_t>{0x4E00})));
    cd.reset();
    EXPECT_EQ(cd.get()->state, 0);
    const Call after_reset = module_call(module(), cd.get(), hex("D2 BB"), 4);
    EXPECT_EQ(after_reset.error, 0);
    Bytes want = mark();
    const Bytes text = encode_all(host, std::vector<char32_t>{0x4E00});
    want.insert(want.end(), text.begin(), text.end());
    EXPECT_EQ(to_hex(after_reset.output), to_hex(want));
}

// A stream through the module in calls of every output size that takes the
// mark and the first character (four bytes) against glibc's
// iconv(3) from its GB18030 to its UTF-16 on the whole text, which holds no
// code where the editions differ: the same bytes, mark and all.
TEST_F(Utf16WithMark, StreamsLikeGlibcsUtf16)
{
    const Bytes text = hex("41 D2 BB 0A 81 30 81 30 90 30 81 30 A1 A1 84 31 A4 38 E3 32 9A 35 42");
    iconv_t glibc = iconv_open("UTF-16", "GB18030");
    ASSERT_NE(glibc, reinterpret_cast<iconv_t>(-1));
    Bytes in = text, want(4 * text.size() + 2);
    char *in_ptr = reinterpret_cast<char *>(in.data());
    char *out_ptr = reinterpret_cast<char *>(want.data());
    std::size_t in_left = in.size(), out_left = want.size();
    ASSERT_EQ(iconv(glibc, &in_ptr, &in_left, &out_ptr, &out_left), 0U);
    iconv_close(glibc);
    want.resize(want.size() - out_left);
    ASSERT_EQ(to_hex(Bytes(want.begin(), want.begin() + 2)), to_hex(mark()));
    for (std::size_t space = 4; space <= want.size(); ++space) {
        Descriptor cd(module());
        Bytes got;
        std::size_t at = 0;
        for (int calls = 0; at < text.size() && calls < 100; ++calls) {
            const Call c = module_call(module(), cd.get(), std::span(text).subspan(at), space);
            ASSERT_FALSE(c.wrote_uncounted) << "space " << space;
            ASSERT_TRUE(c.error == 0 || c.error == E2BIG) << "space " << space << ": errno " << c.error;
            at += c.consumed;
            got.insert(got.end(), c.output.begin(), c.output.end());
        }
        EXPECT_EQ(to_hex(got), to_hex(want)) << "space " << space;
    }
}

TEST(DecoderRoundTrip, EncoderThenDecoderIsTheIdentity)
{
    const std::vector<char32_t> cps = every_accepted_code_point();
    for (const form f : {form::utf8, form::utf16be, form::utf16le}) {
        const icv_test::ModuleFile encoder(std::string(ICV_DECODER_DIR) + "/" + form_name(f) + "%GBK.so");
        const Module decoder(ICV_DECODER_DIR, f);
        const Bytes text = encode_all(f, cps);
        const Bytes gbk = whole_call(encoder, text);
        const Bytes back = whole_call(decoder, gbk);
        EXPECT_EQ(back.size(), text.size()) << form_name(f);
        EXPECT_TRUE(back == text) << form_name(f);
    }
}

TEST(DecoderRoundTrip, DecoderThenEncoderIsTheIdentity)
{
    // All but the last two BMP codes, U+FFFE and U+FFFF, which the encoder
    // refuses.
    Bytes codes = two_byte_codes();
    const Bytes bmp = four_byte_codes(0, icv::core::decode::bmp_four_byte_codes - 2);
    const Bytes planes = four_byte_codes(icv::core::decode::supplementary_base, 0x100000);
    codes.insert(codes.end(), bmp.begin(), bmp.end());
    codes.insert(codes.end(), planes.begin(), planes.end());
    for (const form f : {form::utf8, form::utf16le}) {
        const icv_test::ModuleFile encoder(std::string(ICV_DECODER_DIR) + "/" + form_name(f) + "%GBK.so");
        const Module decoder(ICV_DECODER_DIR, f);
        const Bytes back = whole_call(encoder, whole_call(decoder, codes));
        EXPECT_EQ(back.size(), codes.size()) << form_name(f);
        EXPECT_TRUE(back == codes) << form_name(f);
    }
}

// The core's decoding loop itself, in-process, for every kernel built (the
// modules use the best one) and every form, INTERNAL included, which only
// the gconv step writes: the same call contract around it as the modules'.
Call loop_call(icv::core::kernel_fn kernel, const Bytes &input, std::size_t out_space)
{
    // A block of its own, never empty, so that the input has an address.
    Bytes in;
    in.reserve(input.size() + 1);
    in.assign(input.begin(), input.end());
    Bytes out(out_space + slack, canary);
    icv::core::decode::cursor c{in.data(), in.data() + in.size(), out.data(), out.data() + out_space, 0};
    const int error = kernel(c);
    Call call;
    call.consumed = static_cast<std::size_t>(c.in - in.data());
    call.written = static_cast<std::size_t>(c.out - out.data());
    call.result = error == 0 ? c.replaced : failed;
    call.error = error;
    call.last_errno = error == EILSEQ ? EILSEQ : 0;
    for (std::size_t i = call.written; i < out.size(); ++i)
        call.wrote_uncounted |= out[i] != canary;
    call.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(call.written));
    return call;
}

// Texts for the loop: the mixed inputs, random text, and runs of ASCII and
// of two-byte codes of every length around the sixteen-byte window.
std::vector<Bytes> loop_texts()
{
    std::vector<Bytes> texts;
    for (const char *text : mixed_inputs)
        texts.push_back(hex(text));
    for (std::uint32_t seed = 1; seed <= 60; ++seed)
        texts.push_back(mixed_text(seed, 40));
    for (std::size_t n = 1; n <= 40; ++n) {
        Bytes ascii(n, 'x'), codes;
        for (std::size_t i = 0; i < n; ++i)
            codes.insert(codes.end(), {static_cast<std::uint8_t>(0xB0 + i % 0x30), 0xA1 + 0});
        Bytes mixed = codes;
        mixed.insert(mixed.end(), ascii.begin(), ascii.end());
        mixed.insert(mixed.end(), {0xA1, 0x40, 0x81, 0x30, 0x81, 0x30});
        for (Bytes *t : {&ascii, &codes, &mixed})
            texts.push_back(*t);
        Bytes broken = mixed;
        broken.push_back(0x80);
        texts.push_back(broken);
    }
    // Chinese-like text (ASCII, and two-byte codes with trails of both
    // halves, which the thirty-two-byte windows read without a check), with
    // each kind of sequence that stops a window put at every place of the
    // first two windows and beyond (inside a code too): a byte that cannot
    // lead, a trail that cannot follow, four-byte codes, and a lone lead.
    const Bytes plain = hex("41 D2 BB 42 43 81 40 B0 A1 20 FE FE 44 A1 7E 45 46 47 C4 E3 BA C3 2C 81 80 "
                            "48 49 D6 D0 CE C4 0A 4A 81 7E 4B 4C 4D 4E B0 40 4F 50 E3 A1 51 52 53 54 "
                            "55 56 57 58 59 5A 81 FE 61 62 63 64 65 66");
    const Bytes stoppers[] = {hex("80"), hex("FF"), hex("81 7F"), hex("A1 20"), hex("81 FF"),
                              hex("81 30 81 30"), hex("90 30 81 30"), hex("A1")};
    // The same text at every place relative to the windows (a two-byte
    // code first, so that the run copier does not take the shift).
    for (std::size_t shift = 1; shift <= 34; ++shift) {
        Bytes t(2 + shift, 'x');
        t[0] = 0xB0;
        t[1] = 0xA1;
        t.insert(t.end(), plain.begin(), plain.end());
        t.insert(t.end(), plain.begin(), plain.end());
        texts.push_back(t);
    }
    for (std::size_t at = 0; at <= plain.size(); ++at) {
        for (const Bytes &stop : stoppers) {
            Bytes t(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at));
            t.insert(t.end(), stop.begin(), stop.end());
            t.insert(t.end(), plain.begin() + static_cast<std::ptrdiff_t>(at), plain.end());
            t.insert(t.end(), plain.begin(), plain.end());
            texts.push_back(t);
        }
    }
    return texts;
}

using icv::core::decode::decode_kernel;

// Every row of form f the tests run: the table's, then the AVX-512 kernels
// in emulation, which run on every machine. The rows are in the same order
// in every form.
std::vector<decode_kernel> every_row(form f)
{
    std::vector<decode_kernel> rows;
    for (const auto part : {icv::core::decode::decode_kernels_of(f), icv::core::decode::decode_emulated_kernels_of(f)})
        rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

const char *how_it_runs(const decode_kernel &k)
{
    return k.id == icv::core::kernel_id::emulated ? "in emulation" : "natively";
}

// The choice of kernel, in the table of every form: the most capable row
// that runs here, and kept.
TEST(DecoderLoop, ChoosesTheLastKernelThatRuns)
{
    auto check = []<form F>() {
        const auto &table = icv::core::decode::decode_kernels<F>();
        const icv::core::decode::decode_kernel *best = nullptr;
        for (const icv::core::decode::decode_kernel &k : table.entries())
            if (k.can_run())
                best = &k;
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(&table.chosen(), best) << form_name(F);
        EXPECT_EQ(&table.chosen(), best) << form_name(F) << ": the choice must be kept";
    };
    check.operator()<form::utf8>();
    check.operator()<form::utf16be>();
    check.operator()<form::utf16le>();
    check.operator()<form::ucs2be>();
    check.operator()<form::ucs2le>();
    check.operator()<form::internal>();
}

TEST(DecoderLoop, EveryKernelAndFormAgainstTheModel)
{
    const std::vector<Bytes> texts = loop_texts();
    for (const form f : {form::utf8, form::utf16be, form::utf16le, form::ucs2be, form::ucs2le,
                         form::internal}) {
        for (const decode_kernel &k : every_row(f)) {
            if (!k.can_run()) {
                std::printf("skipped: this CPU does not run the %s kernel\n", k.name);
                continue;
            }
            std::printf("%s: the %s kernel, %s\n", form_name(f), k.name, how_it_runs(k));
            for (const Bytes &in : texts) {
                // Every room up to what the text needs, and room to spare,
                // where the loop takes its widest steps up to the end.
                const std::size_t need = model_call(f, in, 1 << 16).written;
                std::vector<std::size_t> spaces;
                for (std::size_t space = 0; space <= need + 8; space += space < 64 || in.size() < 40 ? 1 : 7)
                    spaces.push_back(space);
                spaces.push_back(need + 4096);
                for (const std::size_t space : spaces) {
                    const Call got = loop_call(k.functions, in, space);
                    const Call want = model_call(f, in, space);
                    ASSERT_EQ(describe(got), describe(want))
                        << k.name << " " << form_name(f) << ": " << to_hex(in)
                        << " into " << space;
                    ASSERT_TRUE(got.output == want.output)
                        << k.name << " " << form_name(f) << ": " << to_hex(in)
                        << " into " << space;
                }
            }
        }
    }
}

// Every two-byte code, each at every place of the thirty-two-byte windows
// (the text shifted by a lead-in of every length, and an ASCII byte now and
// then to move the codes by one), for every kernel and form with room for
// all of it; and into UTF-8, whose characters differ in width, runs of
// codes of every length at the end of the input, and pieces of
// the same text (cut anywhere, inside a code too) with the room ending at
// every place.
TEST(DecoderLoop, EveryTwoByteCodeAtEveryPlaceOfAWindow)
{
    Bytes codes;
    std::size_t n = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            codes.insert(codes.end(), {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
            if (++n % 13 == 0)
                codes.push_back(static_cast<std::uint8_t>(0x20 + n % 0x5F));
        }
    const auto shifted = [](std::size_t shift, auto first, auto last) {
        Bytes in = hex("B0 A1");
        in.insert(in.end(), shift, 'x');
        in.insert(in.end(), first, last);
        return in;
    };
    // Every form's table has the same rows, in the same order.
    const std::vector<decode_kernel> rows = every_row(form::utf8);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const decode_kernel &k = rows[row];
        if (!k.can_run())
            continue;
        std::printf("the %s kernel, %s\n", k.name, how_it_runs(k));
        for (const form f : {form::utf8, form::utf16be, form::utf16le, form::ucs2be, form::ucs2le,
                             form::internal}) {
            const decode_kernel kf = every_row(f)[row];
            ASSERT_EQ(kf.id, k.id) << form_name(f);
            const auto run = [&](const Bytes &in, std::size_t space) { return loop_call(kf.functions, in, space); };
            for (std::size_t shift = 0; shift <= 33; ++shift) {
                const Bytes in = shifted(shift, codes.begin(), codes.end());
                const std::size_t space = in.size() * 4;
                const Call got = run(in, space);
                const Call want = model_call(f, in, space);
                ASSERT_EQ(describe(got), describe(want))
                    << k.name << " " << form_name(f) << ", shift " << shift;
                ASSERT_TRUE(got.output == want.output)
                    << k.name << " " << form_name(f) << ", shift " << shift;
            }
        }
        const auto run = [&](const Bytes &in, std::size_t space) { return loop_call(k.functions, in, space); };
        // Runs of every length up to two windows (of thirty-two bytes; one
        // of sixty-four and more) that end the input, or end at a byte that
        // cannot lead (with more input after it): nothing written after
        // them covers a stray byte.
        for (std::size_t length = 1; length <= 70; ++length) {
            for (std::size_t shift = 0; shift <= 65; ++shift) {
                for (const bool stopped : {false, true}) {
                    const std::size_t from = 2 * (length * 37 + shift * 101) % (codes.size() - 100);
                    Bytes run_codes;
                    for (std::size_t i = 0; run_codes.size() < 2 * length; ++i)
                        if (codes[from + i] >= 0x81 && codes[from + i + 1] >= 0x40) {
                            run_codes.insert(run_codes.end(), {codes[from + i], codes[from + i + 1]});
                            ++i;
                        }
                    Bytes in = shifted(shift, run_codes.begin(), run_codes.end());
                    if (stopped)  // and more input after it, so that the windows are read
                        in.insert(in.end(), {0x80, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l',
                                             'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x',
                                             'y', 'z', '0', '1', '2', '3', '4', '5'});
                    const std::size_t need = model_call(form::utf8, in, in.size() * 4).written;
                    for (const std::size_t space : {need, need + 1, need + 64}) {
                        const Call got = run(in, space);
                        const Call want = model_call(form::utf8, in, space);
                        ASSERT_EQ(describe(got), describe(want))
                            << k.name << ": " << to_hex(in) << " into " << space;
                        ASSERT_TRUE(got.output == want.output)
                            << k.name << ": " << to_hex(in) << " into " << space;
                    }
                }
            }
        }
        constexpr std::size_t piece = 90;
        for (std::size_t at = 0; at < codes.size(); at += piece) {
            const auto first = codes.begin() + static_cast<std::ptrdiff_t>(at);
            const auto last = codes.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, codes.size()));
            const Bytes in = shifted(at / piece % 34, first, last);
            const std::size_t need = model_call(form::utf8, in, in.size() * 4).written;
            for (std::size_t space = 0; space <= need + 4; ++space) {
                const Call got = run(in, space);
                const Call want = model_call(form::utf8, in, space);
                ASSERT_EQ(describe(got), describe(want))
                    << k.name << ": " << to_hex(in) << " into " << space;
                ASSERT_TRUE(got.output == want.output)
                    << k.name << ": " << to_hex(in) << " into " << space;
            }
        }
    }
}

// Text of every kind of character in sixty-four-byte windows and across
// them: U+0000 (whose UTF-8 byte is zero, like the bytes past a shorter
// character), ASCII, two-byte codes of one, two and three bytes of UTF-8,
// trails of both halves, four-byte codes in and above the BMP (the latter
// replaced in UCS-2), quarters of ASCII only, and now and then an illegal
// byte; for every row and form, with the room ending anywhere and to spare.
TEST(DecoderLoop, MixedTextInEveryWindow)
{
    const Bytes kinds[] = {hex("00"),          hex("41"),          hex("0A"),          hex("A1 E8"),
                           hex("A8 A4"),       hex("A1 A4"),       hex("B0 A1"),       hex("D2 BB"),
                           hex("FE FE"),       hex("81 40"),       hex("81 80"),       hex("A1 7E"),
                           hex("81 30 81 30"), hex("90 30 81 30"), hex("84 31 A4 39"),
                           hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50")};
    const Bytes illegal[] = {hex("80"), hex("FF"), hex("81 7F"), hex("81 30 81 7F")};
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t n) {
        state = state * 1103515245U + 12345U;
        return (state >> 8) % n;
    };
    std::vector<Bytes> texts;
    for (std::size_t t = 0; t < 48; ++t) {
        Bytes text;
        const std::uint32_t items = 1 + next(220);
        // Mostly one kind of text at a time, as real text is.
        const std::uint32_t bias = next(std::size(kinds));
        for (std::uint32_t i = 0; i < items; ++i) {
            const Bytes &k = next(3) == 0 ? kinds[next(std::size(kinds))] : kinds[bias];
            text.insert(text.end(), k.begin(), k.end());
            if (next(400) == 0) {
                const Bytes &bad = illegal[next(std::size(illegal))];
                text.insert(text.end(), bad.begin(), bad.end());
            }
        }
        texts.push_back(text);
    }
    for (const form f : {form::utf8, form::utf16be, form::utf16le, form::ucs2be, form::ucs2le, form::internal}) {
        for (const decode_kernel &k : every_row(f)) {
            if (!k.can_run())
                continue;
            for (const Bytes &in : texts) {
                const std::size_t need = model_call(f, in, in.size() * 4).written;
                std::vector<std::size_t> spaces;
                for (std::size_t space = 0; space <= need + 8; space += 1 + space % 37)
                    spaces.push_back(space);
                spaces.push_back(need + 4096);
                for (const std::size_t space : spaces) {
                    const Call got = loop_call(k.functions, in, space);
                    const Call want = model_call(f, in, space);
                    ASSERT_EQ(describe(got), describe(want))
                        << k.name << " " << form_name(f) << ": " << to_hex(in) << " into " << space;
                    ASSERT_TRUE(got.output == want.output)
                        << k.name << " " << form_name(f) << ": " << to_hex(in) << " into " << space;
                }
            }
        }
    }
}

// No two-byte code and no four-byte code decodes to ASCII: the AVX2
// kernel into UTF-8 counts on a window of them writing at least two bytes
// a code, so that the next window covers what its stores wrote past it.
TEST(DecoderLoop, NoCodeButAnAsciiByteDecodesToAscii)
{
    for (std::size_t slot = 0; slot < ICV_TWO_BYTE_CODES; ++slot)
        ASSERT_GE(decode_two_byte_tab[slot], 0x80U) << "two-byte slot " << slot;
    for (std::size_t linear = 0; linear < ICV_FOUR_BYTE_BMP_CODES; ++linear)
        ASSERT_GE(decode_four_byte_tab[linear], 0x80U) << "four-byte index " << linear;
}

// Every row the machine runs, for each form of `forms`, against the model
// on each text with the rooms that `rooms` gives for the room the text
// needs.
template <class Rooms>
void expect_every_row_as_model(const std::vector<Bytes> &texts, std::span<const form> forms, Rooms rooms)
{
    for (const form f : forms) {
        for (const decode_kernel &k : every_row(f)) {
            if (!k.can_run())
                continue;
            for (const Bytes &in : texts) {
                const std::size_t need = model_call(f, in, in.size() * 4).written;
                for (const std::size_t space : rooms(need)) {
                    const Call got = loop_call(k.functions, in, space);
                    const Call want = model_call(f, in, space);
                    ASSERT_EQ(describe(got), describe(want))
                        << k.name << " " << form_name(f) << ": " << to_hex(in) << " into " << space;
                    ASSERT_TRUE(got.output == want.output)
                        << k.name << " " << form_name(f) << ": " << to_hex(in) << " into " << space;
                }
            }
        }
    }
}

constexpr form every_form[] = {form::utf8, form::utf16be, form::utf16le, form::ucs2be, form::ucs2le, form::internal};

// Chinese text to follow a case, long enough for several windows after it:
// two-byte codes of three bytes of UTF-8, and now and then ASCII.
Bytes chinese_after(std::size_t codes)
{
    Bytes text;
    for (std::size_t i = 0; i < codes; ++i) {
        text.insert(text.end(),
                    {static_cast<std::uint8_t>(0xB0 + i % 0x40), static_cast<std::uint8_t>(0xA1 + i % 0x5E)});
        if (i % 11 == 10)
            text.push_back('\n');
    }
    return text;
}

// Rooms a little short of the whole output, just the whole and far more.
std::vector<std::size_t> rooms_about_the_end(std::size_t need)
{
    return {need > 3 ? need - 3 : 0, need, need + 100};
}

constexpr form utf8_only[] = {form::utf8};

// Into UTF-8, the rooms from 40 bytes, where the windows have begun, to two
// past the whole output, each `step(room)` past the one before.
template <class Step>
std::vector<std::size_t> rooms_from_40(std::size_t need, Step step)
{
    std::vector<std::size_t> rooms;
    for (std::size_t space = 40; space <= need + 2; space += step(space))
        rooms.push_back(space);
    return rooms;
}

// Codes to end a text with: one whose fourth byte is wrong, the code after
// U+FFFF's (no character) and one cut by the end of the input.
const Bytes illegal_or_cut_ends[] = {hex("81 30 84 7F"), hex("84 31 A5 30"), hex("81 30 84")};

// `text`, then `end`, then text for the windows to read after it unless
// `end` is the cut code, which must end the input.
Bytes ended_by(Bytes text, const Bytes &end)
{
    text.insert(text.end(), end.begin(), end.end());
    if (end.size() != 3)
        text.insert(text.end(), 40, 'z');
    return text;
}

// A two-byte code whose lead is a window's last byte and whose trail is the
// next window's first, at every such edge of the first three windows (a
// lead-in of ASCII and two-byte codes of every length moves it there), and
// the same text ending after the lead (a cut code) or with a trail that
// cannot follow (an illegal one).
TEST(DecoderLoop, TwoByteCodeAcrossAWindowEdge)
{
    std::vector<Bytes> texts;
    for (std::size_t lead_in = 0; lead_in <= 100; ++lead_in) {
        Bytes head;
        for (std::size_t i = 0; head.size() < lead_in; ++i) {
            if (i % 3 == 2 || head.size() + 1 == lead_in)
                head.push_back(static_cast<std::uint8_t>('a' + i % 26));
            else
                head.insert(head.end(), {0xC4, static_cast<std::uint8_t>(0x40 + i % 0x3F)});
        }
        for (const Bytes &code : {hex("D6 D0"), hex("81 40"), hex("FE 80"), hex("A1 A4")}) {
            Bytes t = head;
            t.insert(t.end(), code.begin(), code.end());
            const Bytes rest = chinese_after(40);
            t.insert(t.end(), rest.begin(), rest.end());
            texts.push_back(t);
        }
        Bytes cut = head;
        cut.push_back(0xD6);
        texts.push_back(cut);
        Bytes illegal = head;
        illegal.insert(illegal.end(), {0xD6, 0x7F});
        const Bytes rest = chinese_after(40);
        illegal.insert(illegal.end(), rest.begin(), rest.end());
        texts.push_back(illegal);
    }
    expect_every_row_as_model(texts, every_form, [](std::size_t need) {
        return std::vector<std::size_t>{need, need + 1, need + 100};
    });
}

// Four-byte codes at every place of the first windows (of 32 and 64
// bytes), one to five of them, next to each other or apart, and in runs
// that fill every lane of a window, among ASCII and two-byte codes: codes
// of the BMP of two and three bytes of UTF-8 (U+00A0, U+2027, U+FFFF), one
// beyond it (U+10000, four bytes of UTF-8, a replaced character in UCS-2),
// and after them a code whose fourth byte is wrong, the code after
// U+FFFF's (no character) and a code cut by the end of the input.
TEST(DecoderLoop, FourByteCodesInEveryLane)
{
    const Bytes four_byte_codes[] = {hex("81 30 84 36"), hex("81 36 A5 31"), hex("84 31 A4 39"), hex("90 30 81 30")};
    std::vector<Bytes> texts;
    for (const Bytes &code : four_byte_codes) {
        for (std::size_t count = 1; count <= 5; ++count) {
            for (std::size_t place = 0; place <= 70; ++place) {
                Bytes t;
                for (std::size_t i = 0; t.size() < place; ++i) {
                    if (i % 4 == 3 || t.size() + 1 == place)
                        t.push_back(static_cast<std::uint8_t>('A' + i % 26));
                    else
                        t.insert(t.end(), {0xD2, static_cast<std::uint8_t>(0xA1 + i % 0x5E)});
                }
                for (std::size_t i = 0; i < count; ++i) {
                    // Between the codes nothing, a two-byte code, or ASCII
                    // and a two-byte code; every other code another one.
                    const std::size_t gap = (place + i) % 3;
                    if (i != 0 && gap == 2)
                        t.push_back('a');
                    if (i != 0 && gap != 0)
                        t.insert(t.end(), {0xC4, static_cast<std::uint8_t>(0xA1 + place)});
                    const Bytes &c = i % 2 == 1 ? four_byte_codes[(place + i) % std::size(four_byte_codes)] : code;
                    t.insert(t.end(), c.begin(), c.end());
                }
                const Bytes rest = chinese_after(30);
                t.insert(t.end(), rest.begin(), rest.end());
                texts.push_back(t);
            }
        }
        for (std::size_t run = 1; run <= 20; ++run) {
            Bytes t = hex("B0 A1");
            for (std::size_t i = 0; i < run; ++i) {
                const Bytes &c = i % 3 == 2 ? four_byte_codes[i % std::size(four_byte_codes)] : code;
                t.insert(t.end(), c.begin(), c.end());
            }
            const Bytes rest = chinese_after(run % 5 * 8);
            t.insert(t.end(), rest.begin(), rest.end());
            texts.push_back(ended_by(t, hex("41")));
            for (const Bytes &end : illegal_or_cut_ends)
                texts.push_back(ended_by(t, end));
        }
    }
    expect_every_row_as_model(texts, every_form, rooms_about_the_end);
}

// Into UTF-8, a room that ends inside a character of three bytes (or of
// two, or four) after several windows: E2BIG in front of that character,
// nothing of it written. Every room from the point where the windows begin
// to the end, in text of two-byte codes of each width of UTF-8, four-byte
// codes and ASCII, and in text of two-byte codes only, of three bytes of
// UTF-8 each, the most a window writes.
TEST(DecoderLoop, RoomEndingInsideAThreeByteCharacter)
{
    std::vector<Bytes> texts;
    for (std::size_t shift = 0; shift < 4; ++shift) {
        Bytes t(shift, 'x');
        const Bytes body = chinese_after(60);
        t.insert(t.end(), body.begin(), body.end());
        texts.push_back(t);
        Bytes codes(shift, 'w');
        for (std::size_t i = 0; i < 120; ++i)
            codes.insert(codes.end(), {static_cast<std::uint8_t>(0xB0 + i % 0x40), static_cast<std::uint8_t>(0xA1 + i % 0x5E)});
        texts.push_back(codes);
        Bytes mixed(shift, 'y');
        for (std::size_t i = 0; i < 40; ++i) {
            const Bytes piece = i % 5 == 0   ? hex("A8 A4")          // U+00E0, two bytes
                                : i % 5 == 1 ? hex("81 30 84 36")    // U+00A0, two bytes
                                : i % 5 == 2 ? hex("90 30 81 30")    // U+10000, four bytes
                                : i % 5 == 3 ? hex("D2 BB E3 A1")
                                             : hex("41 42");
            mixed.insert(mixed.end(), piece.begin(), piece.end());
        }
        texts.push_back(mixed);
    }
    expect_every_row_as_model(texts, utf8_only, [](std::size_t need) {
        return rooms_from_40(need, [](std::size_t) { return std::size_t{1}; });
    });
}

// Text dense in four-byte codes (three in four characters, with now and then
// a two-byte code and ASCII, as Korean or Latin letters with diacritics
// are; or half four-byte codes of three bytes of UTF-8 and half two-byte
// codes, whose UTF-8 is longer than the text), which the kernels into
// UTF-8 take a character at a time over stretches of 32- or 64-byte
// blocks: ending at every place of the first blocks and after several,
// followed by Chinese text, by ASCII, by a code beyond the BMP, by an
// illegal code or by a code cut by the end of the input, and into rooms
// that end inside it.
TEST(DecoderLoop, DenseFourByteTextEndingAtEveryPlace)
{
    const std::vector<Bytes> kinds_of_text[] = {
        {hex("81 30 84 36"), hex("81 30 86 30"), hex("81 36 A5 31"), hex("20"), hex("81 30 89 38"),
         hex("84 31 A4 39"), hex("A8 A4"), hex("81 30 8B 32")},
        {hex("81 36 A5 31"), hex("D2 BB"), hex("E3 A1"), hex("84 31 A4 39"), hex("B0 A1"), hex("C4 E3")},
    };
    const Bytes ends[] = {chinese_after(30), Bytes(40, 'q'), hex("90 30 81 30")};
    std::vector<Bytes> texts;
    for (const std::vector<Bytes> &pieces : kinds_of_text) {
        for (std::size_t length = 1; length <= 300; length += length < 200 ? 1 : 7) {
            Bytes t(length % 3, 'x');
            for (std::size_t i = 0; t.size() < length; ++i) {
                const Bytes &p = pieces[i % pieces.size()];
                t.insert(t.end(), p.begin(), p.end());
            }
            for (const Bytes &end : ends)
                texts.push_back(ended_by(t, end));
            for (const Bytes &end : illegal_or_cut_ends)
                texts.push_back(ended_by(t, end));
        }
    }
    expect_every_row_as_model(texts, every_form, rooms_about_the_end);
    expect_every_row_as_model(texts, utf8_only, [](std::size_t need) {
        return rooms_from_40(need, [](std::size_t space) { return 1 + space % 11; });
    });
}

}  // namespace
