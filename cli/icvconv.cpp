// icvconv: converts files with a conversion module, after iconv(1).
//
// Input is read and converted in fixed-size buffers, so memory does not
// grow with the input; output goes to standard output or, with -o, to a
// temporary file that replaces the target only when the run succeeded.
// A large regular file is converted in pieces on several threads.
// The parts live in src/: options, transcoder, block writer, sink, cut
// rules and the run in pieces.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "block_writer.h"
#include "diagnostics.h"
#include "editions_audit.h"
#include "form_registry.h"
#include "icv_loader.h"
#include "options.h"
#include "parallel.h"
#include "sink.h"
#include "transcoder.h"

namespace {

using namespace icvconv;

// One stream: reads of 128 KiB into a page-aligned buffer, converted into
// 256 KiB blocks (two input bytes never make more than four output bytes,
// so a block holds all that one read can produce), eight of them in flight
// between the converting thread and the writing one: 2.1 MiB in all.
constexpr std::size_t input_buffer_size = 128 * 1024;
constexpr std::size_t output_block_size = 2 * input_buffer_size;
constexpr std::size_t output_blocks = 8;

// A regular file from this size on is converted in pieces of about
// piece_size on several threads, when the source code set has a rule for
// where pieces may be cut.  Each thread holds at most 8 blocks of output
// and no thread fewer than 2; all of them together about 48 MiB at most.
constexpr std::uint64_t parallel_min_size = 4 * 1024 * 1024;
constexpr std::size_t piece_size = 1024 * 1024;
constexpr std::size_t piece_output_budget = 48 * 1024 * 1024;
// More threads than this would only add memory: the writing thread cannot
// keep up with more converters than that anyway.
constexpr unsigned max_piece_threads = 64;

std::vector<const char *> c_strings(const std::vector<std::string> &strings)
{
    std::vector<const char *> out;
    out.reserve(strings.size());
    for (const auto &s : strings)
        out.push_back(s.c_str());
    return out;
}

// One line a module: FROM, TO and its file, tab-separated; where either
// code set has aliases, a fourth field names them ("aliases: UTF8 = UTF-8;
// GB18030-2000, zh_CN.gbk = GBK").
int list_pairs(const Options &options)
{
    const auto dirs = c_strings(options.module_dirs);
    struct Listing {
        std::vector<std::pair<std::string, std::string>> aliases;  // alias, canonical
        std::string of(const std::string &canonical) const
        {
            std::string names;
            for (const auto &[alias, target] : aliases) {
                if (!icv::same_name(target, canonical))
                    continue;
                names += names.empty() ? "" : ", ";
                names += printable(alias);
            }
            return names.empty() ? names : names + " = " + printable(canonical);
        }
    } listing;
    icv_list_aliases(
        dirs.data(), dirs.size(),
        [](void *context, const char *alias, const char *canonical) {
            static_cast<Listing *>(context)->aliases.emplace_back(alias, canonical);
        },
        &listing);
    const std::size_t found = icv_list_pairs(
        dirs.data(), dirs.size(),
        [](void *context, const char *from, const char *to, const char *path) {
            const auto &l = *static_cast<const Listing *>(context);
            const std::string from_aliases = l.of(from), to_aliases = l.of(to);
            std::string line = std::string(from) + '\t' + to + '\t' + printable(path);
            if (!from_aliases.empty() || !to_aliases.empty())
                line += "\taliases: " + from_aliases +
                        (!from_aliases.empty() && !to_aliases.empty() ? "; " : "") + to_aliases;
            std::printf("%s\n", line.c_str());
        },
        &listing);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        say("standard output: write error: " + errno_text(errno));
        return EXIT_FAILURE;
    }
    if (found == 0) {
        std::string searched;
        icv_search_path(
            dirs.data(), dirs.size(),
            [](void *context, const char *dir) {
                std::string &folders = *static_cast<std::string *>(context);
                folders += ' ';
                folders += printable(dir);
            },
            &searched);
        say("no conversion modules in the search path:" + (searched.empty() ? " (empty)" : searched));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

// Where a code set came from the locale, the user did not name it: the
// message says so and which option names it.
std::string locale_note(const Options &options)
{
    if (!options.from_locale && !options.to_locale)
        return {};
    const std::string shown = quoted(options.from_locale ? options.from : options.to);
    if (options.from_locale && options.to_locale)
        return "; " + shown + " is the locale's code set, taken since neither -f nor -t was given: "
               "name the code sets with -f and -t";
    if (options.from_locale)
        return "; " + shown + " is the locale's code set, taken since no -f was given: "
               "name the input's code set with -f";
    return "; " + shown + " is the locale's code set, taken since no -t was given: "
           "name the output's code set with -t";
}

std::string load_failure(const Options &options, icv_status status, const std::string &detail)
{
    std::string message = "conversion from " + quoted(options.from) + " to " + quoted(options.to) +
                          " is not supported: ";
    if (status == ICV_BAD_NAME) {
        const std::string &bad = icv_name_is_valid(options.from.c_str()) ? options.to : options.from;
        return message + quoted(bad) + " is not a valid code-set name (" + detail + ")" + locale_note(options);
    }
    return message + icv_status_message(status) + " (" + printable(detail) + ")" + locale_note(options);
}

// Why a name that the modules could be taken to convert is refused, or
// empty. Plain GB18030 means different editions in different converters,
// which differ on a few characters, so it is never guessed; GB2312 and
// EUC-CN are subsets of GBK that a GBK writer would not keep to.
std::string refusal(std::string_view name, std::string_view direction)
{
    std::string why;
    if (icv::same_name(name, "GB18030")) {
        why = "GB18030 has editions that differ on a few characters; ask for it as GB18030-2000, "
              "GB18030-2005 or GB18030-2022";
    } else {
        for (const std::string_view unsupported : icv::forms::unsupported_names) {
            if (icv::same_name(name, unsupported))
                why = std::string("no module converts ")
                          .append(unsupported)
                          .append("; the GB code sets converted are GBK, GB18030-2000, GB18030-2005 and GB18030-2022");
        }
    }
    if (why.empty())
        return why;
    std::string message = "conversion ";
    message.append(direction).append(" ").append(quoted(std::string(name))).append(" is not supported: ");
    return message + why;
}

// --editions: the input's code set as for a conversion (the locale's when
// no -f), refused by the same names, then the audit of editions_audit.h.
int audit(Options &options)
{
    take_locale_defaults(options);
    options.to_locale = false;
    if (const std::string why = refusal(options.from, "from"); !why.empty()) {
        say(why + locale_note(options));
        return EXIT_FAILURE;
    }
    return audit_editions(options.from, options.files);
}

int run(Options &options)
{
    take_locale_defaults(options);
    for (const auto &[name, direction] : {std::pair{std::string_view(options.to), "to"},
                                          std::pair{std::string_view(options.from), "from"}}) {
        if (const std::string why = refusal(name, direction); !why.empty()) {
            say(why + locale_note(options));
            return EXIT_FAILURE;
        }
    }
    icv::Module::Loaded loaded = icv::Module::load(options.from, options.to, options.module_dirs);
    if (!loaded) {
        say(load_failure(options, loaded.status, loaded.detail));
        return EXIT_FAILURE;
    }
    const icv::Module module = std::move(loaded.module);
    icv::Converter conv(module);
    icv::Converter recount(module);
    if (!conv || !recount) {
        say("cannot open the conversion from " + quoted(options.from) + " to " +
            quoted(options.to) + ": " + errno_text(errno));
        return EXIT_FAILURE;
    }

    std::optional<Sink> sink = options.output && *options.output != "-"
                                   ? Sink::file(*options.output)
                                   : Sink::standard_output();
    if (!sink)
        return EXIT_FAILURE;

    const std::unique_ptr<SinkBlocks> writer = make_sink_blocks(*sink, output_blocks, output_block_size);
    TranscodePolicy policy;
    policy.drop_invalid = options.drop_invalid;
    policy.silent = options.silent;
    policy.input_buffer_size = input_buffer_size;
    // The module's own name for its input: the alias a user typed leads there.
    const std::string source = icv_module_from(module.get());
    const InputUnits units = InputUnits::for_code_set(source, icv_module_from_code_set(module.get()));
    policy.replacements = replacement_rule(source, icv_module_to(module.get()));
    Substitution substitution{options.byte_subst, options.unicode_subst, {}, false, false};
    substitution.set_pair(source, icv_module_to(module.get()));
    if (substitution.any())
        policy.substitution = &substitution;
    Transcoder converter(conv, recount, *writer, units, policy);

    PieceSettings pieces;
    pieces.threads = std::min(options.jobs != 0 ? options.jobs : available_cores(), max_piece_threads);
    pieces.min_file_size = parallel_min_size;
    pieces.piece_size = piece_size;
    pieces.input_buffer_size = input_buffer_size;
    pieces.block_size = output_block_size;
    pieces.blocks_per_thread =
        std::clamp<std::size_t>(piece_output_budget / (pieces.threads * output_block_size), 2, 8);
    if (auto handler = piece_handler(module, source, converter, *writer, *sink, pieces))
        converter.set_file_handler(std::move(handler));

    for (const auto &file : options.files) {
        converter.convert(file);
        if (converter.fatal())
            break;
    }
    const bool written = writer->finish();
    const bool commit = converter.output_may_replace();
    const bool kept = commit || !options.output;
    const bool finished = written && !converter.output_lost() && sink->finish(kept);
    if (finished && kept)
        converter.report_replacements();
    return converter.failed() || !finished ? EXIT_FAILURE : EXIT_SUCCESS;
}

// A standard descriptor that the caller closed would be handed out again
// by the next open(), so that a temporary output file could become stderr.
// Each closed one is taken by /dev/null opened in the wrong direction for
// it: writing to a closed stdout, or reading a closed stdin, then fails
// loudly as it would have, instead of being quietly redirected.
void reserve_standard_descriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int flags = fd == STDOUT_FILENO ? O_RDONLY : O_WRONLY;
        const int got = open("/dev/null", flags);
        if (got != fd) {
            // Lower descriptors are open, so open() can only return fd.
            std::_Exit(EXIT_FAILURE);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    reserve_standard_descriptors();
    Options options;
    switch (parse_options(argc, argv, options)) {
    case ParseResult::exit_ok:
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            say("standard output: write error: " + errno_text(errno));
            return EXIT_FAILURE;
        }
        return EXIT_SUCCESS;
    case ParseResult::exit_fail:
        return EXIT_FAILURE;
    case ParseResult::run:
        break;
    }
    if (options.list)
        return list_pairs(options);
    if (!options.editions)
        install_signal_handlers();
    try {
        return options.editions ? audit(options) : run(options);
    } catch (const std::exception &e) {
        // Out of memory or no thread to write with; the destructors have
        // removed a temporary output file by now.
        say(std::string("cannot convert: ") + e.what());
        return EXIT_FAILURE;
    }
}
