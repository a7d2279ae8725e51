// The decoding tables: the inverse of unicode_gbk_tab, generated from the
// same rows by tools/gen_unicode_gbk_tab.py --decoding into
// gbk_unicode_tab.cpp, and the pair table derived from it (--decoding-pairs,
// gbk_pair_tab.cpp). Part of the core; no module exports them.
#ifndef GBK_UNICODE_TAB_H
#define GBK_UNICODE_TAB_H

#include <stdint.h>

// Two-byte codes: 126 lead bytes (0x81..0xFE) by 190 trail bytes
// (0x40..0x7E, 0x80..0xFE), every one assigned.
#define GBK_TWO_BYTE_CODES 23940
// Four-byte codes of the BMP: linear index 0 (81 30 81 30) to 39,419
// (84 31 A4 39).
#define GBK_FOUR_BYTE_BMP_CODES 39420

// The pair table, by b1 + 256 * b2 (gbk_pair_tab.cpp, from --decoding-pairs).
#define GBK_PAIR_CODES 65536

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t gbk_two_byte_unicode_tab[GBK_TWO_BYTE_CODES];
extern const uint16_t gbk_four_byte_unicode_tab[GBK_FOUR_BYTE_BMP_CODES];
// For the two bytes b1 b2 at the start of a character, at b1 + 256 * b2:
// the code point of the two-byte code b1 b2, or b1 when it is ASCII; 0
// for every other pair.
extern const uint16_t gbk_pair_unicode_tab[GBK_PAIR_CODES];

#ifdef __cplusplus
}
#endif

#endif
