// The mend of one raw sector of a data track: what a drive expects of it
// written right where it can be told from the sector's place and its
// track (the sync, the header's address and mode), the subheader's two
// copies made one where the EDC shows which is right, and the EDC and
// ECC made for the data the sector holds: the data are the user's, a
// patch among them. Optionally the ECC's corrections first, as a drive
// corrects a sector before its EDC judges it.
//
// A Form 2 sector's EDC is made again only where one was written: an EDC
// of 0 means none, and licensed discs keep it so in sectors 12-15 of the
// system area, where some games look for it.
//
// Pure code: no output, no state.
#ifndef VELLOX_SECTOR_MEND_H
#define VELLOX_SECTOR_MEND_H

#include "sector_code.h"

#include <cstdint>

// What a mend can change, one bit each.
enum class sector_change : unsigned {
	sync,      // the sync pattern written
	address,   // the header's address written from the LBA
	mode,      // the header's mode written from the track's
	subheader, // the subheader's copies made equal
	code,      // Mode 1, Form 1: the EDC and the ECC made again
	form2_edc, // Form 2: the EDC made again
	corrected, // bytes taken from the ECC's corrections
};
constexpr unsigned sector_change_kinds = 7;

constexpr unsigned change_bit(sector_change c)
{
	return 1u << static_cast<unsigned>(c);
}
constexpr unsigned all_changes = (1u << sector_change_kinds) - 1;

struct sector_mending {
	unsigned changes = 0;          // the change_bits of what was changed
	unsigned corrected = 0;        // bytes the ECC gave back
	bool uncorrectable = false;    // asked to correct, the ECC could not place the damage
	bool subheader_unsure = false; // the copies differ and no EDC tells which is right: left
};

// Mends the raw sector (2352 bytes) at lba of a track of mode (1 or 2),
// making only the changes allowed (change_bits); correct takes the ECC's
// corrections first where they leave the sector whole (its EDC and both
// parities right). path: the code that checks and writes the EDC and
// ECC (sector_code.h); every path writes the same bytes.
sector_mending mend_sector(unsigned char *sector, std::uint32_t lba, unsigned mode,
			   unsigned allowed = all_changes, bool correct = false,
			   code_path path = code_path::vector);

#endif
