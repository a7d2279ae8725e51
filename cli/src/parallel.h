// A regular file converted in pieces on several threads and written in
// input order, with the output, messages and status of one run over it.
#ifndef ICVCONV_PARALLEL_H
#define ICVCONV_PARALLEL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "icv_loader.h"
#include "transcoder.h"

namespace icvconv {

struct CutRule;

struct PieceSettings {
    unsigned threads = 1;
    std::uint64_t min_file_size = 4 * 1024 * 1024;  // smaller files are one stream
    std::size_t piece_size = 1024 * 1024;      // input bytes a piece aims at
    std::size_t input_buffer_size = 128 * 1024;  // read at a time by a thread
    std::size_t block_size = 256 * 1024;       // output block
    std::size_t blocks_per_thread = 8;         // output a thread may hold
    ReplacementRule replacements = ReplacementRule::recount;
    const Substitution *substitution = nullptr;  // --byte-subst, --unicode-subst
};

// The cores this process may run on.
unsigned available_cores();

// The offsets where the pieces of a file of `size` bytes start, from 0,
// followed by `size`: one cut near every multiple of `piece_size`, at the
// first place behind it where the rule lets a character start (a stretch
// with no such place is not cut).  Empty if the file cannot be read or the
// rule refuses it.
std::vector<std::uint64_t> plan_pieces(int fd, std::uint64_t size, std::size_t piece_size,
                                       const CutRule &rule);

// Writes bytes of the output in order; false when the output is lost (the
// writer has reported it).
using OrderedWrite = std::function<bool(std::span<const char>)>;

// Converts the file open as `fd`, cut at `cuts` (from plan_pieces), on
// settings.threads threads, each with its own conversion from `module` and
// its own descriptor, and writes the output through `write` in input
// order.  The result is the one a single run would have had: output up to
// the first error and none after it, the same message and offset, the
// same dropped count and first drop; a piece that finds the file shorter
// than planned ends the input there; the last piece reads to the end of
// the file as it is then.  A failed write stops every thread.  Nothing,
// with nothing written, when not one thread could be set up (no
// descriptor, no thread): the file is then to be converted as a stream.
std::optional<StretchResult> convert_in_pieces(const icv::Module &module, const InputUnits &units, bool drop_invalid,
                                int fd, const std::vector<std::uint64_t> &cuts, const std::string &name,
                                const PieceSettings &settings, const OrderedWrite &write);

// A regular file that the converting threads write themselves, with
// pwrite, each piece at its offset once the sizes of the pieces before it
// are known: no thread copies every byte of the output, and each block is
// written from the cache of the core that converted it.  The output starts
// at `base`; after the run `end` is where the output written in one piece
// ends (nothing of it is missing before end, nothing is left behind it but
// what a failed write had begun), and `error` the errno of the first write
// that failed in output order, 0 if none did.  Bytes beyond `end` are the
// caller's to remove (truncating to `end` leaves what an ordered run would
// have left).
struct PositionedOutput {
    int fd = -1;
    std::uint64_t base = 0;
    std::uint64_t end = 0;
    int error = 0;
};

// As above, writing into `out` instead of through an ordered write.  A
// failed write stops every piece behind it; those before it are written.
std::optional<StretchResult> convert_in_pieces(const icv::Module &module, const InputUnits &units, bool drop_invalid,
                                int fd, const std::vector<std::uint64_t> &cuts, const std::string &name,
                                const PieceSettings &settings, PositionedOutput &out);

class Sink;
class SinkBlocks;

// What the transcoder calls for each opened file (see
// Transcoder::set_file_handler): a regular file of settings.min_file_size
// or more whose source code set (`source`, the module's own name for it)
// has a cut rule is converted in pieces into `sink`, after what `writer`
// holds of earlier files went out; other files are left to one stream.
// Empty when this run cannot use pieces: one thread, no rule for the
// source, or -c skipping units by a width out of step with the rule.
// Into a regular file that the output ends in and that is not opened for
// appending (where pwrite would append), the threads write their pieces
// themselves (PositionedOutput); a failed write then cuts the file back to
// what an ordered run would have left.  Any other output is written in
// order by one thread.
Transcoder::FileHandler piece_handler(const icv::Module &module, const std::string &source,
                                      Transcoder &transcoder, SinkBlocks &writer, Sink &sink,
                                      const PieceSettings &settings);

}  // namespace icvconv

#endif
