// The whole disc beyond the boot path: the volume descriptors up to
// their set terminator, both path tables, every directory however deep,
// every record in them and every file's extent, the files that are PS-X
// EXEs, the files' XA attributes against their sectors' form, and the
// image's length against the discs it must be burnt to.
//
// Pure like the rest of the disc reader. The walk reads each directory
// sector once (directories whose sectors overlap one already walked are
// not walked again, so a loop ends), each path table once and the first
// sector of each file; its memory is one entry per directory and per
// file, bounded by max_directories and max_files whatever the bytes say.
#ifndef VELLOX_FILE_SYSTEM_H
#define VELLOX_FILE_SYSTEM_H

#include "disc_check.h"
#include "sector_scan.h"

#include <cstdint>
#include <vector>

// As many directories as a path table can name (its parent numbers are
// 16 bits), and far more files than any disc holds: beyond either the
// walk ends with an error, so nothing passes unchecked.
constexpr std::uint32_t max_directories = 65535;
constexpr std::uint32_t max_files = 100000;

// What the walk knows of each extent beside its name.
struct extent_info {
	enum kind_of { area, directory, file } kind = area;
	std::uint32_t size = 0;       // a record's size in bytes; for an area, its sectors'
	bool has_xa = false;          // the record carries XA attributes
	std::uint16_t attributes = 0; // and these are they (bit 12 Form 2, bit 13 interleaved)
};

struct file_system {
	bool found = false; // LBA 16 holds a primary volume descriptor of 2048-byte blocks
	std::vector<disc_extent> extents; // areas, directories and files, by LBA
	std::vector<extent_info> info;    // in the same order
	std::vector<disc_exe> exes;       // the files that start with the PS-X EXE signature
	std::vector<finding> findings;
	std::uint64_t sectors = 0;        // the image's whole sectors, every track's
	std::uint64_t track_sectors = 0;  // the data track's, the first
	std::uint32_t volume_sectors = 0; // as the volume descriptor counts them
	bool read_failed = false;         // a read of the image failed: the walk is incomplete
};

// The data track's length when nothing says it ends before the image.
constexpr std::uint64_t whole_image = ~std::uint64_t{0};

// Walks the file system of the image laid out as track says, whose data
// track is track_sectors long (a cue sheet may put audio behind it); a
// file's extent in a track behind it is judged against that track of
// model.
file_system read_file_system(const disc_reader &file, const disc_track &track,
			     std::uint64_t track_sectors = whole_image,
			     const disc_model *model = nullptr);

// Each file's XA attributes against how many of its sectors the scan
// saw Form 2 (seen, one per extent; empty for 2048-byte sectors, whose
// form is not known), and a Form 2 file's record size against its
// sectors.
void check_forms(const file_system &fs, const std::vector<extent_seen> &seen,
		 std::vector<finding> &findings);

// The image's length against 71, 74 and 80 minutes, and the blank
// sectors behind the last one the file system uses.
void check_capacity(const file_system &fs, std::vector<finding> &findings);

// The boot path as check_disc reads it, then the whole disc: the file
// system, every sector of the data track (track_sectors long), the
// sectors' form, capacity and gap, and every other PS-X EXE in
// result.exes for the EXE checks.
disc_result check_whole_disc(const disc_reader &file, const disc_track &track, std::uint32_t ram,
			     std::uint64_t track_sectors = whole_image);

// The whole disc as a cue sheet lays it: the first track's file (files,
// one reader per model file) for the boot path and the file system,
// every data track of every file for the scan, every extent against the
// track it points into.
disc_result check_whole_disc(const std::vector<disc_reader> &files, const disc_model &model,
			     std::uint32_t ram);

// The first track's length in sectors by a cue sheet whose first FILE
// holds a second track: from its INDEX 01 to the second track's first
// INDEX; whole_image when there is none.
std::uint64_t cue_track_sectors(const std::string &text);

#endif
