// Fuzz target: icvconv's input path.  The loader finds and loads the module
// and opens a converter as icvconv does; icvconv's own transcoder then reads
// a file of fuzz data through an input buffer and output blocks of sizes the
// data chooses, with or without -c and -s.  Its output, status and messages
// (the count of replaced characters among them) are compared with the
// model.  Names from the data also go through the loader's name checks, its
// search path (ICV_MODULE_PATH from the data) and its listing of a folder
// holding a link to the module named by the data.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_writer.h"
#include "conversion_model.h"
#include "fuzz_input.h"
#include "icv_loader.h"
#include "scratch.h"
#include "transcoder.h"

#ifndef FUZZ_MODULE_DIR
#error "FUZZ_MODULE_DIR must name the folder holding UCS-2BE%GBK.so"
#endif

namespace {

using icv_fuzz::fail;
using icv_test::Bytes;

const icv::Module &module()
{
    static const icv::Module loaded = [] {
        icv_status status{};
        std::string detail;
        icv::Module m = icv::Module::load("UCS-2BE", "GB18030-2000", {FUZZ_MODULE_DIR}, status, detail);
        if (!m)
            fail("cannot load the module from " FUZZ_MODULE_DIR ": " + detail);
        return m;
    }();
    return loaded;
}

// An in-memory file, so that every run reads through a real descriptor.
class MemoryFile {
public:
    explicit MemoryFile(std::span<const std::uint8_t> bytes) : fd_(memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        if (fd_ < 0 || write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            lseek(fd_, 0, SEEK_SET) != 0)
            fail("cannot set up the input file");
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    ~MemoryFile() { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string name_from(icv_fuzz::FuzzInput &fuzz, std::size_t longest)
{
    const std::span<const std::uint8_t> raw = fuzz.take(fuzz.choose_size(0, longest));
    // The loader takes C strings: the name ends at the first NUL.
    return {raw.begin(), std::find(raw.begin(), raw.end(), std::uint8_t{0})};
}

void check_names(icv_fuzz::FuzzInput &fuzz)
{
    const std::string name = name_from(fuzz, 120);
    const bool valid = icv_name_is_valid(name.c_str()) != 0;
    if (name.find('/') != std::string::npos && valid)
        fail("a name with a slash is accepted: " + name);
    const std::vector<std::string> dirs{FUZZ_MODULE_DIR};
    for (const bool as_source : {true, false}) {
        icv_status status{};
        std::string detail;
        const icv::Module m = as_source ? icv::Module::load(name, "GB18030-2000", dirs, status, detail)
                                        : icv::Module::load("UCS-2BE", name, dirs, status, detail);
        if (!valid && status != ICV_BAD_NAME)
            fail("a refused name got status " + std::to_string(status));
        if (status == ICV_OK && std::string(m.path()).find(FUZZ_MODULE_DIR) != 0)
            fail("a name loaded a module from outside the folder: " + std::string(m.path()));
    }
}

// The search path is the caller's folders, then ICV_MODULE_PATH's entries
// in order with the empty ones skipped, then at most the loader's own.
void check_search_path(icv_fuzz::FuzzInput &fuzz)
{
    const std::string given = name_from(fuzz, 40);
    const std::string env = name_from(fuzz, 80);
    std::vector<std::string> expected;
    if (!given.empty())
        expected.push_back(given);
    for (std::size_t start = 0; start <= env.size();) {
        const std::size_t colon = std::min(env.find(':', start), env.size());
        if (colon > start)
            expected.push_back(env.substr(start, colon - start));
        start = colon + 1;
    }
    setenv("ICV_MODULE_PATH", env.c_str(), 1);
    const char *dirs[] = {given.c_str()};
    std::vector<std::string> got;
    const std::size_t count = icv_search_path(
        dirs, 1, [](void *context, const char *dir) { static_cast<std::vector<std::string> *>(context)->push_back(dir); },
        &got);
    unsetenv("ICV_MODULE_PATH");
    if (count != got.size())
        fail("icv_search_path counted " + std::to_string(count) + " folders and reported " +
             std::to_string(got.size()));
    if (got.size() < expected.size() || got.size() > expected.size() + 1 ||
        !std::equal(expected.begin(), expected.end(), got.begin()))
        fail("search path for '" + given + "' and ICV_MODULE_PATH='" + env + "' is wrong: " +
             std::to_string(got.size()) + " folders");
}

struct Pair {
    std::string from, to, path;
};

// A folder holding one link to the module, named by the data, listed
// before the module's own folder: the link is listed exactly when it is
// FROM%TO.so with two valid names, and it hides the real module when its
// name differs from that one's only in ASCII case.
void check_listing(icv_fuzz::FuzzInput &fuzz)
{
    // A folder of its own, removed at exit.
    static const icv_test::ScratchDir scratch("fuzz-cli");
    std::string file = name_from(fuzz, 60);
    std::replace(file.begin(), file.end(), '/', '_');
    if (file.empty() || file == "." || file == "..")
        return;
    const std::string path = scratch.path().string() + "/" + file;
    if (symlink(FUZZ_MODULE_DIR "/UCS-2BE%GBK.so", path.c_str()) != 0)
        return;  // a name too long for the file system

    bool listed = false;
    std::string from, to;
    if (file.size() > 3 && file.ends_with(".so")) {
        const std::string stem = file.substr(0, file.size() - 3);
        const auto percent = stem.find('%');
        if (percent != std::string::npos) {
            from = stem.substr(0, percent);
            to = stem.substr(percent + 1);
            listed = icv_name_is_valid(from.c_str()) && icv_name_is_valid(to.c_str());
        }
    }
    auto lowered = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return s;
    };
    const bool hides_module = listed && lowered(file) == "ucs-2be%gbk.so";

    const std::string scratch_dir = scratch.path().string();
    const char *dirs[] = {scratch_dir.c_str(), FUZZ_MODULE_DIR};
    std::vector<Pair> pairs;
    const std::size_t count = icv_list_pairs(
        dirs, 2,
        [](void *context, const char *f, const char *t, const char *p) {
            static_cast<std::vector<Pair> *>(context)->push_back({f, t, p});
        },
        &pairs);
    std::remove(path.c_str());
    if (count != pairs.size())
        fail("icv_list_pairs counted " + std::to_string(count) + " and reported " + std::to_string(pairs.size()));
    std::size_t from_scratch = 0;
    std::size_t real_module = 0;
    for (const Pair &p : pairs) {
        if (!icv_name_is_valid(p.from.c_str()) || !icv_name_is_valid(p.to.c_str()))
            fail("listed a pair with a refused name: " + p.path);
        if (p.path.starts_with(scratch_dir + "/")) {
            ++from_scratch;
            if (p.path != path || p.from != from || p.to != to)
                fail("listed " + p.path + " as " + p.from + " -> " + p.to);
        }
        real_module += p.path == FUZZ_MODULE_DIR "/UCS-2BE%GBK.so" ? 1 : 0;
    }
    if (from_scratch != (listed ? 1U : 0U))
        fail("the file '" + file + "' was listed " + std::to_string(from_scratch) + " times");
    if (real_module != (hides_module ? 0U : 1U))
        fail("the module was listed " + std::to_string(real_module) + " times beside '" + file + "'");
}

std::string code_point_at(std::span<const std::uint8_t> text, std::size_t offset)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%02X%02X", text[offset], text[offset + 1]);
    return buffer;
}

// The message about the characters replaced in the whole units of text
// that come before `end`, if any were.
std::vector<std::string> replacement_message(std::span<const std::uint8_t> text, std::size_t end)
{
    std::size_t count = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i + 1 < text.size() && i < end; i += 2) {
        if (icv_test::unit_from_table(icv_test::unit_at(text, i)).kind == icv_test::Kind::replacement && count++ == 0)
            first = i;
    }
    if (count == 0)
        return {};
    return {"in: replaced " + std::to_string(count) + " character" + (count == 1 ? "" : "s") +
            " with '\?\?', the first " + code_point_at(text, first) + " at byte " + std::to_string(first)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    icv_fuzz::FuzzInput fuzz(data, size);
    icvconv::TranscodePolicy policy;
    policy.drop_invalid = fuzz.choose(0, 1) == 1;
    policy.silent = fuzz.choose(0, 1) == 1;
    policy.input_buffer_size = fuzz.choose_size(2, 64);
    // Four bytes hold the output of any unit: below that a full block could
    // never be emptied by converting.
    const std::size_t block_size = fuzz.choose_size(4, 64);
    switch (fuzz.choose(0, 15)) {
    case 0:
        check_names(fuzz);
        break;
    case 1:
        check_search_path(fuzz);
        break;
    case 2:
        check_listing(fuzz);
        break;
    default:
        break;
    }
    const std::span<const std::uint8_t> text = fuzz.take(fuzz.choose_size(0, 2048));

    icv::Converter conv(module());
    icv::Converter recount(module());
    if (!conv || !recount)
        fail("cannot open a converter");
    const MemoryFile file(text);
    icvconv::MemoryBlocks output(block_size);
    std::vector<std::string> messages;
    icvconv::Transcoder transcoder(conv, recount, output, icvconv::InputUnits::for_code_set("UCS-2BE"), policy,
                                   [&messages](const std::string &m) { messages.push_back(m); });
    transcoder.convert_fd(file.fd(), "in");
    transcoder.report_replacements();
    const Bytes got(output.text().begin(), output.text().end());

    // What the whole text must give: up to the first illegal unit, or
    // everything but the illegal units when they are dropped.
    std::size_t end = 0;
    std::size_t illegal = 0;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        if (icv_test::unit_from_table(icv_test::unit_at(text, i)).kind == icv_test::Kind::illegal) {
            if (illegal++ == 0 && !policy.drop_invalid)
                break;
        }
        end = i + 2;
    }
    const auto said = [&messages] {
        std::string all;
        for (const auto &m : messages)
            all += m + "; ";
        return all;
    };
    if (!policy.drop_invalid && illegal != 0) {
        const icv_test::Whole before = icv_test::expected_whole(text.first(end));
        if (!transcoder.fatal() || got != before.output)
            fail("without dropping: output " + icv_test::hex(got) + ", expected " +
                 icv_test::hex(before.output) + " and a stop");
        std::vector<std::string> expected = {"in: cannot convert " + code_point_at(text, end) + " at byte " +
                                             std::to_string(end)};
        if (!policy.silent)
            for (const auto &m : replacement_message(text, end))
                expected.push_back(m);
        if (messages != expected)
            fail("messages " + said() + "expected " + expected.front());
        return 0;
    }
    const icv_test::Whole whole = icv_test::expected_whole(text);
    const bool odd = text.size() % 2 != 0;
    if (transcoder.fatal() != (odd && !policy.drop_invalid) || got != whole.output)
        fail("output " + icv_test::hex(got) + ", expected " + icv_test::hex(whole.output));
    if (transcoder.failed() != (whole.skipped != 0 || odd))
        fail("exit status wrong for " + std::to_string(whole.skipped) + " dropped units");
    std::vector<std::string> expected;
    if (whole.skipped != 0 && !policy.silent) {
        std::size_t first = 0;
        while (icv_test::unit_from_table(icv_test::unit_at(text, first)).kind != icv_test::Kind::illegal)
            first += 2;
        expected.push_back("in: dropped " + std::to_string(whole.skipped) + " character" +
                           (whole.skipped == 1 ? "" : "s") + " that cannot be converted, the first " +
                           code_point_at(text, first) + " at byte " + std::to_string(first));
    }
    if (odd)
        expected.push_back("in: incomplete character at end of input at byte " + std::to_string(text.size() - 1));
    if (!policy.silent)
        for (const auto &m : replacement_message(text, text.size()))
            expected.push_back(m);
    if (messages != expected)
        fail("messages " + said() + "expected " + std::to_string(expected.size()));
    return 0;
}
