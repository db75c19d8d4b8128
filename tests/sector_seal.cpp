#include "sector_seal.h"

#include <cstring>

namespace {

// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, the product of the two
// factors, without its x^32 term: bit k is the coefficient of x^k.
const std::uint32_t edc_divisor = 0x8001801bu;

// The words of the ECC: word n is bytes 12 + 2n and 13 + 2n, one a plane.
unsigned char &byte_of(unsigned char *sector, unsigned word, unsigned plane)
{
	return sector[12 + 2 * word + plane];
}

// alpha^k for k up to 44, alpha being x.
struct alpha_powers {
	unsigned of[45];
	alpha_powers()
	{
		of[0] = 1;
		for (unsigned k = 1; k < 45; k++)
			of[k] = plain_gf_mul(of[k - 1], 2);
	}
};

unsigned inverse(unsigned a)
{
	for (unsigned x = 1; x < 256; x++)
		if (plain_gf_mul(a, x) == 1)
			return x;
	return 0;
}

// Given the first n-2 elements of a vector of length n, the last two
// that make sum(v_i) = 0 and sum(alpha^(n-1-i) v_i) = 0.
void solve(const unsigned *v, unsigned n, unsigned &second_last, unsigned &last)
{
	static const alpha_powers alpha;
	// alpha is x, the byte 0x02; adding 1 in GF(2^8) is an exclusive or.
	static const unsigned alpha_plus_1 = 0x02u ^ 0x01u;
	static const unsigned one_over_alpha_plus_1 = inverse(alpha_plus_1);
	unsigned a = 0, b = 0;
	for (unsigned i = 0; i + 2 < n; i++) {
		a ^= v[i];
		b ^= plain_gf_mul(alpha.of[n - 1 - i], v[i]);
	}
	// v[n-2] + v[n-1] = a and alpha v[n-2] + v[n-1] = b: their sum
	// gives (alpha + 1) v[n-2] = a + b.
	second_last = plain_gf_mul(a ^ b, one_over_alpha_plus_1);
	last = a ^ second_last;
}

} // namespace

std::uint32_t plain_edc(const unsigned char *bytes, std::size_t len)
{
	// The remainder so far: the division goes one bit of M(x) at a time,
	// the bits of M(x) x^32 entering at the bottom.
	std::uint32_t rem = 0;
	for (std::size_t i = 0; i < len; i++)
		for (unsigned bit = 0; bit < 8; bit++) {
			const unsigned in = bytes[i] >> bit & 1;
			const unsigned out = rem >> 31 ^ in;
			rem <<= 1;
			if (out)
				rem ^= edc_divisor;
		}
	// The x^31 coefficient is bit 0 of the value stored.
	std::uint32_t value = 0;
	for (unsigned k = 0; k < 32; k++)
		if (rem >> (31 - k) & 1)
			value |= 1u << k;
	return value;
}

unsigned plain_gf_mul(unsigned a, unsigned b)
{
	unsigned product = 0;
	for (unsigned bit = 0; bit < 8; bit++)
		if (b >> bit & 1)
			product ^= a << bit;
	for (unsigned bit = 15; bit >= 8; bit--)
		if (product >> bit & 1)
			product ^= 0x11du << (bit - 8);
	return product;
}

void plain_p_parity(unsigned char *sector, bool zero_header)
{
	for (unsigned plane = 0; plane < 2; plane++)
		for (unsigned col = 0; col < 43; col++) {
			unsigned v[26];
			for (unsigned row = 0; row < 24; row++) {
				const unsigned word = 43 * row + col;
				v[row] = zero_header && word < 2 ? 0 : byte_of(sector, word, plane);
			}
			unsigned p0, p1;
			solve(v, 26, p0, p1);
			byte_of(sector, 43 * 24 + col, plane) = static_cast<unsigned char>(p0);
			byte_of(sector, 43 * 25 + col, plane) = static_cast<unsigned char>(p1);
		}
}

void plain_q_parity(unsigned char *sector, bool zero_header)
{
	for (unsigned plane = 0; plane < 2; plane++)
		for (unsigned diag = 0; diag < 26; diag++) {
			unsigned v[45];
			for (unsigned m = 0; m < 43; m++) {
				const unsigned word = (44 * m + 43 * diag) % 1118;
				v[m] = zero_header && word < 2 ? 0 : byte_of(sector, word, plane);
			}
			unsigned q0, q1;
			solve(v, 45, q0, q1);
			byte_of(sector, 43 * 26 + diag, plane) = static_cast<unsigned char>(q0);
			byte_of(sector, 44 * 26 + diag, plane) = static_cast<unsigned char>(q1);
		}
}

void plain_seal(unsigned char *s)
{
	auto put = [](unsigned char *at, std::uint32_t v) {
		for (unsigned i = 0; i < 4; i++)
			at[i] = static_cast<unsigned char>(v >> (8 * i));
	};
	if (s[15] == 1) {
		put(s + 0x810, plain_edc(s, 0x810));
		std::memset(s + 0x814, 0, 8);
		plain_p_parity(s, false);
		plain_q_parity(s, false);
	} else if (s[18] & 0x20) {
		put(s + 0x92c, plain_edc(s + 0x10, 0x91c));
	} else {
		put(s + 0x818, plain_edc(s + 0x10, 0x808));
		plain_p_parity(s, true);
		plain_q_parity(s, true);
	}
}

void plain_seal(std::string &raw, std::uint32_t lba)
{
	plain_seal(reinterpret_cast<unsigned char *>(&raw[std::size_t{lba} * 2352]));
}

void fill_noise(unsigned char *p, std::size_t n, std::uint32_t seed)
{
	std::uint32_t x = seed * 2654435761u + 1;
	for (std::size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		p[i] = static_cast<unsigned char>(x >> 23);
	}
}
