// Throughput of the module against glibc's iconv(3) and ICU's ucnv_convertEx,
// UCS-2BE to GB18030, on the corpora that make_corpora.py writes.
//
//     gbk_bench CORPUS_DIR [--benchmark_... flags]
//
// Before a corpus is timed, the module's output is compared with both peers'
// (whole buffer and 64-byte pieces alike); a module that differs gets no
// figure for that corpus and the program exits with status 1.  The peers
// follow later editions of GB18030 on a few rows, so the comparison takes
// the 2000 edition's bytes for exactly those rows (listed below) and the
// peer's bytes for everything else.

#include <benchmark/benchmark.h>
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

#include "edition_rows.h"
#include "ucs2be_gbk.h"

namespace {

using Bytes = std::vector<char>;
// Unit -> the 2000 edition's bytes, on the rows where a peer differs.
using EditionRows = std::map<unsigned, std::string>;

// Taking the array by reference lets N be deduced, so the same code serves tables of different
// lengths. If a unit were listed twice, the later row would win, because the assignment
// overwrites.
template <std::size_t N>
EditionRows edition_rows(const gbk_reference::EditionRow (&rows)[N])
{
    EditionRows map;
    for (const auto &row : rows)
        map[row.unicode] = gbk_reference::code_bytes(row.code);
    return map;
}

// These two maps live for the whole program; peers() stores their addresses, and reference_output
// looks units up through those pointers.
const EditionRows icu_rows = edition_rows(gbk_reference::icu_rows);
const EditionRows glibc_rows = edition_rows(gbk_reference::glibc_rows);

// done only says that the call ended without an error. Callers compare the input pointer with the
// end as well before they take a text as fully converted. output_full asks for another call with
// fresh room.
enum class Step { done, output_full, failed };

// One converter, driven like iconv(3): each step converts from [in, in_end)
// into [out, out_end) and advances both pointers.
class Converter {
public:
    Converter() = default;
    // The derived classes own raw handles that their destructors close, so a copy would close the
    // same handle twice.
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    // Virtual because Peer::make hands converters out as unique_ptr<Converter>, which deletes
    // through the base.
    virtual ~Converter() = default;
    // Puts the converter back at the start of a text. Callers do this before each new input, which
    // lets one converter serve many runs.
    virtual void restart() = 0;
    virtual Step step(const char *&in, const char *in_end, char *&out, char *out_end) = 0;
};

// The iconv-style call: the module's _icv_iconv and glibc's iconv(3).
template <typename Handle, auto convert>
Step iconv_style_step(Handle handle, const char *&in, const char *in_end, char *&out,
                      char *out_end)
{
    // The cast only fits the char ** parameter of iconv(3). A local cursor is needed because `in`
    // is a pointer to const; `out` already has the right type and is advanced by the call itself.
    char *in_cursor = const_cast<char *>(in);
    auto in_left = static_cast<size_t>(in_end - in);
    auto out_left = static_cast<size_t>(out_end - out);
    const size_t result = convert(handle, &in_cursor, &in_left, &out, &out_left);
    in = in_cursor;
    // errno has a meaning here only after a result of -1, so the result is tested first. Any other
    // count, zero or not, is done. E2BIG is the one error that a caller can get past, by offering
    // more room.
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

class GlibcConverter final : public Converter {
public:
    // iconv_open takes the target code set first and the source second.
    GlibcConverter() : cd_(iconv_open("GB18030", "UCS-2BE")) {}
    ~GlibcConverter() override { iconv_close(cd_); }
    // With null buffers iconv(3) returns the descriptor to its initial state and writes nothing.
    void restart() override { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        return iconv_style_step<iconv_t, iconv>(cd_, in, in_end, out, out_end);
    }

private:
    iconv_t cd_;
};

// Converts in two stages, UTF-16BE to ICU's own UTF-16 in pivot_, then pivot_ to gb18030. Units
// already read but not yet written wait in pivot_ between steps, so the object has state beyond
// the two ICU handles.
class IcuConverter final : public Converter {
public:
    IcuConverter() : from_(open("UTF-16BE")), to_(open("gb18030")) {}
    ~IcuConverter() override
    {
        ucnv_close(to_);
        ucnv_close(from_);
    }
    // Only notes the request; the next step passes it to ucnv_convertEx, which then resets both
    // converters and the pivot pointers.
    void restart() override { reset_ = true; }
    Step step(const char *&in, const char *in_end, char *&out, char *out_end) override
    {
        UErrorCode status = U_ZERO_ERROR;
        // The flush argument is true since in_end is the end of the text in each call made here.
        // After an overflow the input may already be used up while the pivot still holds units,
        // and the next step writes those.
        ucnv_convertEx(to_, from_, &out, out_end, &in, in_end, pivot_.data(), &pivot_source_,
                       &pivot_target_, pivot_.data() + pivot_.size(), reset_, true, &status);
        // Must be cleared after the first step: a reset on the step that follows an overflow would
        // drop the units waiting in the pivot.
        reset_ = false;
        // The overflow code is itself a failure to U_FAILURE, so it has to be picked out first.
        // ICU warnings are not failures and count as done.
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
    // Equal source and target pointers mean an empty pivot. Both point into this very object.
    UChar *pivot_source_ = pivot_.data();
    UChar *pivot_target_ = pivot_.data();
    bool reset_ = true;
};

struct Peer {
    std::string name;
    // A factory, so that each comparison and each benchmark run starts with a converter of its
    // own.
    std::function<std::unique_ptr<Converter>()> make;
    const EditionRows *rows;  // null for the module itself
};

const std::vector<Peer> &peers()
{
    // The registered benchmarks keep references to these elements, so the vector must outlive the
    // run and must not grow or move.
    static const std::vector<Peer> all = {
        {"module", [] { return std::make_unique<ModuleConverter>(); }, nullptr},
        {"glibc", [] { return std::make_unique<GlibcConverter>(); }, &glibc_rows},
        {"icu", [] { return std::make_unique<IcuConverter>(); }, &icu_rows},
    };
    return all;
}

constexpr std::size_t small_output = 64;  // a streaming host's buffer

// Converts all of the input with output pieces of `chunk` bytes; nullopt if
// the converter fails or stops making progress.
std::optional<Bytes> convert_all(Converter &converter, std::span<const char> input,
                                 std::size_t chunk)
{
    // Needed because callers pass the same converter in again, for instance for the whole-buffer
    // run and then the 64-byte run.
    converter.restart();
    Bytes result;
    Bytes piece(chunk);
    const char *in = input.data();
    const char *const end = input.data() + input.size();
    for (;;) {
        char *out = piece.data();
        const Step step = converter.step(in, end, out, piece.data() + piece.size());
        // Appends only what this step wrote, from the start of the piece up to the advanced `out`,
        // and does so before the result is judged.
        result.insert(result.end(), piece.data(), out);
        if (step == Step::done && in == end)
            return result;
        // Stops on an error, on done with input left over, and on a full buffer into which nothing
        // was written. The last would otherwise loop for ever, so `chunk` must have room for the
        // longest single character.
        if (step != Step::output_full || out == piece.data())
            return std::nullopt;
    }
}

// GB18030 needs at most four bytes for a two-byte unit, hence twice the input. Ten bytes of input
// are five units, at most 20 bytes of output, and get 36. The 16 keeps the buffer from being empty
// for empty input.
std::size_t whole_buffer(std::span<const char> input) { return input.size() * 2 + 16; }

// The peer's output with the 2000 edition's bytes on the rows where the peer
// follows a later edition: runs between those rows go through the peer.
std::optional<Bytes> reference_output(const Peer &peer, std::span<const char> input)
{
    // peer.rows is dereferenced below, so this must not be called for the module's own entry,
    // where it is null.
    auto converter = peer.make();
    Bytes result;
    std::size_t run_start = 0;
    // Converts the input from run_start up to run_end and appends it. An empty run, as between two
    // neighbouring listed units, succeeds without touching the converter.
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
        // Joins the big-endian pair: 0x4E and 0x00 give 0x4E00. Without the unsigned char casts, a
        // byte of 0x80 or more could be sign-extended and spoil the high bits.
        const unsigned unit = static_cast<unsigned>(static_cast<unsigned char>(input[i])) << 8 |
                              static_cast<unsigned char>(input[i + 1]);
        const auto row = peer.rows->find(unit);
        if (row == peer.rows->end())
            continue;
        // The text before the listed unit has to go out first to keep the order. With six bytes
        // and a listed unit at i = 2, bytes 0 and 1 go through the peer, the row's bytes follow,
        // run_start becomes 4, and the last flush converts bytes 4 and 5.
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
    // The four-iterator form stops at the end of the shorter buffer, so when one output is a
    // prefix of the other the result is the shorter length.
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
    // From here on a mismatch is recorded rather than returned, so one run reports each
    // disagreement for the corpus.
    bool exact = true;
    if (*pieces != *whole) {
        std::fprintf(stderr, "%s: 64-byte output differs from whole-buffer output at byte %zu\n",
                     corpus.c_str(), first_difference(*pieces, *whole));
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

void bench_whole(benchmark::State &state, const Peer &peer, std::span<const char> input)
{
    auto converter = peer.make();
    // Allocated once outside the loop, so the timing covers only restart and conversion.
    Bytes output(whole_buffer(input));
    for (auto _ : state) {
        converter->restart();
        const char *in = input.data();
        char *out = output.data();
        const Step step =
            converter->step(in, input.data() + input.size(), out, output.data() + output.size());
        // Together with ClobberMemory this makes the compiler treat the written output as used, so
        // the conversion cannot be optimised away.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        if (step != Step::done || in != input.data() + input.size()) {
            state.SkipWithError("conversion failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    // Counts input bytes, not output, so the converters are measured against the same amount of
    // work.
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
        // This starting value only lets the loop run its first step.
        Step step = Step::output_full;
        while (step == Step::output_full) {
            // Each piece overwrites the one before; only `in` carries the progress from step to
            // step.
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
    // One pass makes 0x10000 - 0x80 = 65408 lookups, matching the inclusive loop bounds.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (0x10000 - 0x80));
}

std::optional<Bytes> read_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    // Keeps a file that cannot be opened apart from an empty one, which yields an empty vector.
    if (!file)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv)
{
    // Takes the benchmark flags it knows out of argv, so the count below sees only the program
    // name and the directory. A flag it does not know is left in and leads to the usage message.
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [--benchmark_... flags]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Read once and kept for the whole run: the benchmarks hold spans into them.
    static std::map<std::string, Bytes> corpora;
    for (const char *name : {"fortunes", "manpages", "hanzi", "fourbyte", "ascii"}) {
        auto text = read_file(dir / (std::string(name) + ".ucs2be"));
        if (!text) {
            std::fprintf(stderr, "%s: cannot read %s.ucs2be\n", dir.c_str(), name);
            return 2;
        }
        corpora.emplace(name, std::move(*text));
    }

    bool all_exact = true;
    // The map iterates in name order, so ascii comes first whatever the order of reading.
    for (const auto &[name, text] : corpora) {
        const std::span<const char> input(text);
        const bool exact = module_output_is_exact(name, input);
        // `exact` is worked out before this line, so a corpus that fails does not stop the later
        // ones from being checked.
        all_exact = all_exact && exact;
        for (const auto &peer : peers()) {
            // Only the module loses its figures; glibc and ICU are still timed on this corpus.
            if (peer.rows == nullptr && !exact)
                continue;  // no figure for output that is not right
            // This only registers the work, which runs later in RunSpecifiedBenchmarks. The lambda
            // therefore holds a reference into the static peer list and a copy of the span, both
            // valid until then.
            benchmark::RegisterBenchmark(("convert/" + name + "/" + peer.name).c_str(),
                                         [&peer, input](benchmark::State &state) {
                                             bench_whole(state, peer, input);
                                         });
            benchmark::RegisterBenchmark(("convert64/" + name + "/" + peer.name).c_str(),
                                         [&peer, input](benchmark::State &state) {
                                             bench_small_output(state, peer, input);
                                         });
        }
    }
    benchmark::RegisterBenchmark("lookup/get_gbk_by_unicode", bench_lookup);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!all_exact) {
        std::fprintf(stderr, "module output differs from the references; its figures are "
                             "missing for those corpora\n");
        // Status 1 stands for differing output, reported after the other figures are printed;
        // status 2 is used for bad arguments, unreadable corpora and ICU converters that do not
        // open.
        return 1;
    }
    return 0;
}
