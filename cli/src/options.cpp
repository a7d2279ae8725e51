#include "options.h"

#include <getopt.h>
#include <langinfo.h>

#include <clocale>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "decode_kernels.h"
#include "diagnostics.h"
#include "kernels.h"

#ifndef ICVCONV_VERSION
#error "ICVCONV_VERSION must be defined"
#endif

namespace icvconv {

namespace {

constexpr unsigned max_jobs = 1024;

void usage_hint()
{
    std::fputs("Try 'icvconv --help' for more information.\n", stderr);
}

// The short usage of --usage, in the form of iconv(1)'s.
void print_usage()
{
    std::printf(
        "Usage: icvconv [-cls?V] [-f NAME] [-t NAME] [-o FILE] [-j N] [--from-code=NAME]\n"
        "            [--to-code=NAME] [--output=FILE] [--jobs=N] [--list] [--silent]\n"
        "            [--byte-subst=FORMAT] [--unicode-subst=FORMAT] [--module-dir=DIR]\n"
        "            [--help] [--usage] [--version] [FILE...]\n");
}

void print_help()
{
    std::printf(
        "Usage: icvconv [OPTION]... [FILE]...\n"
        "Convert the text of each FILE from one code set to another and write it to\n"
        "standard output.  With no FILE, or when FILE is -, read standard input.\n"
        "\n"
        "  -f, --from-code=NAME   code set of the input (default: the locale's)\n"
        "  -t, --to-code=NAME     code set of the output (default: the locale's);\n"
        "                         NAME//IGNORE is -c, NAME//TRANSLIT is accepted\n"
        "                         and changes nothing\n"
        "  -c                     drop characters that cannot be converted and\n"
        "                         ill-formed input; the exit status is still 1 when\n"
        "                         anything was dropped\n"
        "      --byte-subst=FORMAT  write each byte of an ill-formed input sequence\n"
        "                         as printf FORMAT gives it (e.g. '<0x%%02X>')\n"
        "      --unicode-subst=FORMAT  write the code point of each character that\n"
        "                         the target cannot hold as printf FORMAT gives it\n"
        "                         (e.g. '<U+%%04X>'); a FORMAT is ASCII text with one\n"
        "                         conversion of d, i, o, u, x or X; substituted\n"
        "                         input leaves the exit status 0, and -c drops only\n"
        "                         what no FORMAT covers\n"
        "  -s, --silent           do not warn about dropped, replaced or substituted\n"
        "                         characters\n"
        "  -o, --output=FILE      write to FILE, replacing it only if the whole run\n"
        "                         succeeds (input dropped with -c counts as a\n"
        "                         success here)\n"
        "  -j, --jobs=N           convert a large regular file in pieces on N threads\n"
        "                         (default: one per available core; 1: one thread)\n"
        "  -l, --list             list the conversions found in the module search path,\n"
        "                         with the aliases of their code sets\n"
        "      --module-dir=DIR   look for modules in DIR first (may be repeated)\n"
        "      --editions         convert nothing: list the characters of the input\n"
        "                         (read as -f says) that the editions of GB18030\n"
        "                         code differently, with their codes in each, their\n"
        "                         count and first byte offset, then a summary per\n"
        "                         FILE; for GB input, each such code with what it\n"
        "                         means in each edition\n"
        "  -?, --help             display this help and exit\n"
        "      --usage            display a short usage message and exit\n"
        "  -V, --version          output version information and exit\n"
        "\n"
        "Without -f or -t, the code set of the locale is taken for it (LC_ALL,\n"
        "LC_CTYPE, LANG), as iconv(1) does: UTF-8 in a UTF-8 locale, ANSI_X3.4-1968\n"
        "in the C locale, for which no module is installed.\n"
        "\n"
        "Modules are files named FROM%%TO.so, searched for in the --module-dir\n"
        "directories, then in the directories of ICV_MODULE_PATH (separated by ':'),\n"
        "then in the installed module directory.  A file icv-aliases in those\n"
        "directories gives other names for the code sets (GB18030-2000 for GBK,\n"
        "UTF8 for UTF-8, ...).  The GBK modules write the 2000 edition of GB18030;\n"
        "plain GB18030, a later edition elsewhere, is refused.\n"
        "\n"
        "Exit status is 0 if everything was converted, 1 otherwise; with --editions,\n"
        "0 if every FILE was read (ill-formed input is reported and skipped).\n");
}

// The kernels that the core picks on this CPU, the modules' choice too: the
// core's own dispatch, linked in, asked the same way.  A user can tell
// which one ran from this.
void print_kernels()
{
    // Every output form's table has the same rows, so one form tells.
    std::printf("encoding kernel: %s\ndecoding kernel: %s\n", icv::core::encode_kernels().chosen().name,
                icv::core::decode::decode_kernels<icv::core::decode::form::utf8>().chosen().name);
}

void print_version()
{
    std::printf("icvconv (icv-gb18030) %s\n", ICVCONV_VERSION);
    print_kernels();
}

// The message for getopt_long's ':' or '?', worded as getopt's own.  After
// an error optind need not point past the offending word (a short option
// in the middle of "-xc" leaves it in place), so the word is not looked at
// where optopt tells enough.  optopt holds the option's value: for a long
// option that takes no argument and got one, that value; for an unknown
// long option, 0; for an unknown short option, its letter.
std::string usage_error(int c, int argc, char **argv, const option *long_options)
{
    auto long_name = [long_options](int value) -> const char * {
        for (const option *o = long_options; o->name != nullptr; ++o)
            if (o->val == value)
                return o->name;
        return nullptr;
    };
    const std::string letter = printable(std::string(1, static_cast<char>(optopt)));
    if (c == ':') {
        // A missing argument can only be missing at the end of the words.
        const std::string_view word = argv[argc - 1];
        const char *name = long_name(optopt);
        if (word.starts_with("--") && name != nullptr)
            return "option '--" + std::string(name) + "' requires an argument";
        return "option requires an argument -- '" + letter + "'";
    }
    if (optopt == 0)
        return "unrecognized option '" + printable(argv[optind - 1]) + "'";
    // A known value here is a long option given an argument it does not
    // take: its short form, if any, takes none either and cannot fail.
    if (const char *name = long_name(optopt))
        return "option '--" + std::string(name) + "' doesn't allow an argument";
    return "invalid option -- '" + letter + "'";
}

bool same_ascii(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The target code set with iconv's suffixes: //IGNORE means -c, and
// //TRANSLIT is accepted and changes nothing, since every character these
// modules read has a code (or is refused, which no transliteration mends).
// Returns an error message, or empty when the name was taken.
std::string take_target(std::string_view arg, Options &options)
{
    const auto slashes = arg.find("//");
    options.to = std::string(arg.substr(0, slashes));
    options.to_named = true;
    std::string_view rest = slashes == std::string_view::npos ? std::string_view() : arg.substr(slashes);
    while (!rest.empty()) {
        rest.remove_prefix(2);
        const auto next = rest.find("//");
        const std::string_view suffix = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        if (same_ascii(suffix, "IGNORE"))
            options.drop_invalid = true;
        else if (!same_ascii(suffix, "TRANSLIT"))
            return "unknown suffix '//" + printable(suffix) + "' in " + quoted(arg) +
                   " (//IGNORE and //TRANSLIT are known)";
    }
    return {};
}

}  // namespace

ParseResult parse_options(int argc, char **argv, Options &options)
{
    enum : int { opt_module_dir = 256, opt_help, opt_usage, opt_version, opt_byte_subst, opt_unicode_subst, opt_editions };
    static const option long_options[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"jobs", required_argument, nullptr, 'j'},
        {"silent", no_argument, nullptr, 's'},
        {"module-dir", required_argument, nullptr, opt_module_dir},
        {"byte-subst", required_argument, nullptr, opt_byte_subst},
        {"unicode-subst", required_argument, nullptr, opt_unicode_subst},
        {"editions", no_argument, nullptr, opt_editions},
        {"help", no_argument, nullptr, opt_help},
        {"usage", no_argument, nullptr, opt_usage},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":f:t:cso:lj:V", long_options, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'f':
            options.from = optarg;
            options.from_named = true;
            break;
        case 't':
            if (const std::string error = take_target(optarg, options); !error.empty()) {
                say(error);
                usage_hint();
                return ParseResult::exit_fail;
            }
            break;
        case 'c':
            options.drop_invalid = true;
            break;
        case 's':
            options.silent = true;
            break;
        case 'o':
            options.output = optarg;
            break;
        case 'l':
            options.list = true;
            break;
        case 'j': {
            const std::string_view text = optarg;
            unsigned value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > max_jobs) {
                say("invalid number of threads '" + printable(text) + "' (1 to " + std::to_string(max_jobs) + ")");
                usage_hint();
                return ParseResult::exit_fail;
            }
            options.jobs = value;
            break;
        }
        case opt_module_dir:
            options.module_dirs.emplace_back(optarg);
            break;
        case opt_byte_subst:
        case opt_unicode_subst: {
            SubstFormat::Parsed parsed = SubstFormat::parse(optarg);
            if (!parsed.format) {
                say(std::string("invalid format ") + quoted(optarg) + " for --" +
                    (c == opt_byte_subst ? "byte-subst" : "unicode-subst") + ": " + parsed.error +
                    " (it takes one conversion of d, i, o, u, x or X, and %% for a %)");
                usage_hint();
                return ParseResult::exit_fail;
            }
            (c == opt_byte_subst ? options.byte_subst : options.unicode_subst) = std::move(parsed.format);
            break;
        }
        case opt_editions:
            options.editions = true;
            break;
        case opt_help:
            print_help();
            return ParseResult::exit_ok;
        case opt_usage:
            print_usage();
            return ParseResult::exit_ok;
        case 'V':
        case opt_version:
            print_version();
            return ParseResult::exit_ok;
        default:
            // '?' is also getopt's answer to an unknown option; -? itself
            // is the one whose letter is '?', iconv(1)'s short --help.
            if (c == '?' && optopt == '?') {
                print_help();
                return ParseResult::exit_ok;
            }
            say(usage_error(c, argc, argv, long_options));
            usage_hint();
            return ParseResult::exit_fail;
        }
    }
    // The audit writes a report, not a text: what shapes an output has no
    // meaning there, and is refused rather than ignored.
    if (options.editions && (options.to_named || options.output || options.drop_invalid || options.list)) {
        say("--editions writes a report of the input and converts nothing: it takes no -t, -o, -c or -l");
        usage_hint();
        return ParseResult::exit_fail;
    }
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(argv[i]);
    if (options.files.empty())
        options.files.emplace_back("-");
    return ParseResult::run;
}

std::string locale_code_set()
{
    // Only LC_CTYPE decides the code set; the program's other categories,
    // and LC_CTYPE once read, stay "C", so that nothing else it does (the
    // text of errno, its messages) depends on the locale.
    const char *chosen = std::setlocale(LC_CTYPE, "");
    std::string code_set = nl_langinfo(CODESET);
    if (chosen != nullptr)
        std::setlocale(LC_CTYPE, "C");
    return code_set;
}

void take_locale_defaults(Options &options)
{
    if (options.from_named && options.to_named)
        return;
    const std::string code_set = locale_code_set();
    if (!options.from_named) {
        options.from = code_set;
        options.from_locale = true;
    }
    if (!options.to_named) {
        options.to = code_set;
        options.to_locale = true;
    }
}

}  // namespace icvconv
