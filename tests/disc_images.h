// Disc images made by the tests themselves: an ISO 9660 file system of
// 2048-byte sectors laid out as a disc builder lays it out, raw 2352-byte
// Mode 2 Form 1 (or Mode 1) sectors wrapped around it, and a cue sheet.
#ifndef VELLOX_TEST_DISC_IMAGES_H
#define VELLOX_TEST_DISC_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

// A file on the disc: its directory ("" for the root, else its path,
// e.g. "DATA\\SUB") and its record's name, e.g. "MAIN.EXE;1".
struct disc_file {
	std::string dir;
	std::string name;
	std::string data;
	// The record's size when not the data's length.
	long long record_size = -1;
	// The XA attributes its record carries, when not -1 (bit 12: Form 2,
	// bit 14: CD-DA).
	int xa = -1;
	// Where its record points, when not -1: then its data is not laid in
	// the image (a CD-DA record pointing into an audio track behind).
	long long lba = -1;
};

struct disc_layout {
	std::vector<disc_file> files;
	// The folders by their paths ("DATA", "DATA\\SUB"), in path table
	// order: each after its parent, level by level.
	std::vector<std::string> dirs;
	std::string licence; // LBA 4's text; licence_america by default
	std::uint32_t extra_sectors = 0;
};

extern const char licence_america[];
extern const char licence_europe[];

// The image of 2048-byte sectors. Records in a directory are in the order
// given, after "." and "..", the root's files before its folders; a record
// never crosses a sector's end. The files' data follow in the same order.
std::string iso_image(const disc_layout &layout);

// The same disc as raw sectors: sync, header (LBA + 150 in BCD, the mode),
// for Mode 2 the subheader 00 00 08 00 twice, the data, the EDC and the
// ECC.
std::string raw_image(const std::string &iso, unsigned mode = 2);

// One raw sector at lba holding the 2048 bytes of data.
std::string raw_sector(const std::string &data, std::uint32_t lba, unsigned mode = 2);

// The raw image with 96 bytes of subchannel (zeros) behind each sector.
std::string with_subchannel(const std::string &raw);

// The EDC of the bytes, computed bit by bit.
std::uint32_t edc_of(const std::string &bytes);
// Recomputes the EDC and the ECC of the raw sector at lba after a
// change (a Form 2 sector gets no ECC).
void reseal_sector(std::string &raw, std::uint32_t lba);

std::string cue_sheet_for(const std::string &bin, const std::string &mode = "MODE2/2352");

// A PS-X EXE that loads: text at 0x80010000 holding the entry point,
// t_size 0x800 unless given.
std::string boot_exe(std::uint32_t t_size = 0x800, std::size_t length = 4096);

// The header's fields as a run prints them for boot_exe() with its
// defaults, and the blank line behind them.
extern const std::string boot_exe_fields;

// The usual good disc: SYSTEM.CNF booting cdrom:\MAIN.EXE;1 with the
// stack at 0x801FFF00 (files[0]), and that EXE (files[1]), then 150
// blank sectors.
extern const char good_cnf[];
disc_layout good_disc();

// The faulty disc as raw sectors: the good one with the European licence
// text, a SYSTEM.CNF with a space behind the boot name and a stack off
// its word, an EXE cut to 3856 bytes, and a wrong EDC in LBA 2.
std::string bad_raw_disc();

// A track behind the data track: audio (2352-byte sectors of a pattern
// that is no data sector), or a data track's raw sectors.
struct extra_track {
	std::uint32_t sectors = 150; // from INDEX 01 to its end
	std::uint32_t pregap = 0;    // sectors before INDEX 01
	bool pregap_in_file = true;  // as INDEX 00 in the file, or as PREGAP that no file holds
	bool own_file = true;        // in a file of its own, or behind the last in its file
	std::string raw;             // a MODE2/2352 track's sectors, for a data track
	std::string type = "BINARY"; // its FILE's type
};

// A disc of several tracks and files, its cue sheet, and each track's
// INDEX 01 on the disc's axis.
struct tracks_image {
	std::vector<std::pair<std::string, std::string>> files; // name, bytes
	std::string cue;
	std::vector<std::uint32_t> lba;
};

// The data track's raw sectors (as raw_image makes them) first, then the
// tracks behind it; a file of its own is named as dumpers name them,
// "STEM (Track N).bin".
tracks_image lay_tracks(const std::string &data, const std::vector<extra_track> &tracks,
			const std::string &stem = "game");

// Every track's INDEX 01 on the disc's axis, for a data track of
// data_sectors: where a CD-DA record points.
std::vector<std::uint32_t> track_lbas(std::uint32_t data_sectors,
				      const std::vector<extra_track> &tracks);

// The sectors of an audio track: bytes of a pattern.
std::string audio_sectors(std::uint32_t sectors, unsigned seed = 1);

#endif
