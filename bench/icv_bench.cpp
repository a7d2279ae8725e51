// Throughput of the module against glibc's iconv(3) and ICU's ucnv_convertEx,
// UCS-2BE to GB18030, on the corpora that make_corpora.py writes; the module
// with each kernel this CPU runs; pure ASCII against a plain memcpy of its
// output; and stock iconv(3) converting to GB18030-2000 through the gconv
// step against glibc's own GB18030, from WCHAR_T (UCS-4) and from UTF-8.
//
//     icv_bench CORPUS_DIR [PREVIOUS_MODULE.so] [--benchmark_... flags]
//
// PREVIOUS_MODULE.so, when given, is an earlier build of the module (bench/
// run.sh builds the loop before the conversion core), timed as "previous".
//
// Before a corpus is timed, the module's output is compared with both peers'
// (whole buffer and 64-byte pieces alike); a module that differs gets no
// figure for that corpus and the program exits with status 1.  The peers
// follow later editions of GB18030 on a few rows, so the comparison takes
// the 2000 edition's bytes for exactly those rows (listed below) and the
// peer's bytes for everything else.  Every kernel, the previous build and
// the gconv step must then write exactly the module's bytes, or they get no
// figure either.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/utsname.h>

#include "edition_rows.h"
#include "kernels.h"
#include "icv_gb18030.h"

namespace {

using Bytes = std::vector<char>;
// Unit -> the 2000 edition's bytes, on the rows where a peer differs.
using EditionRows = std::map<unsigned, std::string>;

template <std::size_t N>
EditionRows edition_rows(const icv_test::EditionRow (&rows)[N])
{
    EditionRows map;
    for (const auto &row : rows)
        map[row.unicode] = icv_test::code_bytes(row.code);
    return map;
}

const EditionRows icu_rows = edition_rows(icv_test::icu_rows);
const EditionRows glibc_rows = edition_rows(icv_test::glibc_rows);

enum class Step { done, output_full, failed };

// One converter, driven like iconv(3): each step converts from [in, in_end)
// into [out, out_end) and advances both pointers.
class Converter {
public:
    Converter() = default;
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    virtual ~Converter() = default;
    virtual void restart() = 0;
    virtual Step step(const char *&in, const char *in_end, char *&out, char *out_end) = 0;
};

// The iconv-style call: the module's _icv_iconv and glibc's iconv(3).
template <typename Handle, auto convert>
Step iconv_style_step(Handle handle, const char *&in, const char *in_end, char *&out,
                      char *out_end)
{
    char *in_cursor = const_cast<char *>(in);
    auto in_left = static_cast<size_t>(in_end - in);
    auto out_left = static_cast<size_t>(out_end - out);
    const size_t result = convert(handle, &in_cursor, &in_left, &out, &out_left);
    in = in_cursor;
    if (result != static_cast<size_t>(-1))
        return Step::done;
    return errno == E2BIG ? Step::output_full : Step::failed;
}

class ModuleConverter final : public Converter {
public:
    ModuleConverter() : cd_(_icv_open()) {}
    ~ModuleConverter() override { _icv_close(cd_); }
    void restart() override { _icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        return iconv_style_step<conv_desc *, _icv_iconv>(cd_, in, in_end, out, out_end);
    }

private:
    conv_desc *cd_;
};

// The module's conversion call with one kernel instead of the dispatched
// one: the same cursor and the same completion as _icv_iconv.
class KernelConverter final : public Converter {
public:
    explicit KernelConverter(icv::core::kernel_fn kernel) : kernel_(kernel) {}
    void restart() override {}
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        const auto *start = reinterpret_cast<const unsigned char *>(in);
        const auto size = static_cast<std::size_t>(in_end - in);
        icv::core::cursor c{start, start + (size & ~std::size_t{1}),
                           reinterpret_cast<unsigned char *>(out),
                           reinterpret_cast<unsigned char *>(out_end), 0};
        const int error = kernel_(c);
        in = reinterpret_cast<const char *>(c.in);
        out = reinterpret_cast<char *>(c.out);
        if (error == E2BIG || (error == 0 && in != in_end && out == out_end))
            return Step::output_full;
        return error == 0 && in == in_end ? Step::done : Step::failed;
    }

private:
    icv::core::kernel_fn kernel_;
};

// An earlier build of the module, loaded from its file.
class PreviousConverter final : public Converter {
public:
    using Open = void *(*)();
    using Iconv = std::size_t (*)(void *, char **, std::size_t *, char **, std::size_t *);
    using Close = void (*)(void *);
    static inline Open open_ = nullptr;
    static inline Iconv iconv_ = nullptr;
    static inline Close close_ = nullptr;

    static bool load(const char *path)
    {
        void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        open_ = reinterpret_cast<Open>(dlsym(handle, "_icv_open"));
        iconv_ = reinterpret_cast<Iconv>(dlsym(handle, "_icv_iconv"));
        close_ = reinterpret_cast<Close>(dlsym(handle, "_icv_close"));
        return open_ != nullptr && iconv_ != nullptr && close_ != nullptr;
    }

    PreviousConverter() : cd_(open_()) {}
    ~PreviousConverter() override { close_(cd_); }
    void restart() override { iconv_(cd_, nullptr, nullptr, nullptr, nullptr); }
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        return iconv_style_step<void *, call>(cd_, in, in_end, out, out_end);
    }

private:
    static std::size_t call(void *cd, char **in, std::size_t *in_left, char **out,
                            std::size_t *out_left)
    {
        return iconv_(cd, in, in_left, out, out_left);
    }
    void *cd_;
};

class GlibcConverter final : public Converter {
public:
    GlibcConverter() : cd_(iconv_open("GB18030", "UCS-2BE")) {}
    ~GlibcConverter() override { iconv_close(cd_); }
    void restart() override { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        return iconv_style_step<iconv_t, iconv>(cd_, in, in_end, out, out_end);
    }

private:
    iconv_t cd_;
};

class IcuConverter final : public Converter {
public:
    IcuConverter() : from_(open("UTF-16BE")), to_(open("gb18030")) {}
    ~IcuConverter() override
    {
        ucnv_close(to_);
        ucnv_close(from_);
    }
    void restart() override { reset_ = true; }
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_convertEx(to_, from_, &out, out_end, &in, in_end, pivot_.data(), &pivot_source_,
                       &pivot_target_, pivot_.data() + pivot_.size(), reset_, true, &status);
        reset_ = false;
        if (status == U_BUFFER_OVERFLOW_ERROR)
            return Step::output_full;
        return U_FAILURE(status) ? Step::failed : Step::done;
    }

private:
    static UConverter *open(const char *name)
    {
        UErrorCode status = U_ZERO_ERROR;
        UConverter *converter = ucnv_open(name, &status);
        if (U_FAILURE(status)) {
            std::fprintf(stderr, "ucnv_open(%s): %s\n", name, u_errorName(status));
            std::exit(2);
        }
        return converter;
    }

    UConverter *from_;
    UConverter *to_;
    std::array<UChar, 1024> pivot_{};
    UChar *pivot_source_ = pivot_.data();
    UChar *pivot_target_ = pivot_.data();
    bool reset_ = true;
};

struct Peer {
    std::string name;
    std::function<std::unique_ptr<Converter>()> make;
    const EditionRows *rows;  // null for the module itself
};

const std::vector<Peer> &peers()
{
    static const std::vector<Peer> all = {
        {"module", [] { return std::make_unique<ModuleConverter>(); }, nullptr},
        {"glibc", [] { return std::make_unique<GlibcConverter>(); }, &glibc_rows},
        {"icu", [] { return std::make_unique<IcuConverter>(); }, &icu_rows},
    };
    return all;
}

// The module's own variants: each kernel this CPU runs, and the previous
// build when one is loaded. Each must write exactly the module's bytes.
std::vector<Peer> &variants()
{
    static std::vector<Peer> all = [] {
        std::vector<Peer> v;
        for (const icv::core::kernel &k : icv::core::encode_kernels().entries()) {
            if (!k.can_run())
                continue;
            v.push_back({std::string("module-") + k.name,
                         [fn = k.functions.ucs2be] { return std::make_unique<KernelConverter>(fn); }, nullptr});
        }
        return v;
    }();
    return all;
}

constexpr std::size_t small_output = 64;  // a streaming host's buffer

// Converts all of the input with output pieces of `chunk` bytes; nullopt if
// the converter fails or stops making progress.
std::optional<Bytes> convert_all(Converter &converter, std::span<const char> input,
                                 std::size_t chunk)
{
    converter.restart();
    Bytes result;
    Bytes piece(chunk);
    const char *in = input.data();
    const char *const end = input.data() + input.size();
    for (;;) {
        char *out = piece.data();
        const Step step = converter.step(in, end, out, piece.data() + piece.size());
        result.insert(result.end(), piece.data(), out);
        if (step == Step::done && in == end)
            return result;
        if (step != Step::output_full || out == piece.data())
            return std::nullopt;
    }
}

std::size_t whole_buffer(std::span<const char> input) { return input.size() * 2 + 16; }

constexpr std::size_t short_input = 32;  // input bytes per call in the short-call rows

// As bench_short_calls drives the converter, keeping the output.
std::optional<Bytes> convert_in_short_calls(Converter &converter, std::span<const char> input)
{
    converter.restart();
    Bytes result;
    std::array<char, small_output> piece{};
    const char *in = input.data();
    const char *const end = input.data() + input.size();
    while (in != end) {
        const char *const call_end = in + std::min<std::size_t>(short_input, static_cast<std::size_t>(end - in));
        Step step = Step::output_full;
        while (step == Step::output_full) {
            char *out = piece.data();
            step = converter.step(in, call_end, out, piece.data() + piece.size());
            result.insert(result.end(), piece.data(), out);
            if (step == Step::output_full && out == piece.data())
                return std::nullopt;
        }
        if (step != Step::done)
            return std::nullopt;
    }
    return result;
}

// The peer's output with the 2000 edition's bytes on the rows where the peer
// follows a later edition: runs between those rows go through the peer.
std::optional<Bytes> reference_output(const Peer &peer, std::span<const char> input)
{
    auto converter = peer.make();
    Bytes result;
    std::size_t run_start = 0;
    auto flush_run = [&](std::size_t run_end) {
        if (run_end == run_start)
            return true;
        const auto run = input.subspan(run_start, run_end - run_start);
        auto converted = convert_all(*converter, run, whole_buffer(run));
        if (!converted)
            return false;
        result.insert(result.end(), converted->begin(), converted->end());
        return true;
    };
    for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
        const unsigned unit = static_cast<unsigned>(static_cast<unsigned char>(input[i])) << 8 |
                              static_cast<unsigned char>(input[i + 1]);
        const auto row = peer.rows->find(unit);
        if (row == peer.rows->end())
            continue;
        if (!flush_run(i))
            return std::nullopt;
        result.insert(result.end(), row->second.begin(), row->second.end());
        run_start = i + 2;
    }
    if (!flush_run(input.size()))
        return std::nullopt;
    return result;
}

std::size_t first_difference(const Bytes &a, const Bytes &b)
{
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
}

// True when the module's output equals every peer's on this input.
bool module_output_is_exact(const std::string &corpus, std::span<const char> input)
{
    ModuleConverter module;
    const auto whole = convert_all(module, input, whole_buffer(input));
    const auto pieces = convert_all(module, input, small_output);
    if (!whole || !pieces) {
        std::fprintf(stderr, "%s: the module failed to convert the corpus\n", corpus.c_str());
        return false;
    }
    bool exact = true;
    if (*pieces != *whole) {
        std::fprintf(stderr, "%s: 64-byte output differs from whole-buffer output at byte %zu\n",
                     corpus.c_str(), first_difference(*pieces, *whole));
        exact = false;
    }
    const auto short_calls = convert_in_short_calls(module, input);
    if (!short_calls || *short_calls != *whole) {
        std::fprintf(stderr, "%s: the output of short calls differs from whole-buffer output\n", corpus.c_str());
        exact = false;
    }
    for (const auto &peer : peers()) {
        if (peer.rows == nullptr)
            continue;
        const auto expected = reference_output(peer, input);
        if (!expected) {
            std::fprintf(stderr, "%s: %s failed to convert the corpus\n", corpus.c_str(),
                         peer.name.c_str());
            exact = false;
        } else if (*expected != *whole) {
            std::fprintf(stderr, "%s: module output differs from %s's at byte %zu\n",
                         corpus.c_str(), peer.name.c_str(), first_difference(*whole, *expected));
            exact = false;
        }
    }
    return exact;
}

// True when the variant writes the module's bytes, whole and in pieces.
bool variant_is_exact(const std::string &corpus, const Peer &variant, std::span<const char> input)
{
    ModuleConverter module;
    const auto want = convert_all(module, input, whole_buffer(input));
    auto converter = variant.make();
    const auto whole = convert_all(*converter, input, whole_buffer(input));
    const auto pieces = convert_all(*converter, input, small_output);
    const auto short_calls = convert_in_short_calls(*converter, input);
    if (!want || !whole || !pieces || !short_calls || *whole != *want || *pieces != *want ||
        *short_calls != *want) {
        std::fprintf(stderr, "%s: %s does not write the module's bytes; no figure\n",
                     corpus.c_str(), variant.name.c_str());
        return false;
    }
    return true;
}

void bench_whole(benchmark::State &state, const Peer &peer, std::span<const char> input)
{
    auto converter = peer.make();
    Bytes output(whole_buffer(input));
    for (auto _ : state) {
        converter->restart();
        const char *in = input.data();
        char *out = output.data();
        const Step step =
            converter->step(in, input.data() + input.size(), out, output.data() + output.size());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        if (step != Step::done || in != input.data() + input.size()) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
}

void bench_small_output(benchmark::State &state, const Peer &peer, std::span<const char> input)
{
    auto converter = peer.make();
    std::array<char, small_output> output{};
    for (auto _ : state) {
        converter->restart();
        const char *in = input.data();
        Step step = Step::output_full;
        while (step == Step::output_full) {
            char *out = output.data();
            step = converter->step(in, input.data() + input.size(), out,
                                   output.data() + output.size());
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        }
        if (step != Step::done) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
}

// Short calls: each call gets 32 bytes of input (16 UCS-2 units) and 64
// bytes of output space, which holds their output whatever it is.  This is
// the host that passes what it has as it comes; bench_small_output's host
// passes all the rest of the input each time, and glibc then converts a
// whole buffer of it (thousands of characters) into its intermediate form
// on every call and throws away all that did not fit into 64 bytes.

void bench_short_calls(benchmark::State &state, const Peer &peer, std::span<const char> input)
{
    auto converter = peer.make();
    std::array<char, small_output> output{};
    for (auto _ : state) {
        converter->restart();
        const char *in = input.data();
        const char *const end = input.data() + input.size();
        Step step = Step::done;
        while (in != end && step != Step::failed) {
            const char *const call_end = in + std::min<std::size_t>(short_input, static_cast<std::size_t>(end - in));
            do {
                char *out = output.data();
                step = converter->step(in, call_end, out, output.data() + output.size());
                benchmark::DoNotOptimize(out);
                benchmark::ClobberMemory();
            } while (step == Step::output_full);
        }
        if (step == Step::failed) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
}

// The exported lookup alone, over every code point from U+0080 to U+FFFF.
void bench_lookup(benchmark::State &state)
{
    for (auto _ : state) {
        for (unsigned long u = 0x80; u <= 0xFFFF; ++u) {
            int index = 0;
            unsigned long code = 0;
            benchmark::DoNotOptimize(get_gbk_by_unicode(u, &index, &code));
            benchmark::DoNotOptimize(code);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (0x10000 - 0x80));
}

std::optional<Bytes> read_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Stock iconv(3) between two named code sets, driven like the others.
class IconvConverter final : public Converter {
public:
    IconvConverter(const char *to, const char *from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            std::fprintf(stderr, "iconv_open(%s, %s) failed\n", to, from);
            std::exit(2);
        }
    }
    ~IconvConverter() override { iconv_close(cd_); }
    void restart() override { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        return iconv_style_step<iconv_t, iconv>(cd_, in, in_end, out, out_end);
    }

private:
    iconv_t cd_;
};

// The corpus in another input form, through glibc (UCS-2BE to WCHAR_T or
// UTF-8 is exact for text without surrogates).
Bytes reencode(std::span<const char> ucs2be, const char *to)
{
    IconvConverter converter(to, "UCS-2BE");
    auto out = convert_all(converter, ucs2be, ucs2be.size() * 2 + 16);
    if (!out) {
        std::fprintf(stderr, "cannot convert a corpus to %s\n", to);
        std::exit(2);
    }
    return *out;
}

// A plain copy of as many bytes as the ASCII corpus converts to.
void bench_memcpy(benchmark::State &state, std::size_t bytes, std::size_t input_bytes)
{
    std::vector<char> from(bytes, 'a'), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    // Counted against the input the conversion reads, like the others.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input_bytes));
}

std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

std::string os_kernel()
{
    utsname u{};
    uname(&u);
    return std::string(u.sysname) + " " + u.release;
}

}  // namespace

int main(int argc, char **argv)
{
    // glibc reads GCONV_PATH once, on the first iconv_open: set it first, so
    // that GB18030-2000 is the gconv step of this build.
    setenv("GCONV_PATH", ICV_GCONV_DIR, 1);
    benchmark::Initialize(&argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [PREVIOUS_MODULE.so] [--benchmark_... flags]\n",
                     argv[0]);
        return 2;
    }
    if (argc == 3) {
        if (!PreviousConverter::load(argv[2]))
            return 2;
        variants().push_back({"previous", [] { return std::make_unique<PreviousConverter>(); }, nullptr});
    }
    const std::string cpu = cpu_model();
    const std::string os = os_kernel();
    const std::string dispatched = icv::core::encode_kernels().chosen().name;
    benchmark::AddCustomContext("cpu_model", cpu);
    benchmark::AddCustomContext("os_kernel", os);
    benchmark::AddCustomContext("dispatched_kernel", dispatched);
    std::string skipped;
    for (const icv::core::kernel &k : icv::core::encode_kernels().entries())
        if (!k.can_run())
            skipped += std::string(skipped.empty() ? "" : ", ") + k.name;
    std::fprintf(stderr, "CPU: %s; %s; module kernel: %s; kernels this CPU cannot run: %s\n",
                 cpu.c_str(), os.c_str(), dispatched.c_str(), skipped.empty() ? "none" : skipped.c_str());

    const std::filesystem::path dir = argv[1];
    // Read once and kept for the whole run: the benchmarks hold spans into them.
    static std::map<std::string, Bytes> corpora;
    static std::map<std::string, Bytes> other_forms;
    for (const char *name : {"fortunes", "manpages", "hanzi", "fourbyte", "ascii"}) {
        auto text = read_file(dir / (std::string(name) + ".ucs2be"));
        if (!text) {
            std::fprintf(stderr, "%s: cannot read %s.ucs2be\n", dir.c_str(), name);
            return 2;
        }
        corpora.emplace(name, std::move(*text));
    }

    bool all_exact = true;
    for (const auto &[name, text] : corpora) {
        const std::span<const char> input(text);
        const bool exact = module_output_is_exact(name, input);
        all_exact = all_exact && exact;
        std::vector<const Peer *> timed;
        for (const auto &peer : peers())
            if (peer.rows != nullptr || exact)  // no figure for output that is not right
                timed.push_back(&peer);
        for (const auto &variant : variants()) {
            const bool variant_exact = exact && variant_is_exact(name, variant, input);
            all_exact = all_exact && variant_exact;
            if (variant_exact)
                timed.push_back(&variant);
        }
        for (const Peer *peer : timed) {
            benchmark::RegisterBenchmark(("convert/" + name + "/" + peer->name).c_str(),
                                         [peer, input](benchmark::State &state) {
                                             bench_whole(state, *peer, input);
                                         });
            benchmark::RegisterBenchmark(("convert64/" + name + "/" + peer->name).c_str(),
                                         [peer, input](benchmark::State &state) {
                                             bench_small_output(state, *peer, input);
                                         });
            benchmark::RegisterBenchmark(("short/" + name + "/" + peer->name).c_str(),
                                         [peer, input](benchmark::State &state) {
                                             bench_short_calls(state, *peer, input);
                                         });
        }
        if (name == "ascii")
            benchmark::RegisterBenchmark("convert/ascii/memcpy",
                                         [input](benchmark::State &state) {
                                             bench_memcpy(state, input.size() / 2, input.size());
                                         });
        if (name == "ascii")
            continue;

        // Stock iconv(3) to GB18030-2000 (the gconv step) and to glibc's
        // GB18030, from the same text in WCHAR_T and in UTF-8. The step must
        // write what the module writes.
        ModuleConverter module;
        const auto want = convert_all(module, input, whole_buffer(input));
        for (const char *from : {"WCHAR_T", "UTF-8"}) {
            const Bytes &form =
                other_forms.emplace(name + "/" + from, reencode(input, from)).first->second;
            const std::span<const char> source(form);
            IconvConverter step("GB18030-2000", from);
            const auto got = convert_all(step, source, whole_buffer(source) * 2);
            const std::string label = "gconv/" + name + "/" + (std::strcmp(from, "UTF-8") == 0 ? "utf8" : "wchar_t");
            if (!want || !got || *got != *want) {
                std::fprintf(stderr, "%s: the gconv step does not write the module's bytes; no figure\n",
                             label.c_str());
                all_exact = false;
                continue;
            }
            const std::string to_step = "GB18030-2000", to_glibc = "GB18030", from_name = from;
            for (const auto &[peer, to] : {std::pair{std::string("step"), to_step},
                                           std::pair{std::string("glibc"), to_glibc}}) {
                benchmark::RegisterBenchmark((label + "/" + peer).c_str(),
                                             [to, from_name, source](benchmark::State &state) {
                                                 IconvConverter converter(to.c_str(), from_name.c_str());
                                                 Bytes output(source.size() * 2 + 16);
                                                 for (auto _ : state) {
                                                     converter.restart();
                                                     const char *in = source.data();
                                                     char *out = output.data();
                                                     const Step st = converter.step(
                                                         in, source.data() + source.size(), out,
                                                         output.data() + output.size());
                                                     benchmark::DoNotOptimize(out);
                                                     benchmark::ClobberMemory();
                                                     if (st != Step::done) {
                                                         state.SkipWithError("conversion failed");
                                                         break;
                                                     }
                                                 }
                                                 state.SetBytesProcessed(
                                                     static_cast<int64_t>(state.iterations()) *
                                                     static_cast<int64_t>(source.size()));
                                             });
            }
        }
    }
    benchmark::RegisterBenchmark("lookup/get_gbk_by_unicode", bench_lookup);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!all_exact) {
        std::fprintf(stderr, "some output differs from the references; those figures are missing\n");
        return 1;
    }
    return 0;
}
