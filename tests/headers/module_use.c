/*
 * A program using icv_gb18030.h, linked with the module itself, compiled as
 * C89, C11, C++98, C++17 and C++20: the entry points, the two lookup
 * functions and the table.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "icv_gb18030.h"

/* Returns 0 for success, so that main can or the results together and use the sum of them as its
   exit status. */
static int check(int ok, const char *what)
{
    if (!ok)
        fprintf(stderr, "wrong: %s\n", what);
    return ok ? 0 : 1;
}

int main(void)
{
    static const char input[4] = {'\x4e', '\x00', '\xd8', '\x00'};
    static const char expected[4] = {'\xd2', '\xbb', '\x3f', '\x3f'};
    char in[sizeof input];
    char out[8];
    char *in_ptr = in;
    char *out_ptr = out;
    size_t in_left = sizeof in;
    size_t out_left = sizeof out;
    int index = 0;
    unsigned long code = 0;
    int replaced = 0;
    int failed = 0;
    conv_desc *cd = _icv_open();

    /* Failure is the pointer value -1, as with iconv_open, not NULL. Nothing is open then, so
       there is nothing to close. */
    if (cd == (conv_desc *)-1)
        return check(0, "_icv_open");
    memcpy(in, input, sizeof in);
    failed |= check(_icv_iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == 1, "replacements");
    /* Two units of two bytes each leave 8 - 4 = 4 bytes of room. */
    failed |= check(in_left == 0 && out_left == sizeof out - sizeof expected &&
                        memcmp(out, expected, sizeof expected) == 0,
                    "_icv_iconv output");
    _icv_close(cd);

    /* Also fills index and code, which both unicode_to_gbk calls below take as input, so this
       lookup must come first. */
    failed |= check(get_gbk_by_unicode(0x4E00, &index, &code) == 0 && code == 0xD2BB,
                    "get_gbk_by_unicode");
    /* Code 0xD2BB is written high byte first as D2 BB, so the result is 2 and only the first two
       bytes of expected are compared. */
    failed |= check(unicode_to_gbk(index, code, out, sizeof out, &replaced) == 2 && replaced == 0 &&
                        memcmp(out, expected, 2) == 0,
                    "unicode_to_gbk");
    /* Cleared so that E2BIG can only come from the next call, which offers one byte for a two-byte
       code. */
    errno = 0;
    failed |= check(unicode_to_gbk(index, code, out, 1, &replaced) == 0 && errno == E2BIG,
                    "unicode_to_gbk without room");
    failed |= check(UNICODE_GBK_TAB_SIZE == 63360 && unicode_gbk_tab[0].unicode == 0x80 &&
                        unicode_gbk_tab[UNICODE_GBK_TAB_SIZE - 1].unicode == 0xFFFF,
                    "unicode_gbk_tab");
    return failed;
}
