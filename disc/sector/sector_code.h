// The error detection and correction codes of a raw 2352-byte CD-ROM
// sector, as ECMA-130 defines them (section 14 and Annex A) and CD-ROM
// XA extends them to Mode 2:
//
// - the EDC, a CRC-32 whose polynomial is (x^16 + x^15 + x^2 + 1)
//   (x^16 + x^2 + x + 1), taken least significant bit first (0xD8018001
//   reflected), from 0, with no final xor, stored little-endian;
// - the ECC, a Reed-Solomon product code over GF(2^8) built on
//   x^8 + x^4 + x^3 + x^2 + 1, over the 2064 bytes from byte 12 on (the
//   header, the data, the EDC) and its own parity. The bytes are taken
//   as 16-bit words two planes wide (even and odd bytes), each coded on
//   its own: 43 words a row, 24 rows; P parity makes each of the 86 byte
//   columns (24 bytes and 2 of parity, rows 24 and 25) a word of an
//   RS(26,24) code, Q parity each of the 52 diagonals (43 bytes and 2)
//   one of an RS(45,43) code. In Mode 2 Form 1 the 4 header bytes count
//   as zero.
//
// The checks read the sector where it lies. Each has two paths with the
// same verdicts: the plain one, for any processor, and the vector one,
// which uses what the processor has (carry-less multiplication for the
// EDC, AVX2 or GFNI for the ECC), chosen once at run time, and is the
// plain one where it has none of them. Pure code: no output; the one
// state is that choice.
#ifndef VELLOX_SECTOR_CODE_H
#define VELLOX_SECTOR_CODE_H

#include <cstddef>
#include <cstdint>

// Which code judges: the plain, or the fastest this processor has; avx2
// is the vector path without GFNI and VPCLMULQDQ, so that both are
// tested where the processor has them.
enum class code_path { plain, vector, avx2 };

// What the vector path uses here: "vpclmul+gfni", "pclmul+avx2", ...,
// "plain" where it has nothing to add.
const char *vector_code_name();

// The EDC of len bytes, continued from edc (0 for the first bytes).
std::uint32_t edc_update(std::uint32_t edc, const unsigned char *bytes, std::size_t len,
			 code_path path = code_path::vector);

// Where each layout keeps its EDC, and the bytes it covers from 0 or 16.
constexpr std::size_t mode1_edc_at = 0x810; // over bytes 0x000-0x80F
constexpr std::size_t form1_edc_at = 0x818; // over bytes 0x010-0x817
constexpr std::size_t form2_edc_at = 0x92c; // over bytes 0x010-0x92B
constexpr std::size_t ecc_p_at = 0x81c;     // 172 bytes of P parity
constexpr std::size_t ecc_q_at = 0x8c8;     // 104 bytes of Q parity

// Whether every P vector (the 86 columns) of the raw sector checks; in
// Mode 2 Form 1 (zero_header) bytes 12-15 count as zero.
bool ecc_p_ok(const unsigned char *sector, bool zero_header, code_path path = code_path::vector);
// Whether every Q vector (the 52 diagonals) checks.
bool ecc_q_ok(const unsigned char *sector, bool zero_header, code_path path = code_path::vector);

// What a raw sector's EDC and ECC say.
struct sector_code {
	bool edc = true;     // the stored EDC is its data's
	bool ecc_p = true;   // every P vector checks
	bool ecc_q = true;   // every Q vector checks
	bool has_edc = true; // Form 2: false when the stored EDC is 0, meaning none
};

// A Mode 1 sector: EDC over bytes 0-2063, ECC with its header.
sector_code check_mode1(const unsigned char *sector);
sector_code check_mode1(const unsigned char *sector, code_path path);
// A Mode 2 Form 1 sector: EDC over the subheaders and the data, ECC
// with the header as zero.
sector_code check_form1(const unsigned char *sector);
sector_code check_form1(const unsigned char *sector, code_path path);
// A Mode 2 Form 2 sector: EDC over the subheaders and the 2324 data
// bytes where it is not 0; there is no ECC.
sector_code check_form2(const unsigned char *sector);
sector_code check_form2(const unsigned char *sector, code_path path);

#endif
