/*
 * Splits a block of raw sectors into contiguous shares and mends each in place, on several threads
 * where built with them; buf and out need no lock, as no two shares overlap.
 */
#include "block_mend.h"
#include "sector_scan.h"

#include <cstddef>

#ifdef VELLOX_SCAN_THREADS
#include <thread>
#include <vector>
#endif

namespace {

void mend_range(unsigned char *buf, std::uint32_t from, std::uint32_t to, std::uint32_t size,
		std::uint32_t lba, unsigned mode, unsigned allowed, bool correct,
		sector_mending *out)
{
	for (std::uint32_t i = from; i < to; i++)
		out[i] = mend_sector(buf + std::size_t{i} * size, lba + i, mode, allowed, correct);
}

} // namespace

void mend_block(unsigned char *buf, std::uint32_t count, std::uint32_t size, std::uint32_t lba,
		unsigned mode, unsigned allowed, bool correct, sector_mending *out,
		unsigned threads)
{
#ifdef VELLOX_SCAN_THREADS
	if (threads == 0)
		threads = usable_cpus();
	if (threads > max_mend_threads)
		threads = max_mend_threads;
	// A thread is worth starting for a few hundred sectors at least.
	const std::uint32_t per = 256;
	// Below 512 sectors this leaves 0 or 1, and the calling thread mends them all.
	if (threads > count / per)
		threads = count / per;
	if (threads > 1) {
		std::vector<std::thread> workers;
		// Rounded up so no tail is left over: 1000 sectors give 3 threads, with shares 0-333,
		// 334-667 and 668-999.
		const std::uint32_t share = (count + threads - 1) / threads;
		for (unsigned t = 1; t < threads; t++) {
			const std::uint32_t from = t * share;
			const std::uint32_t to = from + share < count ? from + share : count;
			if (from < to)
				workers.emplace_back(mend_range, buf, from, to, size, lba, mode,
						     allowed, correct, out);
		}
		mend_range(buf, 0, share < count ? share : count, size, lba, mode, allowed, correct,
			   out);
		// The workers write to the caller's buf and out, so they must end before the return;
		// destroying an unjoined thread terminates the program.
		for (std::thread &w : workers)
			w.join();
		return;
	}
#else
	(void)threads;
#endif
	mend_range(buf, 0, count, size, lba, mode, allowed, correct, out);
}
