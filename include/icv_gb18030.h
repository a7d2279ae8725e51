/*
 * icv-gb18030: the conversion modules between Unicode and GBK, with the
 * four-byte codes of GB18030-2000 for every character beyond GBK.
 *
 * Encoder modules, FROM%GBK.so, one per Unicode input form:
 *   UTF-8%GBK.so     UTF-8, checked as it is read (overlong forms, encoded
 *                    surrogates and anything above U+10FFFF are refused);
 *   UTF-16%GBK.so    UTF-16 whose leading byte-order mark, if any, chooses
 *                    the order and is consumed (the host's order without
 *                    one, as glibc's iconv reads it);
 *   UTF-16BE%GBK.so, UTF-16LE%GBK.so
 *                    UTF-16 in a fixed order, U+FEFF an ordinary character;
 *   UCS-2BE%GBK.so, UCS-2LE%GBK.so
 *                    two-byte units; a surrogate unit becomes "??" and
 *                    counts as one replacement.
 * Every one writes the same codes for the same character: one byte below
 * U+0080, the two-byte code where there is one, the four-byte code
 * otherwise (U+10000 and above too, from the forms that carry them).
 * The noncharacters U+FFFE and U+FFFF are scalar values to the UTF-8 and
 * UTF-16 modules, which write 84 31 A4 38 and 84 31 A4 39 for them; the
 * UCS-2 modules refuse them (EILSEQ), since there a swapped byte-order
 * mark is the likelier meaning.
 *
 * Decoder modules, GBK%TO.so, one per Unicode output form: GBK%UTF-8.so,
 * GBK%UTF-16.so, GBK%UTF-16BE.so, GBK%UTF-16LE.so, GBK%UCS-2BE.so and
 * GBK%UCS-2LE.so. They read GBK with the four-byte codes of GB18030-2000,
 * each code to the character that encodes to it; into UCS-2 a character
 * above U+FFFF becomes U+FFFD and counts as one replacement. GBK%UTF-16.so
 * writes a byte-order mark in the host's order (FF FE on a little-endian
 * host) in front of its first character, the two together or neither,
 * then the host's order; a reset makes it write the mark again.
 *
 * A host loads a module with dlopen(3) (or through the icv loader,
 * icv_loader.h) and drives it through the three entry points below, whose
 * types icv_module_abi.h gives.  Every module exports them; the encoder
 * modules export the lookup functions and the mapping table as well, for
 * callers that convert one code point at a time.  Nothing else is exported.
 */
#ifndef ICV_GB18030_H
#define ICV_GB18030_H

#include <stddef.h>
#include <stdint.h>

#include "icv_module_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The modules are built with hidden visibility; only these names are exported. */
#if defined(__GNUC__)
#define ICV_GB18030_API __attribute__((visibility("default")))
#else
#define ICV_GB18030_API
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
 * get_gbk_by_unicode converts ASCII itself (each code point is its byte). */
#define UNICODE_GBK_TAB_SIZE 63360

/* The entry points, in every module. */

/* Returns a new descriptor, or (conv_desc *)-1 with errno ENOMEM. */
ICV_GB18030_API conv_desc *_icv_open(void);

/* Converts the module's input form from *inbuf to its output form at
 * *outbuf, advancing both pointers and decreasing both counts by what was
 * converted; a character is written whole or not at all, and nothing is
 * written past what the counts report.  Returns the number of characters
 * replaced ("??" from the UCS-2 encoders, U+FFFD from the UCS-2 decoders)
 * and sets errno to 0, or returns (size_t)-1, not counting the replacements
 * made before, with errno set to
 *   E2BIG   the output is full;
 *   EILSEQ  *inbuf is at input the module refuses (U+FFFE or U+FFFF in
 *           UCS-2, an unpaired surrogate in UTF-16, ill-formed UTF-8,
 *           bytes that are no GB18030-2000 code), which stays unconsumed;
 *   EINVAL  the input ends inside a character, whose bytes stay unconsumed
 *           for the next call (E2BIG instead when the output is full);
 *   EBADF   cd is null.
 * Four bytes of output space always take at least one character, so a
 * caller that empties its buffer on E2BIG makes progress.  A null inbuf or
 * *inbuf resets the descriptor (UTF-16%GBK.so forgets the byte order,
 * GBK%UTF-16.so writes its mark again) and
 * touches neither errno nor the other arguments. */
ICV_GB18030_API size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft,
                                  char **outbuf, size_t *outbytesleft);

/* Releases the descriptor; a null one sets errno to EBADF. */
ICV_GB18030_API void _icv_close(conv_desc *cd);

/* The code sets of the GB side.  _icv_open converts GB18030-2000; every
 * module also opens a descriptor for another code set, and the recoder
 * GBK%GBK.so one for a pair of them:
 *   ICV_GB18030_2000  the four-byte codes of GB18030-2000 beyond GBK;
 *   ICV_GB18030_2005  the same but for U+1E3F (A8 BC) and U+E7C7
 *                     (81 35 F4 37), which swapped their codes;
 *   ICV_GB18030_2022  2005 with 18 more characters moved: U+FE10..U+FE19
 *                     to A6 D9..A6 F3, U+9FB4..U+9FBB to FE xx codes, and the
 *                     private-use code points that held those codes to the
 *                     four-byte codes given up;
 *   ICV_GBK           GB18030-2000's one- and two-byte codes only: a
 *                     character with a four-byte code is refused (EILSEQ),
 *                     and so is a four-byte sequence in the input. */
#define ICV_GB18030_2000 0u
#define ICV_GB18030_2005 1u
#define ICV_GB18030_2022 2u
#define ICV_GBK 3u

/* In every encoder and decoder module: a new descriptor for code set
 * `code_set` on the GB side, or (conv_desc *)-1 with errno EINVAL for a
 * value that names none, ENOMEM when out of memory.  The descriptor's code
 * set is kept across resets. */
ICV_GB18030_API conv_desc *_icv_open_code_set(unsigned int code_set);

/* In GBK%GBK.so only: a descriptor that re-encodes text of code set `from`
 * as code set `to`, copying every code whose character keeps its code and
 * rewriting the others; EILSEQ also for a character `to` cannot hold. */
ICV_GB18030_API conv_desc *_icv_open_recode(unsigned int from, unsigned int to);

/* The lookup, in the encoder modules FROM%GBK.so only. */

/* Finds the output code of one code point.  Returns 0 and sets *index and
 * *code when found, 1 with *index = -1 when the code point has no record
 * (it is then replaced), -1 for an illegal code point (nothing written). */
ICV_GB18030_API int get_gbk_by_unicode(unsigned long unicode, int *index, unsigned long *code);

/* Writes the code found by get_gbk_by_unicode to out, or "??" when index
 * is negative.  For "??" it sets *replaced to 1, even when it then fails;
 * otherwise *replaced is left as it was.  Returns the byte count, 2 or 4, or
 * 0 with errno E2BIG and nothing written when outleft is too small. */
ICV_GB18030_API int unicode_to_gbk(int index, unsigned long code, char *out, size_t outleft,
                                   int *replaced);

/* The mapping table, sorted by code point. */
ICV_GB18030_API extern const unicode_gbk_entry unicode_gbk_tab[UNICODE_GBK_TAB_SIZE];

#ifdef __cplusplus
}
#endif

#endif
