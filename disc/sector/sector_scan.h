// Every raw sector of a data track, judged as a drive judges it before
// it hands the data on: the sync pattern, the header's address (LBA +
// 150 in BCD, so one after the other) and mode, in Mode 2 the subheader
// against its copy, then by the subheader's Form the EDC and ECC (Form
// 1) or the EDC where one was written (Form 2), in Mode 1 the EDC and
// ECC. The track is read in large blocks from its start to its end
// through the caller's disc_reader: one after the other from the calling
// thread, or, where the reader is concurrent, past the first few by the
// worker threads that judge them, each into its own block; memory is a few
// blocks whatever the track's size, and the result is the same for any
// number of threads.
//
// Each fault is counted per kind over the track, and per named extent
// (a file, a directory, an area of the disc) or the gap outside all of
// them, with the first few runs of LBAs, so that a thousand bad sectors
// are a few results.
#ifndef VELLOX_SECTOR_SCAN_H
#define VELLOX_SECTOR_SCAN_H

#include "disc_check.h"
#include "sector_code.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// clang-format off
// A run of sectors with a name: a file, a directory, or an area of the disc.
struct disc_extent {
	std::uint32_t lba = 0;     // its first sector
	std::uint32_t sectors = 0; // how many
	std::string name;          // a path on the disc ("MOVIE.STR", "DATA\\LEVEL1.BIN"), or an area ("system area", "path table")
	bool form2 = false;        // its directory record's XA attributes say Form 2
};
// clang-format on

// What a sector can be found to have; all but form2_blank are faults.
enum class sector_fault : unsigned {
	sync,        // no sync pattern (00 FF x10 00)
	address,     // the header's address is not LBA + 150 in BCD
	mode,        // the header's mode is not the track's
	subheader,   // Mode 2: the subheader unlike its copy
	edc,         // Mode 1, Mode 2 Form 1: the EDC is not the data's
	ecc_p,       // Mode 1, Mode 2 Form 1: a P vector fails (the ECC's columns)
	ecc_q,       // Mode 1, Mode 2 Form 1: a Q vector fails (the ECC's diagonals)
	form2_edc,   // Mode 2 Form 2: an EDC written, and not the data's
	zero,        // all 2352 bytes zero: this alone, not its sync, header and mode too
	form2_blank, // not a fault: Mode 2 Form 2 with an EDC of 0, meaning none
};
constexpr unsigned sector_fault_kinds = 10;

// Consecutive sectors.
struct lba_run {
	std::uint32_t lba = 0;
	std::uint32_t sectors = 0;
};

// Sectors of one kind: how many, and where.
struct sector_tally {
	std::uint64_t sectors = 0;   // how many sectors
	std::uint64_t run_count = 0; // in how many runs of consecutive LBAs
	std::vector<lba_run> runs;   // the first max_tally_runs of them, in LBA order
};
constexpr std::size_t max_tally_runs = 8;

// Whether two tallies count the same sectors in the same runs.
bool same_sectors(const sector_tally &a, const sector_tally &b);

// The extent index of sectors outside every extent given: the gap.
constexpr std::size_t gap_extent = static_cast<std::size_t>(-1);

// The sectors of one kind in one extent (or the gap).
struct extent_tally {
	std::size_t extent = gap_extent; // an index into the extents given, or gap_extent
	sector_fault kind = sector_fault::sync;
	sector_tally tally;
};

// What the scan saw of one extent: of the sectors it owns (all of its
// own where extents do not overlap), those judged, and of them those
// whose subheader says Form 2.
struct extent_seen {
	std::uint32_t scanned = 0;
	std::uint32_t form2 = 0;
};

struct sector_scan {
	bool raw = false;          // the track's sectors are raw: anything was judged
	std::uint64_t sectors = 0; // whole sectors in the track
	std::uint64_t scanned = 0; // judged, from LBA 0 on; less than sectors when a read failed
	bool read_failed = false;  // reading the block at LBA scanned failed
	sector_tally total[sector_fault_kinds]; // per kind, the whole track
	// Per extent (or gap) and kind, only where there is a sector; in
	// the order of their first LBA, then of kind.
	std::vector<extent_tally> by_extent;
	std::vector<extent_seen> extents; // one per extent given, in its order
	extent_seen gap;                  // the sectors outside every extent
	// A CD's addresses end at 99:59:74, LBA 449849: the header of a
	// sector beyond is not judged (no BCD minute holds 100), the rest
	// of it is. How many there are, from which LBA.
	std::uint64_t past_addresses = 0;
	std::uint32_t first_past_address = 0;
};

struct scan_options {
	// The data track's length in sectors, where it ends before the
	// data file does (a track behind it); the file's whole sectors at
	// most.
	std::uint64_t sectors = static_cast<std::uint64_t>(-1);
	// Threads that judge sectors: 0 for one per CPU the process may
	// use, at most
	// max_scan_threads; 1 judges in the calling thread alone.
	unsigned threads = 0;
	// The EDC and ECC code: the fastest this processor has, or the plain.
	code_path path = code_path::vector;
};
constexpr unsigned max_scan_threads = 8;
// The CPUs this process may run on (taskset, a container's share, start
// /affinity), not all the machine has: more threads than those only
// take turns. 1 where there are no threads.
unsigned usable_cpus();
// Sectors a read: 448 raw sectors, 1029 KiB.
constexpr std::uint32_t scan_block_sectors = 448;
// The first blocks of the track are read by the calling thread, one
// after the other, even where the reader is concurrent: a system reads a
// cold file ahead in one stream, its window growing as one reader goes
// through the file in order. Several threads at once there, each a
// block further on, run past the small first windows and are served
// reads of their own (on Linux, single pages with no read-ahead behind
// them), and the stream starts over from small pages. Six blocks bring
// Linux's window (16 MiB, the file advised as read through) past the
// ring's reach.
constexpr std::uint64_t scan_lead_blocks = 6;

// Judges every sector of the track of the data file file, laid out as
// track says: 2352 or 2448 bytes apart (the latter with 96 bytes of
// subchannel behind each), its first sector at LBA track.lba, at
// track.start in the file. An audio track (mode 0) has nothing to judge. extents name runs of
// sectors, in any order; where they overlap, a sector belongs to the one that starts last (the
// later one given, where they start together). A track of 2048-byte sectors has nothing to judge:
// nothing is read, raw is false.
sector_scan scan_sectors(const disc_reader &file, const disc_track &track,
			 const std::vector<disc_extent> &extents, const scan_options &options = {});

#endif
