// The rows on which this machine's reference converters follow a later
// edition of GB18030 than the module's 2000 edition, each with the code the
// module must give. Shared by the reference tests and the benchmark, which
// both compare the module with those converters.
#ifndef ICV_TEST_EDITION_ROWS_H
#define ICV_TEST_EDITION_ROWS_H

#include <cstdint>
#include <string>

namespace icv_test {

struct EditionRow {
    char16_t unicode;
    std::uint32_t code;  // packed as in unicode_gbk_tab
};

// ICU 72 (2005 edition): U+1E3F and U+E7C7 exchange their codes.
inline constexpr EditionRow icu_rows[] = {
    {0x1E3F, 0x8135F437},
    {0xE7C7, 0xA8BC},
};

// glibc 2.36 (2022 edition), 44 rows: it exchanges U+1E3F and U+E7C7, gives
// U+9FB4..U+9FBB and U+FE10..U+FE19 two-byte codes, and has no code for the
// private-use rows that held them.
inline constexpr EditionRow glibc_rows[] = {
    {0x1E3F, 0x8135F437},
    {0x9FB4, 0x82359037}, {0x9FB5, 0x82359038}, {0x9FB6, 0x82359039}, {0x9FB7, 0x82359130},
    {0x9FB8, 0x82359131}, {0x9FB9, 0x82359132}, {0x9FBA, 0x82359133}, {0x9FBB, 0x82359134},
    {0xE78D, 0xA6D9}, {0xE78E, 0xA6DA}, {0xE78F, 0xA6DB}, {0xE790, 0xA6DC}, {0xE791, 0xA6DD},
    {0xE792, 0xA6DE}, {0xE793, 0xA6DF}, {0xE794, 0xA6EC}, {0xE795, 0xA6ED}, {0xE796, 0xA6F3},
    {0xE7C7, 0xA8BC},
    {0xE816, 0xFE51}, {0xE817, 0xFE52}, {0xE818, 0xFE53}, {0xE81E, 0xFE59}, {0xE826, 0xFE61},
    {0xE82B, 0xFE66}, {0xE82C, 0xFE67}, {0xE831, 0xFE6C}, {0xE832, 0xFE6D}, {0xE83B, 0xFE76},
    {0xE843, 0xFE7E}, {0xE854, 0xFE90}, {0xE855, 0xFE91}, {0xE864, 0xFEA0},
    {0xFE10, 0x84318236}, {0xFE11, 0x84318237}, {0xFE12, 0x84318238}, {0xFE13, 0x84318239},
    {0xFE14, 0x84318330}, {0xFE15, 0x84318331}, {0xFE16, 0x84318332}, {0xFE17, 0x84318333},
    {0xFE18, 0x84318334}, {0xFE19, 0x84318335},
};

// The bytes of a packed code, most significant first.
inline std::string code_bytes(std::uint32_t code)
{
    std::string bytes;
    for (int shift = (code >> 16) != 0 ? 24 : 8; shift >= 0; shift -= 8)
        bytes += static_cast<char>((code >> shift) & 0xFF);
    return bytes;
}

}  // namespace icv_test

#endif
