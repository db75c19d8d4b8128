// A PlayStation disc image as the console's BIOS reads it on the way to
// the boot EXE: the container (a cue sheet, raw 2352-byte sectors or
// 2048-byte ones), every raw sector on the boot path, the licence text,
// the volume descriptor, the path table's first sector, SYSTEM.CNF and
// the boot file's directory record, looked up by the BIOS's own rules
// (one directory sector, 40 records, exact names).
//
// Like the EXE format library beside it, this one is pure: it reads
// through a disc_reader given by the caller, never prints and never
// exits. Only the sectors on the boot path are read, one at a time into
// one buffer, so an image of any size is checked in constant memory, and
// every offset is checked against the image's length before it is read,
// whatever the bytes say.
#ifndef VELLOX_DISC_CHECK_H
#define VELLOX_DISC_CHECK_H

#include "exe_image.h"
#include "finding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads len bytes at offset of one file of the image (the image itself,
// or the data file a cue sheet names) into buf. Returns false when the
// read fails; the checker never asks for bytes past length.
// Where concurrent is set, read may be called from several threads at
// once, for any offsets: the sector scan's workers then read their
// blocks into their own buffers, and no one thread copies them all.
struct disc_reader {
	void *context = nullptr;
	bool (*read)(void *context, std::uint64_t offset, unsigned char *buf,
		     std::size_t len) = nullptr;
	std::uint64_t length = 0;
	bool concurrent = false;
	// Where set, called once before the sector scan reads the file in
	// order from the track's start to its end, so that the system may
	// read further ahead.
	void (*read_through)(void *context) = nullptr;
};

// The sector sizes an image file can have: raw, raw with 96 bytes of
// subchannel behind each sector, and user data alone.
constexpr std::uint32_t raw_sector_size = 2352;
constexpr std::uint32_t raw_sub_sector_size = 2448;
constexpr std::uint32_t user_sector_size = 2048;

// A cue sheet is text and small; a file larger than this is not one.
constexpr std::size_t max_cue_length = 64 * 1024;

enum class disc_format {
	none,    // not a disc image this checker knows
	cue,     // a cue sheet: the data file it names holds the sectors
	raw,     // 2352-byte sectors, the sync pattern at offset 0
	user,    // 2048-byte sectors, the volume descriptor at LBA 16
	refused, // a container that is not read here (.chd, .ecm, .pbp)
	pregap,  // raw sectors behind the first track's 150-sector pregap: read through a cue only
};

struct disc_kind {
	disc_format format = disc_format::none;
	std::string refused_as; // for refused: what it is, e.g. "a CHD (compressed) image"
};

// What the bytes of a file make of it, by content only: the name plays
// no part. A file that starts with the PS-X EXE signature is none.
disc_kind recognise_disc(const disc_reader &file);

// One track of the disc: how its sectors lie in its file, and where it
// lies on the disc's LBA axis. For a data track read alone (an .iso, a
// .bin without its cue) the file is the image and the track its whole.
struct disc_track {
	std::uint32_t sector_size = user_sector_size; // 2048, 2336, 2352 or 2448 bytes a sector
	unsigned mode = 2;                            // 1 or 2; 0 for an audio track
	std::uint64_t start = 0;                      // byte offset of INDEX 01 in its file
	std::string mode_name;                        // as a cue sheet names it, e.g. MODE2/2352
	bool from_cue = false;                        // the layout was stated, not measured
	unsigned number = 1;                          // its TRACK number
	std::size_t file = 0;                         // which of the model's files holds it
	bool has_index0 = false;                      // INDEX 00 given: a pregap in the file
	std::uint64_t index0 = 0;                     // and its byte offset there
	std::uint32_t pregap = 0;  // PREGAP: sectors before INDEX 01 that no file holds
	std::uint32_t postgap = 0; // POSTGAP: sectors after the track that no file holds
	std::uint32_t lba = 0;     // INDEX 01 on the disc's axis (LBA 0 is 00:02:00)
	// From INDEX 01 to the next track's first sector in the same file,
	// or the file's end: whole sectors.
	std::uint64_t sectors = ~std::uint64_t{0};
	unsigned line = 0; // its TRACK line in the cue sheet
};

enum class file_kind { binary, motorola, wave, other };

// A file a cue sheet names, as the tool found it.
struct image_file {
	std::string name; // as written, relative to the cue's folder
	std::string type; // as written, in capitals, e.g. BINARY
	file_kind kind = file_kind::binary;
	unsigned line = 0;        // its FILE line
	bool opened = false;      // the tool opened and measured it
	std::uint64_t length = 0; // its bytes, once measured
	std::uint32_t lba = 0;    // where its first byte lies on the disc's axis
};

// The disc as drives and emulators lay a cue sheet: each FILE's tracks
// following the last file's, a track's INDEX 01 its first LBA, PREGAPs
// taking room on the axis that no file holds. LBA 0 is the first
// track's INDEX 01, 150 frames (2 seconds) after the lead-in's end.
struct disc_model {
	std::vector<image_file> files;
	std::vector<disc_track> tracks; // in the cue's order
	std::uint64_t sectors = 0;      // the disc's length on the axis, pregaps and postgaps too
	bool laid = false;              // the tracks were laid: every file measured, none overlap
};

// The lead-in's 2 seconds before LBA 0: a sector's header address is its
// LBA plus these.
constexpr std::uint32_t lead_in_frames = 150;

// A PS-X EXE on the disc other than the boot one: a file whose first
// bytes are the signature, for the EXE checks with its record's size as
// its length (programs that load others read them as the BIOS does).
struct disc_exe {
	std::string file; // its path on the disc, e.g. "DATA\\LEVEL1.EXE"
	exe_header header{};
	std::uint32_t record_size = 0;
	std::uint32_t lba = 0;
	std::uint32_t padding = 0; // the zeros that end its text (see load_faults)
	std::size_t at = 0;        // its checks stand before findings[at]
};

// A file the BIOS found: its extent, and where its directory record
// lies (the directory's sector the BIOS read, the record's byte in it).
struct record_place {
	bool found = false;
	std::uint32_t lba = 0, size = 0;
	std::uint32_t dir_lba = 0, dir_at = 0;
};

// Everything the check found, and the boot EXE's header for the EXE
// checks, which the caller runs as for a file of its own.
struct disc_result {
	// Each names the loaders it concerns (see loaders.h). A place's
	// offset is a byte of the data file the sectors were read from (for
	// a cue sheet, the file it names), whatever file on the disc the
	// finding is about; a line is one of SYSTEM.CNF's.
	std::vector<finding> findings;
	// Where the boot EXE's own checks belong among the findings: they
	// stand before findings[exe_at].
	std::size_t exe_at = 0;
	bool read_failed = false; // a read of the image failed: the check is incomplete
	// The data file's bytes are not laid as the cue or the measure says:
	// its one finding is an error, and nothing else is read from them.
	bool layout_failed = false;
	bool not_ps1 = false;   // SYSTEM.CNF names a PS2 disc: nothing else is checked
	std::string region;     // from the licence text: "America", "Europe", "Japan"
	std::string exe_marker; // from the boot EXE's region marker, the same names
	std::string boot_path;  // the name the BIOS boots, e.g. "cdrom:\MAIN.EXE;1"
	bool have_exe = false;  // the boot file was found and its header read
	std::string exe_file;   // its path on the disc, without ";1", e.g. "MAIN.EXE"
	char exe_signature[signature_len] = {};
	exe_header exe{};
	// The boot EXE's and SYSTEM.CNF's extents and records; the EXE's
	// record size is its length for the EXE checks.
	record_place exe_place, cnf_place;
	bool exe_record_short = false; // the EXE's record counts less than the header's 2048 bytes
	std::uint32_t exe_padding = 0; // the zeros that end its text (see load_faults)
	std::uint32_t stack = 0;       // SYSTEM.CNF's STACK, or the BIOS's default
	bool stack_from_cnf = false;
	// The whole disc's check only: every other PS-X EXE, in LBA order.
	std::vector<disc_exe> exes;
	disc_track track; // the layout the sectors were read in
};

// The cue sheet read whole: every FILE and TRACK. file and track are the
// first track's, the data track the boot path reads.
struct cue_sheet {
	std::string file;      // as written, relative to the cue's folder
	disc_track track;      // its layout
	bool readable = false; // file and track found, mode one read here
	disc_model model;      // every file and track, not yet laid
	std::vector<finding> findings;
};

cue_sheet parse_cue(const std::string &text);

// Lays the model's tracks on the disc's axis once every file is opened
// and measured (a file not opened is an error found by its opener): an
// INDEX past its file's end and tracks that overlap are errors naming
// the cue's line, an audio track's file that is not whole 2352-byte
// sectors a note. Sets model.laid when nothing stops the check.
void lay_tracks(disc_model &model, std::vector<finding> &findings);

// The model of a file read alone: one file, one track, laid.
disc_model single_track(const disc_reader &file, const disc_track &track);

// The track that holds lba on the axis (INDEX 01 to its end), or
// nullptr.
const disc_track *track_at(const disc_model &model, std::uint64_t lba);

// The byte of the data file that holds byte at of a file on the disc
// whose first sector is lba, its sectors laid out as track says: how a
// finding about a file on the disc gets its place in the image.
std::uint64_t file_byte(const disc_track &track, std::uint64_t lba, std::uint64_t at);

// Checks the image whose data file file is, laid out as track says, for
// a machine with ram bytes of RAM.
disc_result check_disc(const disc_reader &file, const disc_track &track, std::uint32_t ram);

// SYSTEM.CNF's len bytes with every line that ends with LF or CR alone
// ended with CR LF, as the retail BIOS's parser wants; the bytes from
// the first NUL on, which the BIOS does not read, kept as they are.
std::string cnf_with_crlf(const unsigned char *bytes, std::size_t len);

// The layout of a file recognise_disc called raw or user.
disc_track measured_track(const disc_reader &file, disc_format format);

// Whether the file's raw sectors are 2448 bytes apart: 2352 and 96 bytes
// of subchannel each.
bool raw_sub_sectors(const disc_reader &file);

// The EDC of a raw sector's bytes: CRC-32 with the reflected polynomial
// 0xD8018001, starting from 0, no final xor.
std::uint32_t sector_edc(const unsigned char *bytes, std::size_t len);

#endif
