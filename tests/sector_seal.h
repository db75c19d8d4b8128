// Raw sectors sealed by the CD-ROM standard's definitions written out
// plainly, to check the disc reader's own EDC and ECC against: the EDC as
// a polynomial division bit by bit, the ECC's parity by solving each
// vector's two equations with a multiplication in GF(2^8) done bit by
// bit. Slow, and meant to be.
#ifndef VELLOX_TEST_SECTOR_SEAL_H
#define VELLOX_TEST_SECTOR_SEAL_H

#include <cstddef>
#include <cstdint>
#include <string>

// The EDC of the bytes: the remainder of M(x) x^32 divided by
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), where M's coefficients are
// the bytes' bits, each byte's least significant bit first; its x^31
// coefficient is bit 0 of the value.
std::uint32_t plain_edc(const unsigned char *bytes, std::size_t len);

// a times b in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
unsigned plain_gf_mul(unsigned a, unsigned b);

// Writes the P parity (bytes 0x81C-0x8C7), then the Q parity (0x8C8-
// 0x92F) of a raw sector; zero_header takes bytes 12-15 as zero (Mode 2
// Form 1).
void plain_p_parity(unsigned char *sector, bool zero_header);
void plain_q_parity(unsigned char *sector, bool zero_header);

// Writes the EDC and the ECC a raw sector's mode (byte 15) and, in Mode
// 2, its Form (submode bit 5) call for: Mode 1 and Form 1 both, Form 2
// its EDC only.
void plain_seal(unsigned char *sector);
// The same for the sector at lba of a raw image in memory.
void plain_seal(std::string &raw, std::uint32_t lba);

// n bytes of noise at p that differs from seed to seed, for the
// sectors' data.
void fill_noise(unsigned char *p, std::size_t n, std::uint32_t seed);

#endif
