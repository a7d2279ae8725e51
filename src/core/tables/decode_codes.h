// The decoding tables: the inverse of unicode_gbk_tab, generated from the
// same rows by tools/gen_unicode_gbk_tab.py --decoding into
// decode_codes.cpp, and the pair table derived from it (--decoding-pairs,
// decode_pairs.cpp). Part of the core; no module exports them.
#ifndef ICV_UNICODE_TAB_H
#define ICV_UNICODE_TAB_H

#include <stdint.h>

// Two-byte codes: 126 lead bytes (0x81..0xFE) by 190 trail bytes
// (0x40..0x7E, 0x80..0xFE), every one assigned.
#define ICV_TWO_BYTE_CODES 23940
// Four-byte codes of the BMP: linear index 0 (81 30 81 30) to 39,419
// (84 31 A4 39).
#define ICV_FOUR_BYTE_BMP_CODES 39420

// The pair table, by b1 + 256 * b2 (decode_pairs.cpp, from --decoding-pairs).
#define ICV_PAIR_CODES 65536

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t decode_two_byte_tab[ICV_TWO_BYTE_CODES];
extern const uint16_t decode_four_byte_tab[ICV_FOUR_BYTE_BMP_CODES];
// For the two bytes b1 b2 at the start of a character, at b1 + 256 * b2:
// the code point of the two-byte code b1 b2, or b1 when it is ASCII; 0
// for every other pair.
extern const uint16_t decode_pair_tab[ICV_PAIR_CODES];

#ifdef __cplusplus
}
#endif

#endif
