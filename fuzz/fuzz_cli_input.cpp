// Fuzz target: icvconv's input path.  The loader finds and loads the module
// and opens a converter as icvconv does; a file of fuzz data is then read
// with read(2) in pieces the data chooses, an odd byte carried from one read
// to the next, into input and output buffers of chosen small sizes, with
// E2BIG answered by flushing and EILSEQ by stopping or (as -c) dropping the
// unit.  The converted stream is compared with the model.  Code-set names
// from the data also go through the loader's name checks and search.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conversion_model.h"
#include "fuzz_input.h"
#include "icv_loader.h"

#ifndef FUZZ_MODULE_DIR
#error "FUZZ_MODULE_DIR must name the folder holding UCS-2BE%GBK.so"
#endif

namespace {

using gbk_fuzz::fail;
using gbk_model::Bytes;

const icv::Module &module()
{
    static const icv::Module loaded = [] {
        icv_status status{};
        std::string detail;
        icv::Module m = icv::Module::load("UCS-2BE", "GBK", {FUZZ_MODULE_DIR}, status, detail);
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

struct Stream {
    Bytes output;
    bool stopped = false;     // at an illegal unit, without dropping
    bool incomplete = false;  // an odd byte left at the end
    std::size_t dropped = 0;
};

// The reading loop: what icvconv does with one input, at sizes from the data.
Stream convert_file(icv::Converter &conv, int fd, gbk_fuzz::FuzzInput &fuzz, bool drop_invalid)
{
    const std::size_t in_size = fuzz.choose_size(2, 64);
    // Four bytes hold the output of any unit: below that a full buffer
    // could never be emptied by converting.
    const std::size_t out_size = fuzz.choose_size(4, 64);
    std::vector<char> in(in_size);
    std::vector<char> out(out_size);
    Stream stream;
    std::size_t have = 0;
    conv.reset();
    for (;;) {
        const std::size_t want = std::min(in.size() - have, fuzz.empty() ? in.size() : fuzz.choose_size(1, in.size()));
        const ssize_t n = read(fd, in.data() + have, std::max<std::size_t>(want, 1));
        if (n < 0)
            fail("read failed");
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
        std::size_t pos = 0;
        while (have - pos >= 2) {
            const icv::Step step = conv.convert(std::span<const char>(in.data() + pos, have - pos), out);
            if (step.consumed > have - pos || step.produced > out.size())
                fail("the converter reports more than it was given");
            stream.output.insert(stream.output.end(), out.begin(),
                                 out.begin() + static_cast<std::ptrdiff_t>(step.produced));
            pos += step.consumed;
            if (step.error == 0 || step.error == EINVAL)
                break;
            if (step.error == E2BIG) {
                if (step.produced == 0)
                    fail("E2BIG with nothing written into " + std::to_string(out.size()) + " bytes");
                continue;
            }
            if (step.error != EILSEQ)
                fail("unexpected errno " + std::to_string(step.error));
            if (!drop_invalid) {
                stream.stopped = true;
                return stream;
            }
            ++stream.dropped;
            pos += 2;
        }
        const std::size_t rest = have - pos;
        if (rest > 1)
            fail("more than one byte left over after converting a read");
        std::memmove(in.data(), in.data() + pos, rest);
        have = rest;
    }
    stream.incomplete = have != 0;
    return stream;
}

void check_names(gbk_fuzz::FuzzInput &fuzz)
{
    const std::span<const std::uint8_t> raw = fuzz.take(fuzz.choose_size(0, 120));
    // The loader takes C strings: the name ends at the first NUL.
    const std::string name(raw.begin(), std::find(raw.begin(), raw.end(), std::uint8_t{0}));
    const bool valid = icv_name_is_valid(name.c_str()) != 0;
    if (name.find('/') != std::string::npos && valid)
        fail("a name with a slash is accepted: " + name);
    const std::vector<std::string> dirs{FUZZ_MODULE_DIR};
    for (const bool as_source : {true, false}) {
        icv_status status{};
        std::string detail;
        const icv::Module m = as_source ? icv::Module::load(name, "GBK", dirs, status, detail)
                                        : icv::Module::load("UCS-2BE", name, dirs, status, detail);
        if (!valid && status != ICV_BAD_NAME)
            fail("a refused name got status " + std::to_string(status));
        if (status == ICV_OK && std::string(m.path()).find(FUZZ_MODULE_DIR) != 0)
            fail("a name loaded a module from outside the folder: " + std::string(m.path()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    gbk_fuzz::FuzzInput fuzz(data, size);
    const bool drop_invalid = fuzz.choose(0, 1) == 1;
    if (fuzz.choose(0, 15) == 0)
        check_names(fuzz);
    const std::span<const std::uint8_t> text = fuzz.take(fuzz.choose_size(0, 2048));

    icv::Converter conv(module());
    if (!conv)
        fail("cannot open a converter");
    const MemoryFile file(text);
    const Stream stream = convert_file(conv, file.fd(), fuzz, drop_invalid);

    // What the whole text must give: up to the first illegal unit, or
    // everything but the illegal units when they are dropped.
    std::size_t end = 0;
    std::size_t illegal = 0;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        if (gbk_model::unit_from_table(gbk_model::unit_at(text, i)).kind == gbk_model::Kind::illegal) {
            if (illegal++ == 0 && !drop_invalid)
                break;
        }
        end = i + 2;
    }
    if (!drop_invalid && illegal != 0) {
        const gbk_model::Whole before = gbk_model::expected_whole(text.first(end));
        if (!stream.stopped || stream.output != before.output)
            fail("without dropping: output " + gbk_model::hex(stream.output) + ", expected " +
                 gbk_model::hex(before.output) + " and a stop");
        return 0;
    }
    const gbk_model::Whole whole = gbk_model::expected_whole(text);
    if (stream.stopped || stream.output != whole.output)
        fail("output " + gbk_model::hex(stream.output) + ", expected " + gbk_model::hex(whole.output));
    if (stream.dropped != whole.skipped)
        fail("dropped " + std::to_string(stream.dropped) + ", expected " + std::to_string(whole.skipped));
    if (stream.incomplete != (text.size() % 2 != 0))
        fail("the odd final byte was not left over");
    return 0;
}
