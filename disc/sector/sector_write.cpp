// The parity of each vector is solved from its two equations (the sum of
// its elements and their sum weighted by alpha^(n-1-i) are both zero),
// with a Horner evaluation that multiplies by alpha only; a correction
// reads the error's place from the ratio of the two syndromes, by the
// field's logarithms.
#include "sector_write.h"

#include "gf_x86.h"
#include "sector_code.h"

#include <cstddef>
#include <cstring>

namespace {

struct gf_tables {
	unsigned char exp[255] = {};
	unsigned char log[256] = {};
	unsigned char times_alpha[256] = {};
	unsigned char over_alpha_plus_1[256] = {};
};

constexpr gf_tables make_gf_tables()
{
	gf_tables t{};
	unsigned x = 1;
	for (unsigned k = 0; k < 255; k++) {
		t.exp[k] = static_cast<unsigned char>(x);
		t.log[x] = static_cast<unsigned char>(k);
		x <<= 1;
		if (x & 0x100)
			x ^= 0x11d;
	}
	for (unsigned v = 0; v < 256; v++) {
		const unsigned d = v << 1;
		t.times_alpha[v] = static_cast<unsigned char>((d & 0x100) ? d ^ 0x11d : d);
	}
	// alpha + 1 is 3, alpha^25 in this field: v / 3 = alpha^(log v - 25).
	const unsigned log3 = t.log[3];
	for (unsigned v = 1; v < 256; v++)
		t.over_alpha_plus_1[v] = t.exp[(t.log[v] + 255 - log3) % 255];
	return t;
}

constexpr gf_tables gf = make_gf_tables();

constexpr std::size_t ecc_from = 12;

// Element i of P vector col (0-42) of a plane: row i of the column.
inline std::size_t p_at(unsigned plane, unsigned col, unsigned i)
{
	return ecc_from + 2 * (43 * i + col) + plane;
}

// Element m of Q vector diag (0-25) of a plane: word (44m + 43 diag)
// mod 1118 for m up to 42, its parity words 1118 + diag and 1144 + diag.
inline std::size_t q_at(unsigned plane, unsigned diag, unsigned m)
{
	const unsigned word = m < 43 ? (44 * m + 43 * diag) % 1118 : 1118 + 26 * (m - 43) + diag;
	return ecc_from + 2 * word + plane;
}

// Mends one vector's single wrong byte where its syndromes locate one.
// Returns whether it changed a byte; clean is cleared where the vector
// is left failing.
template <class At>
bool correct_vector(unsigned char *s, unsigned n, At at, bool zero_header, bool &clean)
{
	unsigned s0 = 0, s1 = 0;
	for (unsigned i = 0; i < n; i++) {
		const unsigned v = s[at(i)];
		s0 ^= v;
		s1 = gf.times_alpha[s1] ^ v;
	}
	if (s0 == 0 && s1 == 0)
		return false;
	if (s0 != 0 && s1 != 0) {
		const unsigned k = (gf.log[s1] + 255u - gf.log[s0]) % 255u;
		if (k < n) {
			const std::size_t place = at(n - 1 - k);
			if (!(zero_header && place >= 12 && place < 16)) {
				s[place] = static_cast<unsigned char>(s[place] ^ s0);
				return true;
			}
		}
	}
	clean = false;
	return false;
}

void put32(unsigned char *at, std::uint32_t v)
{
	for (unsigned i = 0; i < 4; i++)
		at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Where each Q vector's elements lie, from byte 0 of the sector.
struct q_places {
	std::uint16_t at[2 * 26][45] = {};
};

constexpr q_places make_q_places()
{
	q_places q{};
	for (unsigned plane = 0; plane < 2; plane++)
		for (unsigned diag = 0; diag < 26; diag++)
			for (unsigned m = 0; m < 45; m++) {
				const unsigned word = m < 43 ? (44 * m + 43 * diag) % 1118
							     : 1118 + 26 * (m - 43) + diag;
				q.at[2 * diag + plane][m] =
					static_cast<std::uint16_t>(ecc_from + 2 * word + plane);
			}
	return q;
}

constexpr q_places q_at_table = make_q_places();

// Eight bytes, each multiplied by alpha.
inline std::uint64_t times_alpha8(std::uint64_t x)
{
	return ((x & 0x7f7f7f7f7f7f7f7full) << 1) ^ (((x & 0x8080808080808080ull) >> 7) * 0x1d);
}

// The P parity: row i of every column is the 86 bytes from 12 + 86 i,
// so the 86 vectors go together, eight bytes a step.
void write_p(unsigned char *sector)
{
	std::uint64_t a[11] = {}, b[11] = {};
	for (unsigned row = 0; row < 24; row++) {
		std::uint64_t v[11] = {};
		std::memcpy(v, sector + ecc_from + 86 * row, 86);
		for (unsigned k = 0; k < 11; k++) {
			a[k] ^= v[k];
			b[k] = times_alpha8(b[k]) ^ v[k];
		}
	}
	unsigned char sa[88], sb[88];
	std::memcpy(sa, a, sizeof sa);
	std::memcpy(sb, b, sizeof sb);
	unsigned char *p0 = sector + ecc_from + 86 * 24, *p1 = p0 + 86;
	for (unsigned col = 0; col < 86; col++) {
		const unsigned weighted = gf.times_alpha[gf.times_alpha[sb[col]]];
		const unsigned x = gf.over_alpha_plus_1[sa[col] ^ weighted];
		p0[col] = static_cast<unsigned char>(x);
		p1[col] = static_cast<unsigned char>(sa[col] ^ x);
	}
}

// The Q parity four diagonals to a word, as the check reads them: the
// diagonals k, k-1, k-2, k-3 share eight bytes (a word each, both
// planes), diagonal k - j running j steps behind, so that at step t all
// four lie in row (t + k) mod 26, columns t to t + 3. The rows are laid
// out with three zero words on either side, which the lanes ahead read
// first and those behind last: leading zeros change nothing, j trailing
// ones multiply lane j by alpha^j, taken off again at the end.
constexpr unsigned q_pad = 3; // zero words before and after a row
constexpr unsigned q_row_words = q_pad + 43 + q_pad;
constexpr unsigned q_group_count = 7;
constexpr unsigned q_first[q_group_count] = {3, 7, 11, 15, 19, 23, 25}; // 23 and 22 twice

// x over alpha in GF(2^8): the field's polynomial 0x11D added where x is
// odd, then halved.
inline unsigned over_alpha(unsigned x)
{
	return (x & 1) ? (x ^ 0x11d) >> 1 : x >> 1;
}

void write_q(unsigned char *sector)
{
	unsigned char rows[26 * q_row_words * 2] = {};
	for (unsigned r = 0; r < 26; r++)
		std::memcpy(rows + (r * q_row_words + q_pad) * 2, sector + ecc_from + 86 * r, 86);
	std::uint64_t a[q_group_count] = {}, b[q_group_count] = {};
	for (unsigned t = 0; t < 43 + q_pad; t++)
		for (unsigned g = 0; g < q_group_count; g++) {
			const unsigned row = (t + q_first[g] + 26 - q_pad) % 26;
			std::uint64_t v;
			std::memcpy(&v, rows + (row * q_row_words + t) * 2, sizeof v);
			a[g] ^= v;
			b[g] = times_alpha8(b[g]) ^ v;
		}
	for (unsigned g = 0; g < q_group_count; g++) {
		unsigned char sa[8], sb[8];
		std::memcpy(sa, &a[g], sizeof sa);
		std::memcpy(sb, &b[g], sizeof sb);
		for (unsigned j = 0; j < 4; j++) {
			const unsigned diag = (q_first[g] + 26 - j) % 26;
			for (unsigned plane = 0; plane < 2; plane++) {
				// alpha^(2 - j) times the lane: alpha^2 as the parity's
				// place asks, less the alpha^j of the trailing zeros.
				unsigned w = sb[2 * j + plane];
				for (unsigned k = j; k < 2; k++)
					w = gf.times_alpha[w];
				for (unsigned k = 2; k < j; k++)
					w = over_alpha(w);
				const unsigned sum = sa[2 * j + plane];
				const unsigned q0 = gf.over_alpha_plus_1[sum ^ w];
				const auto &v = q_at_table.at[2 * diag + plane];
				sector[v[43]] = static_cast<unsigned char>(q0);
				sector[v[44]] = static_cast<unsigned char>(sum ^ q0);
			}
		}
	}
}

#ifdef VELLOX_X86_KERNELS
// The same parity 32 bytes at a time. Both solve each vector's two
// equations from its sum and its Horner sum as the plain code does:
// with the weighted sum w over the data (alpha^(k-1-i) for k data
// bytes), the first parity byte is (sum + alpha^2 w) / (alpha + 1), the
// second the sum plus the first.
constexpr unsigned over_alpha_plus_1_c = [] {
	unsigned c = 1;
	while (gf_times(c, 3) != 1)
		c++;
	return c;
}();
constexpr std::uint64_t over_alpha_plus_1_matrix = times_matrix(over_alpha_plus_1_c);
constexpr nibble_tables over_alpha_plus_1_tables = tables_for(over_alpha_plus_1_c);

VELLOX_AVX2 inline __m256i over_alpha_plus_1_avx2(__m256i w)
{
	return times_table(w, over_alpha_plus_1_tables);
}

VELLOX_GFNI inline __m256i over_alpha_plus_1_gfni(__m256i w)
{
	return times_gfni(w, over_alpha_plus_1_matrix);
}

// P: each row of 86 bytes in three loads, at 0, 32 and 54 (the last two
// overlapping), the two parity rows stored the same way.
#define VELLOX_WRITE_P(name, target, times_alpha, over_alpha_plus_1)                               \
	target void name(unsigned char *sector)                                                    \
	{                                                                                          \
		unsigned char *m = sector + ecc_from;                                              \
		__m256i s0 = load32(m), s1 = load32(m + 32), s2 = load32(m + 54);                  \
		__m256i w0, w1, w2;                                                                \
		VELLOX_P_SUMS(m, 24, times_alpha, s0, s1, s2, w0, w1, w2);                         \
		const __m256i x0 =                                                                 \
			over_alpha_plus_1(_mm256_xor_si256(s0, times_alpha(times_alpha(w0))));     \
		const __m256i x1 =                                                                 \
			over_alpha_plus_1(_mm256_xor_si256(s1, times_alpha(times_alpha(w1))));     \
		const __m256i x2 =                                                                 \
			over_alpha_plus_1(_mm256_xor_si256(s2, times_alpha(times_alpha(w2))));     \
		unsigned char *p0 = m + 86 * 24, *p1 = p0 + 86;                                    \
		store32(p0, x0);                                                                   \
		store32(p0 + 32, x1);                                                              \
		store32(p0 + 54, x2);                                                              \
		store32(p1, _mm256_xor_si256(s0, x0));                                             \
		store32(p1 + 32, _mm256_xor_si256(s1, x1));                                        \
		store32(p1 + 54, _mm256_xor_si256(s2, x2));                                        \
	}

// Q: 16 diagonals a load, diagonal k - j in word lane j running j steps
// behind diagonal k, as the check reads them (sector_code.cpp): the 26
// rows laid out with 15 zero words before each and zeros behind its 43
// words, so that at step t (from -15) one load from row (t + k) mod 26
// at column t gives every lane its element t + j. Lane j's data end at
// step 42 - j: from then on it is held, not multiplied by alpha. The
// two groups are diagonals 15 to 0 and 25 to 10; a group's parity is
// that of diagonals k - 15 to k reversed, words apart as the parity is.
constexpr unsigned qw_lead = 15;
constexpr std::size_t qw_row = 2 * (qw_lead + 43 + 16);
constexpr unsigned qw_steps = qw_lead + 43;
constexpr unsigned qw_first[2] = {15, 25};

VELLOX_AVX2 inline void lay_out_q_data(const unsigned char *m, unsigned char (&z)[26 * qw_row])
{
	const __m256i zero = _mm256_setzero_si256();
	for (unsigned r = 0; r < 26; r++) {
		unsigned char *out = z + r * qw_row;
		const unsigned char *row = m + 86 * r;
		store32(out, zero);
		store32(out + 2 * qw_lead, load32(row));
		store32(out + 2 * qw_lead + 32, load32(row + 32));
		store32(out + 2 * qw_lead + 54, load32(row + 54));
		store32(out + 2 * (qw_lead + 43), zero);
	}
}

// The 16 words of v in the opposite order.
VELLOX_AVX2 inline __m256i reversed_words(__m256i v)
{
	const __m256i order =
		_mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12,
				 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
	return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), 0x4e);
}

#define VELLOX_WRITE_Q(name, target, times_alpha, over_alpha_plus_1)                               \
	target void name(unsigned char *sector)                                                    \
	{                                                                                          \
		alignas(32) unsigned char z[26 * qw_row];                                          \
		lay_out_q_data(sector + ecc_from, z);                                              \
		__m256i s0 = _mm256_setzero_si256(), w0 = s0, s1 = s0, w1 = s0;                    \
		unsigned row0 = (qw_first[0] + 26 - qw_lead) % 26;                                 \
		unsigned row1 = (qw_first[1] + 26 - qw_lead) % 26;                                 \
		const __m256i lane =                                                               \
			_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);   \
		for (unsigned t = 0; t < qw_steps; t++) {                                          \
			const __m256i v0 = load32(z + row0 * qw_row + 2 * t);                      \
			const __m256i v1 = load32(z + row1 * qw_row + 2 * t);                      \
			s0 = _mm256_xor_si256(s0, v0);                                             \
			s1 = _mm256_xor_si256(s1, v1);                                             \
			__m256i a0 = times_alpha(w0), a1 = times_alpha(w1);                        \
			if (t + 16 > qw_steps) {                                                   \
				const __m256i going = _mm256_cmpgt_epi16(                          \
					_mm256_set1_epi16(static_cast<short>(qw_steps - t)),       \
					lane);                                                     \
				a0 = _mm256_blendv_epi8(w0, a0, going);                            \
				a1 = _mm256_blendv_epi8(w1, a1, going);                            \
			}                                                                          \
			w0 = _mm256_xor_si256(a0, v0);                                             \
			w1 = _mm256_xor_si256(a1, v1);                                             \
			row0 = row0 + 1 == 26 ? 0 : row0 + 1;                                      \
			row1 = row1 + 1 == 26 ? 0 : row1 + 1;                                      \
		}                                                                                  \
		const __m256i x0 =                                                                 \
			over_alpha_plus_1(_mm256_xor_si256(s0, times_alpha(times_alpha(w0))));     \
		const __m256i x1 =                                                                 \
			over_alpha_plus_1(_mm256_xor_si256(s1, times_alpha(times_alpha(w1))));     \
		unsigned char *q0 = sector + ecc_q_at, *q1 = q0 + 2 * 26;                          \
		store32(q0 + 2 * (qw_first[0] - 15), reversed_words(x0));                          \
		store32(q0 + 2 * (qw_first[1] - 15), reversed_words(x1));                          \
		store32(q1 + 2 * (qw_first[0] - 15), reversed_words(_mm256_xor_si256(s0, x0)));    \
		store32(q1 + 2 * (qw_first[1] - 15), reversed_words(_mm256_xor_si256(s1, x1)));    \
	}

VELLOX_WRITE_P(write_p_avx2, VELLOX_AVX2, times_alpha_avx2, over_alpha_plus_1_avx2)
VELLOX_WRITE_Q(write_q_avx2, VELLOX_AVX2, times_alpha_avx2, over_alpha_plus_1_avx2)
VELLOX_WRITE_P(write_p_gfni, VELLOX_GFNI, times_alpha_gfni, over_alpha_plus_1_gfni)
VELLOX_WRITE_Q(write_q_gfni, VELLOX_GFNI, times_alpha_gfni, over_alpha_plus_1_gfni)
#endif

using parity_fn = void (*)(unsigned char *);

struct writers {
	parity_fn p = write_p, q = write_q;
};

// newest: with GFNI where the processor has it.
writers choose_writers(bool newest)
{
	writers w;
#ifdef VELLOX_X86_KERNELS
	const x86_features &f = x86_features_here();
	if (f.gfni && newest) {
		w.p = write_p_gfni;
		w.q = write_q_gfni;
	} else if (f.avx2) {
		w.p = write_p_avx2;
		w.q = write_q_avx2;
	}
#else
	(void)newest;
#endif
	return w;
}

const writers &writers_for(code_path path)
{
	static const writers plain{}, best = choose_writers(true), avx2 = choose_writers(false);
	return path == code_path::plain ? plain : path == code_path::avx2 ? avx2 : best;
}

} // namespace

void write_ecc(unsigned char *sector, bool zero_header, code_path path)
{
	unsigned char header[4];
	std::memcpy(header, sector + 12, 4);
	if (zero_header)
		std::memset(sector + 12, 0, 4);
	const writers &w = writers_for(path);
	w.p(sector);
	w.q(sector);
	std::memcpy(sector + 12, header, 4);
}

void seal_mode1(unsigned char *sector, std::uint32_t edc, code_path path)
{
	put32(sector + mode1_edc_at, edc);
	std::memset(sector + mode1_edc_at + 4, 0, 8);
	write_ecc(sector, false, path);
}

void seal_mode1(unsigned char *sector, code_path path)
{
	seal_mode1(sector, edc_update(0, sector, mode1_edc_at, path), path);
}

void seal_form1(unsigned char *sector, std::uint32_t edc, code_path path)
{
	put32(sector + form1_edc_at, edc);
	write_ecc(sector, true, path);
}

void seal_form1(unsigned char *sector, code_path path)
{
	seal_form1(sector, edc_update(0, sector + 16, form1_edc_at - 16, path), path);
}

void seal_form2(unsigned char *sector, std::uint32_t edc)
{
	put32(sector + form2_edc_at, edc);
}

void seal_form2(unsigned char *sector, code_path path)
{
	seal_form2(sector, edc_update(0, sector + 16, form2_edc_at - 16, path));
}

ecc_correction correct_ecc(unsigned char *sector, bool zero_header)
{
	unsigned char header[4];
	std::memcpy(header, sector + 12, 4);
	if (zero_header)
		std::memset(sector + 12, 0, 4);
	ecc_correction r;
	// Each pass mends what it can; a byte one code could not place may
	// be placed by the other once its vector's other faults are gone.
	for (unsigned pass = 0; pass < 16; pass++) {
		bool changed = false;
		bool clean = true;
		for (unsigned plane = 0; plane < 2; plane++)
			for (unsigned col = 0; col < 43; col++)
				if (correct_vector(
					    sector, 26,
					    [=](unsigned i) { return p_at(plane, col, i); },
					    zero_header, clean)) {
					changed = true;
					r.bytes++;
				}
		for (unsigned plane = 0; plane < 2; plane++)
			for (unsigned diag = 0; diag < 26; diag++)
				if (correct_vector(
					    sector, 45,
					    [=](unsigned m) { return q_at(plane, diag, m); },
					    zero_header, clean)) {
					changed = true;
					r.bytes++;
				}
		if (!changed) {
			r.clean = clean;
			break;
		}
	}
	std::memcpy(sector + 12, header, 4);
	return r;
}
