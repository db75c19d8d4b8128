// The EDC by slicing: 16 bytes a step through 16 tables of 256 entries,
// built at compile time, table k giving a byte's remainder followed by k
// zero bytes. The ECC is checked by its syndromes rather than by
// recomputing the parity: a vector v_0..v_n-1 of the code is one whose
// sum and whose sum weighted by alpha^(n-1-i) are both zero, and the
// weighted sum is a Horner evaluation that multiplies by alpha (x) only,
// done here on 8 bytes at once.
#include "sector_code.h"

#include "disc_internal.h"
#include "gf_x86.h"

#include <cstring>

#ifdef VELLOX_X86_KERNELS
#include <cpuid.h>
#endif

namespace {

constexpr std::uint32_t edc_poly = 0xd8018001u;

struct edc_tables {
	std::uint32_t t[16][256];
};

constexpr edc_tables make_edc_tables()
{
	edc_tables x{};
	for (std::uint32_t i = 0; i < 256; i++) {
		std::uint32_t r = i;
		for (int bit = 0; bit < 8; bit++)
			r = (r >> 1) ^ ((r & 1) != 0 ? edc_poly : 0);
		x.t[0][i] = r;
	}
	for (int k = 1; k < 16; k++)
		for (std::uint32_t i = 0; i < 256; i++) {
			const std::uint32_t prev = x.t[k - 1][i];
			x.t[k][i] = (prev >> 8) ^ x.t[0][prev & 0xff];
		}
	return x;
}

constexpr edc_tables edc = make_edc_tables();

// Eight bytes, each multiplied by alpha in GF(2^8): shifted left, the
// field's polynomial (0x11D, of which 0x1D is left) added where the top
// bit falls out.
constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
constexpr std::uint64_t high1 = 0x8080808080808080ull;

inline std::uint64_t times_alpha(std::uint64_t x)
{
	return ((x & low7) << 1) ^ (((x & high1) >> 7) * 0x1d);
}

inline std::uint64_t load8(const unsigned char *p)
{
	std::uint64_t v;
	std::memcpy(&v, p, sizeof v);
	return v;
}

inline std::uint64_t load_partial(const unsigned char *p, std::size_t n)
{
	std::uint64_t v = 0;
	std::memcpy(&v, p, n);
	return v;
}

constexpr std::size_t ecc_from = 12; // the first byte the ECC covers
constexpr unsigned row_words = 43;   // words a row
constexpr unsigned row_bytes = 2 * row_words;
constexpr unsigned p_rows = 26;      // 24 rows and 2 of P parity
constexpr unsigned q_diagonals = 26; // a plane's Q vectors

// The Q vectors four at a time. Diagonal n's element m is word
// (44m + 43n) mod 1118, row (m + n) mod 26 of column m, for m up to 42;
// elements 43 and 44 are its parity, words 1118 + n and 1144 + n. The
// diagonals k, k-1, k-2, k-3 of a group share a lane of 8 bytes (a word
// each, both planes), diagonal k - j running j steps behind diagonal k:
// at step t, element t + j of diagonal k - j. Then all four lie in row
// (t + k) mod 26, columns t to t + 3, one load, for t from 0 to 39;
// steps -3 to -1 and 40 to 44, where some lie before the start or in
// the parity, are put together word by word. Each lane is a Horner
// evaluation; a diagonal behind the others begins with zeros, which
// change nothing, and ends with some, which multiply its syndrome by a
// power of alpha and so leave it zero or not as it was.
constexpr unsigned q_groups = 7;
constexpr unsigned q_group_first[q_groups] = {3, 7, 11, 15, 19, 23, 25}; // 23 and 22 twice
constexpr unsigned q_edge_steps = 8;                                     // t = -3..-1, 40..44

struct q_edge_table {
	int word[q_groups][q_edge_steps][4]; // -1: zero
};

constexpr q_edge_table make_q_edges()
{
	q_edge_table x{};
	for (unsigned g = 0; g < q_groups; g++)
		for (unsigned e = 0; e < q_edge_steps; e++)
			for (unsigned j = 0; j < 4; j++) {
				const int t =
					e < 3 ? static_cast<int>(e) - 3 : static_cast<int>(e) + 37;
				const int m = t + static_cast<int>(j);
				const unsigned n = (q_group_first[g] + p_rows - j) % p_rows;
				int word = -1;
				if (m >= 0 && m <= 42)
					word = static_cast<int>(
						row_words *
							((static_cast<unsigned>(m) + n) % p_rows) +
						static_cast<unsigned>(m));
				else if (m == 43)
					word = static_cast<int>(p_rows * row_words + n);
				else if (m == 44)
					word = static_cast<int>(p_rows * row_words + q_diagonals +
								n);
				x.word[g][e][j] = word;
			}
	return x;
}

constexpr q_edge_table q_edges = make_q_edges();

constexpr unsigned q_tail_steps = 5; // t = 40..44

// Lanes kept of a step's load, as bytes in memory order: at steps -3 to
// -1 those of the diagonals ahead; with the header as zero, not its
// words (row 0, columns 0 and 1), also at steps 0 and 1; at steps 40 to
// 42 those of the diagonals behind, still in the row.
struct lane_masks {
	std::uint64_t head[3], head_no_header[3], no_header[2], tail[3];
};

std::uint64_t lanes_from(unsigned first, unsigned last, int skip_from = 99, int skip_to = -1)
{
	unsigned char bytes[8] = {};
	for (unsigned j = first; j <= last && j < 4; j++)
		if (!(static_cast<int>(j) >= skip_from && static_cast<int>(j) <= skip_to))
			bytes[2 * j] = bytes[2 * j + 1] = 0xff;
	return load8(bytes);
}

lane_masks make_lane_masks()
{
	lane_masks m{};
	for (unsigned e = 0; e < 3; e++) {
		const unsigned ahead = 3 - e; // lane j reads column j - ahead
		m.head[e] = lanes_from(ahead, 3);
		m.head_no_header[e] =
			lanes_from(ahead, 3, static_cast<int>(ahead), static_cast<int>(ahead) + 1);
		m.tail[e] = lanes_from(0, 2 - e);
	}
	m.no_header[0] = lanes_from(2, 3);
	m.no_header[1] = lanes_from(1, 3);
	return m;
}

const lane_masks q_masks = make_lane_masks();

std::uint32_t edc_plain(std::uint32_t crc, const unsigned char *p, std::size_t len)
{
	const auto &t = edc.t;
	while (len >= 16) {
		crc = t[15][(crc ^ p[0]) & 0xff] ^ t[14][((crc >> 8) ^ p[1]) & 0xff] ^
		      t[13][((crc >> 16) ^ p[2]) & 0xff] ^ t[12][((crc >> 24) ^ p[3]) & 0xff] ^
		      t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
		      t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^
		      t[1][p[14]] ^ t[0][p[15]];
		p += 16;
		len -= 16;
	}
	while (len-- > 0)
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
	return crc;
}

bool ecc_p_plain(const unsigned char *sector, bool zero_header)
{
	// Column j's vector is byte j of every row; row r's weight is
	// alpha^(25-r): Horner down the rows, all columns at once, 11
	// lanes of 8 (the last holds 6).
	const unsigned char *m = sector + ecc_from;
	std::uint64_t sum[11] = {}, weighted[11] = {};
	for (unsigned r = 0; r < p_rows; r++) {
		const unsigned char *row = m + r * row_bytes;
		for (unsigned k = 0; k < 11; k++) {
			std::uint64_t v = k < 10 ? load8(row + 8 * k) : load_partial(row + 80, 6);
			if (r == 0 && k == 0 && zero_header) {
				unsigned char head[8];
				std::memcpy(head, row, sizeof head);
				std::memset(head, 0, 4);
				v = load8(head);
			}
			sum[k] ^= v;
			weighted[k] = times_alpha(weighted[k]) ^ v;
		}
	}
	std::uint64_t any = 0;
	for (unsigned k = 0; k < 11; k++)
		any |= sum[k] | weighted[k];
	return any == 0;
}

bool ecc_q_plain(const unsigned char *sector, bool zero_header)
{
	const unsigned char *mat = sector + ecc_from;
	std::uint64_t sum[q_groups] = {}, weighted[q_groups] = {};
	unsigned row[q_groups];
	for (unsigned g = 0; g < q_groups; g++)
		row[g] = (p_rows - 3 + q_group_first[g]) % p_rows;
	auto step = [&](unsigned g, std::uint64_t v) {
		sum[g] ^= v;
		weighted[g] = times_alpha(weighted[g]) ^ v;
		if (++row[g] == p_rows)
			row[g] = 0;
	};
	// The parity words of the last steps, put in their lanes first, so
	// that they are long written when they are loaded.
	unsigned char parity[q_groups][q_tail_steps][8] = {};
	for (unsigned g = 0; g < q_groups; g++)
		for (unsigned e = 0; e < q_tail_steps; e++)
			for (unsigned j = 0; j < 4; j++) {
				const int word = q_edges.word[g][3 + e][j];
				if (word >= static_cast<int>(p_rows * row_words))
					std::memcpy(parity[g][e] + 2 * j, mat + 2 * word, 2);
			}
	// Steps -3 to -1: the lanes ahead read the row's first columns, the
	// others, whose load falls before the row, are masked off.
	for (unsigned e = 0; e < 3; e++) {
		const std::ptrdiff_t back = 2 * (3 - static_cast<std::ptrdiff_t>(e));
		for (unsigned g = 0; g < q_groups; g++) {
			const std::uint64_t keep = zero_header && row[g] == 0
							   ? q_masks.head_no_header[e]
							   : q_masks.head[e];
			step(g, load8(mat + row[g] * row_bytes - back) & keep);
		}
	}
	for (unsigned t = 0; t < 40; t++)
		for (unsigned g = 0; g < q_groups; g++) {
			std::uint64_t v = load8(mat + row[g] * row_bytes + 2 * t);
			if (zero_header && row[g] == 0 && t < 2)
				v &= q_masks.no_header[t];
			step(g, v);
		}
	// Steps 40 to 44: the lanes behind read the row's last columns, the
	// others take their parity.
	for (unsigned e = 0; e < q_tail_steps; e++)
		for (unsigned g = 0; g < q_groups; g++) {
			std::uint64_t v = load8(parity[g][e]);
			if (e < 3)
				v |= load8(mat + row[g] * row_bytes + 2 * (40 + e)) &
				     q_masks.tail[e];
			step(g, v);
		}
	std::uint64_t any = 0;
	for (unsigned g = 0; g < q_groups; g++)
		any |= sum[g] | weighted[g];
	return any == 0;
}

#ifdef VELLOX_X86_KERNELS

// The EDC by folding with carry-less multiplication. A 16-byte value X,
// loaded little-endian, holds the bits in the order the CRC takes them:
// register bit i is the coefficient of x^(127-i). The bytes X and then Y
// are X x^128 + Y; splitting X into its first 64 bits H and the rest L,
// X x^D = H x^(D+64) + L x^D, and modulo P each power is a remainder of
// 32 bits, so folding X over D bits ahead is two 64 x 32-bit products,
// 128 bits wide, that stand for the same remainder. In this bit order a
// product comes out one place short (bit k of the product of two 64-bit
// values is the coefficient of x^(126-k)), so the constants are the
// powers one lower: x^(D+63) and x^(D-1) modulo P, bit-reversed to 64
// bits, computed below. Four values fold 64 bytes ahead at a time, then
// one into the next 16 bytes ahead; the last value is worth as much as
// all the bytes before it, and its 16 bytes go through the tables.
constexpr std::uint64_t edc_poly_msb = 0x18001801bull; // x^32 + 0xD8018001 reversed

constexpr std::uint64_t x_power_mod(unsigned n)
{
	std::uint64_t r = 1;
	for (unsigned i = 0; i < n; i++) {
		r <<= 1;
		if ((r >> 32) & 1)
			r ^= edc_poly_msb;
	}
	return r;
}

constexpr std::uint64_t reversed64(std::uint64_t v)
{
	std::uint64_t r = 0;
	for (unsigned i = 0; i < 64; i++)
		if ((v >> i) & 1)
			r |= std::uint64_t{1} << (63 - i);
	return r;
}

// For H (the low half of the register) and for L, folding over bits.
constexpr std::uint64_t fold_h(unsigned bits)
{
	return reversed64(x_power_mod(bits + 63));
}
constexpr std::uint64_t fold_l(unsigned bits)
{
	return reversed64(x_power_mod(bits - 1));
}
constexpr std::uint64_t fold512_h = fold_h(512), fold512_l = fold_l(512);
constexpr std::uint64_t fold128_h = fold_h(128), fold128_l = fold_l(128);

#define VELLOX_CLMUL __attribute__((target("pclmul,sse2")))

VELLOX_CLMUL inline __m128i fold(__m128i x, __m128i k)
{
	return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

VELLOX_CLMUL inline __m128i load16(const unsigned char *p)
{
	return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

VELLOX_CLMUL std::uint32_t edc_clmul(std::uint32_t crc, const unsigned char *p, std::size_t len)
{
	if (len < 64)
		return edc_plain(crc, p, len);
	const __m128i k512 = _mm_set_epi64x(static_cast<long long>(fold512_l),
					    static_cast<long long>(fold512_h));
	const __m128i k128 = _mm_set_epi64x(static_cast<long long>(fold128_l),
					    static_cast<long long>(fold128_h));
	// A remainder carried in is the same as its bytes added to the first four.
	__m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
	__m128i x1 = load16(p + 16), x2 = load16(p + 32), x3 = load16(p + 48);
	p += 64;
	len -= 64;
	for (; len >= 64; p += 64, len -= 64) {
		x0 = _mm_xor_si128(fold(x0, k512), load16(p));
		x1 = _mm_xor_si128(fold(x1, k512), load16(p + 16));
		x2 = _mm_xor_si128(fold(x2, k512), load16(p + 32));
		x3 = _mm_xor_si128(fold(x3, k512), load16(p + 48));
	}
	__m128i x = _mm_xor_si128(fold(x0, k128), x1);
	x = _mm_xor_si128(fold(x, k128), x2);
	x = _mm_xor_si128(fold(x, k128), x3);
	for (; len >= 16; p += 16, len -= 16)
		x = _mm_xor_si128(fold(x, k128), load16(p));
	unsigned char last[16];
	_mm_storeu_si128(reinterpret_cast<__m128i *>(last), x);
	return edc_plain(edc_plain(0, last, sizeof last), p, len);
}

// The same with VPCLMULQDQ, two 16-byte values a register: four
// registers fold 128 bytes ahead at a time; their eight values are then
// folded one into the next as above.
constexpr std::uint64_t fold1024_h = fold_h(1024), fold1024_l = fold_l(1024);

#define VELLOX_VPCLMUL __attribute__((target("avx2,vpclmulqdq,pclmul")))

VELLOX_VPCLMUL inline __m256i load(const unsigned char *p)
{
	return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

VELLOX_VPCLMUL inline __m256i fold2(__m256i x, __m256i k)
{
	return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
				_mm256_clmulepi64_epi128(x, k, 0x11));
}

VELLOX_VPCLMUL std::uint32_t edc_vpclmul(std::uint32_t crc, const unsigned char *p, std::size_t len)
{
	if (len < 256)
		return edc_clmul(crc, p, len);
	const __m256i k1024 = _mm256_set_epi64x(
		static_cast<long long>(fold1024_l), static_cast<long long>(fold1024_h),
		static_cast<long long>(fold1024_l), static_cast<long long>(fold1024_h));
	const __m128i k128 = _mm_set_epi64x(static_cast<long long>(fold128_l),
					    static_cast<long long>(fold128_h));
	__m256i x0 = _mm256_xor_si256(
		load(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
	__m256i x1 = load(p + 32), x2 = load(p + 64), x3 = load(p + 96);
	p += 128;
	len -= 128;
	for (; len >= 128; p += 128, len -= 128) {
		x0 = _mm256_xor_si256(fold2(x0, k1024), load(p));
		x1 = _mm256_xor_si256(fold2(x1, k1024), load(p + 32));
		x2 = _mm256_xor_si256(fold2(x2, k1024), load(p + 64));
		x3 = _mm256_xor_si256(fold2(x3, k1024), load(p + 96));
	}
	const __m256i parts[4] = {x0, x1, x2, x3};
	__m128i x = _mm256_castsi256_si128(parts[0]);
	x = _mm_xor_si128(fold(x, k128), _mm256_extracti128_si256(parts[0], 1));
	for (unsigned i = 1; i < 4; i++) {
		x = _mm_xor_si128(fold(x, k128), _mm256_castsi256_si128(parts[i]));
		x = _mm_xor_si128(fold(x, k128), _mm256_extracti128_si256(parts[i], 1));
	}
	for (; len >= 16; p += 16, len -= 16)
		x = _mm_xor_si128(fold(x, k128), load16(p));
	unsigned char last[16];
	_mm_storeu_si128(reinterpret_cast<__m128i *>(last), x);
	return edc_plain(edc_plain(0, last, sizeof last), p, len);
}

// The ECC's syndromes 32 bytes at a time, in the same Horner steps as
// the plain code (gf_x86.h: times alpha is a shift and a conditional
// 0x1D with AVX2, one affine map with GFNI).
// The 4 header bytes off, for Mode 2 Form 1.
VELLOX_AVX2 inline __m256i without_header(__m256i v)
{
	return _mm256_and_si256(v, _mm256_set_epi32(-1, -1, -1, -1, -1, -1, -1, 0));
}

// P: each row of 86 bytes in three loads, at 0, 32 and 54 (the last
// two overlapping, which only takes ten columns twice).
#define VELLOX_ECC_P(name, target, times_alpha)                                                    \
	target bool name(const unsigned char *sector, bool zero_header)                            \
	{                                                                                          \
		const unsigned char *m = sector + ecc_from;                                        \
		__m256i s0 = load32(m), s1 = load32(m + 32), s2 = load32(m + 54);                  \
		if (zero_header)                                                                   \
			s0 = without_header(s0);                                                   \
		__m256i w0, w1, w2;                                                                \
		VELLOX_P_SUMS(m, p_rows, times_alpha, s0, s1, s2, w0, w1, w2);                     \
		const __m256i any = _mm256_or_si256(                                               \
			_mm256_or_si256(_mm256_or_si256(s0, s1), _mm256_or_si256(s2, w0)),         \
			_mm256_or_si256(w1, w2));                                                  \
		return _mm256_testz_si256(any, any) != 0;                                          \
	}

// Q: 16 diagonals a load, diagonal k - j in word lane j running j steps
// behind diagonal k, as in the plain code with 4. The rows are first
// laid out with 15 words of zeros before each, and behind each the two
// parity words of the diagonals whose elements 43 and 44 fall in that
// row (diagonal n's element m lies in row (m + n) mod 26), then zeros:
// every step is then one load, from row (t + k) mod 26 at column t, for
// t from -15 to 44. Diagonals 15 to 0, then 25 to 10.
constexpr unsigned q_lead = 15;                       // words of zeros before a row
constexpr std::size_t q_row = 2 * (q_lead + 45 + 16); // bytes a laid-out row
constexpr unsigned q_first[2] = {15, 25};

VELLOX_AVX2 inline void lay_out_q(const unsigned char *m, bool zero_header,
				  unsigned char (&z)[p_rows * q_row])
{
	const __m256i zero = _mm256_setzero_si256();
	for (unsigned r = 0; r < p_rows; r++) {
		unsigned char *out = z + r * q_row;
		const unsigned char *row = m + r * row_bytes;
		store32(out, zero);
		store32(out + 2 * q_lead, load32(row));
		store32(out + 2 * q_lead + 32, load32(row + 32));
		store32(out + 2 * q_lead + 54, load32(row + 54));
		store32(out + 2 * (q_lead + 45), zero);
		std::memcpy(out + 2 * (q_lead + 43),
			    m + 2 * (p_rows * row_words + (r + 9) % p_rows), 2);
		std::memcpy(out + 2 * (q_lead + 44),
			    m + 2 * (p_rows * row_words + q_diagonals + (r + 8) % p_rows), 2);
	}
	if (zero_header)
		std::memset(z + 2 * q_lead, 0, 4);
}

// The two groups side by side, and each group's 60 steps as two runs
// of 30, so that four Horner chains overlap: the first run's weighted
// sum, times alpha^30, is added to the second's.
constexpr unsigned q_half = (q_lead + 45) / 2;
constexpr nibble_tables times_alpha_half = tables_for(alpha_to(q_half));

#define VELLOX_ECC_Q(name, target, times_alpha)                                                    \
	target bool name(const unsigned char *sector, bool zero_header)                            \
	{                                                                                          \
		alignas(32) unsigned char z[p_rows * q_row];                                       \
		lay_out_q(sector + ecc_from, zero_header, z);                                      \
		__m256i s0 = _mm256_setzero_si256(), w0 = s0, s1 = s0, w1 = s0;                    \
		__m256i s2 = s0, w2 = s0, s3 = s0, w3 = s0;                                        \
		unsigned row0 = (q_first[0] + p_rows - q_lead) % p_rows;                           \
		unsigned row1 = (q_first[1] + p_rows - q_lead) % p_rows;                           \
		unsigned row2 = (row0 + q_half) % p_rows, row3 = (row1 + q_half) % p_rows;         \
		for (unsigned t = 0; t < q_half; t++) {                                            \
			const __m256i v0 = load32(z + row0 * q_row + 2 * t);                       \
			const __m256i v1 = load32(z + row1 * q_row + 2 * t);                       \
			const __m256i v2 = load32(z + row2 * q_row + 2 * (t + q_half));            \
			const __m256i v3 = load32(z + row3 * q_row + 2 * (t + q_half));            \
			s0 = _mm256_xor_si256(s0, v0);                                             \
			s1 = _mm256_xor_si256(s1, v1);                                             \
			s2 = _mm256_xor_si256(s2, v2);                                             \
			s3 = _mm256_xor_si256(s3, v3);                                             \
			w0 = _mm256_xor_si256(times_alpha(w0), v0);                                \
			w1 = _mm256_xor_si256(times_alpha(w1), v1);                                \
			w2 = _mm256_xor_si256(times_alpha(w2), v2);                                \
			w3 = _mm256_xor_si256(times_alpha(w3), v3);                                \
			row0 = row0 + 1 == p_rows ? 0 : row0 + 1;                                  \
			row1 = row1 + 1 == p_rows ? 0 : row1 + 1;                                  \
			row2 = row2 + 1 == p_rows ? 0 : row2 + 1;                                  \
			row3 = row3 + 1 == p_rows ? 0 : row3 + 1;                                  \
		}                                                                                  \
		w0 = _mm256_xor_si256(times_table(w0, times_alpha_half), w2);                      \
		w1 = _mm256_xor_si256(times_table(w1, times_alpha_half), w3);                      \
		const __m256i any =                                                                \
			_mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(s0, s2), w0),             \
					_mm256_or_si256(_mm256_xor_si256(s1, s3), w1));            \
		return _mm256_testz_si256(any, any) != 0;                                          \
	}

VELLOX_ECC_P(ecc_p_avx2, VELLOX_AVX2, times_alpha_avx2)
VELLOX_ECC_Q(ecc_q_avx2, VELLOX_AVX2, times_alpha_avx2)
VELLOX_ECC_P(ecc_p_gfni, VELLOX_GFNI, times_alpha_gfni)
VELLOX_ECC_Q(ecc_q_gfni, VELLOX_GFNI, times_alpha_gfni)

x86_features detect_x86()
{
	x86_features f;
	unsigned a, b, c, d;
	if (!__get_cpuid(1, &a, &b, &c, &d))
		return f;
	f.pclmul = (c >> 1) & 1;
	const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
	bool ymm_saved = false;
	if (osxsave && avx) {
		unsigned lo, hi;
		__asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
		ymm_saved = (lo & 6) == 6; // the OS saves the SSE and AVX registers
	}
	if (ymm_saved && __get_cpuid_max(0, nullptr) >= 7) {
		__cpuid_count(7, 0, a, b, c, d);
		f.avx2 = (b >> 5) & 1;
		f.gfni = f.avx2 && ((c >> 8) & 1);
		f.vpclmul = f.avx2 && f.pclmul && ((c >> 10) & 1);
	}
	return f;
}
#endif

using edc_fn = std::uint32_t (*)(std::uint32_t, const unsigned char *, std::size_t);
using ecc_fn = bool (*)(const unsigned char *, bool);

struct kernels {
	edc_fn edc = edc_plain;
	ecc_fn p = ecc_p_plain, q = ecc_q_plain;
	const char *name = "plain";
};

// newest: with GFNI and VPCLMULQDQ where the processor has them.
kernels choose_kernels(bool newest)
{
	kernels k;
#ifdef VELLOX_X86_KERNELS
	x86_features f = x86_features_here();
	f.gfni = f.gfni && newest;
	f.vpclmul = f.vpclmul && newest;
	if (f.vpclmul)
		k.edc = edc_vpclmul;
	else if (f.pclmul)
		k.edc = edc_clmul;
	if (f.gfni) {
		k.p = ecc_p_gfni;
		k.q = ecc_q_gfni;
	} else if (f.avx2) {
		k.p = ecc_p_avx2;
		k.q = ecc_q_avx2;
	}
	static const char *const names[3][3] = {{"plain", "avx2", "gfni"},
						{"pclmul", "pclmul+avx2", "pclmul+gfni"},
						{"vpclmul", "vpclmul+avx2", "vpclmul+gfni"}};
	k.name = names[f.vpclmul ? 2 : f.pclmul ? 1 : 0][f.gfni ? 2 : f.avx2 ? 1 : 0];
#else
	(void)newest;
#endif
	return k;
}

const kernels &vector_kernels(code_path path = code_path::vector)
{
	static const kernels best = choose_kernels(true), avx2 = choose_kernels(false);
	return path == code_path::avx2 ? avx2 : best;
}

} // namespace

#ifdef VELLOX_X86_KERNELS
const x86_features &x86_features_here()
{
	static const x86_features f = detect_x86();
	return f;
}
#endif

const char *vector_code_name()
{
	return vector_kernels().name;
}

std::uint32_t edc_update(std::uint32_t edc, const unsigned char *bytes, std::size_t len,
			 code_path path)
{
	return path == code_path::plain ? edc_plain(edc, bytes, len)
					: vector_kernels(path).edc(edc, bytes, len);
}

bool ecc_p_ok(const unsigned char *sector, bool zero_header, code_path path)
{
	return path == code_path::plain ? ecc_p_plain(sector, zero_header)
					: vector_kernels(path).p(sector, zero_header);
}

bool ecc_q_ok(const unsigned char *sector, bool zero_header, code_path path)
{
	return path == code_path::plain ? ecc_q_plain(sector, zero_header)
					: vector_kernels(path).q(sector, zero_header);
}

sector_code check_mode1(const unsigned char *sector, code_path path)
{
	sector_code c;
	c.edc = edc_update(0, sector, mode1_edc_at, path) == get32(sector + mode1_edc_at);
	c.ecc_p = ecc_p_ok(sector, false, path);
	c.ecc_q = ecc_q_ok(sector, false, path);
	return c;
}

sector_code check_form1(const unsigned char *sector, code_path path)
{
	sector_code c;
	c.edc = edc_update(0, sector + 16, form1_edc_at - 16, path) == get32(sector + form1_edc_at);
	c.ecc_p = ecc_p_ok(sector, true, path);
	c.ecc_q = ecc_q_ok(sector, true, path);
	return c;
}

sector_code check_form2(const unsigned char *sector, code_path path)
{
	sector_code c;
	const std::uint32_t stored = get32(sector + form2_edc_at);
	c.has_edc = stored != 0;
	c.edc = !c.has_edc || edc_update(0, sector + 16, form2_edc_at - 16, path) == stored;
	return c;
}

sector_code check_mode1(const unsigned char *sector)
{
	return check_mode1(sector, code_path::vector);
}

sector_code check_form1(const unsigned char *sector)
{
	return check_form1(sector, code_path::vector);
}

sector_code check_form2(const unsigned char *sector)
{
	return check_form2(sector, code_path::vector);
}
