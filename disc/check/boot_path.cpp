// The way the BIOS goes from LBA 0 to the boot EXE, sector by sector:
// the system area and the licence, the volume descriptor, the path
// table's first sector, the root directory's first sector, SYSTEM.CNF,
// the directories of the boot path and the EXE. Every raw sector read on
// the way is checked as the drive would deliver it.
#include "disc_internal.h"

#include "iso9660.h"
#include "load_check.h"
#include "sector_code.h"

#include <algorithm>
#include <cstring>

namespace {

// At most this many directory records in a directory's first sector,
// "." and ".." included, and path table entries in its first sector.
constexpr unsigned bios_records = 40;
constexpr unsigned bios_path_entries = 45;

// How far a directory is searched to say why the BIOS misses a file
// that is there: beyond it the file counts as missing.
constexpr std::uint32_t max_search_sectors = 64;

// The BIOS's stack when SYSTEM.CNF names none.
constexpr std::uint32_t default_stack = 0x801fff00;

const char licence_head[] = "          Licensed  by          Sony Computer Entertainment ";

enum sector_fault {
	no_sync,
	bad_address,
	bad_mode,
	bad_subheader,
	form2,
	bad_edc,
	bad_ecc,
	faults
};

const char *const fault_names[faults] = {
	"no sync pattern",    "a wrong header address",
	"a wrong mode",       "a subheader unlike its copy",
	"a Form 2 subheader", "a wrong EDC",
	"a wrong ECC",
};

const rule_id fault_rules[faults] = {
	rule_id::sector_sync,    rule_id::sector_address, rule_id::sector_mode,
	rule_id::sector_subhead, rule_id::sector_form,    rule_id::sector_edc,
	rule_id::sector_ecc,
};

struct path_entry {
	std::string name;
	std::uint32_t parent;
	std::uint32_t lba;
};

struct dir_record {
	bool found = false;
	std::uint32_t lba = 0;
	std::uint32_t size = 0;
	bool is_dir = false;
	std::uint32_t at = 0;      // its byte in its directory's sector
	std::uint32_t dir_lba = 0; // that sector
};

struct walker {
	const disc_reader &file;
	const disc_track &track;
	std::uint32_t ram;
	disc_result &result;
	std::uint64_t sectors = 0; // whole sectors from LBA 0 on
	unsigned char raw[raw_sub_sector_size] = {};
	const unsigned char *data = raw; // the sector's 2048 bytes of user data
	unsigned fault_count[faults] = {};
	// Sectors already checked, so that one read twice (the root
	// directory) counts once; only the first few are remembered.
	std::vector<std::uint32_t> checked;
	// The furthest sector on the boot path, and what it holds.
	std::uint64_t furthest = 0;
	std::string furthest_what;
	// The last sectors of SYSTEM.CNF and of the boot EXE the BIOS reads.
	std::uint64_t cnf_last = 0, exe_last = 0;
};

bool raw_track(const disc_track &t)
{
	return t.sector_size != user_sector_size;
}

// Where the user data of a sector starts within it.
std::uint32_t data_offset(const disc_track &t)
{
	return !raw_track(t) ? 0 : t.mode == 2 ? 24 : 16;
}

// The offset in the data file of byte at of LBA lba's user data.
std::uint64_t offset_of(const walker &w, std::uint64_t lba, std::uint32_t at = 0)
{
	return file_byte(w.track, lba, at);
}

// The furthest sector the boot path reaches, for the capacity's check.
void reach(walker &w, std::uint64_t lba, const std::string &what)
{
	if (lba >= w.furthest) {
		w.furthest = lba;
		w.furthest_what = what;
	}
}

constexpr std::size_t max_remembered = 256;

// The sectors that hold bytes, for any size a record gives: rounded up
// without the sum that wraps near 2^32.
std::uint32_t sectors_in(std::uint32_t bytes)
{
	return bytes / user_sector_size + (bytes % user_sector_size != 0);
}

finding &warn(walker &w, rule_id rule, const std::string &file, const std::string &fact,
	      loader_set refusers, const std::string &mend)
{
	return add_warning(w.result.findings, rule, file, fact, refusers, mend);
}

finding &warn(walker &w, rule_id rule, const std::string &file, const std::string &fact,
	      const std::string &mend)
{
	return warn(w, rule, file, fact, refusers_of(rule), mend);
}

unsigned bcd(unsigned v)
{
	return (v / 10) << 4 | (v % 10);
}

// what says what the sector holds; for a sector of a file on the disc
// (of_file), what is the file's name, which the finding names.
void sector_fault(walker &w, sector_fault f, std::uint32_t lba, const char *what, bool of_file,
		  const std::string &detail)
{
	if (w.fault_count[f]++ != 0)
		return;
	// The drive of a console delivers no sector with these faults;
	// DuckStation, besides, refuses an image whose system area has none
	// of the sectors' headers.
	const loader_set who = consoles | (lba < 16 && f != bad_edc && f != bad_ecc && f != form2 &&
							   f != bad_subheader
						   ? one(loader::duckstation)
						   : 0);
	finding &found =
		of_file ? warn(w, fault_rules[f], what,
			       text_of("sector at LBA %lu: %s", static_cast<unsigned long>(lba),
				       detail.c_str()),
			       who, sector_mend(fault_rules[f]))
			: warn(w, fault_rules[f], "",
			       text_of("sector at LBA %lu (%s): %s",
				       static_cast<unsigned long>(lba), what, detail.c_str()),
			       who, sector_mend(fault_rules[f]));
	found.place.offset = w.track.start + std::uint64_t{lba} * w.track.sector_size;
	found.place.length = raw_sector_size;
}

// The checks of one raw sector: what the drive demands before it hands
// the BIOS the 2048 bytes of a Mode 2 Form 1 (or Mode 1) sector.
void check_raw(walker &w, std::uint32_t lba, const char *what, bool of_file)
{
	const unsigned char *s = w.raw;
	if (!has_sync(s))
		sector_fault(w, no_sync, lba, what, of_file,
			     "no sync pattern (00 FF x10 00) at its start");
	const std::uint32_t at = lba + 150;
	const unsigned m = at / 4500, sec = at / 75 % 60, fr = at % 75;
	if (m < 100 && (s[12] != bcd(m) || s[13] != bcd(sec) || s[14] != bcd(fr)))
		sector_fault(
			w, bad_address, lba, what, of_file,
			text_of("header address %02x:%02x:%02x, not %02u:%02u:%02u (LBA + 150)",
				s[12], s[13], s[14], m, sec, fr));
	if (s[15] != w.track.mode)
		sector_fault(w, bad_mode, lba, what, of_file,
			     text_of("mode %u, not the track's %u", s[15], w.track.mode));
	std::uint32_t stored, computed;
	if (w.track.mode == 2) {
		if (std::memcmp(s + 16, s + 20, 4) != 0)
			sector_fault(
				w, bad_subheader, lba, what, of_file,
				text_of("subheader %02x %02x %02x %02x, its copy %02x %02x %02x "
					"%02x",
					s[16], s[17], s[18], s[19], s[20], s[21], s[22], s[23]));
		if (s[18] & 0x20) {
			// The system area holds Form 2 sectors on pressed discs
			// (LBA 12-15), whose data nothing reads; an EDC of 0 there
			// means none was written.
			if (lba >= 16 || lba == 4) {
				sector_fault(w, form2, lba, what, of_file,
					     text_of("submode 0x%02x marks a Form 2 sector, whose "
						     "data the BIOS can't read",
						     s[18]));
				return;
			}
			stored = get32(s + 0x92c);
			computed = stored == 0 ? 0 : sector_edc(s + 0x10, 0x91c);
		} else {
			stored = get32(s + 0x818);
			computed = sector_edc(s + 0x10, 0x808);
		}
	} else {
		stored = get32(s + 0x810);
		computed = sector_edc(s, 0x810);
	}
	if (stored != computed) {
		sector_fault(w, bad_edc, lba, what, of_file,
			     text_of("EDC 0x%08lx, its data's is 0x%08lx",
				     static_cast<unsigned long>(stored),
				     static_cast<unsigned long>(computed)));
		return; // the ECC is wrong with it: one fault for the sector
	}
	if (w.track.mode == 2 && (s[18] & 0x20))
		return; // Form 2 has no ECC
	const bool p = ecc_p_ok(s, w.track.mode == 2), q = ecc_q_ok(s, w.track.mode == 2);
	if (!p || !q)
		sector_fault(w, bad_ecc, lba, what, of_file,
			     text_of("a wrong ECC (%s parity), over data its EDC says is right",
				     !p && !q ? "P and Q"
				     : !p     ? "P"
					      : "Q"));
}

// Reads the sector at lba into w.raw, checks it when it is raw and the
// BIOS reads it, and points w.data at its user data. False, with a
// finding, when the image has no such sector or it can't be read. For a
// sector of a file on the disc (of_file), what is the file's name.
bool read_sector(walker &w, std::uint32_t lba, const char *what, bool bios_reads = true,
		 bool of_file = false)
{
	if (lba >= w.sectors) {
		const char *mend = "give the whole image, or write it again";
		if (of_file)
			warn(w, rule_id::image_length, what,
			     text_of("the BIOS reads LBA %lu, but the image ends at %llu sectors",
				     static_cast<unsigned long>(lba),
				     static_cast<unsigned long long>(w.sectors)),
			     mend);
		else
			warn(w, rule_id::image_length, "",
			     text_of("the BIOS reads LBA %lu (%s), but the image ends at %llu "
				     "sectors",
				     static_cast<unsigned long>(lba), escaped(what).c_str(),
				     static_cast<unsigned long long>(w.sectors)),
			     mend);
		return false;
	}
	if (bios_reads)
		reach(w, lba, what);
	const std::uint64_t offset = w.track.start + std::uint64_t{lba} * w.track.sector_size;
	if (!w.file.read(w.file.context, offset, w.raw, w.track.sector_size)) {
		add_finding(w.result.findings, severity::error, rule_id::image_length, "",
			    text_of("Can't read LBA %lu (%s) of the image",
				    static_cast<unsigned long>(lba), what));
		w.result.read_failed = true;
		return false;
	}
	if (!raw_track(w.track)) {
		w.data = w.raw;
		return true;
	}
	if (bios_reads && std::find(w.checked.begin(), w.checked.end(), lba) == w.checked.end()) {
		check_raw(w, lba, what, of_file);
		if (w.checked.size() < max_remembered)
			w.checked.push_back(lba);
	}
	w.data = w.raw + data_offset(w.track);
	return true;
}

// Whether the data file holds the sync pattern at offset.
bool sync_at(walker &w, std::uint64_t offset)
{
	unsigned char head[12];
	return offset <= w.file.length && w.file.length - offset >= sizeof head &&
	       w.file.read(w.file.context, offset, head, sizeof head) && has_sync(head);
}

// The cue's mode, or the measured layout, against the file's bytes.
bool check_layout(walker &w)
{
	const std::uint64_t length = w.file.length;
	const std::uint64_t size = w.track.sector_size;
	const std::string source = w.track.from_cue ? "the cue's " + w.track.mode_name + " track"
				   : size == raw_sector_size ? "a raw image"
				   : size == raw_sub_sector_size
					   ? "a raw image with subchannel data"
					   : "an image of 2048-byte sectors";
	const loader_set readers = refusers_of(rule_id::layout);
	if (length < w.track.start) {
		warn(w, rule_id::layout, "",
		     text_of("the data file has %llu bytes, less than the track's start at %llu",
			     static_cast<unsigned long long>(length),
			     static_cast<unsigned long long>(w.track.start)),
		     "give the INDEX 01 the track has in the file");
		return false;
	}
	w.sectors = (length - w.track.start) / size;
	if (w.track.from_cue && w.sectors > 0) {
		const std::uint64_t s0 = w.track.start;
		const bool at_start = sync_at(w, s0);
		if (size == raw_sector_size && !at_start &&
		    !sync_at(w, s0 + 16u * raw_sector_size)) {
			unsigned char vd[sizeof volume_id];
			const bool user = s0 + 16u * user_sector_size + sizeof vd <= length &&
					  w.file.read(w.file.context, s0 + 16u * user_sector_size,
						      vd, sizeof vd) &&
					  std::memcmp(vd, volume_id, sizeof vd) == 0;
			if (user) {
				warn(w, rule_id::layout, "",
				     "the data file holds 2048-byte sectors, though the cue says " +
					     w.track.mode_name,
				     readers, "name the track MODE1/2048, or give the .iso alone");
				return false;
			}
			warn(w, rule_id::layout, "",
			     "the data file holds no sync pattern at its start nor at LBA 16, "
			     "though "
			     "the cue says " +
				     w.track.mode_name,
			     readers, "give the cue the image its track is");
			return false;
		}
		if (size == raw_sector_size && sync_at(w, s0 + raw_sub_sector_size) &&
		    !sync_at(w, s0 + raw_sector_size)) {
			warn(w, rule_id::layout, "",
			     "the data file's sectors are 2448 bytes apart (2352 and 96 of "
			     "subchannel "
			     "each), though the cue says " +
				     w.track.mode_name,
			     readers, "write the sectors without their subchannel data");
			return false;
		}
		if (size == user_sector_size && at_start) {
			warn(w, rule_id::layout, "",
			     "the data file starts with a sync pattern, though the cue says "
			     "MODE1/2048: raw sectors named as 2048-byte ones",
			     readers, "name the track MODE2/2352");
			return false;
		}
	}
	if (size == raw_sub_sector_size)
		warn(w, rule_id::layout, "",
		     "the image's raw sectors are 2448 bytes apart (2352 and 96 of subchannel "
		     "each); they are read here as raw sectors, but DuckStation takes a file as "
		     "raw only when it is whole 2352-byte sectors",
		     one(loader::duckstation), "write the sectors without their subchannel data");
	if ((length - w.track.start) % size != 0) {
		const std::string fact =
			text_of("the data file's %llu bytes are not whole %llu-byte sectors, as %s "
				"has them",
				static_cast<unsigned long long>(length),
				static_cast<unsigned long long>(size), source.c_str());
		// DuckStation takes a file alone as raw only when it is whole
		// sectors; a partial sector at the end of other images is
		// never read.
		if (size == raw_sector_size && !w.track.from_cue)
			warn(w, rule_id::layout, "", fact, one(loader::duckstation),
			     "cut the image to whole sectors");
		else
			add_finding(w.result.findings, severity::note, rule_id::layout, "",
				    fact + ": the bytes behind the last whole sector are not read");
	}
	if (raw_track(w.track) && w.track.mode == 1 && w.sectors > 0) {
		unsigned char head[16];
		if (w.file.read(w.file.context, w.track.start, head, sizeof head) &&
		    has_sync(head) && head[15] == 1)
			warn(w, rule_id::image_mode1, "",
			     "the image's raw sectors are Mode 1, not the Mode 2 of PlayStation "
			     "discs, and pcsxr reads their data at Mode 2's place, 8 bytes off",
			     "write the image as Mode 2 Form 1 sectors (MODE2/2352)");
	}
	return true;
}

void check_licence(walker &w)
{
	const std::size_t n = sizeof licence_head - 1;
	const char *t = reinterpret_cast<const char *>(w.data);
	const loader_set checkers = one(loader::bios_japan) | one(loader::bios_europe);
	const char *mend = "give the disc a system area with the licence text for its region in "
			   "LBA 4 (e.g. genisoimage -G FILE, FILE 16 sectors of 2048 bytes)";
	if (std::memcmp(t, licence_head, n) != 0) {
		warn(w, rule_id::licence, "",
		     "LBA 4 holds no licence text (\"Licensed by Sony Computer Entertainment\"), "
		     "which Japanese consoles and the PAL PSone check (American ones reportedly "
		     "ignore it, and a fast boot hides the fault)",
		     checkers | one(loader::mednafen), mend)
			.place.offset = offset_of(w, 4);
		return;
	}
	struct region {
		const char *text, *name;
	};
	static const region regions[] = {
		{"Amer  ica", "America"}, {"Euro pe", "Europe"}, {"Inc.", "Japan"}};
	for (const region &r : regions)
		if (std::strncmp(t + n, r.text, std::strlen(r.text)) == 0) {
			w.result.region = r.name;
			add_finding(w.result.findings, severity::note, rule_id::licence, "",
				    text_of("licence text in LBA 4 for %s", r.name))
				.place.offset = offset_of(w, 4);
			return;
		}
	warn(w, rule_id::licence, "",
	     "the licence text in LBA 4 names no region (\"Amer  ica\", \"Euro pe\" or \"Inc.\"), "
	     "which Japanese consoles and the PAL PSone check",
	     checkers, mend)
		.place.offset = offset_of(w, 4);
}

// The path table's first sector, as far as the table's size and the
// BIOS's 45 entries go. Entry n of the table is entries[n - 1].
std::vector<path_entry> read_path_table(walker &w, std::uint32_t size)
{
	std::vector<path_entry> entries;
	const std::uint32_t len = size < user_sector_size ? size : user_sector_size;
	std::uint32_t p = 0;
	iso_path_entry e;
	while (entries.size() < bios_path_entries &&
	       decode_path_entry(w.data + p, len - p, false, e) == iso_fault::none) {
		entries.push_back(path_entry{e.name, e.parent, e.lba});
		p += e.length;
		if (p > len)
			break;
	}
	return entries;
}

// Why a scan of a directory sector stopped before its end.
struct bad_record {
	bool found = false;
	unsigned number = 0;  // the record's number, from 1
	std::uint32_t at = 0; // its byte in the sector
	std::string why;
};

// Looks up name in the records of the directory sector in w.data, as
// the BIOS does when limited: the first 40 records; else all of them.
// Stores the record's number (from 1) in number; folded_match is set
// when a record differs only in case, bad when a malformed record ends
// the scan.
dir_record find_in_sector(const unsigned char *d, const std::string &name, bool limited,
			  unsigned &number, std::string *folded_match, bad_record *bad = nullptr)
{
	dir_record r;
	std::uint32_t p = 0;
	while (p < user_sector_size && (!limited || number < bios_records)) {
		iso_dir_record rec;
		const iso_record_result got = decode_dir_record(d + p, user_sector_size - p, rec);
		if (got.fault == iso_fault::end)
			break; // the rest of the sector is padding
		if (got.fault != iso_fault::none) {
			if (bad && !bad->found) {
				bad->found = true;
				bad->number = number + 1;
				bad->at = p;
				bad->why = iso_fault_text(got);
			}
			break;
		}
		number++;
		if (rec.name == name) {
			r.found = true;
			r.lba = rec.lba;
			r.size = rec.size;
			r.is_dir = rec.is_directory();
			r.at = p;
			return r;
		}
		if (folded_match && folded_match->empty() && same_folded(rec.name, name))
			*folded_match = rec.name;
		p += rec.length;
	}
	return r;
}

// pcsxr's fast boot reads this much of the root directory.
constexpr std::uint32_t pcsxr_root_bytes = 4096;

// The record of name in the directory at lba, looked up as the BIOS
// does. When the BIOS misses it, says why: not there, in another case,
// behind a malformed record, past the 40th record or past the
// directory's first sector.
dir_record find_record(walker &w, std::uint32_t lba, const std::string &dir_name,
		       const std::string &name, const std::string &file, bool report_missing)
{
	const std::string what = escaped(dir_name) + " directory";
	const std::string shown_name = escaped(name);
	if (!read_sector(w, lba, what.c_str()))
		return dir_record{};
	unsigned number = 0;
	std::string folded;
	bad_record bad;
	dir_record r = find_in_sector(w.data, name, true, number, &folded, &bad);
	if (r.found) {
		r.dir_lba = lba;
		return r;
	}
	if (bad.found) {
		if (!report_missing)
			return dir_record{};
		warn(w, rule_id::dir_record, file,
		     text_of("record %u of the %s, at byte %lu of its first sector, %s; the "
			     "BIOS's lookup of %s stops there",
			     bad.number, what.c_str(), static_cast<unsigned long>(bad.at),
			     bad.why.c_str(), shown_name.c_str()),
		     "write the directory again with a disc builder")
			.place.offset = offset_of(w, lba, bad.at);
		return dir_record{};
	}
	// The directory's length from its "." record, to look further.
	const std::uint32_t dir_size = w.data[0] >= 34 ? get32(w.data + 10) : 0;
	std::uint32_t dir_sectors = sectors_in(dir_size);
	if (dir_sectors > max_search_sectors)
		dir_sectors = max_search_sectors;
	if (dir_sectors == 0)
		dir_sectors = 1;
	unsigned all = 0;
	for (std::uint32_t s = 0; s < dir_sectors; s++) {
		// Sectors the BIOS never reads: only looked at, not judged.
		if (s > 0 && (std::uint64_t{lba} + s >= w.sectors ||
			      !read_sector(w, lba + s, what.c_str(), false)))
			break;
		dir_record later = find_in_sector(w.data, name, false, all, nullptr);
		if (later.found) {
			// pcsxr finds a record of the root in its first 4096 bytes.
			const loader_set who =
				bioses |
				(dir_name == "root" && s * user_sector_size >= pcsxr_root_bytes
					 ? one(loader::pcsxr)
					 : 0);
			const char *mend = "put the boot file among the first records of its "
					   "directory (a disc builder's file order does)";
			if (s == 0)
				warn(w, rule_id::boot_record, file,
				     text_of("%s is record %u of the %s: the BIOS reads only the "
					     "first %u",
					     shown_name.c_str(), all, what.c_str(), bios_records),
				     who, mend)
					.place.offset = offset_of(w, lba);
			else
				warn(w, rule_id::boot_record, file,
				     text_of("%s is in sector %lu of the %s (record %u of the "
					     "directory): the BIOS reads only its first sector",
					     shown_name.c_str(), static_cast<unsigned long>(s + 1),
					     what.c_str(), all),
				     who, mend)
					.place.offset = offset_of(w, std::uint64_t{lba} + s);
			return dir_record{};
		}
	}
	if (!report_missing)
		return dir_record{};
	if (!folded.empty())
		warn(w, rule_id::boot_record, file,
		     text_of("the BIOS finds no %s in the %s: \"%s\" differs in case, and names "
			     "are "
			     "matched exactly",
			     shown_name.c_str(), what.c_str(), escaped(folded).c_str()),
		     "name the record in capitals, as SYSTEM.CNF's path is upper-cased")
			.place.offset = offset_of(w, lba);
	else
		warn(w, rule_id::boot_record, file,
		     text_of("the BIOS finds no %s in the %s", shown_name.c_str(), what.c_str()),
		     every, "put the file on the disc, or name the one there in SYSTEM.CNF")
			.place.offset = offset_of(w, lba);
	return dir_record{};
}

// The boot path in the BIOS's terms: the device, then the rest upper-
// cased with ";1" appended when it has no version.
struct boot_name {
	std::string device; // up to and with the ':', empty when there is none
	std::string path;   // e.g. \MAIN.EXE;1
};

boot_name split_boot(const std::string &boot)
{
	boot_name b;
	const std::size_t colon = boot.find(':');
	std::string rest = boot;
	if (colon != std::string::npos) {
		b.device = boot.substr(0, colon + 1);
		rest = boot.substr(colon + 1);
	}
	for (char &c : rest)
		c = upper(c);
	if (rest.find(';') == std::string::npos)
		rest += ";1";
	b.path = rest;
	return b;
}

void check_device(walker &w, const boot_name &b, unsigned line)
{
	if (b.device == "cdrom:")
		return;
	const char *mend = "write the device as cdrom: in lower case";
	finding &f = b.device.empty() ? warn(w, rule_id::cnf_device, "SYSTEM.CNF",
					     "the BOOT path names no device, and the BIOS opens "
					     "cdrom: files only",
					     "begin the path with cdrom:")
		     : same_folded(b.device, "cdrom:")
			     ? warn(w, rule_id::cnf_device, "SYSTEM.CNF",
				    text_of("the BOOT device \"%s\" is not \"cdrom:\", and the "
					    "device is "
					    "compared case-sensitively",
					    escaped(b.device).c_str()),
				    mend)
			     : warn(w, rule_id::cnf_device, "SYSTEM.CNF",
				    text_of("the BOOT device \"%s\" is not \"cdrom:\"",
					    escaped(b.device).c_str()),
				    mend);
	f.place.line = line;
}

// Follows the directories of path through the path table to the file's
// record; file is the path for messages.
dir_record find_boot_file(walker &w, const std::vector<path_entry> &table, const std::string &path,
			  const std::string &file, std::uint32_t table_size)
{
	std::vector<std::string> parts;
	std::string part;
	for (char c : path) {
		if (c == '\\') {
			if (!part.empty())
				parts.push_back(part);
			part.clear();
		} else {
			part += c;
		}
	}
	if (!part.empty())
		parts.push_back(part);
	if (parts.empty() || table.empty()) {
		warn(w, rule_id::boot_record, file, "the BOOT path names no file", every,
		     "name the boot file in SYSTEM.CNF");
		return dir_record{};
	}
	std::uint32_t dir = 1; // the root, entry 1 of the path table
	std::string dir_name = "root";
	for (std::size_t i = 0; i + 1 < parts.size(); i++) {
		std::uint32_t next = 0;
		for (std::uint32_t n = 1; n <= table.size() && next == 0; n++)
			if (table[n - 1].parent == dir && table[n - 1].name == parts[i] && n != dir)
				next = n;
		if (next == 0) {
			warn(w, rule_id::boot_directory, file,
			     text_of("no directory %s in the %s directory among the path table's "
				     "entries in its first sector (the BIOS reads %u at most)",
				     escaped(parts[i]).c_str(), escaped(dir_name).c_str(),
				     bios_path_entries),
			     "put the boot file in the root directory, or its folder among the "
			     "first in the path table");
			return dir_record{};
		}
		dir = next;
		dir_name = parts[i];
	}
	if (table_size > user_sector_size)
		add_finding(
			w.result.findings, severity::note, rule_id::path_table, "",
			text_of("the path table's %lu bytes span more than one sector: %s read "
				"only its first 2048, which hold every directory of the boot path",
				static_cast<unsigned long>(table_size),
				loader_names(bioses).c_str()),
			bioses);
	dir_record r = find_record(w, table[dir - 1].lba, dir_name, parts.back(), file, true);
	if (r.found && r.is_dir) {
		warn(w, rule_id::boot_record, file,
		     text_of("%s is a directory, not a file", escaped(parts.back()).c_str()), every,
		     "name the boot file in SYSTEM.CNF");
		r.found = false;
	}
	return r;
}

// The file's path on the disc for messages: without the leading
// backslash and the version, every byte that is not printable escaped.
std::string disc_file_name(const std::string &path)
{
	std::string s = path;
	while (!s.empty() && s[0] == '\\')
		s.erase(0, 1);
	const std::size_t semi = s.find(';');
	if (semi != std::string::npos)
		s.erase(semi);
	// As the walk names files: none takes the bracketed name of an area.
	if (!s.empty() && s[0] == '[')
		s = "\\x5b" + s.substr(1);
	return escaped(s);
}

const char *marker_region(const unsigned char *header)
{
	static const char head[] = "Sony Computer Entertainment Inc. for ";
	const char *t = reinterpret_cast<const char *>(header) + 0x4c;
	if (std::memcmp(t, head, sizeof head - 1) != 0)
		return nullptr;
	t += sizeof head - 1;
	if (std::strncmp(t, "North America area", 18) == 0)
		return "America";
	if (std::strncmp(t, "Europe area", 11) == 0)
		return "Europe";
	if (std::strncmp(t, "Japan area", 10) == 0)
		return "Japan";
	return nullptr;
}

void check_exe(walker &w, const dir_record &rec, const std::string &file)
{
	disc_result &r = w.result;
	if (rec.size < user_sector_size) {
		warn(w, rule_id::boot_size, file,
		     text_of("its directory record counts %lu bytes, less than the 2048-byte "
			     "header the BIOS reads from the file",
			     static_cast<unsigned long>(rec.size)),
		     "write the file's length into its record (a disc builder takes it from "
		     "the file)");
		r.exe_record_short = true;
	}
	if (!read_sector(w, rec.lba, file.c_str(), true, true))
		return;
	r.have_exe = true;
	r.exe_file = file;
	r.exe_place = {true, rec.lba, rec.size, rec.dir_lba, rec.at};
	std::memcpy(r.exe_signature, w.data, signature_len);
	r.exe = decode_header(w.data);
	if (std::memcmp(w.data, exe_signature, signature_len) != 0) {
		std::string sig;
		for (std::size_t i = 0; i < signature_len; i++) {
			const unsigned char c = w.data[i];
			sig += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
		}
		const loader_set direct =
			one(loader::duckstation) | one(loader::mednafen) | one(loader::pcsxr);
		add_finding(r.findings, severity::note, rule_id::exe_signature, file,
			    text_of("signature \"%s\" is not \"PS-X EXE\": the BIOS boots it, but "
				    "%s refuse it as a file of its own",
				    escaped(sig).c_str(), loader_names(direct).c_str()),
			    direct)
			.place = finding_place{offset_of(w, rec.lba), signature_len, 0};
	}
	const char *marker = marker_region(w.data);
	if (marker)
		r.exe_marker = marker;
	if (marker && !r.region.empty() && r.region != marker)
		add_finding(r.findings, severity::note, rule_id::exe_region, file,
			    text_of("region marker for %s, the licence text for %s: %s takes the "
				    "region from the marker",
				    marker, r.region.c_str(),
				    loader_names(one(loader::duckstation)).c_str()),
			    one(loader::duckstation))
			.place.offset = offset_of(w, rec.lba, 0x4c);
	const std::uint32_t text_size = r.exe.word[exe_header::t_size];
	if (text_size % user_sector_size != 0)
		warn(w, rule_id::exe_t_size_sectors, file,
		     text_of("t_size 0x%08lx is not a multiple of 2048: the BIOS reads whole "
			     "sectors, and pcsxr's loader counts it down by 2048 and never ends",
			     static_cast<unsigned long>(text_size)),
		     one(loader::pcsxr), "round t_size up to whole sectors (vellox -y on the EXE)")
			.place = finding_place{offset_of(w, rec.lba, 0x1c), 4, 0};
	r.exe_at = r.findings.size();

	// The BIOS reads t_size bytes from the sector behind the header,
	// whole sectors, whatever the record says. Past what any RAM holds
	// the loader checks speak instead.
	std::uint32_t t_size = r.exe.word[exe_header::t_size];
	if (t_size > devkit_ram)
		t_size = devkit_ram;
	const std::uint32_t count = (t_size + user_sector_size - 1) / user_sector_size;
	const std::uint64_t last = std::uint64_t{rec.lba} + count;
	reach(w, last, file);
	w.exe_last = last;
	if (last >= w.sectors) {
		warn(w, rule_id::boot_read, file,
		     text_of("the BIOS reads t_size 0x%08lx bytes from LBA %lu on, to LBA %llu, "
			     "but the image ends at %llu sectors",
			     static_cast<unsigned long>(r.exe.word[exe_header::t_size]),
			     static_cast<unsigned long>(rec.lba + 1),
			     static_cast<unsigned long long>(last),
			     static_cast<unsigned long long>(w.sectors)),
		     "give the whole image, or a t_size the file holds");
		return;
	}
	if (raw_track(w.track))
		for (std::uint32_t i = 1; i <= count; i++)
			if (!read_sector(w, rec.lba + i, file.c_str(), true, true))
				return;
	// The zeros that end the text's last sector, which a zero fill may
	// cover without harm: the padding of a t_size of whole sectors.
	if (count == 0 || t_size % user_sector_size != 0 ||
	    (!raw_track(w.track) && !read_sector(w, rec.lba + count, file.c_str(), true, true)))
		return;
	std::uint32_t zeros = 0;
	while (zeros < user_sector_size - 1 && w.data[user_sector_size - 1 - zeros] == 0)
		zeros++;
	r.exe_padding = zeros;
}

// The system area, the volume descriptor and the path table's first
// sector, whose entries go to table: whether the walk goes on.
bool read_volume(walker &w, std::vector<path_entry> &table, std::uint32_t &table_size)
{
	for (std::uint32_t lba = 0; lba < 16; lba++) {
		if (!read_sector(w, lba, lba == 4 ? "licence" : "system area"))
			return false;
		if (lba == 4)
			check_licence(w);
	}
	if (!read_sector(w, 16, "volume descriptor"))
		return false;
	const std::uint64_t vd_at = offset_of(w, 16);
	unsigned char v[user_sector_size];
	std::memcpy(v, w.data, sizeof v);
	const char *mend = "write the image again with a disc builder";
	if (std::memcmp(v, volume_id, sizeof volume_id) != 0 || v[6] != 1) {
		warn(w, rule_id::volume, "",
		     "LBA 16 holds no primary volume descriptor (01 \"CD001\" 01)", mend)
			.place.offset = vd_at;
		return false;
	}
	const std::uint32_t block = get16(v + 128);
	if (block != user_sector_size) {
		warn(w, rule_id::volume, "",
		     text_of("the volume descriptor's block size is %lu, not 2048",
			     static_cast<unsigned long>(block)),
		     mend)
			.place = finding_place{vd_at + 128, 2, 0};
		return false;
	}
	const std::uint32_t volume_sectors = get32(v + 80);
	table_size = get32(v + 132);
	const std::uint32_t table_lba = get32(v + 140);
	if (volume_sectors > w.sectors)
		add_finding(
			w.result.findings, severity::note, rule_id::volume, "",
			text_of("the volume descriptor counts %lu sectors, the image holds %llu: "
				"an image cut short?",
				static_cast<unsigned long>(volume_sectors),
				static_cast<unsigned long long>(w.sectors)))
			.place = finding_place{vd_at + 80, 8, 0};
	if (!read_sector(w, table_lba, "path table"))
		return false;
	table = read_path_table(w, table_size);
	if (table.empty()) {
		warn(w, rule_id::path_table, "", "the path table holds no root directory", mend)
			.place.offset = offset_of(w, table_lba);
		return false;
	}
	// pcsxr and DuckStation start from the root record of the volume
	// descriptor, the BIOS from the path table: both must agree.
	const unsigned char *root = v + 156;
	const std::uint32_t root_lba = get32(root + 2), root_size = get32(root + 10);
	std::string fault;
	if (root[0] != 34)
		fault = text_of("is %u bytes long, not 34", root[0]);
	else if (root_lba != table[0].lba)
		fault = text_of("points at LBA %lu, the path table's root directory is at LBA %lu",
				static_cast<unsigned long>(root_lba),
				static_cast<unsigned long>(table[0].lba));
	else if (root_size < user_sector_size)
		fault = text_of("gives the root directory %lu bytes, less than a sector",
				static_cast<unsigned long>(root_size));
	if (!fault.empty())
		warn(w, rule_id::volume_root, "",
		     "the volume descriptor's root directory record (bytes 156-189 of LBA 16) " +
			     fault +
			     "; loaders that start from that record, not the path table, "
			     "miss the root",
		     "write the root directory's LBA and length into that record, as the path "
		     "table has them")
			.place = finding_place{vd_at + 156, 34, 0};
	return true;
}

// SYSTEM.CNF from the root directory: the BOOT path it names, or
// PSX.EXE's where there is none, in boot. Whether the walk goes on.
bool read_cnf(walker &w, const std::vector<path_entry> &table, cnf_result &c, bool &found)
{
	disc_result &r = w.result;
	const dir_record cnf =
		find_record(w, table[0].lba, "root", "SYSTEM.CNF;1", "SYSTEM.CNF", false);
	found = cnf.found;
	c.boot = "cdrom:PSX.EXE;1";
	r.stack = default_stack;
	if (!cnf.found) {
		// A SYSTEM.CNF the BIOS misses has had its finding.
		bool missed = false;
		for (const finding &f : r.findings)
			missed = missed || f.member == "SYSTEM.CNF";
		if (!missed)
			add_finding(r.findings, severity::note, rule_id::cnf_missing, "SYSTEM.CNF",
				    "none in the root directory: the BIOS boots cdrom:PSX.EXE;1");
		return true;
	}
	w.cnf_last = cnf.lba;
	r.cnf_place = {true, cnf.lba, cnf.size, cnf.dir_lba, cnf.at};
	if (!read_sector(w, cnf.lba, "SYSTEM.CNF", true, true))
		return false;
	// The BIOS reads the first sector; a few more are read to tell
	// whether a key lies past it.
	constexpr std::uint32_t max_cnf_sectors = 8;
	std::uint32_t sectors = sectors_in(cnf.size);
	if (sectors > max_cnf_sectors)
		sectors = max_cnf_sectors;
	std::string bytes(reinterpret_cast<const char *>(w.data), user_sector_size);
	for (std::uint32_t s = 1; s < sectors; s++) {
		if (std::uint64_t{cnf.lba} + s >= w.sectors ||
		    !read_sector(w, cnf.lba + s, "SYSTEM.CNF", false, true))
			break;
		bytes.append(reinterpret_cast<const char *>(w.data), user_sector_size);
	}
	if (bytes.size() > cnf.size)
		bytes.resize(cnf.size);
	c = read_system_cnf(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
			    cnf.size, user_sector_size, w.ram, r.findings);
	if (!c.have_boot && c.boot2_line != 0) {
		// PS2 menus boot BOOT2 as a PS2 program: none of these checks
		// are that console's.
		add_finding(r.findings, severity::error, rule_id::ps2_disc, "SYSTEM.CNF",
			    text_of("BOOT2 on line %u and no BOOT line: a PS2 disc, not a PS1 one, "
				    "which these checks are not for",
				    c.boot2_line))
			.place.line = c.boot2_line;
		r.not_ps1 = true;
		return false;
	}
	if (!c.have_boot)
		return false;
	if (c.have_stack) {
		r.stack = c.stack;
		r.stack_from_cnf = true;
	}
	return true;
}

// The furthest sector of the boot path against a CD's capacity and what
// drives reach; SYSTEM.CNF and the EXE against LBA 4500.
void check_reach(walker &w, const std::vector<std::pair<std::uint64_t, std::string>> &files)
{
	const std::uint64_t lba = w.furthest;
	const std::string what = escaped(w.furthest_what);
	// The address of the last frame a CD has, 99:59:74, less the lead-in.
	constexpr std::uint64_t no_address = 100u * 4500 - 150;
	// Where pcsxr's minute, a BCD byte, overflows: 160:00:00 (measured:
	// it boots a sector before it and hangs on one there).
	constexpr std::uint64_t pcsxr_wraps = 160u * 4500 - 150;
	constexpr std::uint64_t cd80 = 80u * 4500 - 150, cd74 = 74u * 4500 - 150;
	constexpr std::uint64_t ps2_seek = 319500; // 71 minutes
	const char *mend = "lay SYSTEM.CNF and the boot EXE near the disc's start";
	const unsigned long l = static_cast<unsigned long>(lba);
	if (lba >= no_address)
		warn(w, rule_id::boot_capacity, "",
		     text_of("the boot path reaches LBA %lu (%s), past 99:59:74, the last address "
			     "a CD has",
			     l, what.c_str()),
		     bioses | (lba >= pcsxr_wraps ? one(loader::pcsxr) : 0), mend)
			.place.offset = offset_of(w, lba);
	else if (lba >= cd80)
		warn(w, rule_id::boot_capacity, "",
		     text_of("the boot path reaches LBA %lu (%s), past the end of an 80-minute CD, "
			     "the largest there is",
			     l, what.c_str()),
		     consoles, mend)
			.place.offset = offset_of(w, lba);
	else if (lba >= ps2_seek)
		warn(w, rule_id::boot_capacity, "",
		     text_of("the boot path reaches LBA %lu (%s), past 71 minutes (LBA 319500)%s, "
			     "and early PS2 models (SCPH-10000 to 39004) fail to seek so far",
			     l, what.c_str(), lba >= cd74 ? " and the end of a 74-minute CD" : ""),
		     one(loader::ps2), mend)
			.place.offset = offset_of(w, lba);
	constexpr std::uint64_t reliable = 4500;
	const loader_set retry = retail | one(loader::openbios);
	for (const auto &f : files)
		if (f.first > reliable) {
			add_finding(
				w.result.findings, severity::note, rule_id::boot_far, f.second,
				text_of("reaches LBA %lu, past LBA 4500: %s fail a read there that "
					"needs a retry; lay it before LBA 4500",
					static_cast<unsigned long>(f.first),
					loader_names(retry).c_str()),
				retry);
			break;
		}
}

// Whether the file of path is on the disc as loaders that match names
// in any case find it: its directories through the path table, its
// record in the directory's sectors, the version left out.
bool on_disc(walker &w, const std::vector<path_entry> &table, const std::string &path)
{
	std::vector<std::string> parts;
	std::string part;
	for (char c : path + "\\") {
		if (c != '\\' && c != '/') {
			part += c;
			continue;
		}
		if (!part.empty())
			parts.push_back(part);
		part.clear();
	}
	if (parts.empty() || table.empty())
		return false;
	const auto unversioned = [](std::string s) {
		const std::size_t semi = s.find(';');
		return semi == std::string::npos ? s : s.substr(0, semi);
	};
	std::uint32_t dir = 1;
	for (std::size_t i = 0; i + 1 < parts.size(); i++) {
		std::uint32_t next = 0;
		for (std::uint32_t n = 2; n <= table.size() && next == 0; n++)
			if (table[n - 1].parent == dir && same_folded(table[n - 1].name, parts[i]))
				next = n;
		if (next == 0)
			return false;
		dir = next;
	}
	const std::string name = unversioned(parts.back());
	const std::uint32_t lba = table[dir - 1].lba;
	for (std::uint32_t s = 0; s < max_search_sectors; s++) {
		if (std::uint64_t{lba} + s >= w.sectors ||
		    !read_sector(w, lba + s, "directory", false))
			return false;
		for (std::uint32_t p = 0; p < user_sector_size;) {
			iso_dir_record rec;
			if (decode_dir_record(w.data + p, user_sector_size - p, rec).fault !=
			    iso_fault::none)
				break;
			if (!rec.is_directory() && same_folded(unversioned(rec.name), name))
				return true;
			p += rec.length;
		}
		// The "." record gives the directory's length.
		iso_dir_record self;
		if (s == 0 &&
		    decode_dir_record(w.data, user_sector_size, self).fault == iso_fault::none &&
		    self.size <= (s + 1) * std::uint64_t{user_sector_size})
			return false;
	}
	return false;
}

// A BOOT line in another case before the BIOS's: pcsxr and DuckStation
// take it, and fail when its file is not on the disc.
void check_other_boot(walker &w, const std::vector<path_entry> &table, const cnf_result &c)
{
	if (c.other_line == 0)
		return;
	constexpr loader_set kind_readers = one(loader::pcsxr) | one(loader::duckstation);
	const std::string key = escaped(c.other_key);
	std::string path = c.other_boot;
	const std::size_t colon = path.find(':');
	if (colon != std::string::npos)
		path.erase(0, colon + 1);
	if (!on_disc(w, table, path))
		add_warning(w.result.findings, rule_id::cnf_boot_lines, "SYSTEM.CNF",
			    text_of("line %u's \"%s\" names %s, which is not on the disc, and %s, "
				    "which match keys in any case, take it before the BIOS's BOOT "
				    "on line %u",
				    c.other_line, key.c_str(), escaped(c.other_boot).c_str(),
				    loader_names(kind_readers).c_str(), c.boot_line),
			    kind_readers,
			    text_of("remove line %u, or make it name the file BOOT names",
				    c.other_line))
			.place.line = c.other_line;
	else
		add_finding(w.result.findings, severity::note, rule_id::cnf_boot_lines,
			    "SYSTEM.CNF",
			    text_of("the BIOS boots line %u's BOOT; %s, which match keys in any "
				    "case, take line %u's \"%s\" instead",
				    c.boot_line, loader_names(kind_readers).c_str(), c.other_line,
				    key.c_str()),
			    kind_readers)
			.place.line = c.other_line;
}

void walk(walker &w)
{
	std::vector<path_entry> table;
	std::uint32_t table_size = 0;
	cnf_result cnf;
	bool cnf_found = false;
	if (!check_layout(w)) {
		w.result.layout_failed = true;
		w.result.findings.back().level = severity::error;
		return;
	}
	if (!read_volume(w, table, table_size))
		return;
	const bool go_on = read_cnf(w, table, cnf, cnf_found);
	check_other_boot(w, table, cnf);
	std::vector<std::pair<std::uint64_t, std::string>> files;
	if (cnf_found)
		files.push_back({w.cnf_last, "SYSTEM.CNF"});
	if (go_on) {
		const boot_name b = split_boot(cnf.boot);
		w.result.boot_path = escaped(b.device + b.path);
		if (cnf_found) {
			check_device(w, b, cnf.boot_line);
			// The path as written is copied into the BIOS's buffer;
			// ";1" is added later, by the CD's file system.
			if (cnf.boot.size() > 31)
				warn(w, rule_id::cnf_name_long, "SYSTEM.CNF",
				     text_of("the BOOT path %s is %lu characters as written: the "
					     "retail BIOS copies it into 32 bytes, 31 characters "
					     "and the NUL",
					     escaped(cnf.boot).c_str(),
					     static_cast<unsigned long>(cnf.boot.size())),
				     "shorten the path, or put the file nearer the root")
					.place.line = cnf.boot_line;
		}
		const std::string file = disc_file_name(b.path);
		const dir_record exe = find_boot_file(
			w, table, b.path, file.empty() ? "boot file" : file, table_size);
		if (exe.found) {
			check_exe(w, exe, file);
			files.push_back({w.exe_last, file});
		}
	}
	check_reach(w, files);
}

} // namespace

std::uint64_t file_byte(const disc_track &track, std::uint64_t lba, std::uint64_t at)
{
	return track.start + (lba + at / user_sector_size) * track.sector_size +
	       data_offset(track) + at % user_sector_size;
}

disc_result check_disc(const disc_reader &file, const disc_track &track, std::uint32_t ram)
{
	disc_result result;
	result.track = track;
	walker w{file, track, ram, result, 0, {}, nullptr, {}, {}, 0, {}, 0, 0};
	walk(w);
	if (!result.have_exe)
		result.exe_at = result.findings.size();
	for (int f = 0; f < faults; f++)
		if (w.fault_count[f] > 1)
			warn(w, fault_rules[f], "",
			     text_of("%s in %u more sectors on the boot path", fault_names[f],
				     w.fault_count[f] - 1),
			     consoles, sector_mend(fault_rules[f]));
	return result;
}
