// Module lookup, loading and the conversion calls behind icv_loader.h.

#include "icv_loader.h"

#include "aliases.h"
#include "elf_check.h"
#include "form_registry.h"
#include "icv_module_abi.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef ICV_MODULE_SUBDIR
#error "ICV_MODULE_SUBDIR must name the module directory relative to the loader's own"
#endif

// The entry points are called through exactly the types of the module ABI,
// which keeps each call defined behaviour (a generic void *(*)() would not
// be, and clang's function sanitizer says so).

struct icv_module {
    void *handle = nullptr;
    std::string path;
    std::string from;  // the code-set names of the module's file
    std::string to;
    icv_open_fn open = nullptr;
    icv_iconv_fn iconv = nullptr;
    icv_close_fn close = nullptr;
    // The variants of the two code sets that the names asked for (the alias
    // file's values), and the entry points that open them.
    unsigned from_set = 0;
    unsigned to_set = 0;
    icv_open_code_set_fn open_code_set = nullptr;
    icv_open_recode_fn open_recode = nullptr;
};

struct icv_conv {
    const icv_module *module;
    conv_desc *descriptor;
};

namespace {

constexpr std::size_t max_name_length = 100;
constexpr std::string_view module_suffix = ".so";

// Anything in this library will do as an address for dladdr.
const char self_anchor = 0;

constexpr bool name_char_ok(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == ':' || c == '+' || c == '-';
}

// Without the leading-dot rule ".." would be a name; with it, and with '/'
// and '%' refused, FROM%TO.so is always one file name inside the directory.
constexpr bool valid_name(std::string_view name)
{
    if (name.empty() || name.size() > max_name_length || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), name_char_ok);
}

std::string join(std::string_view dir, std::string_view file)
{
    std::string path(dir);
    if (path.back() != '/')
        path += '/';
    path += file;
    return path;
}

// The module directory that travels with this library: <its dir>/ICV_MODULE_SUBDIR.
std::string own_module_dir()
{
    Dl_info info{};
    if (dladdr(&self_anchor, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string_view self(info.dli_fname);
    const auto slash = self.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    std::string dir(self.substr(0, slash == 0 ? 1 : slash));
    // The run-time linker reports the path it was given, such as
    // <prefix>/bin/../lib; the physical path reads better in listings and
    // messages and is what "bin/.." means even when bin is a link.
    if (char *real = realpath(dir.c_str(), nullptr)) {
        dir = real;
        std::free(real);
    }
    return join(dir, ICV_MODULE_SUBDIR);
}

std::vector<std::string> build_search_path(const char *const *dirs, std::size_t ndirs)
{
    std::vector<std::string> path;
    for (std::size_t i = 0; i < ndirs; ++i) {
        if (dirs[i] != nullptr && dirs[i][0] != '\0')
            path.emplace_back(dirs[i]);
    }
    if (const char *env = secure_getenv("ICV_MODULE_PATH")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            if (!entry.empty())
                path.emplace_back(entry);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (auto own = own_module_dir(); !own.empty())
        path.push_back(std::move(own));
    return path;
}

// The regular files of dir whose names are FROM%TO.so with two valid names,
// sorted by name.
struct Entry {
    std::string file;
    std::string from;
    std::string to;
};

std::vector<Entry> module_files(const std::string &dir)
{
    std::vector<Entry> entries;
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr)
        return entries;
    while (const dirent *d = readdir(stream)) {
        std::string_view file(d->d_name);
        if (file.size() <= module_suffix.size() || !file.ends_with(module_suffix))
            continue;
        const auto stem = file.substr(0, file.size() - module_suffix.size());
        const auto percent = stem.find('%');
        if (percent == std::string_view::npos)
            continue;
        const auto from = stem.substr(0, percent);
        const auto to = stem.substr(percent + 1);
        if (!valid_name(from) || !valid_name(to))
            continue;
        struct stat st {};
        if (stat(join(dir, file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        entries.push_back({std::string(file), std::string(from), std::string(to)});
    }
    closedir(stream);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.file < b.file; });
    return entries;
}

// Where in dir the module file is, if anywhere: the exact name, else the
// first name that differs from it only in ASCII case.
std::string find_in_dir(const std::string &dir, const std::string &file)
{
    std::string exact = join(dir, file);
    struct stat st {};
    if (lstat(exact.c_str(), &st) == 0)
        return exact;
    for (const auto &entry : module_files(dir)) {
        if (icv::same_name(entry.file, file))
            return join(dir, entry.file);
    }
    return {};
}

void put_detail(char *detail, std::size_t size, const std::string &text)
{
    if (detail == nullptr || size == 0)
        return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(detail, text.data(), n);
    detail[n] = '\0';
}

// dlsym searches the module's dependencies too; an entry point that some
// library the module links against happens to export is not the module's.
void *own_symbol(void *handle, const link_map *module_map, const char *name)
{
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr)
        return nullptr;
    Dl_info info{};
    link_map *owner = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) == 0 ||
        owner != module_map)
        return nullptr;
    return symbol;
}

icv_status load_file(const std::string &path, icv_module *module, std::string &detail)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        detail = path + ": not a regular file";
        return ICV_LOAD_FAILED;
    }
    if (!icv::elf_is_complete(path, detail))
        return ICV_LOAD_FAILED;
    // RTLD_LOCAL keeps one module's symbols from satisfying another's.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        detail = why != nullptr ? std::string(why) : path + ": cannot be loaded";
        return ICV_LOAD_FAILED;
    }
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
        map = nullptr;
    void *open_sym = own_symbol(handle, map, "_icv_open");
    void *iconv_sym = own_symbol(handle, map, "_icv_iconv");
    void *close_sym = own_symbol(handle, map, "_icv_close");
    const char *missing = open_sym == nullptr    ? "_icv_open"
                          : iconv_sym == nullptr ? "_icv_iconv"
                          : close_sym == nullptr ? "_icv_close"
                                                 : nullptr;
    if (missing != nullptr) {
        dlclose(handle);
        detail = path + ": no entry point " + missing;
        return ICV_NO_ENTRY;
    }
    module->handle = handle;
    module->path = path;
    module->open = reinterpret_cast<icv_open_fn>(open_sym);
    module->iconv = reinterpret_cast<icv_iconv_fn>(iconv_sym);
    module->close = reinterpret_cast<icv_close_fn>(close_sym);
    module->open_code_set = reinterpret_cast<icv_open_code_set_fn>(own_symbol(handle, map, "_icv_open_code_set"));
    module->open_recode = reinterpret_cast<icv_open_recode_fn>(own_symbol(handle, map, "_icv_open_recode"));
    return ICV_OK;
}

// A module asked for a variant of its code sets must have the entry point
// that opens it: with both sides variants of one code set, _icv_open_recode;
// with one, _icv_open_code_set.
const char *missing_variant_entry(const icv_module &module)
{
    if (module.from_set == 0 && module.to_set == 0)
        return nullptr;
    if (module.open_recode != nullptr)
        return nullptr;
    if (module.from_set != 0 && module.to_set != 0)
        return "_icv_open_recode";
    return module.open_code_set == nullptr ? "_icv_open_code_set" : nullptr;
}

conv_desc *open_descriptor(const icv_module &module)
{
    if (module.from_set == 0 && module.to_set == 0)
        return module.open();
    if (module.open_recode != nullptr)
        return module.open_recode(module.from_set, module.to_set);
    return module.open_code_set(module.from_set != 0 ? module.from_set : module.to_set);
}

// What icv_list_pairs calls a module: a file that icv_module_load would
// accept, by the same checks, unloaded again at once.
bool loads_as_module(const std::string &path)
{
    icv_module probe;
    std::string why;
    if (load_file(path, &probe, why) != ICV_OK)
        return false;
    dlclose(probe.handle);
    return true;
}

std::string bad_name_detail(const char *name)
{
    if (name != nullptr && std::strlen(name) > max_name_length)
        return "code-set names are at most " + std::to_string(max_name_length) + " characters long";
    return "code-set names are letters, digits and ._:+- and do not start with a dot";
}

// The whole of a file, read as it grows in chunks (an alias file holds a
// few hundred bytes, and zero-filling a buffer for the largest one allowed
// would cost more than the read); nothing when it cannot be read or holds
// more than `limit` bytes.
bool read_small_file(const std::string &path, std::size_t limit, std::string &text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr std::size_t chunk = 4096;
    text.clear();
    bool ok = true;
    for (;;) {
        const std::size_t have = text.size();
        if (have > limit) {
            ok = false;
            break;
        }
        text.resize(have + chunk);
        const ssize_t n = read(fd, text.data() + have, chunk);
        if (n < 0 && errno == EINTR) {
            text.resize(have);
            continue;
        }
        if (n <= 0) {
            text.resize(have);
            ok = n == 0;
            break;
        }
        text.resize(have + static_cast<std::size_t>(n));
    }
    close(fd);
    return ok && text.size() <= limit;
}

// The aliases of every directory of the search path, in search order, so
// that the first directory to name an alias decides what it means. A file
// that cannot be read, or is implausibly large, adds nothing.
std::vector<icv::aliases::alias> search_path_aliases(const std::vector<std::string> &search)
{
    constexpr std::size_t max_alias_file = (1 << 20) - 1;
    std::vector<icv::aliases::alias> all;
    std::string text;
    for (const auto &dir : search) {
        if (!read_small_file(join(dir, icv::aliases::file_name), max_alias_file, text))
            continue;
        auto here = icv::aliases::parse(text, valid_name);
        all.insert(all.end(), std::make_move_iterator(here.begin()), std::make_move_iterator(here.end()));
    }
    return all;
}

std::string_view canonical(const std::vector<icv::aliases::alias> &aliases, std::string_view name)
{
    const std::string_view target = icv::aliases::resolve(aliases, name);
    return target.empty() ? name : target;
}

}  // namespace

extern "C" {

int icv_name_is_valid(const char *name)
{
    return name != nullptr && valid_name(name) ? 1 : 0;
}

icv_status icv_module_load(const char *from, const char *to, const char *const *dirs,
                           std::size_t ndirs, icv_module **module, char *detail,
                           std::size_t detail_size)
{
    *module = nullptr;
    try {
        if (!icv_name_is_valid(from) || !icv_name_is_valid(to)) {
            put_detail(detail, detail_size, bad_name_detail(icv_name_is_valid(from) ? to : from));
            return ICV_BAD_NAME;
        }
        const auto search = build_search_path(dirs, ndirs);
        // Aliases lead to the names the module files use; a name that is
        // no alias is used as it is.
        const auto aliases = search_path_aliases(search);
        const std::string_view from_name = canonical(aliases, from);
        const std::string_view to_name = canonical(aliases, to);
        const icv::aliases::alias *const from_alias = icv::aliases::find(aliases, from);
        const icv::aliases::alias *const to_alias = icv::aliases::find(aliases, to);
        const std::string file =
            std::string(from_name) + '%' + std::string(to_name) + std::string(module_suffix);
        for (const auto &dir : search) {
            const std::string path = find_in_dir(dir, file);
            if (path.empty())
                continue;
            auto loaded = std::make_unique<icv_module>();
            std::string why;
            const icv_status status = load_file(path, loaded.get(), why);
            if (status != ICV_OK) {
                put_detail(detail, detail_size, why);
                return status;
            }
            loaded->from = from_name;
            loaded->to = to_name;
            loaded->from_set = from_alias != nullptr ? from_alias->code_set : 0;
            loaded->to_set = to_alias != nullptr ? to_alias->code_set : 0;
            if (const char *entry = missing_variant_entry(*loaded)) {
                dlclose(loaded->handle);
                put_detail(detail, detail_size, path + ": no entry point " + entry + " for " + from + " to " + to);
                return ICV_NO_ENTRY;
            }
            *module = loaded.release();
            return ICV_OK;
        }
        std::string looked = "no " + file + " in the search path:";
        for (const auto &dir : search)
            looked += ' ' + dir;
        if (search.empty())
            looked += " (empty)";
        put_detail(detail, detail_size, looked);
        return ICV_NOT_FOUND;
    } catch (const std::bad_alloc &) {
        put_detail(detail, detail_size, "out of memory");
        return ICV_NO_MEMORY;
    }
}

const char *icv_module_path(const icv_module *module)
{
    return module != nullptr ? module->path.c_str() : "";
}

const char *icv_module_from(const icv_module *module)
{
    return module != nullptr ? module->from.c_str() : "";
}

const char *icv_module_to(const icv_module *module)
{
    return module != nullptr ? module->to.c_str() : "";
}

unsigned icv_module_from_code_set(const icv_module *module)
{
    return module != nullptr ? module->from_set : 0;
}

unsigned icv_module_to_code_set(const icv_module *module)
{
    return module != nullptr ? module->to_set : 0;
}

std::size_t icv_list_aliases(const char *const *dirs, std::size_t ndirs,
                             void (*fn)(void *context, const char *alias, const char *canonical),
                             void *context)
{
    std::size_t reported = 0;
    try {
        const auto aliases = search_path_aliases(build_search_path(dirs, ndirs));
        for (std::size_t i = 0; i < aliases.size(); ++i) {
            // An alias that an earlier line already named means what that
            // line says; it is reported there.
            if (icv::aliases::resolve(std::span(aliases).first(i), aliases[i].name).empty()) {
                fn(context, aliases[i].name.c_str(), aliases[i].canonical.c_str());
                ++reported;
            }
        }
    } catch (const std::bad_alloc &) {
    }
    return reported;
}

void icv_module_unload(icv_module *module)
{
    if (module == nullptr)
        return;
    dlclose(module->handle);
    delete module;
}

std::size_t icv_search_path(const char *const *dirs, std::size_t ndirs,
                            void (*fn)(void *context, const char *dir), void *context)
{
    try {
        const auto search = build_search_path(dirs, ndirs);
        for (const auto &dir : search)
            fn(context, dir.c_str());
        return search.size();
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

std::size_t icv_list_pairs(const char *const *dirs, std::size_t ndirs,
                           void (*fn)(void *context, const char *from, const char *to,
                                      const char *path),
                           void *context)
{
    std::size_t reported = 0;
    try {
        // Lookup falls back to a case-insensitive match within a directory,
        // so a later directory's pair is hidden whatever its case.
        std::vector<std::string> hidden;
        for (const auto &dir : build_search_path(dirs, ndirs)) {
            std::vector<std::string> here;
            for (const auto &entry : module_files(dir)) {
                const std::string &key = entry.file;
                if (std::any_of(hidden.begin(), hidden.end(),
                                [&](const std::string &h) { return icv::same_name(h, key); }))
                    continue;
                // A file that is no module still hides the pair in later
                // directories, since loading stops at it with an error.
                here.push_back(key);
                const std::string path = join(dir, entry.file);
                if (!loads_as_module(path))
                    continue;
                fn(context, entry.from.c_str(), entry.to.c_str(), path.c_str());
                ++reported;
            }
            hidden.insert(hidden.end(), here.begin(), here.end());
        }
    } catch (const std::bad_alloc &) {
    }
    return reported;
}

icv_conv *icv_conv_open(const icv_module *module)
{
    if (module == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    auto *conv = static_cast<icv_conv *>(std::malloc(sizeof(icv_conv)));
    if (conv == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    conv_desc *descriptor = open_descriptor(*module);
    // A module reports failure with the all-bits-set pointer, as
    // iconv_open(3) does; a null one is treated the same.
    if (descriptor == nullptr || descriptor == reinterpret_cast<conv_desc *>(~std::uintptr_t{0})) {
        const int saved = errno != 0 ? errno : ENOMEM;
        std::free(conv);
        errno = saved;
        return nullptr;
    }
    conv->module = module;
    conv->descriptor = descriptor;
    return conv;
}

std::size_t icv_conv_convert(icv_conv *conv, char **in, std::size_t *inleft, char **out,
                             std::size_t *outleft)
{
    if (conv == nullptr) {
        errno = EBADF;
        return static_cast<std::size_t>(-1);
    }
    if (in == nullptr || *in == nullptr) {
        conv->module->iconv(conv->descriptor, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    return conv->module->iconv(conv->descriptor, in, inleft, out, outleft);
}

void icv_conv_reset(icv_conv *conv)
{
    if (conv != nullptr)
        conv->module->iconv(conv->descriptor, nullptr, nullptr, nullptr, nullptr);
}

void icv_conv_close(icv_conv *conv)
{
    if (conv == nullptr)
        return;
    conv->module->close(conv->descriptor);
    std::free(conv);
}

icv_unit_form icv_code_set_units(const char *name)
{
    // The forms of the registry whose every unit is a character: one
    // width; UTF-16 and UTF-8 do not have one.
    if (name != nullptr) {
        for (const icv::forms::form_row &form : icv::forms::forms) {
            if (form.reader == icv::forms::reader_id::ucs2 && icv::same_name(form.name, name))
                return {form.unit_width, form.order != icv::forms::byte_order::little, 1};
        }
    }
    return {1, 1, 0};
}

int icv_same_name(const char *a, size_t a_size, const char *b, size_t b_size)
{
    // ASCII letters fold to one case, whatever the locale: a name means the
    // same in every program, and a byte beyond ASCII is not a letter here.
    constexpr auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a_size != b_size)
        return 0;
    for (size_t i = 0; i < a_size; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return 0;
    }
    return 1;
}

icv_status icv_convert_buffer(const char *from, const char *to, const char *in, size_t in_len, char **out,
                              size_t *out_len, icv_convert_result *result)
{
    icv_convert_result r{ICV_CONVERT_OK, in_len, 0, 0};
    *out = nullptr;
    *out_len = 0;
    auto give = [&](icv_status status) {
        if (result != nullptr)
            *result = r;
        return status;
    };
    icv_module *module = nullptr;
    const icv_status loaded = icv_module_load(from, to, nullptr, 0, &module, nullptr, 0);
    if (loaded != ICV_OK) {
        r.error_offset = 0;
        return give(loaded);
    }
    struct Owned {
        icv_module *module;
        icv_conv *conv = nullptr;
        char *buffer = nullptr;
        ~Owned()
        {
            std::free(buffer);
            icv_conv_close(conv);
            icv_module_unload(module);
        }
    } owned{module};
    owned.conv = icv_conv_open(module);
    if (owned.conv == nullptr) {
        r.error_offset = 0;
        return give(ICV_NO_MEMORY);
    }

    // Room for half as much again as the input (UTF-8 <-> GBK for the
    // ideographs), grown by doubling when a call runs out.  A call that
    // runs out loses its count of replacements, as iconv(3)'s does, so the
    // conversion starts over in the initial state with the larger buffer:
    // the output and the count then come from whole calls.
    constexpr std::size_t slack = 16;
    const std::size_t most = (~std::size_t{0} - slack - 1) / 2;
    if (in_len > most)
        return give(ICV_NO_MEMORY);
    std::size_t capacity = in_len + in_len / 2 + slack;
    std::size_t produced = 0;
    for (;;) {
        char *grown = static_cast<char *>(std::realloc(owned.buffer, capacity + 1));
        if (grown == nullptr)
            return give(ICV_NO_MEMORY);
        owned.buffer = grown;
        if (in_len == 0)
            break;
        icv_conv_reset(owned.conv);
        // The module never writes through its input pointer.
        char *in_ptr = const_cast<char *>(in);
        std::size_t in_left = in_len;
        char *out_ptr = owned.buffer;
        std::size_t out_left = capacity;
        const std::size_t replaced = icv_conv_convert(owned.conv, &in_ptr, &in_left, &out_ptr, &out_left);
        const int error = errno;
        produced = capacity - out_left;
        const std::size_t consumed = in_len - in_left;
        if (replaced != static_cast<std::size_t>(-1)) {
            r.replacements = replaced;
            break;
        }
        if (error == E2BIG) {
            // A module that writes nothing into this much room never will.
            if (produced == 0 && capacity >= 256) {
                r.error = ICV_CONVERT_MODULE_ERROR;
                r.error_offset = consumed;
                r.error_number = error;
                break;
            }
            if (capacity > most)
                return give(ICV_NO_MEMORY);
            capacity *= 2;
            continue;
        }
        r.error = error == EILSEQ ? ICV_CONVERT_ILLEGAL
                  : error == EINVAL ? ICV_CONVERT_INCOMPLETE
                                    : ICV_CONVERT_MODULE_ERROR;
        r.error_offset = consumed;
        r.error_number = r.error == ICV_CONVERT_MODULE_ERROR ? error : 0;
        if (consumed != 0 && r.error != ICV_CONVERT_MODULE_ERROR) {
            // The failing call's count is lost: what it converted, once
            // more from the initial state, ends cleanly and tells it.
            icv_conv_reset(owned.conv);
            in_ptr = const_cast<char *>(in);
            in_left = consumed;
            out_ptr = owned.buffer;
            out_left = capacity;
            const std::size_t again = icv_conv_convert(owned.conv, &in_ptr, &in_left, &out_ptr, &out_left);
            if (again != static_cast<std::size_t>(-1))
                r.replacements = again;
        }
        break;
    }
    owned.buffer[produced] = '\0';
    *out = std::exchange(owned.buffer, nullptr);
    *out_len = produced;
    return give(ICV_OK);
}

void icv_free(void *buffer)
{
    std::free(buffer);
}

const char *icv_status_message(icv_status status)
{
    switch (status) {
    case ICV_OK:
        return "success";
    case ICV_BAD_NAME:
        return "invalid code-set name";
    case ICV_NOT_FOUND:
        return "no module for this pair";
    case ICV_LOAD_FAILED:
        return "module cannot be loaded";
    case ICV_NO_ENTRY:
        return "module lacks an entry point";
    case ICV_NO_MEMORY:
        return "out of memory";
    }
    return "unknown status";
}

}  // extern "C"
