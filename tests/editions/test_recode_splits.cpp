// recode() between every pair of editions on a text that mixes ASCII, runs of
// two-byte codes with and without the moved lead bytes, moved codes of both
// lengths and a supplementary code, cut at every byte and given every output
// size: it writes exactly the whole codes that fit, each as the target
// edition codes the character the source edition reads, and stops in front
// of the first that does not, with the error of the contract. The reference
// decodes each code by the editions' rows and encodes it by encode().
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "code_sets.h"

namespace {

using icv::core::code_set;

const std::string text = std::string("a\xA8\xBC\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\x81\x35\xF4\x37\xA6\xD9\xFE\x59"
                                     "\x82\x35\x90\x37xyz\xC4\xE3\xC4\xE3\xC4\xE3\xC4\xE3\xC4\xE3\xA8\xA1"
                                     "\xA6\xD9\xA8\xBC\xFE\x59\xA6\xDA\x90\x30\x81\x30\xB0\xA1");

struct Code {
    std::size_t at, length;
    std::string to;  // its bytes in the target
};

std::vector<Code> reference(code_set from, code_set to)
{
    std::vector<Code> codes;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const auto seq = icv::core::decode::read(p + at, text.size() - at);
        char32_t cp = seq.code_point;
        const icv::core::edition e = icv::core::edition_of(from);
        if (seq.length == 2) {
            if (const auto *row = icv::core::edition_two_byte(e, p[at], p[at + 1]))
                cp = row->unicode;
        } else if (seq.length == 4 && cp < 0x10000) {
            const std::uint32_t index = ((p[at] - 0x81U) * 10 + (p[at + 1] - 0x30U)) * 1260 +
                                        (p[at + 2] - 0x81U) * 10 + (p[at + 3] - 0x30U);
            if (const auto *row = icv::core::edition_four_byte(e, index))
                cp = row->unicode;
        }
        const icv::core::code k = icv::core::encode(to, cp);
        std::string bytes;
        for (std::size_t i = 0; i < k.length; ++i)
            bytes += static_cast<char>(k.bytes >> (8 * i) & 0xFF);
        codes.push_back({at, seq.length, bytes});
        at += seq.length;
    }
    return codes;
}

TEST(RecodeSplits, EveryPairEveryCutEveryOutputSize)
{
    const code_set sets[] = {code_set::gb18030_2000, code_set::gb18030_2005, code_set::gb18030_2022};
    for (const code_set from : sets) {
        for (const code_set to : sets) {
            const std::vector<Code> codes = reference(from, to);
            std::size_t full = 0;
            for (const Code &c : codes)
                full += c.to.size();
            const auto *in = reinterpret_cast<const unsigned char *>(text.data());
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                for (std::size_t room = 0; room <= full + 1; ++room) {
                    // What fits: whole codes before the cut, while the output lasts.
                    std::string expected;
                    std::size_t consumed = 0;
                    int error = 0;
                    for (const Code &c : codes) {
                        // A full output stops it before the next code is
                        // looked at, whole or cut.
                        if (c.at < cut && expected.size() == room) {
                            error = E2BIG;
                            break;
                        }
                        if (c.at + c.length > cut) {
                            error = c.at < cut ? EINVAL : 0;
                            break;
                        }
                        if (expected.size() + c.to.size() > room) {
                            error = E2BIG;
                            break;
                        }
                        expected += c.to;
                        consumed = c.at + c.length;
                    }
                    std::vector<unsigned char> out(room + 1, 0xEE);
                    icv::core::cursor cur{in, in + cut, out.data(), out.data() + room, 0};
                    const int got = icv::core::recode(from, to, cur);
                    const std::string written(reinterpret_cast<const char *>(out.data()),
                                              static_cast<std::size_t>(cur.out - out.data()));
                    const std::string where = "from " + std::to_string(int(from)) + " to " +
                                              std::to_string(int(to)) + ", cut " + std::to_string(cut) +
                                              ", room " + std::to_string(room);
                    ASSERT_EQ(got, error) << where;
                    ASSERT_EQ(written, expected) << where;
                    ASSERT_EQ(static_cast<std::size_t>(cur.in - in), consumed) << where;
                    ASSERT_EQ(out[room], 0xEE) << where;
                }
            }
        }
    }
}

}  // namespace
