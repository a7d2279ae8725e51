// A UCS-2BE corpus of make_corpora.py as GB18030-2000, for the decoder
// benchmarks that run the core's kernels directly.
#ifndef ICV_BENCH_GB18030_CORPUS_H
#define ICV_BENCH_GB18030_CORPUS_H

#include <fstream>
#include <iterator>
#include <vector>

#include "kernels.h"

namespace icv_bench {

// The file's text through the core's UCS-2BE encoder; empty when the
// encoder does not take all of it.
inline std::vector<unsigned char> gb18030_of(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> ucs2((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> out(ucs2.size() * 2 + 16);
    icv::core::cursor c{ucs2.data(), ucs2.data() + ucs2.size(), out.data(), out.data() + out.size(), 0};
    if (icv::core::convert_ucs2be(c) != 0)
        return {};
    out.resize(static_cast<std::size_t>(c.out - out.data()));
    return out;
}

}  // namespace icv_bench

#endif
