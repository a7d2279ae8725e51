// The vector operations of the AVX-512 encoder kernels (avx512_kernel.h)
// and decoder kernels (core/decode/avx512_decode.h), each twice: natively,
// one instruction or two of AVX-512, and portably, on plain arrays of 16
// lanes of 32 bits (or 32 of 16, 64 of 8 bits) with exactly the
// instruction's effect on x86's little-endian lanes. A kernel is written
// once against an operations type; the portable one lets its tests and
// fuzzers run it on every machine, in emulation, and is never dispatched.
//
// Only what the kernels use is here. Masks are the instructions': bit k
// stands for lane k. A load or store "first n" touches the first n lanes'
// bytes only, as a masked AVX-512 load or store does (no fault and no write
// beyond them), and loads zeros into the other lanes.
#ifndef ICV_CORE_VEC512_H
#define ICV_CORE_VEC512_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace icv::core::vec512 {

// Portable: the instructions' semantics lane by lane, on any host, in any
// byte order (lanes are read and written little-endian, as on x86).
// Compress picks the byte compress of VBMI2 (compress_bytes) where true;
// otherwise the kernel packs codes a 128-bit group at a time with byte
// shuffles (shuffle_group), as AVX-512BW alone must.
template <bool Compress>
struct portable_ops {
    static constexpr bool compresses_bytes = Compress;

    struct u32x16 {
        std::array<std::uint32_t, 16> lane;
    };
    struct u16x32 {
        std::array<std::uint16_t, 32> lane;
    };
    struct u8x16 {
        std::array<std::uint8_t, 16> byte;
    };
    struct u8x32 {
        std::array<std::uint8_t, 32> byte;
    };
    struct u8x64 {
        std::array<std::uint8_t, 64> byte;
    };
    using mask16 = std::uint16_t;
    using mask32 = std::uint32_t;
    using mask64 = std::uint64_t;

    static std::uint32_t read_le32(const unsigned char *p)
    {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
    static std::uint16_t read_le16(const unsigned char *p)
    {
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    static std::uint8_t byte_of(const u32x16 &v, std::size_t k)
    {
        return static_cast<std::uint8_t>(v.lane[k / 4] >> (8 * (k % 4)));
    }

    // vmovdqu32: sixteen 32-bit lanes.
    static u32x16 load_u32(const unsigned char *p)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < 16; ++k)
            r.lane[k] = read_le32(p + 4 * k);
        return r;
    }
    // vpmovzxwd from memory: sixteen 16-bit units, each zero-extended to a lane.
    static u32x16 widen_u16(const unsigned char *p)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < 16; ++k)
            r.lane[k] = read_le16(p + 2 * k);
        return r;
    }
    // vpshufb: the two low bytes of each lane swapped, the high two cleared.
    static u32x16 swap_unit_bytes(const u32x16 &v)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < 16; ++k)
            r.lane[k] = (v.lane[k] >> 8 & 0xFF) | (v.lane[k] & 0xFF) << 8;
        return r;
    }
    // vpcmpud (less than): the lanes below `limit`.
    static mask16 below(const u32x16 &v, std::uint32_t limit)
    {
        mask16 m = 0;
        for (std::size_t k = 0; k < 16; ++k)
            m = static_cast<mask16>(m | (v.lane[k] < limit ? 1U << k : 0U));
        return m;
    }
    // vpsubd with a broadcast operand, wrapping.
    static u32x16 sub(const u32x16 &v, std::uint32_t x)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < 16; ++k)
            r.lane[k] = v.lane[k] - x;
        return r;
    }
    // vpgatherdd, scale 4.
    static u32x16 gather(const std::uint32_t *table, const u32x16 &index)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < 16; ++k)
            r.lane[k] = table[index.lane[k]];
        return r;
    }
    // Sixteen values put together in a vector (vmovd, vpinsrd, vinserti32x4).
    static u32x16 from_lanes(const std::array<std::uint32_t, 16> &values) { return {values}; }
    // vptestmb: the bytes that are not zero.
    static mask64 nonzero_bytes(const u32x16 &v)
    {
        mask64 m = 0;
        for (std::size_t k = 0; k < 64; ++k)
            m |= byte_of(v, k) != 0 ? mask64{1} << k : 0;
        return m;
    }
    // vpcompressb, zeroing: the bytes of `keep`, in order, at the front.
    static u8x64 compress_bytes(mask64 keep, const u32x16 &v)
        requires Compress
    {
        u8x64 r{};
        std::size_t at = 0;
        for (std::size_t k = 0; k < 64; ++k)
            if ((keep >> k & 1) != 0)
                r.byte[at++] = byte_of(v, k);
        return r;
    }
    // vextracti32x4 of group G, then vpshufb with `mask` (a byte with its
    // top bit set gives zero, as do the shuffle's other indices above 15
    // never used here).
    template <unsigned G>
    static u8x16 shuffle_group(const u32x16 &v, const std::uint8_t *mask)
    {
        static_assert(G < 4);
        u8x16 r{};
        for (std::size_t k = 0; k < 16; ++k)
            r.byte[k] = (mask[k] & 0x80) != 0 ? 0 : byte_of(v, 16 * G + (mask[k] & 0x0F));
        return r;
    }
    // vmovdqu16 with a mask of the first n (<= 32) lanes, zeroing.
    static u16x32 load_u16_first(const unsigned char *p, std::size_t n)
    {
        u16x32 r{};
        for (std::size_t k = 0; k < n; ++k)
            r.lane[k] = read_le16(p + 2 * k);
        return r;
    }
    // vmovdqu32 with a mask of the first n (<= 16) lanes, zeroing.
    static u32x16 load_u32_first(const unsigned char *p, std::size_t n)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < n; ++k)
            r.lane[k] = read_le32(p + 4 * k);
        return r;
    }
    // vptestmw / vptestmd with a broadcast operand: the lanes with any of `bits`.
    static mask32 any_bits16(const u16x32 &v, std::uint16_t bits)
    {
        mask32 m = 0;
        for (std::size_t k = 0; k < 32; ++k)
            m |= (v.lane[k] & bits) != 0 ? mask32{1} << k : 0;
        return m;
    }
    static mask16 any_bits32(const u32x16 &v, std::uint32_t bits)
    {
        mask16 m = 0;
        for (std::size_t k = 0; k < 16; ++k)
            m = static_cast<mask16>(m | ((v.lane[k] & bits) != 0 ? 1U << k : 0U));
        return m;
    }
    // vpsrlw by 8.
    static u16x32 shift_right8(const u16x32 &v)
    {
        u16x32 r{};
        for (std::size_t k = 0; k < 32; ++k)
            r.lane[k] = static_cast<std::uint16_t>(v.lane[k] >> 8);
        return r;
    }
    // vpmovwb, vpmovdb: each lane truncated to its low byte.
    static u8x32 narrow16(const u16x32 &v)
    {
        u8x32 r{};
        for (std::size_t k = 0; k < 32; ++k)
            r.byte[k] = static_cast<std::uint8_t>(v.lane[k]);
        return r;
    }
    // vpmovdw: each lane truncated to its low two bytes.
    static u8x32 narrow32to16(const u32x16 &v)
    {
        u8x32 r{};
        for (std::size_t k = 0; k < 16; ++k) {
            r.byte[2 * k] = static_cast<std::uint8_t>(v.lane[k]);
            r.byte[2 * k + 1] = static_cast<std::uint8_t>(v.lane[k] >> 8);
        }
        return r;
    }
    static u8x16 narrow32(const u32x16 &v)
    {
        u8x16 r{};
        for (std::size_t k = 0; k < 16; ++k)
            r.byte[k] = static_cast<std::uint8_t>(v.lane[k]);
        return r;
    }
    // vmovdqu8 with a mask of the first n bytes: nothing else is written.
    template <std::size_t N>
    static void store_first(unsigned char *p, std::size_t n, const std::array<std::uint8_t, N> &bytes)
    {
        std::memcpy(p, bytes.data(), n < N ? n : N);
    }
    static void store_first(unsigned char *p, std::size_t n, const u8x16 &v) { store_first(p, n, v.byte); }
    static void store_first(unsigned char *p, std::size_t n, const u8x32 &v) { store_first(p, n, v.byte); }
    static void store_first(unsigned char *p, std::size_t n, const u8x64 &v) { store_first(p, n, v.byte); }

    // The decoder kernels' operations (core/decode/avx512_decode.h).

    // vmovdqu8: sixty-four bytes.
    static u8x64 load_bytes(const unsigned char *p)
    {
        u8x64 r{};
        std::memcpy(r.byte.data(), p, r.byte.size());
        return r;
    }
    // vpsubb, vpcmpub (less or equal): the bytes from lo to hi.
    static mask64 bytes_between(const u8x64 &v, std::uint8_t lo, std::uint8_t hi)
    {
        mask64 m = 0;
        for (std::size_t k = 0; k < 64; ++k)
            m |= v.byte[k] >= lo && v.byte[k] <= hi ? mask64{1} << k : 0;
        return m;
    }
    // Each lane's code point (below U+10000) as UTF-8, its bytes in lane
    // order and zeros after them (shifts, masks and two vpblendmd).
    static u32x16 utf8_bmp(const u32x16 &v)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < 16; ++k) {
            const std::uint32_t u = v.lane[k];
            r.lane[k] = u < 0x80    ? u
                        : u < 0x800 ? (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8
                                    : (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
        }
        return r;
    }
    // vmovdqu32 with a mask of the first n (<= 16) lanes, zeroing, from an
    // array of lanes.
    static u32x16 load_lanes_first(const std::uint32_t *p, std::size_t n)
    {
        u32x16 r{};
        for (std::size_t k = 0; k < n; ++k)
            r.lane[k] = p[k];
        return r;
    }
};

#if defined(__x86_64__)

// The instructions themselves. Each function carries the target it needs,
// so that nothing of AVX-512 reaches code that runs before the CPU is
// checked; the kernels that call them carry a target that includes it.
#define ICV_VEC512_BW __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl"), always_inline))
#define ICV_VEC512_VBMI2 \
    __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2"), always_inline))

struct avx512bw_ops {
    static constexpr bool compresses_bytes = false;

    using u32x16 = __m512i;
    using u16x32 = __m512i;
    using u8x64 = __m512i;
    using u8x32 = __m256i;
    using u8x16 = __m128i;
    using mask16 = __mmask16;
    using mask32 = __mmask32;
    using mask64 = __mmask64;

    // (The zeroing forms with a full mask: GCC 12 warns of the unmasked
    // forms' undefined source once they are inlined.)
    static constexpr __mmask16 all16 = 0xFFFF;

    ICV_VEC512_BW static inline u32x16 load_u32(const unsigned char *p) { return _mm512_loadu_si512(p); }
    ICV_VEC512_BW static inline u32x16 widen_u16(const unsigned char *p)
    {
        return _mm512_maskz_cvtepu16_epi32(all16, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
    }
    ICV_VEC512_BW static inline u32x16 swap_unit_bytes(u32x16 v)
    {
        // Bytes 1, 0, none, none of each lane, as indices in its 128 bits.
        const __m512i swap = _mm512_set4_epi32(static_cast<int>(0x80800C0DU), static_cast<int>(0x80800809U),
                                               static_cast<int>(0x80800405U), static_cast<int>(0x80800001U));
        return _mm512_shuffle_epi8(v, swap);
    }
    ICV_VEC512_BW static inline mask16 below(u32x16 v, std::uint32_t limit)
    {
        return _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(static_cast<int>(limit)));
    }
    ICV_VEC512_BW static inline u32x16 sub(u32x16 v, std::uint32_t x)
    {
        return _mm512_sub_epi32(v, _mm512_set1_epi32(static_cast<int>(x)));
    }
    ICV_VEC512_BW static inline u32x16 gather(const std::uint32_t *table, u32x16 index)
    {
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), all16, index, table, 4);
    }
    ICV_VEC512_BW static inline u32x16 from_lanes(const std::array<std::uint32_t, 16> &v)
    {
        const auto at = [&v](std::size_t k) { return static_cast<int>(v[k]); };
        return _mm512_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9),
                                 at(10), at(11), at(12), at(13), at(14), at(15));
    }
    ICV_VEC512_BW static inline mask64 nonzero_bytes(u32x16 v) { return _mm512_test_epi8_mask(v, v); }
    template <unsigned G>
    ICV_VEC512_BW static inline u8x16 shuffle_group(u32x16 v, const std::uint8_t *mask)
    {
        static_assert(G < 4);
        return _mm_shuffle_epi8(_mm512_maskz_extracti32x4_epi32(0xF, v, G),
                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask)));
    }
    ICV_VEC512_BW static inline u16x32 load_u16_first(const unsigned char *p, std::size_t n)
    {
        return _mm512_maskz_loadu_epi16(_bzhi_u32(~0U, static_cast<unsigned>(n)), p);
    }
    ICV_VEC512_BW static inline u32x16 load_u32_first(const unsigned char *p, std::size_t n)
    {
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(n))), p);
    }
    ICV_VEC512_BW static inline mask32 any_bits16(u16x32 v, std::uint16_t bits)
    {
        return _mm512_test_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(bits)));
    }
    ICV_VEC512_BW static inline mask16 any_bits32(u32x16 v, std::uint32_t bits)
    {
        return _mm512_test_epi32_mask(v, _mm512_set1_epi32(static_cast<int>(bits)));
    }
    ICV_VEC512_BW static inline u16x32 shift_right8(u16x32 v) { return _mm512_srli_epi16(v, 8); }
    ICV_VEC512_BW static inline u8x32 narrow16(u16x32 v) { return _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, v); }
    ICV_VEC512_BW static inline u8x32 narrow32to16(u32x16 v) { return _mm512_maskz_cvtepi32_epi16(all16, v); }
    ICV_VEC512_BW static inline u8x16 narrow32(u32x16 v) { return _mm512_maskz_cvtepi32_epi8(all16, v); }
    ICV_VEC512_BW static inline void store_first(unsigned char *p, std::size_t n, u8x16 v)
    {
        _mm_mask_storeu_epi8(p, static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(n))), v);
    }
    ICV_VEC512_BW static inline void store_first(unsigned char *p, std::size_t n, u8x32 v)
    {
        _mm256_mask_storeu_epi8(p, _bzhi_u32(~0U, static_cast<unsigned>(n)), v);
    }
    ICV_VEC512_BW static inline void store_first(unsigned char *p, std::size_t n, u8x64 v)
    {
        _mm512_mask_storeu_epi8(p, _bzhi_u64(~0ULL, static_cast<unsigned>(n)), v);
    }

    ICV_VEC512_BW static inline u8x64 load_bytes(const unsigned char *p) { return _mm512_loadu_si512(p); }
    ICV_VEC512_BW static inline mask64 bytes_between(u8x64 v, std::uint8_t lo, std::uint8_t hi)
    {
        return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(lo))),
                                      _mm512_set1_epi8(static_cast<char>(hi - lo)));
    }
    ICV_VEC512_BW static inline u32x16 utf8_bmp(u32x16 u)
    {
        const __m512i six = _mm512_set1_epi32(0x3F);
        const __m512i two = _mm512_or_si512(
            _mm512_set1_epi32(0x80C0), _mm512_or_si512(_mm512_maskz_srli_epi32(all16, u, 6),
                                                       _mm512_maskz_slli_epi32(all16, _mm512_and_si512(u, six), 8)));
        const __m512i three = _mm512_or_si512(
            _mm512_or_si512(_mm512_set1_epi32(0x8080E0), _mm512_maskz_srli_epi32(all16, u, 12)),
            _mm512_or_si512(
                _mm512_maskz_slli_epi32(all16, _mm512_and_si512(_mm512_maskz_srli_epi32(all16, u, 6), six), 8),
                _mm512_maskz_slli_epi32(all16, _mm512_and_si512(u, six), 16)));
        const __mmask16 one = _mm512_cmplt_epu32_mask(u, _mm512_set1_epi32(0x80));
        const __mmask16 long3 = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x800));
        return _mm512_mask_blend_epi32(one, _mm512_mask_blend_epi32(long3, two, three), u);
    }
    ICV_VEC512_BW static inline u32x16 load_lanes_first(const std::uint32_t *p, std::size_t n)
    {
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(n))), p);
    }
};

struct avx512vbmi2_ops : avx512bw_ops {
    static constexpr bool compresses_bytes = true;

    ICV_VEC512_VBMI2 static inline u8x64 compress_bytes(mask64 keep, u32x16 v)
    {
        return _mm512_maskz_compress_epi8(keep, v);
    }
};

#undef ICV_VEC512_BW
#undef ICV_VEC512_VBMI2

#endif

}  // namespace icv::core::vec512

#endif
