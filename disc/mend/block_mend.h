// The mend of many raw sectors at once, on several cores where there
// are threads: the same result as mend_sector on each in turn.
#ifndef VELLOX_BLOCK_MEND_H
#define VELLOX_BLOCK_MEND_H

#include "sector_mend.h"

#include <cstdint>

// At most this many threads mend a block.
constexpr unsigned max_mend_threads = 8;

// Mends count raw sectors, each size bytes from the last in buf (2352,
// or 2448 with subchannel), the first at lba, of a track of mode; each
// one's result in out[i]. threads: 0 for one per core (at most
// max_mend_threads), 1 for the calling thread alone.
void mend_block(unsigned char *buf, std::uint32_t count, std::uint32_t size, std::uint32_t lba,
		unsigned mode, unsigned allowed, bool correct, sector_mending *out,
		unsigned threads = 0);

#endif
