// The one-call conversion: icv_convert_buffer and icv::convert, through the
// modules beside the built loader, and Module::load that returns its result.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "bytes.h"
#include "icv_loader.h"

namespace {

// One row of the table: the arguments of a call and everything it must report back. The loop
// compares every field, so a row that stops early still states its offset, its count of
// replacements and the output made up to there.
struct ConvertCase {
    const char *what;
    const char *from;
    const char *to;
    std::string input;
    // Tells whether the names led to a usable module. A stop inside the input leaves this ICV_OK
    // and shows in error instead.
    icv_status status;
    icv_convert_error error;
    // Input bytes converted before the call stopped. On success this is the whole input: 41 E4B880
    // F09F9880 is 1 + 3 + 4 = 8.
    std::size_t offset;
    // Counts characters, not output bytes: D800 DFFF is 2 replacements, though it writes four
    // bytes of 3F.
    std::size_t replacements;
    std::string output;
};

// Spaces in the hex group the bytes by character for the reader; the result may hold NUL bytes,
// hence a std::string and not a C string.
std::string hex_string(const char *hex)
{
    return icv_test::as_string(icv_test::from_hex(hex));
}

std::string repeat(const std::string &piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// An ICV_MODULE_PATH inherited from the shell could put other modules ahead of the built ones, so
// it is cleared before each test.
class ConvertTest : public ::testing::Test {
protected:
    // The search path is then the modules beside the loader.
    void SetUp() override { unsetenv("ICV_MODULE_PATH"); }
};

// The output, where it stopped and the replacements counted, also when the
// call that made them failed (E2BIG, EILSEQ, EINVAL lose the count in the
// iconv(3) contract), and buffers that must grow.
TEST_F(ConvertTest, WholeBufferInOneCall)
{
    // U+0080 takes a four-byte code from two bytes of UCS-2: twice the
    // input, more than the first buffer holds.
    const std::size_t large = 300000;
    // In "illegal at an offset", 0041 gives 41, the surrogate D800 gives 3F3F and counts once, and
    // FFFE stops the call at byte 4, so 0042 is never converted. A surrogate in UCS-2BE is
    // replaced, but its UTF-8 form EDA080 is ill-formed and stops the call. The grown rows check
    // that offset and count stay right over a large output: 300000 times 0080 D800 is 1200000
    // bytes in, 300000 replacements and 1800000 bytes out.
    const ConvertCase cases[] = {
        {"ok", "UTF-8", "GB18030-2000", hex_string("41 E4B880 F09F9880"), ICV_OK, ICV_CONVERT_OK, 8, 0,
         hex_string("41 D2BB 9439FC36")},
        {"aliases", "utf8", "GB18030-2000", hex_string("E4B880 E1B8BF"), ICV_OK, ICV_CONVERT_OK, 6, 0,
         hex_string("D2BB 8135F437")},
        {"decoder", "GB18030-2000", "UTF-8", hex_string("41 D2BB 8135F437"), ICV_OK, ICV_CONVERT_OK, 7, 0,
         hex_string("41 E4B880 E1B8BF")},
        {"replaced", "UCS-2BE", "GB18030-2000", hex_string("0041 4E00 D800 DFFF"), ICV_OK, ICV_CONVERT_OK, 8, 2,
         hex_string("41 D2BB 3F3F 3F3F")},
        {"illegal at an offset", "UCS-2BE", "GB18030-2000", hex_string("0041 D800 FFFE 0042"), ICV_OK,
         ICV_CONVERT_ILLEGAL, 4, 1, hex_string("41 3F3F")},
        {"ill-formed UTF-8", "UTF-8", "GB18030-2000", hex_string("41 EDA080 42"), ICV_OK, ICV_CONVERT_ILLEGAL, 1, 0,
         hex_string("41")},
        {"incomplete end", "UTF-8", "GB18030-2000", hex_string("41 E4B880 E4B8"), ICV_OK, ICV_CONVERT_INCOMPLETE, 4, 0,
         hex_string("41 D2BB")},
        {"incomplete after a replacement", "UCS-2BE", "GB18030-2000", hex_string("DBFF 0041 4E"), ICV_OK,
         ICV_CONVERT_INCOMPLETE, 4, 1, hex_string("3F3F 41")},
        {"empty input", "UTF-8", "GB18030-2000", "", ICV_OK, ICV_CONVERT_OK, 0, 0, ""},
        {"unknown pair", "UTF-8", "EBCDIC", "A", ICV_NOT_FOUND, ICV_CONVERT_OK, 0, 0, ""},
        {"refused name", "../UTF-8", "GB18030-2000", "A", ICV_BAD_NAME, ICV_CONVERT_OK, 0, 0, ""},
        {"grown", "UCS-2BE", "GB18030-2000", repeat(hex_string("0080"), large), ICV_OK, ICV_CONVERT_OK, 2 * large, 0,
         repeat(hex_string("81308130"), large)},
        {"grown, replacements counted", "UCS-2BE", "GB18030-2000", repeat(hex_string("0080 D800"), large), ICV_OK,
         ICV_CONVERT_OK, 4 * large, large, repeat(hex_string("81308130 3F3F"), large)},
        {"grown, then illegal", "UCS-2BE", "GB18030-2000", repeat(hex_string("D800 0080"), large) + hex_string("FFFF"),
         ICV_OK, ICV_CONVERT_ILLEGAL, 4 * large, large, repeat(hex_string("3F3F 81308130"), large)},
        {"one byte to two", "GB18030-2000", "UCS-2BE", repeat("A", large), ICV_OK, ICV_CONVERT_OK, large, 0,
         repeat(hex_string("0041"), large)},
    };
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Neither start value is one that a failed call may leave behind, so the null pointer and
        // zero length expected below must have been written by the call.
        char *out = reinterpret_cast<char *>(1);
        std::size_t out_len = 1;
        icv_convert_result result{};
        const icv_status status =
            icv_convert_buffer(c.from, c.to, c.input.data(), c.input.size(), &out, &out_len, &result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.error_offset, c.offset);
        EXPECT_EQ(result.replacements, c.replacements);
        EXPECT_EQ(result.error_number, 0);
        // Without a module there is no buffer, so there is nothing to compare or free. An illegal
        // or incomplete input does not come this way: its partial output is checked and freed like
        // a full one.
        if (c.status != ICV_OK) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(out_len, 0U);
            continue;
        }
        // An assertion that ends the test, because the next lines read through the pointer. It
        // holds for empty output too.
        ASSERT_NE(out, nullptr);
        // The terminator lies just past out_len and is not counted in it.
        EXPECT_EQ(out[out_len], '\0');
        // Compared as hex so that a mismatch prints readable bytes, NULs included.
        EXPECT_EQ(icv_test::hex(std::string(out, out_len)), icv_test::hex(c.output));
        icv_free(out);
    }
}

// A null input is accepted when its size is 0, and a null result pointer when the caller wants no
// details. The caller still gets a terminated buffer that it has to free.
TEST_F(ConvertTest, NullInputOfNoBytesAndNoResult)
{
    char *out = nullptr;
    std::size_t out_len = 1;
    EXPECT_EQ(icv_convert_buffer("UTF-8", "GB18030-2000", nullptr, 0, &out, &out_len, nullptr), ICV_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out_len, 0U);
    EXPECT_EQ(out[0], '\0');
    // Goes straight to the C library's free, so the buffer has to come from the malloc family.
    std::free(out);
}

TEST_F(ConvertTest, CxxConvertGivesTheTextOrATypedError)
{
    // A replacement is no error: the lone surrogate becomes 3F3F, and the object still tests true.
    const icv::Converted ok = icv::convert("UCS-2BE", "GB18030-2000", hex_string("0041 D800"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(icv_test::hex(ok.value()), icv_test::hex(hex_string("41 3F3F")));
    EXPECT_EQ(ok.replacements(), 1U);
    // Asking for the side that is not held throws; the cast to void only discards the result.
    EXPECT_THROW(static_cast<void>(ok.error()), std::bad_variant_access);

    // C0 can never begin a valid UTF-8 sequence, so this is illegal rather than incomplete, and
    // the A before it is kept in converted.
    const icv::Converted stopped = icv::convert("UTF-8", "GB18030-2000", hex_string("41 C0AF"));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().status, ICV_OK);
    EXPECT_EQ(stopped.error().kind, ICV_CONVERT_ILLEGAL);
    EXPECT_EQ(stopped.error().offset, 1U);
    EXPECT_EQ(stopped.error().converted, "A");
    EXPECT_EQ(stopped.error().message(), "input that cannot be converted at byte 1");
    EXPECT_THROW(static_cast<void>(stopped.value()), std::bad_variant_access);

    // E4 opens a three-byte sequence of which two bytes are there, so more input could still
    // complete it.
    const icv::Converted cut = icv::convert("UTF-8", "GB18030-2000", hex_string("41 E4B8"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, ICV_CONVERT_INCOMPLETE);
    EXPECT_EQ(cut.error().message(), "the input ends inside a character at byte 1");

    const icv::Converted unknown = icv::convert("UTF-8", "EBCDIC", "A");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().status, ICV_NOT_FOUND);
    EXPECT_EQ(unknown.error().message(), "no module for this pair");

    // The text moves out of a temporary.
    const std::string text = icv::convert("GB18030-2000", "UTF-8", hex_string("D2BB")).value();
    EXPECT_EQ(icv_test::hex(text), icv_test::hex(hex_string("E4B880")));
}

TEST_F(ConvertTest, ModuleLoadReturnsItsResult)
{
    // Both names are resolved before the file is sought: UTF8 leads to UTF-8 and GB18030-2000 to
    // the GBK file.
    const icv::Module::Loaded loaded = icv::Module::load("UTF8", "GB18030-2000");
    ASSERT_TRUE(loaded) << loaded.detail;
    EXPECT_TRUE(loaded.module);
    EXPECT_EQ(loaded.detail, "");
    EXPECT_NE(std::string(loaded.module.path()).find("UTF-8%GBK.so"), std::string::npos);

    // The space after /nonexistent in the expected text shows that the message goes on after the
    // given directory.
    const icv::Module::Loaded missing = icv::Module::load("UTF-8", "EBCDIC", {"/nonexistent"});
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.module);
    EXPECT_EQ(missing.status, ICV_NOT_FOUND);
    EXPECT_NE(missing.detail.find("no UTF-8%EBCDIC.so in the search path: /nonexistent "), std::string::npos)
        << missing.detail;
}

}  // namespace
