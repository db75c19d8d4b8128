// The parity of each vector is solved from its two equations (the sum of
// its elements and their sum weighted by alpha^(n-1-i) are both zero),
// with a Horner evaluation that multiplies by alpha only; a correction
// reads the error's place from the ratio of the two syndromes, by the
// field's logarithms.
#include "sector_write.h"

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

template <class At> void solve(unsigned char *s, unsigned n, At at)
{
	unsigned a = 0, b = 0;
	for (unsigned i = 0; i + 2 < n; i++) {
		const unsigned v = s[at(i)];
		a ^= v;
		b = gf.times_alpha[b] ^ v;
	}
	b = gf.times_alpha[gf.times_alpha[b]];
	const unsigned p0 = gf.over_alpha_plus_1[a ^ b];
	s[at(n - 2)] = static_cast<unsigned char>(p0);
	s[at(n - 1)] = static_cast<unsigned char>(a ^ p0);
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

} // namespace

void write_ecc(unsigned char *sector, bool zero_header)
{
	unsigned char header[4];
	std::memcpy(header, sector + 12, 4);
	if (zero_header)
		std::memset(sector + 12, 0, 4);
	for (unsigned plane = 0; plane < 2; plane++)
		for (unsigned col = 0; col < 43; col++)
			solve(sector, 26, [=](unsigned i) { return p_at(plane, col, i); });
	for (unsigned plane = 0; plane < 2; plane++)
		for (unsigned diag = 0; diag < 26; diag++)
			solve(sector, 45, [=](unsigned m) { return q_at(plane, diag, m); });
	std::memcpy(sector + 12, header, 4);
}

void seal_mode1(unsigned char *sector)
{
	put32(sector + mode1_edc_at, edc_update(0, sector, mode1_edc_at));
	std::memset(sector + mode1_edc_at + 4, 0, 8);
	write_ecc(sector, false);
}

void seal_form1(unsigned char *sector)
{
	put32(sector + form1_edc_at, edc_update(0, sector + 16, form1_edc_at - 16));
	write_ecc(sector, true);
}

void seal_form2(unsigned char *sector)
{
	put32(sector + form2_edc_at, edc_update(0, sector + 16, form2_edc_at - 16));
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
