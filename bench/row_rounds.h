// The rounds of the benchmarks that time every kernel row of a table against
// the others in one process (encode_rows, decode_rows): round after round,
// every row the CPU runs once on the whole corpus, so that the rows share
// the machine's state; then each row's median MB/s (10^6 input bytes a
// second) and the lowest and highest round.
#ifndef ICV_BENCH_ROW_ROUNDS_H
#define ICV_BENCH_ROW_ROUNDS_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "kernels.h"

namespace icv_bench {

// Each row's MB/s, one a round, in the order of the rows; empty for a row
// the CPU cannot run.
using row_figures = std::vector<std::vector<double>>;

// Runs `rounds` rounds of run(row, cursor), the row's kernel on all of `in`
// into `out` (0 when it converted), timed alone, for every row that can
// run; check(row, written) is shown each run's output after the timing and
// returns false, having said why, to stop. Nothing, after saying so on
// stderr, when a kernel stops early ("the NAME kernel stopped early" after
// `corpus`, then `on`) or check stops.
template <class Row, class Run, class Check>
std::optional<row_figures> time_rows(std::span<const Row> rows, int rounds, std::span<const unsigned char> in,
                                     std::span<unsigned char> out, const char *corpus, const char *on, Run run,
                                     Check check)
{
    row_figures mbps(rows.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (!rows[k].can_run())
                continue;
            icv::core::cursor c{in.data(), in.data() + in.size(), out.data(), out.data() + out.size(), 0};
            const auto start = std::chrono::steady_clock::now();
            const int error = run(rows[k], c);
            const auto stop = std::chrono::steady_clock::now();
            if (error != 0 || c.in != in.data() + in.size()) {
                std::fprintf(stderr, "%s: the %s kernel stopped early%s\n", corpus, rows[k].name, on);
                return std::nullopt;
            }
            if (!check(rows[k], std::span<const unsigned char>(out.data(), c.out)))
                return std::nullopt;
            mbps[k].push_back(static_cast<double>(in.size()) /
                              std::chrono::duration<double, std::micro>(stop - start).count());
        }
    return mbps;
}

// One line: the corpus's file name, `what` (say "from UCS-2BE"), then for
// every row that ran its name, median MB/s and lowest-highest round.
template <class Row>
void print_rows(const char *corpus, const char *what, std::span<const Row> rows, row_figures &mbps)
{
    const char *base = std::strrchr(corpus, '/');
    std::printf("%s %s:", base != nullptr ? base + 1 : corpus, what);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::vector<double> &v = mbps[k];
        if (v.empty())
            continue;
        std::sort(v.begin(), v.end());
        std::printf(" %s %.0f (%.0f-%.0f);", rows[k].name, v[v.size() / 2], v.front(), v.back());
    }
    std::printf("\n");
}

}  // namespace icv_bench

#endif
