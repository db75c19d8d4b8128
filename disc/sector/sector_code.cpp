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
