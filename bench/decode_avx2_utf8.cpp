// The AVX2 kernel into UTF-8 (avx2_utf8.h) against the AVX2 character loop
// into UTF-8 that the avx2 row ran before it, in one process: for each
// corpus (converted to GB18030-2000 by the encoder first), round after
// round runs both on the whole corpus, in turns (which goes first
// alternates), checks that they wrote the same bytes, and prints each
// one's median MB/s (10^6 input bytes a second) and the median ratio of the
// two within a round with the lowest and highest.
//
//     decode_avx2_utf8 ROUNDS CORPUS.ucs2be...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode_kernels.h"
#include "gb18030_corpus.h"
#include "kernels.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))

namespace {

using icv::core::cursor;
namespace decode = icv::core::decode;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: decode_avx2_utf8 ROUNDS CORPUS.ucs2be...\n");
        return 2;
    }
    if (!decode::cpu_runs_avx2_popcnt()) {
        std::fprintf(stderr, "this CPU does not run the AVX2 kernels\n");
        return 1;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const icv::core::kernel_fn kernels[2] = {decode::decode_loop_avx2<decode::form::utf8>,
                                             decode::avx2_kernel<decode::form::utf8>()};
    for (int a = 2; a < argc; ++a) {
        const std::vector<unsigned char> text = icv_bench::gb18030_of(argv[a]);
        if (text.empty()) {
            std::fprintf(stderr, "%s: not a UCS-2BE corpus the encoder takes whole\n", argv[a]);
            return 1;
        }
        std::vector<unsigned char> out[2] = {std::vector<unsigned char>(text.size() * 3 + 64),
                                             std::vector<unsigned char>(text.size() * 3 + 64)};
        std::vector<double> mbps[2], ratio;
        for (int r = 0; r < rounds; ++r) {
            double round[2] = {0, 0};
            for (int turn = 0; turn < 2; ++turn) {
                const int k = r % 2 == 0 ? turn : 1 - turn;
                cursor c{text.data(), text.data() + text.size(), out[k].data(), out[k].data() + out[k].size(), 0};
                const auto start = std::chrono::steady_clock::now();
                const int error = kernels[k](c);
                const auto stop = std::chrono::steady_clock::now();
                if (error != 0 || c.in != text.data() + text.size()) {
                    std::fprintf(stderr, "%s: a kernel stopped early\n", argv[a]);
                    return 1;
                }
                round[k] = static_cast<double>(text.size()) /
                           std::chrono::duration<double, std::micro>(stop - start).count();
                mbps[k].push_back(round[k]);
            }
            ratio.push_back(round[1] / round[0]);
        }
        if (out[0] != out[1]) {
            std::fprintf(stderr, "%s: the two wrote different bytes\n", argv[a]);
            return 1;
        }
        const char *base = std::strrchr(argv[a], '/');
        const auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
        std::printf("%s: loop %.0f MB/s, kernel %.0f MB/s, ratio %.2fx (%.2f-%.2f)\n",
                    base != nullptr ? base + 1 : argv[a], median(mbps[0]), median(mbps[1]), median(ratio), *low,
                    *high);
    }
    return 0;
}

#else

int main()
{
    std::fprintf(stderr, "decode_avx2_utf8: the AVX2 kernels are built for x86 only\n");
    return 1;
}

#endif
