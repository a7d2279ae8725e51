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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "kernels.h"
#include "row_rounds.h"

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
            std::vector<unsigned char> first_output;
            auto figures = icv_bench::time_rows(
                rows, rounds, text, out, argv[a], (std::string(" on ") += f.name).c_str(),
                [&](const auto &row, cursor &c) { return (row.functions.*f.function)(c); },
                [&](const auto &row, std::span<const unsigned char> written) {
                    if (first_output.empty())
                        first_output.assign(written.begin(), written.end());
                    else if (!std::ranges::equal(written, first_output)) {
                        std::fprintf(stderr, "%s: the %s kernel wrote other bytes on %s\n", argv[a], row.name, f.name);
                        return false;
                    }
                    return true;
                });
            if (!figures)
                return 1;
            icv_bench::print_rows(argv[a], (std::string("from ") += f.name).c_str(), rows, *figures);
        }
    }
    return 0;
}
