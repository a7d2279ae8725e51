// The code sets of the GB side through the modules' entry points: every
// encoder and decoder module opened with _icv_open_code_set for each of
// GB18030-2000, -2005, -2022 and GBK, and the recoder GBK%GBK.so for every
// pair, on every code point of the BMP (and a sample above it) and every
// valid code, against a reference built here from the exported 2000 table
// (unicode_gbk_tab), GB18030's arithmetic beyond the BMP and the rows of
// each edition; then every output size and every split of a short text that
// holds the moved characters, against one call.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "edition_tab.h"
#include "icv_gb18030.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each value is passed to the modules' open calls and also indexes Reference's arrays of four, so
// the constants have to stay distinct and within 0..3.
enum class Set : unsigned { gb2000 = ICV_GB18030_2000, gb2005 = ICV_GB18030_2005, gb2022 = ICV_GB18030_2022, gbk = ICV_GBK };
constexpr std::array all_sets{Set::gb2000, Set::gb2005, Set::gb2022, Set::gbk};

const char *set_name(Set s)
{
    switch (s) {
    case Set::gb2000: return "GB18030-2000";
    case Set::gb2005: return "GB18030-2005";
    case Set::gb2022: return "GB18030-2022";
    // GBK leaves the switch for the return below, so every path returns a name without a default
    // label that would hide a missing enumerator from compiler warnings.
    case Set::gbk: break;
    }
    return "GBK";
}

// ---- The reference ----

std::uint32_t packed_of_row(const icv::core::edition_tab::encode_row &row)
{
    // A row keeps its bytes in store order, first byte lowest, and cls is their count. Bytes
    // 0xD9A6 with cls 2 give A6 in the first round and 0xA6D9 in the second.
    std::uint32_t code = 0;
    for (unsigned k = 0; k < row.cls; ++k)
        code = code << 8 | (row.bytes >> (8 * k) & 0xFF);
    return code;
}

// The code points whose code differs from 2000 in a set, with the code.
std::map<char32_t, std::uint32_t> moved(Set s)
{
    std::map<char32_t, std::uint32_t> out;
    auto add = [&](const auto &rows) {
        for (const auto &row : rows)
            out[row.unicode] = packed_of_row(row);
    };
    // GB18030-2000 and GBK match neither test and get an empty map, because the constructor of
    // Reference starts both from the 2000 table.
    if (s == Set::gb2005)
        add(icv::core::edition_tab::encode_2005);
    if (s == Set::gb2022)
        add(icv::core::edition_tab::encode_2022);
    return out;
}

// Peels the digits of a linear index off from the last byte to the first, in radices 10, 126 and
// 10, so each division has to follow its remainder. 39419 leaves 9, then 3941 leaves 35, then 31
// leaves 1 with 3 over: 84 31 A4 39. 189000 gives 90 30 81 30.
std::uint32_t four_byte_packed(std::uint32_t linear)
{
    const std::uint32_t b4 = 0x30 + linear % 10;
    linear /= 10;
    const std::uint32_t b3 = 0x81 + linear % 126;
    linear /= 126;
    const std::uint32_t b2 = 0x30 + linear % 10;
    const std::uint32_t b1 = 0x81 + linear / 10;
    return b1 << 24 | b2 << 16 | b3 << 8 | b4;
}

// Holds both directions for the BMP, indexed by Set. Codes above the BMP are not stored: encode()
// and meaning() compute them.
struct Reference {
    std::map<char32_t, std::uint32_t> code_of[4];  // BMP code point -> packed code, per set
    std::map<std::uint32_t, char32_t> meaning_of[4];

    // The order of steps matters: base table, the set's own rows, the GBK filter, and only then
    // the inverse map. Inverting earlier would leave meanings for codes the set has since moved or
    // dropped.
    Reference()
    {
        for (const Set s : all_sets) {
            auto &enc = code_of[static_cast<unsigned>(s)];
            // U+FFFE and U+FFFF too: the decoders write them; the encoders'
            // input leaves them out, as the forms treat them differently.
            for (const unicode_gbk_entry &e : unicode_gbk_tab)
                enc[e.unicode] = e.gbk;
            // Assigning by code point replaces the 2000 code, so a moved character has one code in
            // the set and not both.
            for (const auto &[cp, code] : moved(s))
                enc[cp] = code;
            // GBK has no four-byte codes, so a code point whose packed code is over 0xFFFF becomes
            // one that GBK refuses.
            if (s == Set::gbk)
                std::erase_if(enc, [](const auto &kv) { return kv.second > 0xFFFF; });
            // Relies on the set being one-to-one. If two code points shared a code, the higher one
            // would silently win, since the map is walked in ascending order.
            for (const auto &[cp, code] : enc)
                meaning_of[static_cast<unsigned>(s)][code] = cp;
        }
    }

    // The packed code of cp in s, or none where s refuses it.
    std::optional<std::uint32_t> encode(Set s, char32_t cp) const
    {
        // ASCII is answered without the map, as in meaning(), so neither direction depends on the
        // table having rows for it.
        if (cp < 0x80)
            return cp;
        // The supplementary planes run on linearly from 189000 in every edition. U+1F600 is 189000
        // + 62976 = 251976, which packs to 94 39 FC 36.
        if (cp >= 0x10000)
            return s == Set::gbk ? std::nullopt : std::optional(four_byte_packed(189000 + (cp - 0x10000)));
        const auto &enc = code_of[static_cast<unsigned>(s)];
        const auto it = enc.find(cp);
        // Absence from the map is the refusal: the tests expect the module to stop with EILSEQ on
        // such a character.
        return it == enc.end() ? std::nullopt : std::optional(it->second);
    }
};

const Reference &reference()
{
    // Built on first use and then shared read-only by the tests, as filling eight maps for each
    // lookup would be far too slow.
    static const Reference r;
    return r;
}

// Takes the length from the value alone. This works because a code has one, two or four bytes and
// a longer code never starts with a zero byte. 0xA6D9 starts at shift 8 and writes A6, then D9.
void put_code(Bytes &out, std::uint32_t code)
{
    for (int shift = code > 0xFFFF ? 24 : code > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(code >> shift));
}

// ---- The Unicode forms, as the tests write them ----

enum class Form { utf8, utf16be, utf16le, ucs2be, ucs2le };
// The name is also part of the module's file name, as in "UTF-8%GBK.so", so it has to match the
// built files exactly. The ucs2 flag marks forms that cannot hold a character above U+FFFF.
struct FormInfo {
    Form form;
    const char *name;
    bool ucs2;
};
constexpr FormInfo forms[] = {{Form::utf8, "UTF-8", false},
                              {Form::utf16be, "UTF-16BE", false},
                              {Form::utf16le, "UTF-16LE", false},
                              {Form::ucs2be, "UCS-2BE", true},
                              {Form::ucs2le, "UCS-2LE", true}};

// Expects a unit of at most 0xFFFF; higher bits would be lost in the casts, so put_char splits
// into surrogates first.
void put_unit(Bytes &out, char32_t u, bool big)
{
    const auto hi = static_cast<unsigned char>(u >> 8);
    const auto lo = static_cast<unsigned char>(u & 0xFF);
    out.push_back(big ? hi : lo);
    out.push_back(big ? lo : hi);
}

void put_char(Bytes &out, Form f, char32_t cp)
{
    switch (f) {
    case Form::utf8:
        // The lead byte carries the top bits and each later byte six more. U+FE10 gives EF B8 90.
        if (cp < 0x80) {
            out.push_back(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<unsigned char>(0xC0 | cp >> 6));
            out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<unsigned char>(0xE0 | cp >> 12));
            out.push_back(static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<unsigned char>(0xF0 | cp >> 18));
            out.push_back(static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
        return;
    case Form::utf16be:
    case Form::utf16le:
        // Subtracting 0x10000 leaves twenty bits, ten for each surrogate. U+1F600 leaves 0xF600,
        // which gives D83D and DE00.
        if (cp >= 0x10000) {
            put_unit(out, 0xD800 + ((cp - 0x10000) >> 10), f == Form::utf16be);
            put_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), f == Form::utf16be);
        } else {
            put_unit(out, cp, f == Form::utf16be);
        }
        return;
    case Form::ucs2be:
    case Form::ucs2le:
        // UCS-2 has no surrogate pairs, so the expected output for a character above the BMP is
        // U+FFFD. The decoder test counts each of these as a replacement.
        put_unit(out, cp >= 0x10000 ? 0xFFFD : cp, f == Form::ucs2be);
        return;
    }
}

// ---- The modules ----

class Module {
public:
    // Loads one module and looks up its entry points. A file that does not load throws, while a
    // missing symbol only leaves a null pointer, which is why tests check the open function they
    // are about to use.
    explicit Module(const std::string &file)
    {
        // The modules export the same symbol names, and RTLD_LOCAL keeps one module's names from
        // satisfying another's references. RTLD_NOW makes an unresolved symbol fail here and not
        // in the middle of a conversion.
        handle_ = dlopen((std::string(ICV_MODULE_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());
        iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle_, "_icv_iconv"));
        close = reinterpret_cast<decltype(close)>(dlsym(handle_, "_icv_close"));
        open_code_set = reinterpret_cast<decltype(open_code_set)>(dlsym(handle_, "_icv_open_code_set"));
        open_recode = reinterpret_cast<decltype(open_recode)>(dlsym(handle_, "_icv_open_recode"));
    }
    // A copy would close the same handle a second time.
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module() { dlclose(handle_); }

    // The pointer types are taken from the header's declarations, so a changed signature shows up
    // at compile time. decltype does not evaluate its operand, so the test needs no link to these
    // functions.
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_open_code_set) open_code_set = nullptr;
    decltype(&_icv_open_recode) open_recode = nullptr;

private:
    void *handle_ = nullptr;
};

// What converting a whole input gives, one call per stretch: on EILSEQ the
// unit at the stop is skipped (its length from `length_at`) and noted.
struct Conversion {
    Bytes out;
    std::vector<std::size_t> refused;  // input offsets
    // Summed from iconv's return value. A call that stops with -1 returns no count, so the number
    // is complete only for a run without refusals.
    std::size_t replaced = 0;
    int error = 0;  // other than EILSEQ, what ended the run
};

template <class LengthAt>
Conversion convert_all(const Module &m, conv_desc *cd, const Bytes &in, LengthAt length_at)
{
    Conversion run;
    // No conversion here more than doubles its input (a two-byte code becoming a four-byte one is
    // the worst case), so four times the size keeps E2BIG out of the run.
    run.out.resize(in.size() * 4 + 16);
    char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data()));
    std::size_t il = in.size();
    char *op = reinterpret_cast<char *>(run.out.data());
    std::size_t ol = run.out.size();
    while (il > 0) {
        const std::size_t r = m.iconv(cd, &ip, &il, &op, &ol);
        // iconv returns something other than -1 only when it has taken the whole input, so the run
        // is finished.
        if (r != static_cast<std::size_t>(-1)) {
            run.replaced += r;
            break;
        }
        if (errno != EILSEQ) {
            run.error = errno;
            break;
        }
        // On EILSEQ iconv leaves the input pointer at the refused character. Callers that look
        // this offset up with at() therefore also get an exception if a module stops inside a
        // character.
        const auto at = static_cast<std::size_t>(reinterpret_cast<unsigned char *>(ip) - in.data());
        run.refused.push_back(at);
        const std::size_t skip = length_at(at);
        ip += skip;
        il -= skip;
    }
    // ol is the room left over, so this trims the buffer to the bytes written.
    run.out.resize(run.out.size() - ol);
    return run;
}

// Closes the descriptor at the end of the scope through the module that opened it. It holds only a
// reference, so the Module has to be declared first and outlive it.
struct Descriptor {
    const Module &m;
    conv_desc *cd;
    Descriptor(const Module &module, conv_desc *d) : m(module), cd(d) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { m.close(cd); }
};

// Every code point the reference encodes in some set: the BMP outside the
// surrogates and U+FFFE/U+FFFF, and a sample of each plane above it.
std::vector<char32_t> code_points(bool ucs2)
{
    std::vector<char32_t> cps;
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            continue;
        cps.push_back(cp);
    }
    // The step is one less than 0x400, so the low ten bits change with each sample. The 1026
    // samples hit every high and every low surrogate value and end exactly on U+10FFFF.
    if (!ucs2)
        for (char32_t cp = 0x10000; cp <= 0x10FFFF; cp += 0x3FF)
            cps.push_back(cp);
    return cps;
}

// All code points go into one long input per form, converted once per set, so fast paths that take
// many characters at a time run as well as the stops between them.
TEST(CodeSetModules, EveryEncoderWritesEveryCodePointAsEachSetCodesIt)
{
    for (const FormInfo &form : forms) {
        const Module m(std::string(form.name) + "%GBK.so");
        ASSERT_NE(m.open_code_set, nullptr) << form.name;
        const std::vector<char32_t> cps = code_points(form.ucs2);
        Bytes in;
        std::map<std::size_t, std::size_t> length_at;
        std::map<std::size_t, char32_t> cp_at;
        for (const char32_t cp : cps) {
            const std::size_t at = in.size();
            put_char(in, form.form, cp);
            length_at[at] = in.size() - at;
            cp_at[at] = cp;
        }
        for (const Set s : all_sets) {
            SCOPED_TRACE(std::string(form.name) + " to " + set_name(s));
            Bytes want;
            std::vector<std::size_t> want_refused;
            // The map is ordered by offset, so the expected bytes and refusals come out in input
            // order and can be compared directly.
            for (const auto &[at, cp] : cp_at) {
                if (const auto code = reference().encode(s, cp))
                    put_code(want, *code);
                else
                    want_refused.push_back(at);
            }
            const Descriptor d(m, m.open_code_set(static_cast<unsigned>(s)));
            const Conversion run = convert_all(m, d.cd, in, [&](std::size_t at) { return length_at.at(at); });
            EXPECT_EQ(run.error, 0);
            EXPECT_EQ(run.refused, want_refused);
            // Compared as a boolean so that a failure prints two sizes and not the whole buffers.
            EXPECT_TRUE(run.out == want) << run.out.size() << " bytes against " << want.size();
        }
    }
}

// Every valid code of GB18030 (one-byte, two-byte, the BMP's four-byte codes
// and a sample beyond), with the length of each.
struct Codes {
    Bytes bytes;
    std::map<std::size_t, std::uint32_t> code_at;  // offset -> packed code
};

const Codes &every_code()
{
    static const Codes codes = [] {
        Codes c;
        auto add = [&](std::uint32_t code) {
            c.code_at[c.bytes.size()] = code;
            put_code(c.bytes, code);
        };
        for (std::uint32_t b = 0; b < 0x80; ++b)
            add(b);
        // 126 lead bytes by 190 trail bytes, 23940 codes, whether or not a given set assigns them.
        for (std::uint32_t lead = 0x81; lead <= 0xFE; ++lead)
            for (std::uint32_t trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F)
                    add(lead << 8 | trail);
        // Linear indexes 0 to 39419 are the codes 81 30 81 30 to 84 31 A4 39.
        for (std::uint32_t linear = 0; linear < 39420; ++linear)
            add(four_byte_packed(linear));
        // The same step as in code_points(), so the sampled codes stand for the same characters.
        for (std::uint32_t linear = 189000; linear < 189000 + 0x100000; linear += 0x3FF)
            add(four_byte_packed(linear));
        return c;
    }();
    return codes;
}

// What a code means in s, or none where s refuses it.
std::optional<char32_t> meaning(Set s, std::uint32_t code)
{
    if (code < 0x80)
        return static_cast<char32_t>(code);
    const auto &dec = reference().meaning_of[static_cast<unsigned>(s)];
    if (const auto it = dec.find(code); it != dec.end())
        return it->second;
    // A two-byte code has no arithmetic meaning, and GBK has no four-byte codes, so for these a
    // miss in the map is final.
    if (s == Set::gbk || code <= 0xFFFF)
        return std::nullopt;
    // The inverse of four_byte_packed. 84 31 A4 39 gives (3 * 10 + 1) * 1260 + 35 * 10 + 9 =
    // 39419.
    const std::uint32_t linear = (((code >> 24) - 0x81) * 10 + ((code >> 16 & 0xFF) - 0x30)) * 1260 +
                                 ((code >> 8 & 0xFF) - 0x81) * 10 + ((code & 0xFF) - 0x30);
    if (linear >= 189000)
        return static_cast<char32_t>(0x10000 + (linear - 189000));
    return std::nullopt;
}

TEST(CodeSetModules, EveryDecoderReadsEveryCodeAsEachSetMeansIt)
{
    const Codes &codes = every_code();
    // Uses the same size thresholds as put_code, so a skip lands on the start of the next code.
    auto length_at = [&](std::size_t at) { return codes.code_at.at(at) > 0xFFFF ? 4u : codes.code_at.at(at) > 0xFF ? 2u : 1u; };
    for (const FormInfo &form : forms) {
        const Module m(std::string("GBK%") + form.name + ".so");
        ASSERT_NE(m.open_code_set, nullptr) << form.name;
        for (const Set s : all_sets) {
            SCOPED_TRACE(std::string(set_name(s)) + " to " + form.name);
            Bytes want;
            std::vector<std::size_t> want_refused;
            std::size_t want_replaced = 0;
            for (const auto &[at, code] : codes.code_at) {
                if (const auto cp = meaning(s, code)) {
                    put_char(want, form.form, *cp);
                    want_replaced += form.ucs2 && *cp >= 0x10000 ? 1 : 0;
                } else {
                    want_refused.push_back(at);
                }
            }
            const Descriptor d(m, m.open_code_set(static_cast<unsigned>(s)));
            const Conversion run = convert_all(m, d.cd, codes.bytes, length_at);
            EXPECT_EQ(run.error, 0);
            EXPECT_EQ(run.refused, want_refused);
            EXPECT_TRUE(run.out == want) << run.out.size() << " bytes against " << want.size();
            // After a refusal the counts of the interrupted calls are lost, so the totals can be
            // compared only when the set refuses nothing.
            if (want_refused.empty()) {
                EXPECT_EQ(run.replaced, want_replaced);
            }
        }
    }
}

TEST(CodeSetModules, TheRecoderRewritesEveryCodeForEveryPair)
{
    const Codes &codes = every_code();
    auto length_at = [&](std::size_t at) { return codes.code_at.at(at) > 0xFFFF ? 4u : codes.code_at.at(at) > 0xFF ? 2u : 1u; };
    const Module m("GBK%GBK.so");
    ASSERT_NE(m.open_recode, nullptr);
    for (const Set from : all_sets) {
        for (const Set to : all_sets) {
            SCOPED_TRACE(std::string(set_name(from)) + " to " + set_name(to));
            Bytes want;
            std::vector<std::size_t> want_refused;
            std::size_t rewritten = 0;
            for (const auto &[at, code] : codes.code_at) {
                const auto cp = meaning(from, code);
                // The expected result goes through Unicode: a code is refused if the source set
                // gives it no meaning or the target set has no code for that meaning.
                const auto out = cp ? reference().encode(to, *cp) : std::nullopt;
                if (out) {
                    put_code(want, *out);
                    rewritten += *out != code ? 1 : 0;
                } else {
                    want_refused.push_back(at);
                }
            }
            // Checks the reference itself: decoding and encoding in the same set has to give back
            // the same code.
            if (from == to) {
                EXPECT_EQ(rewritten, 0u);
            }
            const Descriptor d(m, m.open_recode(static_cast<unsigned>(from), static_cast<unsigned>(to)));
            const Conversion run = convert_all(m, d.cd, codes.bytes, length_at);
            EXPECT_EQ(run.error, 0);
            EXPECT_EQ(run.refused, want_refused);
            EXPECT_TRUE(run.out == want) << run.out.size() << " bytes against " << want.size();
        }
    }
}

// Every code that a pair of editions rewrites, behind every count of
// two-byte codes and ASCII bytes before it (so at every place of a 16-byte
// window and of a run of two-byte codes, with its lead byte as a trail
// byte before it too): the recoder rewrites exactly it.
TEST(CodeSetModules, TheRecoderFindsAMovedCodeAtEveryPlace)
{
    const Module m("GBK%GBK.so");
    for (const Set from : {Set::gb2000, Set::gb2005, Set::gb2022}) {
        for (const Set to : {Set::gb2000, Set::gb2005, Set::gb2022}) {
            for (const auto &[cp, code] : reference().code_of[static_cast<unsigned>(from)]) {
                const auto out = reference().encode(to, cp);
                // Only characters whose code differs between the two editions are of interest;
                // equal editions skip them all.
                if (!out || *out == code)
                    continue;
                for (std::size_t ascii = 0; ascii < 3; ++ascii) {
                    // Up to two ASCII bytes and seventeen two-byte codes put the moved code at
                    // every offset from 0 to 36, past two full 16-byte windows at both parities.
                    for (std::size_t two = 0; two < 18; ++two) {
                        Bytes in(ascii, 'a');
                        Bytes want = in;
                        for (std::size_t k = 0; k < two; ++k) {
                            // A two-byte code whose trail byte is the moved
                            // code's lead byte, where there is one, and 一.
                            const std::uint32_t filler = k % 2 == 0 && code <= 0xFFFF ? 0xB000 | (code >> 8) : 0xD2BB;
                            // For A6 D9 the fillers alternate B0 A6 and D2 BB, so a search for the
                            // byte A6 also hits inside a character. Both fillers are expected
                            // unchanged.
                            put_code(in, filler);
                            put_code(want, filler);
                        }
                        put_code(in, code);
                        put_code(want, *out);
                        // The trailing letter shows that the recoder is still in step after a
                        // rewrite that may change the length.
                        in.push_back('z');
                        want.push_back('z');
                        const Descriptor d(m, m.open_recode(static_cast<unsigned>(from), static_cast<unsigned>(to)));
                        const Conversion run = convert_all(m, d.cd, in, [](std::size_t) { return 1u; });
                        ASSERT_TRUE(run.refused.empty() && run.error == 0);
                        ASSERT_EQ(run.out, want) << set_name(from) << " to " << set_name(to) << ", U+" << std::hex
                                                 << static_cast<std::uint32_t>(cp) << " after " << ascii << " and "
                                                 << std::dec << two;
                    }
                }
            }
        }
    }
}

// A short text that holds characters each set moves or refuses, around ASCII
// and unmoved Chinese: every output size and every split of the input into
// two calls gives what one call gives, and stops where one call stops.
TEST(CodeSetModules, EveryOutputSizeAndSplitGivesOneCallsResult)
{
    const std::vector<char32_t> text = {0x41, 0x1E3F, 0x4E00, 0xFE10, 0xFE11, 0x42, 0x9FB4, 0xE7C7, 0xE78D,
                                        0x00C4, 0x20AC, 0x43, 0x1F600, 0x44};
    struct Case {
        std::string file;
        Bytes in;
        std::function<conv_desc *(const Module &)> open;
    };
    std::vector<Case> cases;
    for (const Set s : all_sets) {
        for (const FormInfo &form : forms) {
            Bytes in;
            for (const char32_t cp : text)
                put_char(in, form.form, cp);
            cases.push_back({std::string(form.name) + "%GBK.so", in,
                             [s](const Module &m) { return m.open_code_set(static_cast<unsigned>(s)); }});
            // GBK is fed the text as 2000 codes it, so its input also holds four-byte codes, which
            // it has to refuse.
            Bytes gb;
            for (const char32_t cp : text)
                if (const auto code = reference().encode(s == Set::gbk ? Set::gb2000 : s, cp))
                    put_code(gb, *code);
            // The set is captured by value because the function is called after this loop has
            // ended.
            cases.push_back({std::string("GBK%") + form.name + ".so", gb,
                             [s](const Module &m) { return m.open_code_set(static_cast<unsigned>(s)); }});
        }
        for (const Set to : all_sets) {
            Bytes gb;
            for (const char32_t cp : text)
                if (const auto code = reference().encode(s == Set::gbk ? Set::gb2000 : s, cp))
                    put_code(gb, *code);
            cases.push_back({"GBK%GBK.so", gb, [s, to](const Module &m) {
                                 return m.open_recode(static_cast<unsigned>(s), static_cast<unsigned>(to));
                             }});
        }
    }
    std::map<std::string, std::unique_ptr<Module>> modules;
    for (const Case &c : cases) {
        // Cases that share a file share one loaded module. Each run still opens its own
        // descriptor, so no conversion state passes between runs.
        auto &m = modules[c.file];
        if (!m)
            m = std::make_unique<Module>(c.file);
        // One call with room for everything: the output and where it stops.
        const auto one_call = [&](std::size_t split, std::size_t room) {
            const Descriptor d(*m, c.open(*m));
            Bytes out(room);
            char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(c.in.data()));
            char *op = reinterpret_cast<char *>(out.data());
            std::size_t ol = room;
            std::size_t il = split;
            int error = 0;
            std::size_t r = m->iconv(d.cd, &ip, &il, &op, &ol);
            // The first part ends where the caller split it: an incomplete
            // character there is passed again with the rest.
            if (r == static_cast<std::size_t>(-1) && errno != EINVAL)
                error = errno;
            if (error == 0) {
                // il still counts the bytes the first call left, so an unfinished character is
                // read again with the rest. With 12 bytes split at 5 and 2 left over, the second
                // call gets 2 + 7 = 9.
                il += c.in.size() - split;
                r = m->iconv(d.cd, &ip, &il, &op, &ol);
                if (r == static_cast<std::size_t>(-1))
                    error = errno;
            }
            out.resize(room - ol);
            return std::tuple{out, error, static_cast<std::size_t>(reinterpret_cast<unsigned char *>(ip) - c.in.data())};
        };
        // The yardstick for both loops below. Where the set refuses a character, the error is
        // EILSEQ and the output is only what comes before it.
        const auto [whole, whole_error, whole_consumed] = one_call(c.in.size(), 4 * c.in.size() + 8);
        for (std::size_t split = 0; split <= c.in.size(); ++split) {
            const auto [out, error, consumed] = one_call(split, 4 * c.in.size() + 8);
            ASSERT_EQ(out, whole) << c.file << " split at " << split;
            ASSERT_EQ(error, whole_error) << c.file << " split at " << split;
            ASSERT_EQ(consumed, whole_consumed) << c.file << " split at " << split;
        }
        // With less room than the output needs, the call has to run out of space before it reaches
        // the end or a refused character, so E2BIG is expected in either case.
        for (std::size_t room = 0; room < whole.size(); ++room) {
            const auto [out, error, consumed] = one_call(c.in.size(), room);
            ASSERT_EQ(error, E2BIG) << c.file << " into " << room;
            ASSERT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << c.file << " into " << room;
            // The longest character written has four bytes, so at most three may stay unused. With
            // room for 10, 7 bytes pass and 6 fail.
            ASSERT_GT(out.size() + 4, room) << c.file << " stops early into " << room;
        }
    }
}

TEST(CodeSetModules, AnUnknownCodeSetIsRefusedAndAResetKeepsTheSet)
{
    const Module enc("UTF-8%GBK.so");
    // Cleared so that an EINVAL left by an earlier call cannot satisfy the check below.
    errno = 0;
    // 4 is the first value past the four sets. The all-ones pointer is iconv's usual (iconv_t)-1
    // for a failed open.
    EXPECT_EQ(enc.open_code_set(4), reinterpret_cast<conv_desc *>(~std::uintptr_t{0}));
    EXPECT_EQ(errno, EINVAL);
    const Module rec("GBK%GBK.so");
    // The source set is valid and the target is not, so the second argument has to be checked as
    // well.
    EXPECT_EQ(rec.open_recode(0, 9), reinterpret_cast<conv_desc *>(~std::uintptr_t{0}));
    EXPECT_EQ(errno, EINVAL);

    const Descriptor d(enc, enc.open_code_set(ICV_GB18030_2022));
    // A null input is iconv's reset call. It returns the conversion state to its start but must
    // not return the descriptor to another code set.
    EXPECT_EQ(enc.iconv(d.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    Bytes in;
    // U+FE10 has a row of its own in the 2022 edition, so A6 D9 comes out only if the descriptor
    // still uses that set after the reset.
    put_char(in, Form::utf8, 0xFE10);
    Bytes out(8);
    char *ip = reinterpret_cast<char *>(in.data());
    char *op = reinterpret_cast<char *>(out.data());
    std::size_t il = in.size();
    std::size_t ol = out.size();
    ASSERT_EQ(enc.iconv(d.cd, &ip, &il, &op, &ol), 0u);
    out.resize(out.size() - ol);
    EXPECT_EQ(out, (Bytes{0xA6, 0xD9}));
}

}  // namespace
