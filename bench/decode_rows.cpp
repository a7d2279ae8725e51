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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_kernels.h"
#include "gb18030_corpus.h"
#include "kernels.h"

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
            std::vector<std::vector<double>> mbps(rows.size());
            for (int r = 0; r < rounds; ++r)
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    if (!rows[k].can_run())
                        continue;
                    cursor c{text.data(), text.data() + text.size(), out.data(), out.data() + out.size(), 0};
                    const auto start = std::chrono::steady_clock::now();
                    const int error = rows[k].functions(c);
                    const auto stop = std::chrono::steady_clock::now();
                    if (error != 0 || c.in != text.data() + text.size()) {
                        std::fprintf(stderr, "%s: the %s kernel stopped early\n", argv[a], rows[k].name);
                        return 1;
                    }
                    mbps[k].push_back(static_cast<double>(text.size()) /
                                      std::chrono::duration<double, std::micro>(stop - start).count());
                }
            const char *base = std::strrchr(argv[a], '/');
            std::printf("%s into %s:", base != nullptr ? base + 1 : argv[a], f == decode::form::utf8 ? "UTF-8" : "UTF-16LE");
            for (std::size_t k = 0; k < rows.size(); ++k) {
                std::vector<double> &v = mbps[k];
                if (v.empty())
                    continue;
                std::sort(v.begin(), v.end());
                std::printf(" %s %.0f (%.0f-%.0f);", rows[k].name, v[v.size() / 2], v.front(), v.back());
            }
            std::printf("\n");
        }
    }
    return 0;
}
