// Every encoder kernel built into this binary, each against the others, in
// one process: for each corpus and for UCS-2BE, UCS-2LE and UTF-16LE input,
// round after round times every row the CPU runs once on the whole corpus
// into GB18030, so that the rows share the machine's state; prints each
// row's median MB/s (10^6 input bytes a second) and the lowest and highest
// round. The output goes to a buffer of four bytes a unit.
//
//     encode_rows ROUNDS CORPUS.ucs2be...
//
// The rows are those of encode_kernels(): what the encoder would run on a
// CPU that stopped at that row.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernels.h"

namespace {

using icv::core::cursor;

struct input_form {
    const char *name;
    icv::core::kernel_fn icv::core::encode_functions::*function;
    bool swap;  // the corpus's units in the other byte order
};

constexpr input_form forms[] = {
    {"UCS-2BE", &icv::core::encode_functions::ucs2be, false},
    {"UCS-2LE", &icv::core::encode_functions::ucs2le, true},
    {"UTF-16LE", &icv::core::encode_functions::utf16le, true},
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: encode_rows ROUNDS CORPUS.ucs2be...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const auto rows = icv::core::encode_kernels().entries();
    for (int a = 2; a < argc; ++a) {
        std::ifstream file(argv[a], std::ios::binary);
        const std::vector<unsigned char> ucs2be((std::istreambuf_iterator<char>(file)),
                                                std::istreambuf_iterator<char>());
        std::vector<unsigned char> out(ucs2be.size() * 2 + 64);
        for (const input_form &f : forms) {
            std::vector<unsigned char> text = ucs2be;
            if (f.swap)
                for (std::size_t i = 0; i + 1 < text.size(); i += 2)
                    std::swap(text[i], text[i + 1]);
            std::vector<std::vector<double>> mbps(rows.size());
            std::vector<unsigned char> first_output;
            for (int r = 0; r < rounds; ++r)
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    if (!rows[k].can_run())
                        continue;
                    cursor c{text.data(), text.data() + text.size(), out.data(), out.data() + out.size(), 0};
                    const auto start = std::chrono::steady_clock::now();
                    const int error = (rows[k].functions.*f.function)(c);
                    const auto stop = std::chrono::steady_clock::now();
                    if (error != 0 || c.in != text.data() + text.size()) {
                        std::fprintf(stderr, "%s: the %s kernel stopped early on %s\n", argv[a], rows[k].name, f.name);
                        return 1;
                    }
                    const std::vector<unsigned char> written(out.data(), c.out);
                    if (first_output.empty())
                        first_output = written;
                    else if (written != first_output) {
                        std::fprintf(stderr, "%s: the %s kernel wrote other bytes on %s\n", argv[a], rows[k].name, f.name);
                        return 1;
                    }
                    mbps[k].push_back(static_cast<double>(text.size()) /
                                      std::chrono::duration<double, std::micro>(stop - start).count());
                }
            const char *base = std::strrchr(argv[a], '/');
            std::printf("%s from %s:", base != nullptr ? base + 1 : argv[a], f.name);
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
