// The benchmarks' corpora as glibc and the module must code them alike.
#ifndef ICV_BENCH_COMMON_ROWS_H
#define ICV_BENCH_COMMON_ROWS_H

#include <bitset>
#include <cstddef>
#include <vector>

#include "edition_rows.h"

namespace icv_bench {

// The UCS-2BE text without the characters that glibc's GB18030, which
// follows a later edition, codes otherwise than GB18030-2000 (the generated
// icv_test::glibc_rows: U+1E3F and U+E7C7 exchanged, and the 42 rows the
// 2005 and 2022 editions took out of the private use area or gave codes of
// their own), so that both sides must give the same bytes.
inline std::vector<char> common_rows(const std::vector<char> &ucs2be)
{
    std::bitset<0x10000> differs;
    for (const icv_test::EditionRow &row : icv_test::glibc_rows)
        differs.set(row.unicode);
    std::vector<char> kept;
    kept.reserve(ucs2be.size());
    for (std::size_t i = 0; i + 1 < ucs2be.size(); i += 2) {
        const unsigned u = static_cast<unsigned>(static_cast<unsigned char>(ucs2be[i])) << 8 |
                           static_cast<unsigned char>(ucs2be[i + 1]);
        if (!differs.test(u)) {
            kept.push_back(ucs2be[i]);
            kept.push_back(ucs2be[i + 1]);
        }
    }
    return kept;
}

}  // namespace icv_bench

#endif
