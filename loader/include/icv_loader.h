/*
 * icv_loader: finds, loads and drives conversion modules.
 *
 * A conversion module is a shared object named FROM%TO.so that exports
 * _icv_open, _icv_iconv and _icv_close.  The loader looks for it in a search
 * path made of, in this order:
 *
 *   1. the directories the caller passes (icvconv's --module-dir options);
 *   2. the directories of the ICV_MODULE_PATH environment variable, separated
 *      by ':' (read with secure_getenv, so ignored in set-user-ID programs);
 *   3. the module directory that belongs to this library: the installed one,
 *      found relative to where the library itself was loaded from, so an
 *      installation can be moved as a whole.
 *
 * The first directory that holds the file decides: a file there that cannot
 * be loaded, or lacks an entry point, is an error, not a reason to look on.
 * Within a directory an exact file name is preferred to one that differs
 * only in ASCII case.
 *
 * Code-set names are refused unless they are 1 to 100 characters from
 * letters, digits and "._:+-" and do not start with a dot, so that no name
 * can make a path outside the module directories.  A name may be an alias
 * (GB18030-2000 for GBK, UTF8 for UTF-8, ...) from the alias files of the
 * module directories, which obey the same rule; see icv_list_aliases.
 *
 * The functions are safe to call from several threads on different objects;
 * one icv_module or icv_conv must not be used by two threads at once.  Every
 * icv_conv must be closed before the icv_module it was opened from.
 */
#ifndef ICV_LOADER_H
#define ICV_LOADER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_LOADER_API __attribute__((visibility("default")))
#else
#define ICV_LOADER_API
#endif

typedef enum icv_status {
    ICV_OK = 0,
    ICV_BAD_NAME,      /* a code-set name is refused */
    ICV_NOT_FOUND,     /* no directory of the search path holds the pair */
    ICV_LOAD_FAILED,   /* the file exists but dlopen refused it */
    ICV_NO_ENTRY,      /* the module lacks one of the three entry points */
    ICV_NO_MEMORY
} icv_status;

typedef struct icv_module icv_module; /* a loaded module */
typedef struct icv_conv icv_conv;     /* an open conversion of a module */

/* A code-set name's verdict: 1 if it may be used, 0 if it is refused. */
ICV_LOADER_API int icv_name_is_valid(const char *name);

/* Finds and loads the module for from -> to.  dirs holds ndirs directories
 * tried before the environment's and the installed one (dirs may be null
 * when ndirs is 0).  On ICV_OK *module is the loaded module; otherwise
 * *module is null and, when detail is not null, up to detail_size bytes of
 * a NUL-terminated explanation (the path and the dynamic loader's message)
 * are written to detail. */
ICV_LOADER_API icv_status icv_module_load(const char *from, const char *to,
                                          const char *const *dirs, size_t ndirs,
                                          icv_module **module, char *detail,
                                          size_t detail_size);

/* The file the module was loaded from. */
ICV_LOADER_API const char *icv_module_path(const icv_module *module);

/* The code-set names of the module's file, FROM%TO.so: what the names
 * given to icv_module_load led to once aliases were resolved. */
ICV_LOADER_API const char *icv_module_from(const icv_module *module);
ICV_LOADER_API const char *icv_module_to(const icv_module *module);

/* The code set within the module's file that the names given to
 * icv_module_load chose for each side (an alias file's VALUE): 0 where the
 * file's own code set is meant, as for a file named by its own name.  A
 * module file serves several editions of one code set (GBK%UTF-8.so
 * converts GB18030-2000, -2005, -2022 and GBK); this tells a caller which
 * one it opened. */
ICV_LOADER_API unsigned icv_module_from_code_set(const icv_module *module);
ICV_LOADER_API unsigned icv_module_to_code_set(const icv_module *module);

/* Calls fn once for each alias that the alias files of the search path
 * define (a file named icv-aliases in a module directory, one line
 * "alias NAME CANONICAL" per alias), with the name it leads to.  Names
 * compare without regard to ASCII case; the first directory, and within
 * it the first line, to name an alias decides, and only that definition
 * is reported.  Returns the number of aliases reported. */
ICV_LOADER_API size_t icv_list_aliases(const char *const *dirs, size_t ndirs,
                                       void (*fn)(void *context, const char *alias,
                                                  const char *canonical),
                                       void *context);

/* Unloads the module; a null module is ignored. */
ICV_LOADER_API void icv_module_unload(icv_module *module);

/* Calls fn once for each pair found in the search path, in search order;
 * a pair found again in a later directory is not reported, since it would
 * never be loaded.  Within one directory the pairs come sorted by file name.
 * Only files that icv_module_load would accept are reported (each is
 * loaded and unloaded to find out); one that it would refuse still hides
 * the pair in later directories.  Directories that cannot be read are
 * skipped.  Returns the number of pairs reported. */
ICV_LOADER_API size_t icv_list_pairs(const char *const *dirs, size_t ndirs,
                                     void (*fn)(void *context, const char *from,
                                                const char *to, const char *path),
                                     void *context);

/* The search path as icv_module_load would walk it, one directory per call
 * of fn.  Returns the number of directories. */
ICV_LOADER_API size_t icv_search_path(const char *const *dirs, size_t ndirs,
                                      void (*fn)(void *context, const char *dir),
                                      void *context);

/* Opens a conversion: the module's _icv_open.  Returns null with errno
 * (ENOMEM) on failure. */
ICV_LOADER_API icv_conv *icv_conv_open(const icv_module *module);

/* The module's _icv_iconv with the same contract as iconv(3): advances
 * *in, *inleft, *out and *outleft past what was converted and returns the
 * number of characters replaced, or (size_t)-1 with errno E2BIG (output
 * full), EILSEQ (*in is at an input unit that cannot be converted) or
 * EINVAL (the input ends inside a unit, which is left unconsumed). */
ICV_LOADER_API size_t icv_conv_convert(icv_conv *conv, char **in, size_t *inleft,
                                       char **out, size_t *outleft);

/* Brings the conversion back to its initial state. */
ICV_LOADER_API void icv_conv_reset(icv_conv *conv);

/* Closes the conversion; a null one is ignored. */
ICV_LOADER_API void icv_conv_close(icv_conv *conv);

/* How the input units of a code set look, for a host that reports where a
 * module stopped or skips what it refused: the width in bytes of one unit,
 * for two-byte units their byte order, and whether a unit is a code point
 * that a message can name.  Names are matched as icv_same_name does against
 * the project's registry of forms, for the forms whose every unit is a
 * character (UCS-2); any other code set gets width 1, its units shown and
 * skipped as bytes. */
typedef struct icv_unit_form {
    size_t width;
    int big_endian;
    int code_points;
} icv_unit_form;

ICV_LOADER_API icv_unit_form icv_code_set_units(const char *name);

/* 1 if the a_size bytes at a and the b_size bytes at b are the same
 * code-set name, else 0: equal once the ASCII letters are folded to one
 * case, whatever the locale; every other byte must be equal as it is.  The
 * loader compares names so (aliases, module files, icv_code_set_units), and
 * so should a host that compares names itself.  Neither needs a NUL. */
ICV_LOADER_API int icv_same_name(const char *a, size_t a_size, const char *b, size_t b_size);

/* A short English description of a status. */
ICV_LOADER_API const char *icv_status_message(icv_status status);

/* What stopped icv_convert_buffer before the end of its input. */
typedef enum icv_convert_error {
    ICV_CONVERT_OK = 0,      /* all of the input was converted */
    ICV_CONVERT_ILLEGAL,     /* input at error_offset cannot be converted (EILSEQ) */
    ICV_CONVERT_INCOMPLETE,  /* the input ends inside a character, at error_offset (EINVAL) */
    ICV_CONVERT_MODULE_ERROR /* the module failed otherwise; error_number is its errno */
} icv_convert_error;

typedef struct icv_convert_result {
    icv_convert_error error;
    size_t error_offset;  /* input bytes converted before the error; in_len when none */
    size_t replacements;  /* characters the module replaced (with "??" or U+FFFD) */
    int error_number;     /* errno of a module error, else 0 */
} icv_convert_result;

/* Converts the in_len bytes at in from one code set to the other in one
 * call: loads the module for from -> to from the search path (the
 * environment's directories and the installed one), converts the whole
 * input into a buffer that it grows as the output needs, and unloads the
 * module again.
 *
 * Returns ICV_OK when the module was loaded and the conversion ran, even
 * if the input was refused: *result then says whether all of it was
 * converted, where the conversion stopped and how many characters were
 * replaced.  *out receives a buffer from malloc(3) holding the *out_len
 * bytes of output (everything before an error), followed by a NUL that
 * *out_len does not count; the caller frees it with free(3) or icv_free.
 * Any other status says why the pair could not be loaded (as
 * icv_module_load's), or ICV_NO_MEMORY; *out is then null and *out_len 0.
 * out and out_len must not be null; in may be null when in_len is 0;
 * result may be null. */
ICV_LOADER_API icv_status icv_convert_buffer(const char *from, const char *to,
                                             const char *in, size_t in_len,
                                             char **out, size_t *out_len,
                                             icv_convert_result *result);

/* Frees a buffer that icv_convert_buffer returned; null is ignored. */
ICV_LOADER_API void icv_free(void *buffer);

#ifdef __cplusplus
}  /* extern "C" */
#endif

/* C++17 and later also get RAII wrappers; older C++ uses the functions
 * above, as C does.  The std::span overload of convert needs C++20. */
#if defined(__cplusplus) && __cplusplus >= 201703L

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <new>
#include <utility>
#include <variant>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace icv {

/* icv_same_name for C++ strings. */
inline bool same_name(std::string_view a, std::string_view b) noexcept
{
    return icv_same_name(a.data(), a.size(), b.data(), b.size()) != 0;
}

/* RAII owner of a loaded module. */
class Module {
public:
    Module() = default;
    explicit Module(icv_module *module) noexcept : module_(module) {}
    Module(Module &&other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
    Module &operator=(Module &&other) noexcept
    {
        if (this != &other)
            icv_module_unload(std::exchange(module_, std::exchange(other.module_, nullptr)));
        return *this;
    }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module() { icv_module_unload(module_); }

    struct Loaded;
    /* Loads from -> to, trying dirs first: the Module, or the status and
     * the explanation of why there is none. */
    static Loaded load(const std::string &from, const std::string &to,
                       const std::vector<std::string> &dirs = {});

    /* Loads from -> to; on failure the Module is empty and status/detail
     * tell why. */
    static Module load(const std::string &from, const std::string &to,
                       const std::vector<std::string> &dirs, icv_status &status,
                       std::string &detail)
    {
        std::vector<const char *> c_dirs;
        c_dirs.reserve(dirs.size());
        for (const auto &dir : dirs)
            c_dirs.push_back(dir.c_str());
        char buffer[1024];
        icv_module *module = nullptr;
        status = icv_module_load(from.c_str(), to.c_str(), c_dirs.data(), c_dirs.size(),
                                 &module, buffer, sizeof buffer);
        detail = status == ICV_OK ? std::string() : std::string(buffer);
        return Module(module);
    }

    explicit operator bool() const noexcept { return module_ != nullptr; }
    const icv_module *get() const noexcept { return module_; }
    const char *path() const noexcept { return icv_module_path(module_); }

private:
    icv_module *module_ = nullptr;
};

/* What Module::load gives: a loaded module, or why there is none. */
struct Module::Loaded {
    Module module;
    icv_status status = ICV_OK;
    std::string detail;  /* the path and the dynamic loader's message */

    explicit operator bool() const noexcept { return status == ICV_OK; }
};

inline Module::Loaded Module::load(const std::string &from, const std::string &to,
                                   const std::vector<std::string> &dirs)
{
    Loaded loaded;
    loaded.module = load(from, to, dirs, loaded.status, loaded.detail);
    return loaded;
}

/* What one convert() call did. */
struct Step {
    std::size_t consumed = 0;  /* input bytes converted */
    std::size_t produced = 0;  /* output bytes written */
    std::size_t replaced = 0;  /* characters replaced (only when error is 0) */
    int error = 0;             /* 0, E2BIG, EILSEQ or EINVAL */
};

/* RAII owner of an open conversion; must not outlive its Module. */
class Converter {
public:
    Converter() = default;
    explicit Converter(const Module &module) noexcept : conv_(icv_conv_open(module.get())) {}
    Converter(Converter &&other) noexcept : conv_(std::exchange(other.conv_, nullptr)) {}
    Converter &operator=(Converter &&other) noexcept
    {
        if (this != &other)
            icv_conv_close(std::exchange(conv_, std::exchange(other.conv_, nullptr)));
        return *this;
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    ~Converter() { icv_conv_close(conv_); }

    explicit operator bool() const noexcept { return conv_ != nullptr; }

    /* Converts as much of the in_size bytes at in as fits into the
     * out_size bytes at out. */
    Step convert(const char *in, std::size_t in_size, char *out, std::size_t out_size) noexcept
    {
        // The module never writes through its input pointer.
        char *in_ptr = const_cast<char *>(in);
        char *out_ptr = out;
        std::size_t in_left = in_size;
        std::size_t out_left = out_size;
        const std::size_t result = icv_conv_convert(conv_, &in_ptr, &in_left, &out_ptr, &out_left);
        Step step;
        step.consumed = in_size - in_left;
        step.produced = out_size - out_left;
        if (result == static_cast<std::size_t>(-1))
            step.error = errno;
        else
            step.replaced = result;
        return step;
    }

#if __cplusplus >= 202002L
    Step convert(std::span<const char> in, std::span<char> out) noexcept
    {
        return convert(in.data(), in.size(), out.data(), out.size());
    }
#endif

    void reset() noexcept { icv_conv_reset(conv_); }

private:
    icv_conv *conv_ = nullptr;
};

/* Why icv::convert gave no text. */
struct ConvertError {
    icv_status status = ICV_OK;              /* not ICV_OK: the pair was not loaded */
    icv_convert_error kind = ICV_CONVERT_OK; /* else what stopped the conversion */
    std::size_t offset = 0;                  /* input bytes converted before it */
    int error_number = 0;                    /* errno of a module error */
    std::string converted;                   /* their output */
    std::size_t replacements = 0;            /* characters replaced in it */

    std::string message() const
    {
        if (status != ICV_OK)
            return icv_status_message(status);
        const std::string at = " at byte " + std::to_string(offset);
        switch (kind) {
        case ICV_CONVERT_ILLEGAL:
            return "input that cannot be converted" + at;
        case ICV_CONVERT_INCOMPLETE:
            return "the input ends inside a character" + at;
        case ICV_CONVERT_MODULE_ERROR:
            return "the module failed (errno " + std::to_string(error_number) + ")" + at;
        case ICV_CONVERT_OK:
            break;
        }
        return "no error";
    }
};

/* The converted text, or the error that kept it from being whole. */
class Converted {
public:
    explicit Converted(std::string text, std::size_t replacements = 0)
        : value_(std::move(text)), replacements_(replacements) {}
    explicit Converted(ConvertError error) : value_(std::move(error)), replacements_(0) {}

    bool has_value() const noexcept { return value_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    /* The text; std::bad_variant_access when there is none. */
    const std::string &value() const & { return std::get<std::string>(value_); }
    std::string &&value() && { return std::get<std::string>(std::move(value_)); }
    /* The error; std::bad_variant_access when the text is whole. */
    const ConvertError &error() const { return std::get<ConvertError>(value_); }
    /* Characters the module replaced in the whole text. */
    std::size_t replacements() const noexcept { return replacements_; }

private:
    std::variant<std::string, ConvertError> value_;
    std::size_t replacements_;
};

/* icv_convert_buffer for C++: the whole of input converted from -> to, or
 * a typed error.  Throws std::bad_alloc when out of memory. */
inline Converted convert(std::string_view from, std::string_view to, std::string_view input)
{
    const std::string from_name(from), to_name(to);
    char *out = nullptr;
    std::size_t out_len = 0;
    icv_convert_result result{};
    const icv_status status = icv_convert_buffer(from_name.c_str(), to_name.c_str(), input.data(),
                                                 input.size(), &out, &out_len, &result);
    struct Freed {
        char *buffer;
        ~Freed() { icv_free(buffer); }
    } freed{out};
    if (status == ICV_NO_MEMORY)
        throw std::bad_alloc();
    std::string text = out != nullptr ? std::string(out, out_len) : std::string();
    if (status == ICV_OK && result.error == ICV_CONVERT_OK)
        return Converted(std::move(text), result.replacements);
    ConvertError error;
    error.status = status;
    error.kind = result.error;
    error.offset = result.error_offset;
    error.error_number = result.error_number;
    error.converted = std::move(text);
    error.replacements = result.replacements;
    return Converted(std::move(error));
}

}  // namespace icv

#endif /* C++17 */

#endif /* ICV_LOADER_H */
