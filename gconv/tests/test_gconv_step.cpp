// The gconv step called directly, the way glibc's framework calls it, for
// the paths that iconv(1) and iconv(3) never take: characters split across
// calls (the mb*/wc* functions' consume_incomplete), output through
// outbufstart, and a step that is not the last of its chain.

#include <dlfcn.h>
#include <gconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "gconv_test_support.h"

namespace {

using namespace icv_test::gconv;

using InitFn = int (*)(__gconv_step *);
using GconvFn = int (*)(__gconv_step *, __gconv_step_data *, const unsigned char **,
                         const unsigned char *, unsigned char **, std::size_t *, int, int);

// Fixture that loads the module with dlopen, initialises one step and keeps that step with its
// data for the whole test. Whatever a call leaves in data_.__state is still there for the next
// feed(), which the split-character tests depend on. gtest builds a new object per test, so
// nothing carries over between tests. Derived fixtures choose another direction by setting from_
// and to_ before this SetUp runs.
class GconvStep : public testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(ICV_GCONV_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        init_ = reinterpret_cast<InitFn>(dlsym(handle_, "gconv_init"));
        fct_ = reinterpret_cast<GconvFn>(dlsym(handle_, "gconv"));
        ASSERT_NE(init_, nullptr);
        ASSERT_NE(fct_, nullptr);
        // The step keeps plain char pointers into the fixture's strings, so from_ and to_ must not
        // be reassigned afterwards without setting these pointers again.
        step_.__from_name = from_.data();
        step_.__to_name = to_.data();
        ASSERT_EQ(init_(&step_), __GCONV_OK);
        // As the last step it leaves its output in __outbuf instead of calling a following step.
        // Because __statep points at data_.__state, tests can drop a stored part by assigning
        // data_.__state = {}.
        data_.__flags = __GCONV_IS_LAST;
        data_.__statep = &data_.__state;
        reset_output();
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the handle can still be null
        // here.
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    // Rewinds the output and sets its room; flags, state and the irreversible count stay as they
    // are. The room must not exceed the 32 bytes of out_; the largest one used below is 21.
    void reset_output(std::size_t room = 16)
    {
        out_.fill(0);
        data_.__outbuf = out_.data();
        data_.__outbufend = out_.data() + room;
    }
    // Everything written since the last reset_output(), not just by the last call, because the
    // step advances __outbuf as it writes.
    ByteString written() const
    {
        return {reinterpret_cast<const char *>(out_.data()),
                static_cast<std::size_t>(data_.__outbuf - out_.data())};
    }
    // Feeds `in`; returns the status and how many ByteString were consumed.
    std::pair<int, std::size_t> feed(const ByteString &in, int consume_incomplete = 0)
    {
        const auto *begin = reinterpret_cast<const unsigned char *>(in.data());
        const unsigned char *p = begin;
        // The null outbufstart selects data_.__outbuf as the target. The step moves p past what it
        // took, so p - begin is the consumed count, which may be less than the size of the input.
        const int status = fct_(&step_, &data_, &p, begin + in.size(), nullptr, &irreversible_,
                                0, consume_incomplete);
        return {status, static_cast<std::size_t>(p - begin)};
    }
    // A flush passes no input at all and do_flush 1; it ends the conversion and clears a part
    // waiting in the state.
    int flush() { return fct_(&step_, &data_, nullptr, nullptr, nullptr, &irreversible_, 1, 0); }

    void *handle_ = nullptr;
    InitFn init_ = nullptr;
    GconvFn fct_ = nullptr;
    std::string from_ = "INTERNAL";
    // glibc writes full code set names with two slashes, while its internal pivot form is plain
    // INTERNAL.
    std::string to_ = "GB18030-2000//";
    __gconv_step step_{};
    __gconv_step_data data_{};
    std::array<unsigned char, 32> out_{};
    // The step adds to this count and never clears it, so tests that compare it set it to 0 before
    // each run.
    std::size_t irreversible_ = 0;
};

TEST_F(GconvStep, InitDeclaresUnitSizesAndRefusesOtherPairs)
{
    // INTERNAL is always four bytes a character; the codes run from one byte for ASCII to four.
    EXPECT_EQ(step_.__min_needed_from, 4);
    EXPECT_EQ(step_.__max_needed_from, 4);
    EXPECT_EQ(step_.__min_needed_to, 1);
    EXPECT_EQ(step_.__max_needed_to, 4);
    EXPECT_EQ(step_.__stateful, 0);

    // The first two pairs join the code set to a partner the module does not serve, the last two
    // do not name the code set at all. All must give __GCONV_NOCONV, which tells glibc that this
    // module has no such conversion.
    for (const auto &[from_name, to_name] : {std::pair{"UTF-16//", "GB18030-2000//"},
                                             std::pair{"GB18030-2000//", "UCS-4//"},
                                             std::pair{"UTF-8//", "INTERNAL"},
                                             std::pair{"INTERNAL", "INTERNAL"}}) {
        __gconv_step other{};
        // Copied into a std::string because the step's name fields are pointers to non-const char.
        std::string from = from_name;
        std::string to = to_name;
        other.__from_name = from.data();
        other.__to_name = to.data();
        EXPECT_EQ(init_(&other), __GCONV_NOCONV) << from << " -> " << to;
    }
}

TEST_F(GconvStep, ACharacterSplitAcrossCallsIsAssembledFromTheState)
{
    const ByteString unit = encode_wchar(U"\x4E00");
    // The last byte of U+4E00 plus a whole U+10000, five bytes in all. The calls before it store 1
    // and then 2 bytes, so this one completes the held unit and must then go on with the ordinary
    // input.
    const ByteString rest = unit.substr(3) + encode_wchar(U"\x10000");
    EXPECT_EQ(feed(unit.substr(0, 1), 1), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 1ul));
    EXPECT_EQ(feed(unit.substr(1, 2), 1), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 2ul));
    EXPECT_EQ(written(), "");
    EXPECT_EQ(feed(rest, 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 5ul));
    EXPECT_EQ(hex(written()), "D2 BB 90 30 81 30");
}

TEST_F(GconvStep, WithoutConsumeIncompleteAPartialUnitStaysWithTheCaller)
{
    // Six bytes are all of "a" and half of U+4E00. Only the first four count as consumed; the
    // caller has to offer the other two again.
    const ByteString in = encode_wchar(U"a\x4E00").substr(0, 6);
    EXPECT_EQ(feed(in), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 4ul));
    EXPECT_EQ(written(), "a");
}

TEST_F(GconvStep, AnAssembledCharacterThatDoesNotFitWaitsInTheState)
{
    const ByteString unit = encode_wchar(U"\x10000");
    ASSERT_EQ(feed(unit.substr(0, 2), 1).first, __GCONV_INCOMPLETE_INPUT);
    // U+10000 needs four bytes and gets three. The call reports 0 consumed, so the state must
    // still hold just the first two bytes of the unit; had it also kept the new ones, the repeat
    // below would add them twice.
    reset_output(3);
    EXPECT_EQ(feed(unit.substr(2), 1), std::make_pair(int{__GCONV_FULL_OUTPUT}, 0ul));
    reset_output(4);
    EXPECT_EQ(feed(unit.substr(2), 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 2ul));
    EXPECT_EQ(hex(written()), "90 30 81 30");
}

TEST_F(GconvStep, FlushDropsAPartialCharacter)
{
    ASSERT_EQ(feed(encode_wchar(U"\x4E00").substr(0, 2), 1).first, __GCONV_INCOMPLETE_INPUT);
    // Without the clearing, the two held bytes would join the first two of "b" and give another
    // character, leaving a part behind.
    EXPECT_EQ(flush(), __GCONV_OK);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(feed(encode_wchar(U"b"), 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 4ul));
    EXPECT_EQ(written(), "b");
}

TEST_F(GconvStep, OutputThroughOutbufstartLeavesTheStepBufferAlone)
{
    const ByteString in = encode_wchar(U"\x4E00z");
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    std::array<unsigned char, 8> target{};
    unsigned char *o = target.data();
    // The start of the output comes in through o, but its end is still read from __outbufend, so
    // that has to point into target as well.
    data_.__outbufend = target.data() + target.size();
    EXPECT_EQ(fct_(&step_, &data_, &p, p + in.size(), &o, &irreversible_, 0, 0),
              __GCONV_EMPTY_INPUT);
    EXPECT_EQ(o - target.data(), 3);
    EXPECT_EQ(hex(ByteString(reinterpret_cast<char *>(target.data()), 3)), "D2 BB 7A");
    // The step's own write position must not move when the caller supplies the target.
    EXPECT_EQ(data_.__outbuf, out_.data());
}

TEST_F(GconvStep, AStepThatIsNotLastRefusesInsteadOfDroppingOutput)
{
    // Clearing the flags makes this an inner step, whose output would have to go to a step after
    // it. The encoder must refuse before it takes any input.
    data_.__flags = 0;
    const ByteString in = encode_wchar(U"a");
    const auto [status, consumed] = feed(in);
    EXPECT_NE(status, __GCONV_OK);
    EXPECT_NE(status, __GCONV_EMPTY_INPUT);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(written(), "");
}

// The module's emission sets errno when a code does not fit; a step that
// merely runs out of room must not leave that behind for iconv(3)'s caller.
TEST_F(GconvStep, RunningOutOfRoomLeavesErrnoAlone)
{
    // Codes of two, four and four bytes: D2 BB, 81 30 81 30 and 90 30 81 30. None fits in one byte
    // of room.
    for (const char32_t c : {U'\x4E00', U'\x0080', U'\x10000'}) {
        reset_output(1);
        errno = 0;
        EXPECT_EQ(feed(encode_wchar(std::u32string(1, c))).first, __GCONV_FULL_OUTPUT);
        EXPECT_EQ(errno, 0) << std::hex << static_cast<unsigned>(c);
    }
}

// A surrogate is refused as U+110000 is, through the kernel's path (whole
// units in one call) and through the one-character path (a unit split
// across calls, completed from the state): where the step stops, what it
// wrote and consumed, and what -c / //IGNORE skips and counts.
TEST_F(GconvStep, SurrogatesAreRefusedLikeValuesBeyondTheLastPlane)
{
    struct Case {
        std::u32string text;
        std::size_t refused_at;  // in characters
    };
    // The refused character stands at the start, in the middle and at the end. U+D7FF and U+E000
    // are the neighbours just outside the surrogate range and must still convert. The literals are
    // split because a and b are hex digits that would otherwise extend the escape before them.
    const std::vector<Case> cases = {
        {U"\xD800" "ab", 0}, {U"a\xDBFF" "b", 1}, {U"ab\xDC00", 2}, {U"a\xDFFF\x4E00", 1},
        {U"\xD7FF\xD800", 1}, {U"\xE000\xDFFF" "a", 1},
    };
    for (const Case &k : cases) {
        std::u32string with_beyond = k.text;
        // The reference text differs only in this character, so both runs have equal input lengths
        // and their consumed counts can be compared directly.
        with_beyond[k.refused_at] = U'\x110000';
        const ByteString in = encode_wchar(k.text);
        for (const bool ignore : {false, true}) {
            // cut == 0: one call; otherwise the refused unit is cut after
            // `cut` bytes and completed by a second call.
            for (std::size_t cut = 0; cut < 4; ++cut) {
                const std::string label = hex(in) + (ignore ? " ignore" : "") + " cut " +
                                          std::to_string(cut);
                // Resets state, flags, count and output first, so that the run with the surrogate
                // and the run with U+110000 start alike.
                auto run = [&](const ByteString &units) {
                    data_.__state = {};
                    data_.__flags = __GCONV_IS_LAST | (ignore ? __GCONV_IGNORE_ERRORS : 0);
                    irreversible_ = 0;
                    reset_output();
                    std::size_t consumed = 0;
                    int status = 0;
                    if (cut != 0) {
                        // With refused_at 1 and cut 2 the first call gets 6 bytes: four make a
                        // whole character that is converted, two go into the state. All 6 count as
                        // consumed although the refused unit is not complete yet.
                        const std::size_t first = 4 * k.refused_at + cut;
                        const auto part = feed(units.substr(0, first), 1);
                        EXPECT_EQ(part, std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, first))
                            << label;
                        consumed = first;
                        const auto rest = feed(units.substr(first), 1);
                        status = rest.first;
                        consumed += rest.second;
                    } else {
                        std::tie(status, consumed) = feed(units);
                    }
                    return std::make_tuple(status, consumed, written(), irreversible_);
                };
                const auto got = run(in);
                EXPECT_EQ(got, run(encode_wchar(with_beyond))) << label;
                EXPECT_EQ(std::get<0>(got), __GCONV_ILLEGAL_INPUT) << label;
                if (!ignore) {
                    // Stopped in front of it, its bytes still in the input
                    // (or, cut, in the state: the second call took none).
                    EXPECT_EQ(std::get<1>(got), 4 * k.refused_at + cut) << label;
                    EXPECT_EQ(std::get<3>(got), 0u) << label;
                } else {
                    // When ignoring, the whole input is consumed and exactly one character is
                    // counted, yet the status checked above is still __GCONV_ILLEGAL_INPUT.
                    EXPECT_EQ(std::get<1>(got), in.size()) << label;
                    EXPECT_EQ(std::get<3>(got), 1u) << label;
                }
                EXPECT_EQ(std::get<2>(got).find('?'), std::string::npos) << label;
            }
        }
    }
}

// Every output room up to the text's, a surrogate among characters of
// every length: the step stops where the same text with U+110000 stops.
TEST_F(GconvStep, SurrogatesAtEveryOutputRoomStopLikeValuesBeyondTheLastPlane)
{
    // The codes take 1, 2, 4 and 1 bytes, 8 in all, with the two refused characters adding none.
    // Rooms from 0 to 12 therefore end before, inside and after each code.
    const std::u32string text = U"a\x4E00\xD800\x10000" "b\xDFFF";
    std::u32string with_beyond = text;
    std::replace_if(with_beyond.begin(), with_beyond.end(),
                    [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }, U'\x110000');
    for (const bool ignore : {false, true}) {
        for (std::size_t room = 0; room <= 12; ++room) {
            // The state needs no reset here: whole units are fed without consume_incomplete, so
            // nothing is stored between runs.
            auto run = [&](const std::u32string &t) {
                data_.__flags = __GCONV_IS_LAST | (ignore ? __GCONV_IGNORE_ERRORS : 0);
                irreversible_ = 0;
                reset_output(room);
                const auto r = feed(encode_wchar(t));
                return std::make_tuple(r.first, r.second, written(), irreversible_);
            };
            EXPECT_EQ(run(text), run(with_beyond)) << "room " << room << (ignore ? " ignore" : "");
        }
    }
}

// U+FFFE and U+FFFF are characters: their codes 84 31 A4 38 and 84 31 A4 39,
// among characters of every length, through the kernel's path and, cut in
// the middle of the unit, through the state; with every output room the
// step stops in front of the first code that does not fit.
TEST_F(GconvStep, NoncharactersTakeTheirCodesAtEveryOutputRoom)
{
    const std::u32string text = U"a\x4E00\xFFFE\x10000" "b\xFFFF\xFFFE";
    // 20 bytes of codes. The literal is broken before each b, which would otherwise be read as one
    // more hex digit of the escape.
    const ByteString want = "a\xD2\xBB\x84\x31\xA4\x38\x90\x30\x81\x30" "b\x84\x31\xA4\x39\x84\x31\xA4\x38";
    for (std::size_t room = 0; room <= want.size() + 1; ++room) {
        data_.__flags = __GCONV_IS_LAST;
        irreversible_ = 0;
        reset_output(room);
        const auto r = feed(encode_wchar(text));
        std::size_t fits = 0, characters = 0;
        // The code lengths of text, in order, give the expected stop. With room 10 the first three
        // codes take 1 + 2 + 4 = 7 bytes and the next would need 11, so 12 input bytes are
        // consumed and 7 written.
        for (const std::size_t length : {1u, 2u, 4u, 4u, 1u, 4u, 4u}) {
            if (fits + length > room)
                break;
            fits += length;
            ++characters;
        }
        // Only rooms of 20 and 21 hold the whole text; any smaller one must end with
        // __GCONV_FULL_OUTPUT.
        EXPECT_EQ(r.first, characters == text.size() ? int{__GCONV_EMPTY_INPUT} : int{__GCONV_FULL_OUTPUT})
            << "room " << room;
        EXPECT_EQ(r.second, 4 * characters) << "room " << room;
        EXPECT_EQ(hex(written()), hex(want.substr(0, fits))) << "room " << room;
        EXPECT_EQ(irreversible_, 0u);
    }
    for (std::size_t cut = 1; cut < 4; ++cut) {
        data_.__state = {};
        data_.__flags = __GCONV_IS_LAST;
        reset_output();
        const ByteString in = encode_wchar(U"a\xFFFF");
        // The first call converts "a" and stores cut bytes of U+FFFF, so it consumes 4 + cut; the
        // second supplies the missing 4 - cut.
        EXPECT_EQ(feed(in.substr(0, 4 + cut), 1), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 4 + cut));
        EXPECT_EQ(feed(in.substr(4 + cut), 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 4 - cut));
        EXPECT_EQ(hex(written()), "61 84 31 A4 39") << "cut " << cut;
    }
}

TEST_F(GconvStep, IgnoringSkipsAndCountsButStillReportsTheIllegalInput)
{
    data_.__flags = __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS;
    // Five units of four bytes, all 20 consumed. The surrogate and U+110000 are each skipped and
    // counted once, and the characters around them are kept.
    EXPECT_EQ(feed(encode_wchar(U"a\xD800" "b\x110000" "c")),
              std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 20ul));
    EXPECT_EQ(written(), "abc");
    EXPECT_EQ(irreversible_, 2u);
}

}  // namespace

// The decoding step, GB18030-2000 to INTERNAL, called the same way.
namespace {

// Runs the base fixture in the decoding direction. The names are set before the base SetUp because
// that takes pointers to them and initialises the step.
class GconvDecodeStep : public GconvStep {
protected:
    void SetUp() override
    {
        from_ = "GB18030-2000//";
        to_ = "INTERNAL";
        GconvStep::SetUp();
    }
    // Expected output as INTERNAL units, four bytes for each character.
    static ByteString units(std::u32string_view text) { return encode_wchar(text); }
};

TEST_F(GconvDecodeStep, InitDeclaresSequenceAndUnitSizes)
{
    EXPECT_EQ(step_.__min_needed_from, 1);
    EXPECT_EQ(step_.__max_needed_from, 4);
    EXPECT_EQ(step_.__min_needed_to, 4);
    EXPECT_EQ(step_.__max_needed_to, 4);
    EXPECT_EQ(step_.__stateful, 0);
}

// Every way to cut a four-byte and a two-byte code into two calls, and one
// byte a call, with consume_incomplete: the parts wait in the state.
TEST_F(GconvDecodeStep, CodesSplitAcrossCallsAreAssembledFromTheState)
{
    // 81 35 F4 37 is U+1E3F in the 2000 edition and D2 BB is U+4E00.
    const ByteString in = "\x81\x35\xF4\x37\xD2\xBB";
    const ByteString expected = units(U"\x1E3F\x4E00");
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        data_.__state = {};
        reset_output();
        const auto first = feed(in.substr(0, cut), 1);
        // Only the consumed count is checked, because the status depends on the cut: 0, 4 and 6
        // end between codes, the others inside one.
        EXPECT_EQ(first.second, cut) << "cut " << cut;
        const auto second = feed(in.substr(cut), 1);
        EXPECT_EQ(second, std::make_pair(int{__GCONV_EMPTY_INPUT}, in.size() - cut)) << "cut " << cut;
        EXPECT_EQ(hex(written()), hex(expected)) << "cut " << cut;
    }
    data_.__state = {};
    reset_output();
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Bytes 3 and 5 complete the four-byte and the two-byte code. After every other byte the
        // step has to ask for more.
        const bool ends_code = i == 3 || i == 5;
        EXPECT_EQ(feed(in.substr(i, 1), 1),
                  std::make_pair(ends_code ? int{__GCONV_EMPTY_INPUT} : int{__GCONV_INCOMPLETE_INPUT}, 1ul))
            << "byte " << i;
    }
    EXPECT_EQ(hex(written()), hex(expected));
}

TEST_F(GconvDecodeStep, WithoutConsumeIncompleteACutCodeStaysWithTheCaller)
{
    for (const ByteString &cut : {ByteString("\x81"), ByteString("\x81\x30"), ByteString("\x81\x30\x81"), ByteString("\x84\x32")}) {
        reset_output();
        // The "A" before the part shows that complete input is still converted and consumed; the
        // cut code behind it is left out of the count.
        EXPECT_EQ(feed("A" + cut), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 1ul)) << hex(cut);
        EXPECT_EQ(written(), units(U"A"));
    }
}

TEST_F(GconvDecodeStep, AnIllegalSequenceAfterAPartOneStopsOrIsSkipped)
{
    ASSERT_EQ(feed("\x81", 1).first, __GCONV_INCOMPLETE_INPUT);
    // 7F cannot follow the stored lead byte 81. The call consumes nothing and keeps 81 in the
    // state, which the second half of this test continues from.
    EXPECT_EQ(feed("\x7F" "A", 1), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 0ul));
    EXPECT_EQ(written(), "");

    data_.__flags = __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS;
    // Now 81 7F is skipped as one sequence: both new bytes are consumed, only "A" is written and
    // the count rises by one, not two.
    EXPECT_EQ(feed("\x7F" "A", 1), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 2ul));
    EXPECT_EQ(written(), units(U"A"));
    EXPECT_EQ(irreversible_, 1u);
}

TEST_F(GconvDecodeStep, AnAssembledCharacterThatDoesNotFitWaitsInTheState)
{
    ASSERT_EQ(feed("\x90\x30", 1).first, __GCONV_INCOMPLETE_INPUT);
    reset_output(3);
    // The four bytes complete U+10000, but three bytes of room cannot hold a unit. The state keeps
    // 90 30 and the caller must repeat 81 30.
    EXPECT_EQ(feed("\x81\x30", 1), std::make_pair(int{__GCONV_FULL_OUTPUT}, 0ul));
    reset_output(4);
    EXPECT_EQ(feed("\x81\x30", 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 2ul));
    EXPECT_EQ(written(), units(U"\x10000"));
}

TEST_F(GconvDecodeStep, FlushDropsAPartialCode)
{
    ASSERT_EQ(feed("\x81\x30\x81", 1).first, __GCONV_INCOMPLETE_INPUT);
    EXPECT_EQ(flush(), __GCONV_OK);
    // D2 BB must be read from its own first byte; if 81 30 81 were still held, D2 would be taken
    // as the end of that code.
    EXPECT_EQ(feed("\xD2\xBB", 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 2ul));
    EXPECT_EQ(written(), units(U"\x4E00"));
}

TEST_F(GconvDecodeStep, IgnoringSkipsAndCountsButStillReportsTheIllegalInput)
{
    data_.__flags = __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS;
    // The lone 80 is skipped as one byte and 81 7F as two, which makes two counted errors in six
    // bytes. No 7F appears in the output because it belongs to the skipped sequence.
    EXPECT_EQ(feed("a\x80" "b\x81\x7F" "c"), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 6ul));
    EXPECT_EQ(written(), units(U"abc"));
    EXPECT_EQ(irreversible_, 2u);
}

// A stand-in for the next step of a chain: takes at most `limit` units a
// call, as a step whose own output fills up would.
struct next_step_record {
    std::size_t limit = 0;
    ByteString taken;
    int flushes = 0;
};
// Global because a step function is a plain pointer and gets no context of the test's own.
// GconvDecodeChain::SetUp clears it before each test.
next_step_record next_record;

// Takes whole units up to the limit and advances *inptrp past them. With four units and a limit of
// 3 it takes 12 bytes and returns __GCONV_FULL_OUTPUT, and the caller must work out which input
// the fourth unit came from.
int fake_next_step(__gconv_step *, __gconv_step_data *, const unsigned char **inptrp,
                   const unsigned char *inend, unsigned char **, std::size_t *, int do_flush, int)
{
    if (do_flush != 0) {
        ++next_record.flushes;
        return __GCONV_OK;
    }
    const auto available = static_cast<std::size_t>(inend - *inptrp) / 4;
    const std::size_t n = std::min(available, next_record.limit);
    next_record.taken.append(reinterpret_cast<const char *>(*inptrp), n * 4);
    *inptrp += n * 4;
    return n < available ? __GCONV_FULL_OUTPUT : __GCONV_EMPTY_INPUT;
}

// Puts the decoder in front of the fake step. Steps and their data lie in arrays because a gconv
// step finds its successor directly behind itself in both.
class GconvDecodeChain : public GconvDecodeStep {
protected:
    void SetUp() override
    {
        GconvDecodeStep::SetUp();
        // Copied after the base SetUp, so the first step is already initialised.
        chain_[0] = step_;
        chain_[1].__fct = fake_next_step;
        chain_data_[0] = data_;
        chain_data_[0].__flags = 0;
        // The copied pointer would still refer to the state inside data_, so it is set to the
        // copy's own.
        chain_data_[0].__statep = &chain_data_[0].__state;
        // For an inner step __outbuf is the intermediate buffer whose contents are handed to the
        // next step; here it holds four units.
        chain_data_[0].__outbuf = buffer_.data();
        chain_data_[0].__outbufend = buffer_.data() + buffer_.size();
        chain_data_[1].__flags = __GCONV_IS_LAST;
        next_record = {};
    }
    // Like feed(), but through the chain, so the output ends up in next_record.taken rather than
    // in out_.
    std::pair<int, std::size_t> feed_chain(const ByteString &in)
    {
        const auto *begin = reinterpret_cast<const unsigned char *>(in.data());
        const unsigned char *p = begin;
        const int status = fct_(&chain_[0], &chain_data_[0], &p, begin + in.size(), nullptr,
                                &irreversible_, 0, 0);
        return {status, static_cast<std::size_t>(p - begin)};
    }
    std::array<__gconv_step, 2> chain_{};
    std::array<__gconv_step_data, 2> chain_data_{};
    std::array<unsigned char, 16> buffer_{};  // room for four units
};

TEST_F(GconvDecodeChain, TheNextStepGetsEverythingThroughASmallBuffer)
{
    next_record.limit = 1000;
    // Nine characters against a buffer of four units, so the step has to fill it, pass it on and
    // start again at least three times within one call.
    const ByteString in = "a\xD2\xBB\x81\x30\x81\x30" "bcdef\x90\x30\x81\x30";
    EXPECT_EQ(feed_chain(in), std::make_pair(int{__GCONV_EMPTY_INPUT}, in.size()));
    EXPECT_EQ(hex(next_record.taken), hex(units(U"a\x4E00\x80" "bcdef\x10000")));
}

TEST_F(GconvDecodeChain, InputIsTakenBackToWhereTheNextStepStopped)
{
    const ByteString in = "a\xD2\xBB\x81\x30\x81\x30" "b";
    for (std::size_t limit = 0; limit <= 3; ++limit) {
        next_record = {limit, {}, 0};
        // Input bytes used by the first 0 to 3 characters, whose codes are 1, 2 and 4 bytes long.
        // All four units fit in the buffer and are offered at once, so with limit 2 the step must
        // go back from byte 8 to byte 3.
        const std::size_t consumed[] = {0, 1, 3, 7};
        EXPECT_EQ(feed_chain(in), std::make_pair(int{__GCONV_FULL_OUTPUT}, consumed[limit]))
            << "limit " << limit;
        EXPECT_EQ(hex(next_record.taken), hex(units(std::u32string(U"a\x4E00\x80").substr(0, limit))));
    }
}

TEST_F(GconvDecodeChain, AnIllegalSequenceIsReportedAfterTheOutputBeforeItIsPassedOn)
{
    next_record.limit = 1000;
    // Stops at 80 with two bytes consumed. The "ab" already sitting in the buffer must reach the
    // next step before the error is returned, or it would be lost although it counts as consumed.
    EXPECT_EQ(feed_chain("ab\x80" "c"), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 2ul));
    EXPECT_EQ(next_record.taken, units(U"ab"));
}

TEST_F(GconvDecodeChain, FlushIsPassedOn)
{
    EXPECT_EQ(fct_(&chain_[0], &chain_data_[0], nullptr, nullptr, nullptr, &irreversible_, 1, 0),
              __GCONV_OK);
    // The flush has to reach the next step exactly once, as that step may hold output or state of
    // its own.
    EXPECT_EQ(next_record.flushes, 1);
}

// A next step from another module whose function cannot be recovered is
// refused instead of being called through a wrong pointer.
TEST_F(GconvDecodeChain, AnUnrecoverableNextFunctionIsAnInternalError)
{
    // A non-null handle marks the function as coming from a loaded module, and glibc may store
    // such pointers in mangled form. Neither value here is real, so the test holds only if the
    // step rejects the pointer without calling it.
    chain_[1].__shlib_handle = reinterpret_cast<__gconv_loaded_object *>(&buffer_);
    chain_[1].__fct = reinterpret_cast<__gconv_fct>(0x12345678);
    EXPECT_EQ(feed_chain("ab"), std::make_pair(int{__GCONV_INTERNAL_ERROR}, 0ul));
    EXPECT_TRUE(next_record.taken.empty());
}

}  // namespace

// The direct steps between UTF-8 and GB18030-2000, called the same way.
namespace {

// The direct step from UTF-8, under glibc's internal name for that code set. Input is now one to
// six bytes a character instead of fixed units.
class GconvFromUtf8Step : public GconvStep {
protected:
    void SetUp() override
    {
        from_ = "ISO-10646/UTF8/";
        to_ = "GB18030-2000//";
        GconvStep::SetUp();
    }
};

TEST_F(GconvFromUtf8Step, InitDeclaresSequenceSizesUnderEitherNameOfUtf8)
{
    EXPECT_EQ(step_.__min_needed_from, 1);
    EXPECT_EQ(step_.__max_needed_from, 6) << "glibc's UTF-8 reader takes forms of six bytes";
    EXPECT_EQ(step_.__min_needed_to, 1);
    EXPECT_EQ(step_.__max_needed_to, 4);
    EXPECT_EQ(step_.__stateful, 0);
    for (const auto &[from_name, to_name] : {std::pair{"UTF-8//", "GB18030-2000//"},
                                             std::pair{"GB18030-2000//", "UTF-8//"},
                                             std::pair{"GB18030-2000//", "ISO-10646/UTF8/"}}) {
        __gconv_step other{};
        std::string from = from_name;
        std::string to = to_name;
        other.__from_name = from.data();
        other.__to_name = to.data();
        EXPECT_EQ(init_(&other), __GCONV_OK) << from << " -> " << to;
    }
}

// Every way to cut characters of each length into two calls, and one byte
// a call, with consume_incomplete: the parts wait in the state.
TEST_F(GconvFromUtf8Step, CharactersSplitAcrossCallsAreAssembledFromTheState)
{
    // Characters of 1, 2, 3, 4 and 3 bytes, whose codes take 1, 2, 2, 4 and 4.
    const ByteString in = "a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80\xEF\xBF\xBD";
    const ByteString expected = "a\xA8\xA6\xD2\xBB\x94\x39\xFC\x36\x84\x31\xA4\x37";
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        data_.__state = {};
        reset_output();
        EXPECT_EQ(feed(in.substr(0, cut), 1).second, cut) << "cut " << cut;
        EXPECT_EQ(feed(in.substr(cut), 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, in.size() - cut))
            << "cut " << cut;
        EXPECT_EQ(hex(written()), hex(expected)) << "cut " << cut;
    }
    data_.__state = {};
    reset_output();
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Indexes of the last byte of each of the five characters.
        const bool ends = i == 0 || i == 2 || i == 5 || i == 9 || i == 12;
        EXPECT_EQ(feed(in.substr(i, 1), 1),
                  std::make_pair(ends ? int{__GCONV_EMPTY_INPUT} : int{__GCONV_INCOMPLETE_INPUT}, 1ul))
            << "byte " << i;
    }
    EXPECT_EQ(hex(written()), hex(expected));
}

// glibc's UTF-8 reader takes six-byte forms, and the step then refuses the
// value; five bytes of one wait in the state.
TEST_F(GconvFromUtf8Step, ASixByteFormWaitsInTheStateAndIsRefused)
{
    // Decodes to 0x4000000, far beyond U+10FFFF, so the refusal can come only after all six bytes
    // have been gathered.
    const ByteString six = "\xFC\x84\x80\x80\x80\x80";
    for (const bool ignore : {false, true}) {
        data_.__state = {};
        data_.__flags = __GCONV_IS_LAST | (ignore ? __GCONV_IGNORE_ERRORS : 0);
        irreversible_ = 0;
        reset_output();
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(feed(six.substr(i, 1), 1), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 1ul));
        // When ignoring, the sixth byte and the "b" are consumed. Otherwise neither is, and the
        // five earlier bytes stay in the state.
        EXPECT_EQ(feed(six.substr(5) + "b", 1),
                  std::make_pair(int{__GCONV_ILLEGAL_INPUT}, ignore ? 2ul : 0ul));
        EXPECT_EQ(written(), ignore ? "b" : "");
        EXPECT_EQ(irreversible_, ignore ? 1u : 0u);
    }
}

// What glibc's UTF-8 reader skips is not counted as irreversible; what the
// step refuses is.
TEST_F(GconvFromUtf8Step, AnIllegalByteAfterAPartOneStopsOrIsSkipped)
{
    ASSERT_EQ(feed("\xE4", 1).first, __GCONV_INCOMPLETE_INPUT);
    EXPECT_EQ(feed("A", 1), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 0ul));
    EXPECT_EQ(written(), "");

    data_.__flags = __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS;
    // U+110000, which glibc's reader takes and the encoding refuses.
    EXPECT_EQ(feed("A\xF4\x90\x80\x80" "B", 1), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 6ul));
    EXPECT_EQ(written(), "AB");
    EXPECT_EQ(irreversible_, 1u);
}

// Cut at the end without consume_incomplete, by glibc's rules: continuation
// bytes after a lead byte are incomplete whatever their range.
TEST_F(GconvFromUtf8Step, WithoutConsumeIncompleteACutCharacterStaysWithTheCaller)
{
    // These begin an ordinary character, a surrogate, an overlong form, a value beyond the last
    // plane and a six-byte form. All are reported as incomplete, even where no further byte could
    // make them valid.
    for (const ByteString &cut : {ByteString("\xE4\xB8"), ByteString("\xED\xA0"), ByteString("\xE0\x80"),
                                  ByteString("\xF4\x90\x80"), ByteString("\xFC\x84\x80\x80\x80")}) {
        reset_output();
        EXPECT_EQ(feed("a" + cut), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 1ul)) << hex(cut);
        EXPECT_EQ(written(), "a");
    }
    reset_output();
    // 41 is no continuation byte, so ED is illegal at once instead of waiting for more input.
    EXPECT_EQ(feed("a\xED\x41"), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 1ul));
}

TEST_F(GconvFromUtf8Step, AnAssembledCharacterThatDoesNotFitWaitsInTheState)
{
    ASSERT_EQ(feed("\xF0\x9F", 1).first, __GCONV_INCOMPLETE_INPUT);
    reset_output(3);
    EXPECT_EQ(feed("\x98\x80", 1), std::make_pair(int{__GCONV_FULL_OUTPUT}, 0ul));
    reset_output(4);
    EXPECT_EQ(feed("\x98\x80", 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 2ul));
    EXPECT_EQ(hex(written()), "94 39 FC 36");
}

TEST_F(GconvFromUtf8Step, FlushDropsAPartialCharacter)
{
    // Five bytes is the longest part the state ever has to hold in this direction.
    ASSERT_EQ(feed("\xFC\x84\x80\x80\x80", 1).first, __GCONV_INCOMPLETE_INPUT);
    EXPECT_EQ(flush(), __GCONV_OK);
    EXPECT_EQ(feed("\xE4\xB8\x80", 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 3ul));
    EXPECT_EQ(hex(written()), "D2 BB");
}

TEST_F(GconvFromUtf8Step, OutputThroughOutbufstartAndNeverAsAPivot)
{
    const ByteString in = "\xE4\xB8\x80z";
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    std::array<unsigned char, 8> target{};
    unsigned char *o = target.data();
    data_.__outbufend = target.data() + target.size();
    EXPECT_EQ(fct_(&step_, &data_, &p, p + in.size(), &o, &irreversible_, 0, 0),
              __GCONV_EMPTY_INPUT);
    EXPECT_EQ(hex(ByteString(reinterpret_cast<char *>(target.data()), 3)), "D2 BB 7A");
    EXPECT_EQ(data_.__outbuf, out_.data());

    // Also brings __outbufend back into out_, after it pointed into target above.
    reset_output();
    data_.__flags = 0;
    EXPECT_EQ(feed("a"), std::make_pair(int{__GCONV_INTERNAL_ERROR}, 0ul));
}

// The direct step to UTF-8, the reverse of the fixture before it.
class GconvToUtf8Step : public GconvStep {
protected:
    void SetUp() override
    {
        from_ = "GB18030-2000//";
        to_ = "ISO-10646/UTF8/";
        GconvStep::SetUp();
    }
};

TEST_F(GconvToUtf8Step, InitDeclaresSequenceSizes)
{
    EXPECT_EQ(step_.__min_needed_from, 1);
    EXPECT_EQ(step_.__max_needed_from, 4);
    EXPECT_EQ(step_.__min_needed_to, 1);
    // Four bytes of UTF-8 reach U+10FFFF, so writing needs less than the six that reading allows
    // for.
    EXPECT_EQ(step_.__max_needed_to, 4);
    EXPECT_EQ(step_.__stateful, 0);
}

TEST_F(GconvToUtf8Step, CodesSplitAcrossCallsAreAssembledFromTheState)
{
    // Codes of 4, 2 and 4 bytes for U+1E3F, U+4E00 and U+10000, which take 3, 3 and 4 bytes in
    // UTF-8.
    const ByteString in = "\x81\x35\xF4\x37\xD2\xBB\x90\x30\x81\x30";
    const ByteString expected = "\xE1\xB8\xBF\xE4\xB8\x80\xF0\x90\x80\x80";
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        data_.__state = {};
        reset_output();
        EXPECT_EQ(feed(in.substr(0, cut), 1).second, cut) << "cut " << cut;
        EXPECT_EQ(feed(in.substr(cut), 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, in.size() - cut))
            << "cut " << cut;
        EXPECT_EQ(hex(written()), hex(expected)) << "cut " << cut;
    }
}

TEST_F(GconvToUtf8Step, IllegalInputStopsOrIsSkippedAndCounted)
{
    EXPECT_EQ(feed("a\x80" "b"), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 1ul));
    EXPECT_EQ(written(), "a");
    reset_output();
    data_.__flags = __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS;
    EXPECT_EQ(feed("a\x80" "b\x81\x7F" "c"), std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 6ul));
    EXPECT_EQ(written(), "abc");
    EXPECT_EQ(irreversible_, 2u);
}

TEST_F(GconvToUtf8Step, ACharacterThatDoesNotFitStaysAndFlushDropsAPart)
{
    reset_output(3);
    // "a" uses one of the three bytes and U+10000 needs four, so the step stops in front of its
    // code with one byte consumed.
    EXPECT_EQ(feed("a\x90\x30\x81\x30"), std::make_pair(int{__GCONV_FULL_OUTPUT}, 1ul));
    EXPECT_EQ(written(), "a");
    reset_output();
    ASSERT_EQ(feed("\x81\x30", 1).first, __GCONV_INCOMPLETE_INPUT);
    EXPECT_EQ(flush(), __GCONV_OK);
    EXPECT_EQ(feed("\xD2\xBB", 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 2ul));
    EXPECT_EQ(hex(written()), "E4 B8 80");
}

}  // namespace

// The steps of the later editions, for the paths that iconv(1) does not
// take: a code or a unit split across calls is read or coded one at a time
// outside the kernels, and must still take the edition's meaning. Each case
// pairs a two-byte code with a four-byte one whose meaning the edition
// changes (the first input of each is the 2000 meaning's code, so a step
// that forgot its edition would give other characters).
namespace {

// The same text and codes serve both directions. The code is a plain C string, so it must not
// contain a zero byte.
struct EditionSplitCase {
    const char *code_set;
    std::u32string_view text;
    const char *code;
};

// In the first row 81 35 F4 37 means U+E7C7 and A8 BC means U+1E3F, whereas the 2000 edition reads
// 81 35 F4 37 as U+1E3F. The last row swaps the order and leaves the slashes off the name.
const EditionSplitCase edition_split_cases[] = {
    {"GB18030-2005//", U"\xE7C7\x1E3F", "\x81\x35\xF4\x37\xA8\xBC"},
    {"GB18030-2022//", U"\xE78D\xFE10", "\x84\x31\x82\x36\xA6\xD9"},
    {"GB18030-2022", U"\xFE10\xE78D", "\xA6\xD9\x84\x31\x82\x36"},
};

// Starts with the default step of the base fixture and then opens another edition as often as a
// test needs, keeping the same data and output buffer.
class GconvEditionStep : public GconvStep {
protected:
    void open(const std::string &from, const std::string &to)
    {
        // The strings are assigned before their pointers are taken, because an assignment may move
        // their storage. Clearing step_ drops whatever the previous init stored in it.
        from_ = from;
        to_ = to;
        step_ = {};
        step_.__from_name = from_.data();
        step_.__to_name = to_.data();
        ASSERT_EQ(init_(&step_), __GCONV_OK) << from << " -> " << to;
    }
    // Every cut into two calls with consume_incomplete gives `expected`.
    void expect_every_cut(const ByteString &in, const ByteString &expected)
    {
        // Cuts 0 and in.size() give one of the two calls empty input, which must succeed and
        // change nothing.
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            data_.__state = {};
            reset_output();
            const auto first = feed(in.substr(0, cut), 1);
            EXPECT_EQ(first.second, cut) << "cut " << cut;
            const auto second = feed(in.substr(cut), 1);
            EXPECT_EQ(second, std::make_pair(int{__GCONV_EMPTY_INPUT}, in.size() - cut)) << "cut " << cut;
            EXPECT_EQ(hex(written()), hex(expected)) << "cut " << cut;
        }
    }
};

TEST_F(GconvEditionStep, CodesSplitAcrossCallsTakeTheEditionsMeaning)
{
    for (const EditionSplitCase &c : edition_split_cases) {
        // The failure messages of expect_every_cut give only the cut, so the trace adds the
        // edition.
        SCOPED_TRACE(c.code_set);
        open(c.code_set, "INTERNAL");
        expect_every_cut(c.code, encode_wchar(c.text));
    }
}

TEST_F(GconvEditionStep, UnitsSplitAcrossCallsTakeTheEditionsCodes)
{
    for (const EditionSplitCase &c : edition_split_cases) {
        SCOPED_TRACE(c.code_set);
        open("INTERNAL", c.code_set);
        // Two units are eight bytes, so there are nine cuts, six of them inside a unit.
        expect_every_cut(encode_wchar(c.text), c.code);
    }
}

}  // namespace
