// Decoding GB18030-2000: each decoder module GBK%<form>.so against glibc's
// iconv(3) decoding GB18030 into the same form, and stock iconv(3) through
// this project's gconv step against glibc's own GB18030 step, on the corpora
// that make_corpora.py writes (converted to GB18030-2000 by the encoder
// module first).
//
//     decode_bench CORPUS_DIR [--benchmark_... flags]
//
// MB/s counts 10^6 bytes of GB18030 input. Before a pair is timed, both
// sides convert the whole corpus and must give the same bytes; a pair that
// differs gets no figure and the program exits with status 1. The output
// goes to a buffer in memory, one call per corpus and conversion. Each
// benchmark times both sides of a pair in turns and reports their MB/s and
// the ratio as counters.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decode_kernels.h"
#include "iconv_descriptor.h"
#include "module_file.h"
#include "icv_gb18030.h"

namespace {

using Bytes = std::vector<char>;

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The corpus in GB18030-2000, through the encoder module.
Bytes encode_corpus(Bytes ucs2)
{
    Bytes out(ucs2.size() * 2 + 16);
    conv_desc *cd = _icv_open();
    char *in = ucs2.data();
    char *o = out.data();
    std::size_t il = ucs2.size(), ol = out.size();
    const std::size_t r = _icv_iconv(cd, &in, &il, &o, &ol);
    _icv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return {};
    out.resize(out.size() - ol);
    return out;
}

class Converter {
public:
    Converter() = default;
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    virtual ~Converter() = default;
    // Converts all of `in` into `out`; false if the converter failed.
    virtual bool convert(const Bytes &in, Bytes &out, std::size_t &written) = 0;
};

// A decoder module loaded from its file; opening it throws if it cannot be
// loaded.
class DecoderModule : public Converter {
public:
    explicit DecoderModule(const std::string &path) : module_(path), cd_(module_) {}
    bool convert(const Bytes &in, Bytes &out, std::size_t &written) override
    {
        char *ip = const_cast<char *>(in.data());
        char *op = out.data();
        std::size_t il = in.size(), ol = out.size();
        const std::size_t r = module_.iconv(cd_.get(), &ip, &il, &op, &ol);
        written = out.size() - ol;
        return r != static_cast<std::size_t>(-1);
    }

private:
    icv_test::ModuleFile module_;
    icv_test::ModuleDescriptor cd_;
};

class Glibc : public Converter {
public:
    Glibc(const char *to, const char *from) : cd_(to, from) {}
    bool ok() const { return cd_.ok(); }
    bool convert(const Bytes &in, Bytes &out, std::size_t &written) override
    {
        iconv(cd_.get(), nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(in.data());
        char *op = out.data();
        std::size_t il = in.size(), ol = out.size();
        const std::size_t r = iconv(cd_.get(), &ip, &il, &op, &ol);
        written = out.size() - ol;
        return r != static_cast<std::size_t>(-1);
    }

private:
    icv_test::IconvDescriptor cd_;
};

struct Input {
    std::string corpus;
    Bytes gb18030;
};

// One pair: each iteration converts the corpus with both sides, in turns
// (ours first on even iterations, theirs first on odd ones), timing each
// conversion on its own. A repetition thus measures both sides under the
// same load, and its ratio is the figure that the shared machine's swings
// disturb least.
void bench_pair(benchmark::State &state, Converter *ours, Converter *theirs, const Input *input)
{
    using clock = std::chrono::steady_clock;
    Bytes out(input->gb18030.size() * 4 + 64);
    std::size_t written = 0;
    clock::duration ours_time{}, theirs_time{};
    bool even = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            Converter *c = (turn == 0) == even ? ours : theirs;
            const auto start = clock::now();
            const bool ok = c->convert(input->gb18030, out, written);
            const auto took = clock::now() - start;
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
            if (!ok) {
                state.SkipWithError("conversion failed");
                return;
            }
            (c == ours ? ours_time : theirs_time) += took;
        }
        even = !even;
    }
    const double bytes = static_cast<double>(state.iterations()) *
                         static_cast<double>(input->gb18030.size());
    const double ours_s = std::chrono::duration<double>(ours_time).count();
    const double theirs_s = std::chrono::duration<double>(theirs_time).count();
    state.counters["ours_MBps"] = bytes / ours_s / 1e6;
    state.counters["glibc_MBps"] = bytes / theirs_s / 1e6;
    state.counters["ratio"] = theirs_s / ours_s;
}

// Both sides give the same bytes for the whole corpus.
bool same_output(Converter &ours, Converter &theirs, const Input &input, const std::string &what)
{
    Bytes a(input.gb18030.size() * 4 + 64), b(a.size());
    std::size_t na = 0, nb = 0;
    const bool ok_a = ours.convert(input.gb18030, a, na);
    const bool ok_b = theirs.convert(input.gb18030, b, nb);
    if (ok_a && ok_b && na == nb && std::memcmp(a.data(), b.data(), na) == 0)
        return true;
    std::fprintf(stderr, "decode_bench: %s on %s: outputs differ (%s %zu bytes, %s %zu bytes)\n",
                 what.c_str(), input.corpus.c_str(), ok_a ? "ok" : "failed", na,
                 ok_b ? "ok" : "failed", nb);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    // The gconv step is found through GCONV_PATH, read once at the first
    // iconv_open; glibc's own modules stay reachable beside it.
    setenv("GCONV_PATH", BENCH_GCONV_DIR, 0);
    benchmark::Initialize(&argc, argv);
    // The modules and the step choose their kernel the same way.
    benchmark::AddCustomContext("decoding_kernel",
                                icv::core::decode::decode_kernels<icv::core::decode::form::utf8>().chosen().name);
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_bench CORPUS_DIR [--benchmark_... flags]\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::unique_ptr<Input>> inputs;
    for (const char *corpus : {"fortunes", "manpages", "hanzi"}) {
        auto input = std::make_unique<Input>();
        input->corpus = corpus;
        input->gb18030 = encode_corpus(read_file(dir + "/" + corpus + ".ucs2be"));
        if (input->gb18030.empty()) {
            std::fprintf(stderr, "decode_bench: no corpus %s in %s\n", corpus, dir.c_str());
            return 1;
        }
        inputs.push_back(std::move(input));
    }

    int status = 0;
    std::vector<std::unique_ptr<Converter>> converters;
    auto pair = [&](const std::string &name, std::unique_ptr<Converter> ours,
                    std::unique_ptr<Converter> theirs) {
        for (const auto &input : inputs) {
            if (!same_output(*ours, *theirs, *input, name)) {
                status = 1;
                continue;
            }
            benchmark::RegisterBenchmark((name + "/" + input->corpus).c_str(), bench_pair,
                                         ours.get(), theirs.get(), input.get())
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        converters.push_back(std::move(ours));
        converters.push_back(std::move(theirs));
    };

    for (const char *form : {"UTF-8", "UTF-16BE", "UTF-16LE", "UCS-2BE", "UCS-2LE"}) {
        std::unique_ptr<DecoderModule> module;
        try {
            module = std::make_unique<DecoderModule>(std::string(BENCH_MODULE_DIR) + "/GBK%" + form + ".so");
        } catch (const std::exception &e) {
            std::fprintf(stderr, "decode_bench: %s\n", e.what());
            return 1;
        }
        auto glibc = std::make_unique<Glibc>(form, "GB18030");
        if (!glibc->ok()) {
            std::fprintf(stderr, "decode_bench: cannot open iconv(3) from GB18030 to %s\n", form);
            return 1;
        }
        pair(std::string("module/") + form, std::move(module), std::move(glibc));
    }
    for (const char *form : {"WCHAR_T", "UTF-8"}) {
        auto ours = std::make_unique<Glibc>(form, "GB18030-2000");
        auto theirs = std::make_unique<Glibc>(form, "GB18030");
        if (!ours->ok() || !theirs->ok()) {
            std::fprintf(stderr, "decode_bench: cannot open iconv to %s (GCONV_PATH=%s)\n", form,
                         std::getenv("GCONV_PATH"));
            return 1;
        }
        pair(std::string("gconv/") + form, std::move(ours), std::move(theirs));
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}
