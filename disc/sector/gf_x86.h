// What the vector code of the EDC and the ECC shares between the checks
// (sector_code.cpp) and the writer (sector_write.cpp): the processor's
// features, as found once, and GF(2^8) arithmetic in the CD's field
// (0x11D) on 32 bytes at a time with AVX2 or GFNI. Not part of the disc
// library's interface.
#ifndef VELLOX_GF_X86_H
#define VELLOX_GF_X86_H

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELLOX_X86_KERNELS 1

#include <cstdint>
#include <immintrin.h>

struct x86_features {
	bool pclmul = false, avx2 = false, gfni = false, vpclmul = false;
};

// What this processor has and the system saves the registers of, found
// on the first call.
const x86_features &x86_features_here();

#define VELLOX_AVX2 __attribute__((target("avx2")))
#define VELLOX_GFNI __attribute__((target("avx2,gfni")))

// a times b in the field, and alpha^n.
constexpr unsigned gf_times(unsigned a, unsigned b)
{
	unsigned r = 0;
	for (; b != 0; b >>= 1) {
		if (b & 1)
			r ^= a;
		a = (a << 1) ^ ((a & 0x80) != 0 ? 0x11d : 0);
	}
	return r;
}

constexpr unsigned alpha_to(unsigned n)
{
	unsigned r = 1;
	for (unsigned i = 0; i < n; i++)
		r = gf_times(r, 2);
	return r;
}

// Times alpha: a shift and a conditional 0x1D with AVX2.
VELLOX_AVX2 inline __m256i times_alpha_avx2(__m256i w)
{
	const __m256i carry = _mm256_cmpgt_epi8(_mm256_setzero_si256(), w);
	return _mm256_xor_si256(_mm256_add_epi8(w, w),
				_mm256_and_si256(carry, _mm256_set1_epi8(0x1d)));
}

// The matrix of the multiplication by c in this field, for
// GF2P8AFFINEQB (GF2P8MULB works in another field): row i (byte 7 - i)
// has bit j where bit i of c x^j is.
constexpr std::uint64_t times_matrix(unsigned c)
{
	std::uint64_t m = 0;
	for (unsigned i = 0; i < 8; i++)
		for (unsigned j = 0; j < 8; j++)
			if ((gf_times(c, 1u << j) >> i) & 1)
				m |= std::uint64_t{1} << (8 * (7 - i) + j);
	return m;
}

VELLOX_GFNI inline __m256i times_gfni(__m256i w, std::uint64_t matrix)
{
	return _mm256_gf2p8affine_epi64_epi8(w, _mm256_set1_epi64x(static_cast<long long>(matrix)),
					     0);
}

VELLOX_GFNI inline __m256i times_alpha_gfni(__m256i w)
{
	return times_gfni(w, times_matrix(2));
}

// Each byte times the constant c, by two tables of 16 (c times the low
// nibble, c times the high one) looked up with PSHUFB.
struct nibble_tables {
	unsigned char low[16], high[16];
};

constexpr nibble_tables tables_for(unsigned c)
{
	nibble_tables t{};
	for (unsigned i = 0; i < 16; i++) {
		t.low[i] = static_cast<unsigned char>(gf_times(c, i));
		t.high[i] = static_cast<unsigned char>(gf_times(c, i << 4));
	}
	return t;
}

VELLOX_AVX2 inline __m256i times_table(__m256i w, const nibble_tables &t)
{
	const __m256i low = _mm256_broadcastsi128_si256(
		_mm_loadu_si128(reinterpret_cast<const __m128i *>(t.low)));
	const __m256i high = _mm256_broadcastsi128_si256(
		_mm_loadu_si128(reinterpret_cast<const __m128i *>(t.high)));
	const __m256i nibble = _mm256_set1_epi8(0x0f);
	return _mm256_xor_si256(
		_mm256_shuffle_epi8(low, _mm256_and_si256(w, nibble)),
		_mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(w, 4), nibble)));
}

VELLOX_AVX2 inline __m256i load32(const unsigned char *p)
{
	return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

VELLOX_AVX2 inline void store32(unsigned char *p, __m256i v)
{
	_mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// The P vectors' two sums over the rows of 86 bytes from m, three loads
// a row (at 0, 32 and 54, the last two overlapping): s0-s2 come in
// holding row 0 and leave holding the sum of rows 0 to rows - 1, w0-w2
// leave holding the sum weighted by alpha's powers, row 0 the highest.
// A macro, as times_alpha is a function of the caller's target.
#define VELLOX_P_SUMS(m, rows, times_alpha, s0, s1, s2, w0, w1, w2)                                \
	do {                                                                                       \
		w0 = s0;                                                                           \
		w1 = s1;                                                                           \
		w2 = s2;                                                                           \
		for (unsigned r = 1; r < (rows); r++) {                                            \
			const unsigned char *row = (m) + 86 * r;                                   \
			const __m256i v0 = load32(row), v1 = load32(row + 32),                     \
				      v2 = load32(row + 54);                                       \
			s0 = _mm256_xor_si256(s0, v0);                                             \
			s1 = _mm256_xor_si256(s1, v1);                                             \
			s2 = _mm256_xor_si256(s2, v2);                                             \
			w0 = _mm256_xor_si256(times_alpha(w0), v0);                                \
			w1 = _mm256_xor_si256(times_alpha(w1), v1);                                \
			w2 = _mm256_xor_si256(times_alpha(w2), v2);                                \
		}                                                                                  \
	} while (0)

#endif
#endif
