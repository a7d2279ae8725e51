/*
 * A program using icv_loader.h, compiled as C89, C11, C++98, C++17 and
 * C++20: through the C functions in every mode, and through the C++
 * wrappers where the language has them.  Loads UCS-2BE%GBK.so from the
 * directory named by its argument and converts three characters.
 */
#include <stdio.h>
#include <string.h>

#include "icv_loader.h"

/* U+0041 U+4E00 U+D800: a byte of its own, a two-byte code, a replacement. */
static const char input[6] = {'\x00', '\x41', '\x4e', '\x00', '\xd8', '\x00'};
/* U+0041 gives 41, U+4E00 gives D2 BB and the surrogate U+D800 gives two question marks, 3F 3F:
   five bytes from six. */
static const char expected[5] = {'\x41', '\xd2', '\xbb', '\x3f', '\x3f'};

static int convert_with_functions(const char *dir)
{
    const char *dirs[1];
    icv_module *module = NULL;
    icv_conv *conv = NULL;
    char detail[512];
    char in[sizeof input];
    char out[16];
    char *in_ptr = in;
    char *out_ptr = out;
    size_t in_left = sizeof in;
    size_t out_left = sizeof out;
    size_t replaced = 0;
    icv_status status;

    /* Assigned here because C89 wants constant expressions in an array's initializer list, and dir
       is a parameter. */
    dirs[0] = dir;
    /* The call moves a char pointer through its input, so it gets a writable copy of the const
       array. */
    memcpy(in, input, sizeof in);
    status = icv_module_load("UCS-2BE", "GBK", dirs, 1, &module, detail, sizeof detail);
    if (status != ICV_OK) {
        fprintf(stderr, "%s: %s\n", icv_status_message(status), detail);
        return 1;
    }
    conv = icv_conv_open(module);
    if (conv == NULL) {
        icv_module_unload(module);
        return 1;
    }
    replaced = icv_conv_convert(conv, &in_ptr, &in_left, &out_ptr, &out_left);
    /* The converter came from the module, so it is closed before the module is unloaded. The
       results checked below are locals and outlive both. */
    icv_conv_close(conv);
    icv_module_unload(module);
    /* The one replacement is U+D800. The call lowers out_left by what it writes: 16 - 11 = 5
       bytes, the size of expected. */
    if (replaced != 1 || in_left != 0 || sizeof out - out_left != sizeof expected ||
        memcmp(out, expected, sizeof expected) != 0) {
        fprintf(stderr, "the C functions converted wrongly\n");
        return 1;
    }
    return 0;
}

#if defined(__cplusplus) && __cplusplus >= 201703L
#include <string>
#include <vector>

/* One check for both overloads of convert: no error, one replacement, all 6 bytes consumed, 5
   produced, and the right bytes in out. */
static bool step_is_right(const icv::Step &step, const char *out)
{
    return step.error == 0 && step.replaced == 1 && step.consumed == sizeof input &&
           step.produced == sizeof expected && memcmp(out, expected, sizeof expected) == 0;
}

static int convert_with_wrappers(const char *dir)
{
    icv_status status = ICV_OK;
    std::string detail;
    const icv::Module module =
        icv::Module::load("UCS-2BE", "GBK", std::vector<std::string>(1, dir), status, detail);
    if (!module) {
        fprintf(stderr, "%s: %s\n", icv_status_message(status), detail.c_str());
        return 1;
    }
    /* Declared after module, so it is destroyed first on every return, the same order as in the C
       functions. */
    icv::Converter conv(module);
    char out[16];
    /* The test of conv comes first, so convert is not called on a converter that failed to open. */
    if (!conv || !step_is_right(conv.convert(input, sizeof input, out, sizeof out), out)) {
        fprintf(stderr, "the C++ wrappers converted wrongly\n");
        return 1;
    }
#if __cplusplus >= 202002L
    /* The same converter is used again, so it is reset before the input is given a second time. */
    conv.reset();
    if (!step_is_right(conv.convert(std::span<const char>(input), std::span<char>(out)), out)) {
        fprintf(stderr, "the std::span wrapper converted wrongly\n");
        return 1;
    }
#endif
    return 0;
}
#endif

int main(int argc, char **argv)
{
    int failed = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE_DIR\n", argv[0]);
        return 2;
    }
    failed |= convert_with_functions(argv[1]);
#if defined(__cplusplus) && __cplusplus >= 201703L
    /* Or-ing keeps an earlier failure and still runs this half, so one run reports on both
       interfaces. */
    failed |= convert_with_wrappers(argv[1]);
#endif
    return failed;
}
