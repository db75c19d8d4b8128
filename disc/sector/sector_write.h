// The writer's side of a raw sector's codes (see sector_code.h): the
// EDC and the ECC made for the bytes a sector holds, and the bytes the
// ECC gives back where it locates the damage, as a drive corrects a
// sector before its EDC judges it (ECMA-130, Annex A: each P and Q
// vector corrects one wrong byte; passes of P and Q in turn correct
// more). Pure code: no output, no state.
#ifndef VELLOX_SECTOR_WRITE_H
#define VELLOX_SECTOR_WRITE_H

#include "sector_code.h"

#include <cstdint>

// Each writer has the checks' two paths (sector_code.h), which write the
// same bytes: the plain code, and the vector code (AVX2 or GFNI) chosen
// once at run time.

// Writes a Mode 1 sector's EDC (over bytes 0-0x80F), its 8 zero bytes
// and its ECC, the header included.
void seal_mode1(unsigned char *sector, code_path path = code_path::vector);
// Writes a Mode 2 Form 1 sector's EDC (over bytes 0x10-0x817) and its
// ECC, the header counted as zero.
void seal_form1(unsigned char *sector, code_path path = code_path::vector);
// Writes a Mode 2 Form 2 sector's EDC (over bytes 0x10-0x92B).
void seal_form2(unsigned char *sector, code_path path = code_path::vector);
// The same where the caller has just computed edc, the EDC of the bytes
// it covers as they are now (a check that found it wrong): written as it
// is, not computed again.
void seal_mode1(unsigned char *sector, std::uint32_t edc, code_path path = code_path::vector);
void seal_form1(unsigned char *sector, std::uint32_t edc, code_path path = code_path::vector);
void seal_form2(unsigned char *sector, std::uint32_t edc);

// Writes the P parity, then the Q parity, of a raw sector; with
// zero_header bytes 12-15 count as zero.
void write_ecc(unsigned char *sector, bool zero_header, code_path path = code_path::vector);

// What the ECC gave back of a sector.
struct ecc_correction {
	unsigned bytes = 0; // bytes changed
	bool clean = false; // every P and Q vector checks after them
};

// Corrects the sector in place where its P and Q vectors locate wrong
// bytes: P passes and Q passes in turn, each vector mending one byte
// where its two syndromes point at one, until every vector checks or a
// pass mends nothing. A vector whose syndromes point nowhere (more than
// one wrong byte) is left for the other code's pass. With zero_header
// bytes 12-15 count as zero and are never changed.
ecc_correction correct_ecc(unsigned char *sector, bool zero_header);

#endif
