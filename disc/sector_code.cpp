// The EDC by slicing: 16 bytes a step through 16 tables of 256 entries,
// built at compile time, table k giving a byte's remainder followed by k
// zero bytes. The ECC is checked by its syndromes rather than by
// recomputing the parity: a vector v_0..v_n-1 of the code is one whose
// sum and whose sum weighted by alpha^(n-1-i) are both zero, and the
// weighted sum is a Horner evaluation that multiplies by alpha (x) only,
// done here on 8 bytes at once.
#include "sector_code.h"

#include "disc_internal.h"

#include <cstring>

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

// The 16-bit word (both planes' bytes) at p, as the lanes of a word.
inline std::uint64_t load2(const unsigned char *p)
{
	std::uint16_t v;
	std::memcpy(&v, p, sizeof v);
	return v;
}

constexpr std::size_t ecc_from = 12; // the first byte the ECC covers
constexpr unsigned row_words = 43;   // words a row
constexpr unsigned row_bytes = 2 * row_words;
constexpr unsigned p_rows = 26;                          // 24 rows and 2 of P parity
constexpr unsigned q_diagonals = 26;                     // a plane's Q vectors
constexpr unsigned q_length = 43;                        // their bytes but parity
constexpr std::size_t q_parity = 2 * p_rows * row_words; // the Q parity's first byte from 12

// Four words of a Q step, the two planes' bytes of diagonals 4k..4k+3.
inline std::uint64_t lanes(const std::uint64_t *w)
{
	return w[0] | w[1] << 16 | w[2] << 32 | w[3] << 48;
}

} // namespace

std::uint32_t edc_update(std::uint32_t crc, const unsigned char *p, std::size_t len)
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

bool ecc_p_ok(const unsigned char *sector, bool zero_header)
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

bool ecc_q_ok(const unsigned char *sector, bool zero_header)
{
	// Diagonal n's element m is word (44m + 43n) mod 1118: row
	// (m + n) mod 26 of column m. Horner along m, all 26 diagonals of
	// both planes at once (7 lanes of 4 words), then the two parity
	// words of each diagonal, which lie in order.
	const unsigned char *mat = sector + ecc_from;
	std::uint64_t sum[7] = {}, weighted[7] = {};
	std::uint64_t w[28] = {};
	auto step = [&]() {
		for (unsigned k = 0; k < 7; k++) {
			const std::uint64_t v = lanes(w + 4 * k);
			sum[k] ^= v;
			weighted[k] = times_alpha(weighted[k]) ^ v;
		}
	};
	for (unsigned col = 0; col < q_length; col++) {
		unsigned row = col % p_rows;
		for (unsigned n = 0; n < q_diagonals; n++) {
			w[n] = load2(mat + row * row_bytes + 2 * col);
			if (++row == p_rows)
				row = 0;
		}
		if (zero_header) {
			// Words 0 and 1, the header: diagonal 0's first element
			// and diagonal 25's second.
			if (col == 0)
				w[0] = 0;
			if (col == 1)
				w[25] = 0;
		}
		step();
	}
	for (unsigned half = 0; half < 2; half++) {
		const unsigned char *q = mat + q_parity + half * 2 * q_diagonals;
		for (unsigned n = 0; n < q_diagonals; n++)
			w[n] = load2(q + 2 * n);
		step();
	}
	std::uint64_t any = 0;
	for (unsigned k = 0; k < 7; k++)
		any |= sum[k] | weighted[k];
	return any == 0;
}

sector_code check_mode1(const unsigned char *sector)
{
	sector_code c;
	c.edc = edc_update(0, sector, mode1_edc_at) == get32(sector + mode1_edc_at);
	c.ecc_p = ecc_p_ok(sector, false);
	c.ecc_q = ecc_q_ok(sector, false);
	return c;
}

sector_code check_form1(const unsigned char *sector)
{
	sector_code c;
	c.edc = edc_update(0, sector + 16, form1_edc_at - 16) == get32(sector + form1_edc_at);
	c.ecc_p = ecc_p_ok(sector, true);
	c.ecc_q = ecc_q_ok(sector, true);
	return c;
}

sector_code check_form2(const unsigned char *sector)
{
	sector_code c;
	const std::uint32_t stored = get32(sector + form2_edc_at);
	c.has_edc = stored != 0;
	c.edc = !c.has_edc || edc_update(0, sector + 16, form2_edc_at - 16) == stored;
	return c;
}
