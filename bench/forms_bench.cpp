// Each encoder module against glibc's iconv(3) converting the same input
// form to GB18030, on the corpora of make_corpora.py, side by side in one
// process.
//
//     forms_bench CORPUS_DIR MODULE_DIR [REPETITIONS [BASELINE_MODULE_DIR]]
//
// Every corpus is converted from its UCS-2BE file into each form with
// iconv(3) before any timing. A repetition converts the whole corpus once
// with the module and once with glibc, in alternating order, each in one
// call into a memory buffer that holds all of the output; the figure is the
// thread CPU time of that call. Before timing, each module's output must
// equal UCS-2BE%GBK.so's on the same text, and glibc's must too (its later
// edition differs from 2000 on rows the corpora do not hold); a mismatch
// prints no figure and fails the run. Output: one Markdown table row per
// form and corpus, median MB/s of input and the spread (lowest to highest
// repetition), and the ratio of the medians. With BASELINE_MODULE_DIR (the
// modules of another build, say the tree before a change), its modules run
// in the same repetitions as a third side, the order rotating, and the rows
// gain its MB/s and its ratio to iconv(3).
#include <iconv.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "common_rows.h"
#include "iconv_descriptor.h"
#include "kernels.h"
#include "module_file.h"

namespace {

using Bytes = std::vector<char>;

struct FormInfo {
    const char *module;  // <module>%GBK.so
    const char *glibc;   // iconv(3)'s name of the same form
};

const FormInfo forms[] = {
    {"UTF-8", "UTF-8"},       {"UTF-16", "UTF-16"},   {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"}, {"UCS-2LE", "UCS-2LE"}, {"UCS-2BE", "UCS-2BE"},
};

const char *const corpora[] = {"fortunes", "manpages", "hanzi", "fourbyte"};

[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "forms_bench: %s\n", message.c_str());
    std::exit(1);
}

Bytes read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        die(path + ": cannot be read");
    Bytes data(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    file.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

using Module = icv_test::ModuleFile;
using icv_test::IconvDescriptor;

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One whole conversion with a module; the output is its result, the time
// goes to *seconds.
Bytes run_module(const Module &m, const Bytes &input, Bytes &out, double *seconds)
{
    conv_desc *cd = m.open();
    char *in = const_cast<char *>(input.data());
    char *o = out.data();
    std::size_t in_left = input.size(), out_left = out.size();
    const double start = thread_seconds();
    const std::size_t result = m.iconv(cd, &in, &in_left, &o, &out_left);
    const double stop = thread_seconds();
    m.close(cd);
    if (result == static_cast<std::size_t>(-1) || in_left != 0)
        die("a module failed on a corpus");
    if (seconds != nullptr)
        *seconds = stop - start;
    return Bytes(out.data(), o);
}

Bytes run_glibc(iconv_t cd, const Bytes &input, Bytes &out, double *seconds)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(input.data());
    char *o = out.data();
    std::size_t in_left = input.size(), out_left = out.size();
    const double start = thread_seconds();
    const std::size_t result = iconv(cd, &in, &in_left, &o, &out_left);
    const double stop = thread_seconds();
    if (result == static_cast<std::size_t>(-1) || in_left != 0)
        die("iconv(3) failed on a corpus");
    if (seconds != nullptr)
        *seconds = stop - start;
    return Bytes(out.data(), o);
}

Bytes recode(const char *to, const Bytes &ucs2be)
{
    const IconvDescriptor cd(to, "UCS-2BE", icv_test::must_open);
    Bytes out(ucs2be.size() * 2 + 16);
    return run_glibc(cd.get(), ucs2be, out, nullptr);
}

struct Stats {
    double median, low, high;
};

Stats stats(std::vector<double> mbps)
{
    std::sort(mbps.begin(), mbps.end());
    const std::size_t n = mbps.size();
    const double median = n % 2 == 1 ? mbps[n / 2] : (mbps[n / 2 - 1] + mbps[n / 2]) / 2;
    return {median, mbps.front(), mbps.back()};
}

// The whole program; a module or a pair that cannot be opened throws.
int run(int argc, char **argv)
{
    if (argc < 3)
        die("usage: forms_bench CORPUS_DIR MODULE_DIR [REPETITIONS [BASELINE_MODULE_DIR]]");
    const std::string corpus_dir = argv[1], module_dir = argv[2];
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 21;
    const std::string baseline_dir = argc > 4 ? argv[4] : "";
    const bool with_baseline = !baseline_dir.empty();
    const Module reference(module_dir + "/UCS-2BE%GBK.so");
    bool all_exact = true;

    // The modules choose their kernel as the core linked here does, from
    // the same CPU.
    std::printf("Kernel the modules dispatch on this CPU: %s.\n\n", icv::core::encode_kernels().chosen().name);
    if (with_baseline)
        std::printf("| input form | corpus | input MB | module MB/s (min-max) | baseline MB/s (min-max) "
                    "| iconv(3) MB/s (min-max) | module / iconv(3) | baseline / iconv(3) |\n"
                    "|---|---|---|---|---|---|---|---|\n");
    else
        std::printf("| input form | corpus | input MB | module MB/s (min-max) | iconv(3) MB/s (min-max) "
                    "| module / iconv(3) |\n|---|---|---|---|---|---|\n");
    for (const char *corpus : corpora) {
        const Bytes ucs2be = icv_bench::common_rows(read_file(corpus_dir + "/" + corpus + ".ucs2be"));
        Bytes out(ucs2be.size() * 2 + 64);
        const Bytes expected = run_module(reference, ucs2be, out, nullptr);
        for (const FormInfo &f : forms) {
            const Bytes input = recode(f.glibc, ucs2be);
            const Module m(module_dir + "/" + f.module + "%GBK.so");
            const IconvDescriptor glibc_cd("GB18030", f.glibc, icv_test::must_open);
            iconv_t glibc = glibc_cd.get();
            const Module base(with_baseline ? baseline_dir + "/" + f.module + "%GBK.so" : module_dir + "/" + f.module + "%GBK.so");
            const bool module_exact = run_module(m, input, out, nullptr) == expected &&
                                      run_module(base, input, out, nullptr) == expected;
            const bool glibc_exact = run_glibc(glibc, input, out, nullptr) == expected;
            if (!module_exact || !glibc_exact) {
                std::printf("| %s | %s | | %s | %s | no figure |\n", f.module, corpus,
                            module_exact ? "" : "wrong output", glibc_exact ? "" : "other output");
                all_exact = false;
                continue;
            }
            std::vector<double> module_mbps, glibc_mbps, base_mbps;
            const double mb = static_cast<double>(input.size()) / 1e6;
            const int sides = with_baseline ? 3 : 2;
            for (int r = 0; r < repetitions; ++r) {
                double s = 0;
                // Rotate which side goes first, so none always meets a warm
                // or a cold cache.
                for (int k = 0; k < sides; ++k) {
                    const int side = (k + r) % sides;
                    if (side == 0) {
                        run_module(m, input, out, &s);
                        module_mbps.push_back(mb / s);
                    } else if (side == 1) {
                        run_glibc(glibc, input, out, &s);
                        glibc_mbps.push_back(mb / s);
                    } else {
                        run_module(base, input, out, &s);
                        base_mbps.push_back(mb / s);
                    }
                }
            }
            const Stats ms = stats(module_mbps), gs = stats(glibc_mbps);
            if (with_baseline) {
                const Stats bs = stats(base_mbps);
                std::printf("| %s | %s | %.1f | %.0f (%.0f-%.0f) | %.0f (%.0f-%.0f) | %.0f (%.0f-%.0f) | %.2f | %.2f |\n",
                            f.module, corpus, mb, ms.median, ms.low, ms.high, bs.median, bs.low, bs.high,
                            gs.median, gs.low, gs.high, ms.median / gs.median, bs.median / gs.median);
            } else {
                std::printf("| %s | %s | %.1f | %.0f (%.0f-%.0f) | %.0f (%.0f-%.0f) | %.2f |\n", f.module,
                            corpus, mb, ms.median, ms.low, ms.high, gs.median, gs.low, gs.high,
                            ms.median / gs.median);
            }
            std::fflush(stdout);
        }
    }
    return all_exact ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        die(e.what());
    }
}
