/*
 * UCS-2BE to GBK / GB18030-2000 conversion module (UCS-2BE%GBK.so).
 *
 * A host loads the module and drives it through the three _icv_ entry
 * points; the lookup functions and the mapping table are exported too, for
 * callers that convert one code point at a time.
 */
#ifndef UCS2BE_GBK_H
#define UCS2BE_GBK_H

#include <stddef.h>
#include <stdint.h>

#include "icv_module_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module is built with hidden visibility; only these names are exported. */
#if defined(__GNUC__)
#define UCS2BE_GBK_API __attribute__((visibility("default")))
#else
#define UCS2BE_GBK_API
#endif

/* One record of the mapping table: a code point and its output code.  A
 * two-byte code b1 b2 is held as b1 * 256 + b2, a four-byte code b1 b2 b3 b4
 * as b1 << 24 | b2 << 16 | b3 << 8 | b4; bytes go out most significant first. */
typedef struct unicode_gbk_entry {
    uint32_t unicode;
    uint32_t gbk;
} unicode_gbk_entry;

/* Number of records in unicode_gbk_tab: U+0080..U+FFFF less the surrogates.
 * The table and the lookup hold nothing below U+0080: a caller of
 * get_gbk_by_unicode converts ASCII itself (each unit is its low byte). */
#define UNICODE_GBK_TAB_SIZE 63360

/* Returns a new descriptor, or (conv_desc *)-1 with errno ENOMEM. */
UCS2BE_GBK_API conv_desc *_icv_open(void);

/* Converts UCS-2BE from *inbuf to *outbuf, advancing both pointers and
 * decreasing both counts by what was converted; a code is written whole or
 * not at all, and nothing is written past what the counts report.  Returns
 * the number of characters replaced by "??" and sets errno to 0, or returns
 * (size_t)-1 with errno set to E2BIG (output full), EILSEQ (*inbuf is at
 * U+FFFE or U+FFFF), EINVAL (one byte of a unit left) or EBADF (no
 * descriptor).  Four bytes of output space always take at least one unit,
 * so a caller that empties its buffer on E2BIG makes progress.  A null
 * inbuf or *inbuf resets the descriptor and touches neither errno nor the
 * other arguments. */
UCS2BE_GBK_API size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft);

/* Releases the descriptor; a null one sets errno to EBADF. */
UCS2BE_GBK_API void _icv_close(conv_desc *cd);

/* Finds the output code of one code point.  Returns 0 and sets *index and
 * *code when found, 1 with *index = -1 when the code point has no record
 * (it is then replaced), -1 for an illegal code point (nothing written). */
UCS2BE_GBK_API int get_gbk_by_unicode(unsigned long unicode, int *index, unsigned long *code);

/* Writes the code found by get_gbk_by_unicode to out, or "??" when index
 * is negative.  For "??" it sets *replaced to 1, even when it then fails;
 * otherwise *replaced is left as it was.  Returns the byte count, 2 or 4, or
 * 0 with errno E2BIG and nothing written when outleft is too small. */
UCS2BE_GBK_API int unicode_to_gbk(int index, unsigned long code, char *out, size_t outleft,
                   int *replaced);

UCS2BE_GBK_API extern const unicode_gbk_entry unicode_gbk_tab[UNICODE_GBK_TAB_SIZE];

#ifdef __cplusplus
}
#endif

#endif
