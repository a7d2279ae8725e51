// The gconv step called directly, the way glibc's framework calls it, for
// the paths that iconv(1) and iconv(3) never take: characters split across
// calls (the mb*/wc* functions' consume_incomplete), output through
// outbufstart, and a step that is not the last of its chain.

#include <dlfcn.h>
#include <gconv.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "gconv_test_support.h"

namespace {

using namespace gconv_test;

using InitFn = int (*)(__gconv_step *);
using GconvFn = int (*)(__gconv_step *, __gconv_step_data *, const unsigned char **,
                         const unsigned char *, unsigned char **, std::size_t *, int, int);

class GconvStep : public testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(GBK_GCONV_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        init_ = reinterpret_cast<InitFn>(dlsym(handle_, "gconv_init"));
        fct_ = reinterpret_cast<GconvFn>(dlsym(handle_, "gconv"));
        ASSERT_NE(init_, nullptr);
        ASSERT_NE(fct_, nullptr);
        step_.__from_name = from_.data();
        step_.__to_name = to_.data();
        ASSERT_EQ(init_(&step_), __GCONV_OK);
        data_.__flags = __GCONV_IS_LAST;
        data_.__statep = &data_.__state;
        reset_output();
    }
    void TearDown() override
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    void reset_output(std::size_t room = 16)
    {
        out_.fill(0);
        data_.__outbuf = out_.data();
        data_.__outbufend = out_.data() + room;
    }
    ByteString written() const
    {
        return {reinterpret_cast<const char *>(out_.data()),
                static_cast<std::size_t>(data_.__outbuf - out_.data())};
    }
    // Feeds `in`; returns the status and how many bytes were consumed.
    std::pair<int, std::size_t> feed(const ByteString &in, int consume_incomplete = 0)
    {
        const auto *begin = reinterpret_cast<const unsigned char *>(in.data());
        const unsigned char *p = begin;
        const int status = fct_(&step_, &data_, &p, begin + in.size(), nullptr, &irreversible_,
                                0, consume_incomplete);
        return {status, static_cast<std::size_t>(p - begin)};
    }
    int flush() { return fct_(&step_, &data_, nullptr, nullptr, nullptr, &irreversible_, 1, 0); }

    void *handle_ = nullptr;
    InitFn init_ = nullptr;
    GconvFn fct_ = nullptr;
    std::string from_ = "INTERNAL";
    std::string to_ = "GB18030-2000//";
    __gconv_step step_{};
    __gconv_step_data data_{};
    std::array<unsigned char, 32> out_{};
    std::size_t irreversible_ = 0;
};

TEST_F(GconvStep, InitDeclaresUnitSizesAndRefusesTheOtherDirection)
{
    EXPECT_EQ(step_.__min_needed_from, 4);
    EXPECT_EQ(step_.__max_needed_from, 4);
    EXPECT_EQ(step_.__min_needed_to, 1);
    EXPECT_EQ(step_.__max_needed_to, 4);
    EXPECT_EQ(step_.__stateful, 0);

    __gconv_step reverse{};
    std::string from = "GB18030-2000//";
    std::string to = "INTERNAL";
    reverse.__from_name = from.data();
    reverse.__to_name = to.data();
    EXPECT_EQ(init_(&reverse), __GCONV_NOCONV);
}

TEST_F(GconvStep, ACharacterSplitAcrossCallsIsAssembledFromTheState)
{
    const ByteString unit = encode_wchar(U"\x4E00");
    const ByteString rest = unit.substr(3) + encode_wchar(U"\x10000");
    EXPECT_EQ(feed(unit.substr(0, 1), 1), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 1ul));
    EXPECT_EQ(feed(unit.substr(1, 2), 1), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 2ul));
    EXPECT_EQ(written(), "");
    EXPECT_EQ(feed(rest, 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 5ul));
    EXPECT_EQ(hex(written()), "D2 BB 90 30 81 30");
}

TEST_F(GconvStep, WithoutConsumeIncompleteAPartialUnitStaysWithTheCaller)
{
    const ByteString in = encode_wchar(U"a\x4E00").substr(0, 6);
    EXPECT_EQ(feed(in), std::make_pair(int{__GCONV_INCOMPLETE_INPUT}, 4ul));
    EXPECT_EQ(written(), "a");
}

TEST_F(GconvStep, AnAssembledCharacterThatDoesNotFitWaitsInTheState)
{
    const ByteString unit = encode_wchar(U"\x10000");
    ASSERT_EQ(feed(unit.substr(0, 2), 1).first, __GCONV_INCOMPLETE_INPUT);
    reset_output(3);
    EXPECT_EQ(feed(unit.substr(2), 1), std::make_pair(int{__GCONV_FULL_OUTPUT}, 0ul));
    reset_output(4);
    EXPECT_EQ(feed(unit.substr(2), 1), std::make_pair(int{__GCONV_EMPTY_INPUT}, 2ul));
    EXPECT_EQ(hex(written()), "90 30 81 30");
}

TEST_F(GconvStep, FlushDropsAPartialCharacter)
{
    ASSERT_EQ(feed(encode_wchar(U"\x4E00").substr(0, 2), 1).first, __GCONV_INCOMPLETE_INPUT);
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
    data_.__outbufend = target.data() + target.size();
    EXPECT_EQ(fct_(&step_, &data_, &p, p + in.size(), &o, &irreversible_, 0, 0),
              __GCONV_EMPTY_INPUT);
    EXPECT_EQ(o - target.data(), 3);
    EXPECT_EQ(hex(ByteString(reinterpret_cast<char *>(target.data()), 3)), "D2 BB 7A");
    EXPECT_EQ(data_.__outbuf, out_.data());
}

TEST_F(GconvStep, AStepThatIsNotLastRefusesInsteadOfDroppingOutput)
{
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
    for (const char32_t c : {U'\x4E00', U'\x0080', U'\xD800'}) {
        reset_output(1);
        errno = 0;
        EXPECT_EQ(feed(encode_wchar(std::u32string(1, c))).first, __GCONV_FULL_OUTPUT);
        EXPECT_EQ(errno, 0) << std::hex << static_cast<unsigned>(c);
    }
}

TEST_F(GconvStep, SurrogatesBecomeQuestionMarksCountedAsIrreversible)
{
    EXPECT_EQ(feed(encode_wchar(U"\xD800" "a\xDFFF")).first, __GCONV_EMPTY_INPUT);
    EXPECT_EQ(written(), "??a??");
    EXPECT_EQ(irreversible_, 2u);
}

TEST_F(GconvStep, IgnoringSkipsAndCountsButStillReportsTheIllegalInput)
{
    data_.__flags = __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS;
    EXPECT_EQ(feed(encode_wchar(U"a\xFFFE" "b\x110000" "c")),
              std::make_pair(int{__GCONV_ILLEGAL_INPUT}, 20ul));
    EXPECT_EQ(written(), "abc");
    EXPECT_EQ(irreversible_, 2u);
}

}  // namespace
