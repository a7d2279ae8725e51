/* Loads UCS-2BE -> GBK through the loader's own search path, which must
 * end in the module the package config names, converts a character, and
 * checks the other paths the config gives. */
#include <icv_loader.h>
#include <icv_gb18030.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Resolves symbolic links and relative parts first, so two spellings of one file compare equal. A
   path that does not exist makes the answer 0, which the callers use as a check for presence too. */
static int same_file(const char *a, const char *b)
{
    char ra[PATH_MAX], rb[PATH_MAX];
    return realpath(a, ra) != NULL && realpath(b, rb) != NULL && strcmp(ra, rb) == 0;
}

int main(void)
{
    icv_module *module = NULL;
    char detail[512];
    /* No directories are given, so the loader's own search has to find the module. */
    if (icv_module_load("UCS-2BE", "GBK", NULL, 0, &module, detail, sizeof detail) != ICV_OK) {
        fprintf(stderr, "consumer: %s\n", detail);
        return 1;
    }
    if (!same_file(icv_module_path(module), MODULE_FILE)) {
        fprintf(stderr, "consumer: loaded %s, the config names %s\n", icv_module_path(module),
                MODULE_FILE);
        return 1;
    }
    char dir_file[PATH_MAX];
    /* The doubled percent sign prints the single one in the file name. */
    snprintf(dir_file, sizeof dir_file, "%s/UCS-2BE%%GBK.so", MODULE_DIR);
    if (!same_file(dir_file, MODULE_FILE) || access(ICVCONV, X_OK) != 0) {
        fprintf(stderr, "consumer: %s or %s is not there\n", dir_file, ICVCONV);
        return 1;
    }

    icv_conv *conv = icv_conv_open(module);
    char in[] = {0x4e, 0x00, 0x00, 0x41}, out[8], *ip = in, *op = out;
    size_t il = sizeof in, ol = sizeof out;
    /* A failed open takes the error value and ends in the same check as a bad conversion. */
    size_t r = conv != NULL ? icv_conv_convert(conv, &ip, &il, &op, &ol) : (size_t)-1;
    /* The converter is closed before the module it was opened from is unloaded. */
    icv_conv_close(conv);
    icv_module_unload(module);
    /* 4E00 gives D2BB and 0041 gives 41: three bytes, with no input left. */
    if (r != 0 || il != 0 || op - out != 3 || memcmp(out, "\xd2\xbb\x41", 3) != 0) {
        fprintf(stderr, "consumer: wrong conversion\n");
        return 1;
    }
    return 0;
}
