// Stock iconv(3) between UTF-8 and GB18030-2000 through this build's gconv
// module (its direct steps, which glibc takes for that pair) against
// glibc's own GB18030, both ways, on the corpora that make_corpora.py
// writes.
//
//     gconv_utf8_bench CORPUS_DIR [ROUNDS]
//
// Each corpus, less the few characters whose codes glibc's later edition
// changed, is made UTF-8 and GB18030 by glibc. Before a pair is timed, both sides convert the corpus and must
// give the same bytes; a pair that differs gets no figure and the program
// exits with status 1. A round times both sides once each, in turns, the
// side that goes first alternating from round to round; a side's time in a
// round is that of as many whole conversions as fill about 10 ms. Each
// conversion is one iconv(3) call over the whole corpus ("whole"), or calls
// with 32 KiB of output space each, the output written over again
// ("32 KiB out", as iconv(1) converts), and one call with //IGNORE on both
// sides (as with iconv -c). MB is 10^6 bytes of the input; the
// ratio is glibc's time over the module's in the same round, and the table
// gives the median over the rounds with the lowest and the highest.

#include <gnu/libc-version.h>
#include <iconv.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common_rows.h"
namespace {

using Bytes = std::vector<char>;
using clock_type = std::chrono::steady_clock;

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Descriptor {
public:
    Descriptor(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in` into `out`, `room` bytes of space per call (0:
    // all of `out` in one call), writing every call's output at the start
    // of `out` when room is given. False if the conversion failed; written
    // is the output's size in all.
    bool convert(const Bytes &in, Bytes &out, std::size_t room, std::size_t &written)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(in.data());
        std::size_t il = in.size();
        written = 0;
        while (true) {
            char *op = out.data();
            std::size_t ol = room == 0 ? out.size() : std::min(room, out.size());
            const std::size_t given = ol;
            const std::size_t r = iconv(cd_, &ip, &il, &op, &ol);
            written += given - ol;
            if (r != static_cast<std::size_t>(-1))
                return il == 0;
            if (errno != E2BIG || room == 0)
                return false;
        }
    }

private:
    iconv_t cd_;
};

// The corpus in another code set, through glibc.
bool reencode(const Bytes &in, const char *to, const char *from, Bytes &out)
{
    Descriptor cd(to, from);
    if (!cd.ok())
        return false;
    out.assign(in.size() * 2 + 64, 0);
    std::size_t written = 0;
    if (!cd.convert(in, out, 0, written))
        return false;
    out.resize(written);
    return true;
}

std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
    std::vector<double> ours_mbps, glibc_mbps, ratio;
};

// Whole conversions of `in` by `cd` that fill about 10 ms, once timed.
int conversions_per_round(Descriptor &cd, const Bytes &in, Bytes &out, std::size_t room)
{
    std::size_t written = 0;
    const auto start = clock_type::now();
    cd.convert(in, out, room, written);
    const double once = std::chrono::duration<double>(clock_type::now() - start).count();
    return std::max(1, static_cast<int>(0.01 / std::max(once, 1e-6)));
}

double timed(Descriptor &cd, const Bytes &in, Bytes &out, std::size_t room, int times)
{
    std::size_t written = 0;
    const auto start = clock_type::now();
    for (int i = 0; i < times; ++i)
        cd.convert(in, out, room, written);
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

Figures run_pair(Descriptor &ours, Descriptor &glibc, const Bytes &in, std::size_t room, int rounds)
{
    Bytes out(in.size() * 2 + 64);
    const int times = std::max(conversions_per_round(ours, in, out, room),
                               conversions_per_round(glibc, in, out, room));
    const double mb = static_cast<double>(in.size()) * times / 1e6;
    Figures f;
    for (int round = 0; round < rounds; ++round) {
        double t_ours = 0, t_glibc = 0;
        if (round % 2 == 0) {
            t_ours = timed(ours, in, out, room, times);
            t_glibc = timed(glibc, in, out, room, times);
        } else {
            t_glibc = timed(glibc, in, out, room, times);
            t_ours = timed(ours, in, out, room, times);
        }
        f.ours_mbps.push_back(mb / t_ours);
        f.glibc_mbps.push_back(mb / t_glibc);
        f.ratio.push_back(t_glibc / t_ours);
    }
    return f;
}

std::string spread(const std::vector<double> &v, const char *format)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, format, median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return buf;
}

}  // namespace

int main(int argc, char **argv)
{
    // glibc reads GCONV_PATH once, at the first iconv_open: GB18030-2000 is
    // then this build's module, and glibc's own modules stay reachable.
    setenv("GCONV_PATH", BENCH_GCONV_DIR, 0);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: gconv_utf8_bench CORPUS_DIR [ROUNDS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 41;

    utsname u{};
    uname(&u);
    std::printf("%s; %s %s; glibc %s; GCONV_PATH=%s; %d rounds; output into a buffer in memory\n\n",
                cpu_model().c_str(), u.sysname, u.release, gnu_get_libc_version(),
                std::getenv("GCONV_PATH"), rounds);
    std::printf("| corpus | direction | calls | module MB/s | glibc GB18030 MB/s | glibc time / module time |\n");
    std::printf("|---|---|---|--:|--:|--:|\n");

    int status = 0;
    for (const char *corpus : {"fortunes", "manpages", "hanzi", "fourbyte"}) {
        const Bytes ucs2 = icv_bench::common_rows(read_file(dir + "/" + corpus + ".ucs2be"));
        Bytes utf8, gb;
        if (ucs2.empty() || !reencode(ucs2, "UTF-8", "UCS-2BE", utf8) ||
            !reencode(ucs2, "GB18030", "UCS-2BE", gb)) {
            std::fprintf(stderr, "gconv_utf8_bench: cannot read or convert %s/%s.ucs2be\n",
                         dir.c_str(), corpus);
            return 1;
        }
        struct Direction {
            const char *label, *ours_to, *ours_from, *glibc_to, *glibc_from;
            const Bytes *input;
        };
        for (const Direction &d : {Direction{"UTF-8 to GB18030", "GB18030-2000", "UTF-8", "GB18030",
                                             "UTF-8", &utf8},
                                   Direction{"GB18030 to UTF-8", "UTF-8", "GB18030-2000", "UTF-8",
                                             "GB18030", &gb}}) {
            Descriptor ours(d.ours_to, d.ours_from), glibc(d.glibc_to, d.glibc_from);
            Descriptor ours_ignoring(std::string(d.ours_to).append("//IGNORE").c_str(), d.ours_from);
            Descriptor glibc_ignoring(std::string(d.glibc_to).append("//IGNORE").c_str(), d.glibc_from);
            if (!ours.ok() || !glibc.ok() || !ours_ignoring.ok() || !glibc_ignoring.ok()) {
                std::fprintf(stderr, "gconv_utf8_bench: cannot open %s (GCONV_PATH=%s)\n",
                             d.label, std::getenv("GCONV_PATH"));
                return 1;
            }
            Bytes a(d.input->size() * 2 + 64), b(a.size());
            std::size_t na = 0, nb = 0;
            if (!ours.convert(*d.input, a, 0, na) || !glibc.convert(*d.input, b, 0, nb) ||
                na != nb || !std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(na), b.begin())) {
                std::fprintf(stderr, "gconv_utf8_bench: %s, %s: outputs differ; no figure\n", corpus,
                             d.label);
                status = 1;
                continue;
            }
            struct Calls {
                const char *label;
                Descriptor *ours, *glibc;
                std::size_t room;
            };
            for (const Calls &calls : {Calls{"whole", &ours, &glibc, 0},
                                       Calls{"32 KiB out", &ours, &glibc, 32768},
                                       Calls{"whole, //IGNORE", &ours_ignoring, &glibc_ignoring, 0}}) {
                const Figures f = run_pair(*calls.ours, *calls.glibc, *d.input, calls.room, rounds);
                std::printf("| %s | %s | %s | %s | %s | %s |\n", corpus, d.label, calls.label,
                            spread(f.ours_mbps, "%.0f (%.0f–%.0f)").c_str(),
                            spread(f.glibc_mbps, "%.0f (%.0f–%.0f)").c_str(),
                            spread(f.ratio, "%.2fx (%.2f–%.2f)").c_str());
                std::fflush(stdout);
            }
        }
    }
    return status;
}
