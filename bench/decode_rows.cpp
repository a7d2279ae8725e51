// Every decoder kernel built into this binary, each against the others, in
// one process: for each corpus and for UTF-8 and UTF-16LE, round after
// round times every row the CPU runs once on the whole corpus (converted
// to GB18030-2000 by the encoder first), so that the rows share the
// machine's state; prints each row's median MB/s (10^6 input bytes a
// second) and the lowest and highest round.
//
//     decode_rows ROUNDS CORPUS.ucs2be...
//
// The rows are those of the decoders' tables (decode_kernels.h): what a
// decoder would run on a CPU that stopped at that row.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "decode_kernels.h"
#include "gb18030_corpus.h"
#include "kernels.h"
#include "row_rounds.h"

namespace {

using icv::core::cursor;
namespace decode = icv::core::decode;

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: decode_rows ROUNDS CORPUS.ucs2be...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    for (int a = 2; a < argc; ++a) {
        const std::vector<unsigned char> text = icv_bench::gb18030_of(argv[a]);
        if (text.empty()) {
            std::fprintf(stderr, "%s: not a UCS-2BE corpus the encoder takes whole\n", argv[a]);
            return 1;
        }
        std::vector<unsigned char> out(text.size() * 4 + 64);
        for (const decode::form f : {decode::form::utf8, decode::form::utf16le}) {
            const auto rows = decode::decode_kernels_of(f);
            auto figures = icv_bench::time_rows(
                rows, rounds, text, out, argv[a], "", [](const auto &row, cursor &c) { return row.functions(c); },
                [](const auto &, std::span<const unsigned char>) { return true; });
            if (!figures)
                return 1;
            icv_bench::print_rows(argv[a], f == decode::form::utf8 ? "into UTF-8" : "into UTF-16LE", rows, *figures);
        }
    }
    return 0;
}
