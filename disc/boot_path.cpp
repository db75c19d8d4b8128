// The way the BIOS goes from LBA 0 to the boot EXE, sector by sector:
// the system area and the licence, the volume descriptor, the path
// table's first sector, the root directory's first sector, SYSTEM.CNF,
// the directories of the boot path and the EXE. Every raw sector read on
// the way is checked as the drive would deliver it.
#include "disc_internal.h"

#include "load_check.h"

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

enum sector_fault { no_sync, bad_address, bad_mode, bad_subheader, form2, bad_edc, faults };

const char *const fault_names[faults] = {
	"no sync pattern",    "a wrong header address",
	"a wrong mode",       "a subheader unlike its copy",
	"a Form 2 subheader", "a wrong EDC",
};

const rule_id fault_rules[faults] = {
	rule_id::sector_sync,    rule_id::sector_address, rule_id::sector_mode,
	rule_id::sector_subhead, rule_id::sector_form,    rule_id::sector_edc,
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
};

struct walker {
	const disc_reader &file;
	const disc_track &track;
	std::uint32_t ram;
	disc_result &result;
	std::uint64_t sectors = 0; // whole sectors from LBA 0 on
	unsigned char raw[raw_sector_size] = {};
	const unsigned char *data = raw; // the sector's 2048 bytes of user data
	unsigned fault_count[faults] = {};
	// Sectors already checked, so that one read twice (the root
	// directory) counts once; only the first few are remembered.
	std::vector<std::uint32_t> checked;
};

constexpr std::size_t max_remembered = 256;

void warn(walker &w, rule_id rule, const std::string &file, const std::string &text)
{
	add_finding(w.result.findings, severity::warning, rule, file, text);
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
	if (of_file)
		warn(w, fault_rules[f], what,
		     text_of("sector at LBA %lu: %s", static_cast<unsigned long>(lba),
			     detail.c_str()));
	else
		warn(w, fault_rules[f], "",
		     text_of("sector at LBA %lu (%s): %s", static_cast<unsigned long>(lba), what,
			     detail.c_str()));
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
	if (stored != computed)
		sector_fault(w, bad_edc, lba, what, of_file,
			     text_of("EDC 0x%08lx, its data's is 0x%08lx",
				     static_cast<unsigned long>(stored),
				     static_cast<unsigned long>(computed)));
}

// Reads the sector at lba into w.raw, checks it when it is raw and the
// BIOS reads it, and points w.data at its user data. False, with a
// finding, when the image has no such sector or it can't be read. For a
// sector of a file on the disc (of_file), what is the file's name.
bool read_sector(walker &w, std::uint32_t lba, const char *what, bool bios_reads = true,
		 bool of_file = false)
{
	if (lba >= w.sectors) {
		if (of_file)
			warn(w, rule_id::image_length, what,
			     text_of("the BIOS reads LBA %lu, but the image ends at %llu sectors",
				     static_cast<unsigned long>(lba),
				     static_cast<unsigned long long>(w.sectors)));
		else
			warn(w, rule_id::image_length, "",
			     text_of("the BIOS reads LBA %lu (%s), but the image ends at %llu "
				     "sectors",
				     static_cast<unsigned long>(lba), what,
				     static_cast<unsigned long long>(w.sectors)));
		return false;
	}
	const std::uint64_t offset = w.track.start + std::uint64_t{lba} * w.track.sector_size;
	if (!w.file.read(w.file.context, offset, w.raw, w.track.sector_size)) {
		add_finding(w.result.findings, severity::error, rule_id::image_length, "",
			    text_of("Can't read LBA %lu (%s) of the image",
				    static_cast<unsigned long>(lba), what));
		w.result.read_failed = true;
		return false;
	}
	if (w.track.sector_size == user_sector_size) {
		w.data = w.raw;
		return true;
	}
	if (bios_reads && std::find(w.checked.begin(), w.checked.end(), lba) == w.checked.end()) {
		check_raw(w, lba, what, of_file);
		if (w.checked.size() < max_remembered)
			w.checked.push_back(lba);
	}
	w.data = w.raw + (w.track.mode == 2 ? 24 : 16);
	return true;
}

// The cue's mode, or the measured layout, against the file's bytes.
bool check_layout(walker &w)
{
	const std::uint64_t length = w.file.length;
	const std::uint64_t size = w.track.sector_size;
	const std::string source = w.track.from_cue ? "the cue's " + w.track.mode_name + " track"
				   : size == raw_sector_size ? "a raw image"
							     : "an image of 2048-byte sectors";
	if (length < w.track.start) {
		warn(w, rule_id::layout, "",
		     text_of("the data file has %llu bytes, less than the track's start at %llu",
			     static_cast<unsigned long long>(length),
			     static_cast<unsigned long long>(w.track.start)));
		return false;
	}
	w.sectors = (length - w.track.start) / size;
	if (w.track.from_cue && w.sectors > 0) {
		unsigned char head[12];
		if (!w.file.read(w.file.context, w.track.start, head, sizeof head)) {
			w.result.read_failed = true;
			add_finding(w.result.findings, severity::error, rule_id::layout, "",
				    "Can't read the data file's first sector");
			return false;
		}
		if (size == raw_sector_size && !has_sync(head)) {
			warn(w, rule_id::layout, "",
			     "the data file has no sync pattern at its start, though the cue "
			     "says " +
				     w.track.mode_name + ": a 2048-byte image named as raw?");
			return false;
		}
		if (size == user_sector_size && has_sync(head)) {
			warn(w, rule_id::layout, "",
			     "the data file starts with a sync pattern, though the cue says "
			     "MODE1/2048: raw sectors named as 2048-byte ones?");
			return false;
		}
	}
	if ((length - w.track.start) % size != 0)
		warn(w, rule_id::layout, "",
		     text_of("the data file's %llu bytes are not whole %llu-byte sectors, as %s "
			     "has them",
			     static_cast<unsigned long long>(length),
			     static_cast<unsigned long long>(size), source.c_str()));
	return true;
}

void check_licence(walker &w)
{
	const std::size_t n = sizeof licence_head - 1;
	const char *t = reinterpret_cast<const char *>(w.data);
	if (std::memcmp(t, licence_head, n) != 0) {
		warn(w, rule_id::licence, "",
		     "LBA 4 holds no licence text (\"Licensed by Sony Computer Entertainment\"): "
		     "mednafen refuses the disc, DuckStation can't tell its region");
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
				    text_of("licence text in LBA 4 for %s", r.name));
			return;
		}
	warn(w, rule_id::licence, "",
	     "the licence text in LBA 4 names no region (\"Amer  ica\", \"Euro pe\" or \"Inc.\"): "
	     "DuckStation can't tell the disc's region");
}

// The path table's first sector, as far as the table's size and the
// BIOS's 45 entries go. Entry n of the table is entries[n - 1].
std::vector<path_entry> read_path_table(walker &w, std::uint32_t size)
{
	std::vector<path_entry> entries;
	const std::uint32_t len = size < user_sector_size ? size : user_sector_size;
	std::uint32_t p = 0;
	while (entries.size() < bios_path_entries && p + 8 <= len) {
		const unsigned name_len = w.data[p];
		if (name_len == 0 || p + 8 + name_len > len)
			break;
		path_entry e;
		e.lba = get32(w.data + p + 2);
		e.parent = get16(w.data + p + 6);
		e.name.assign(reinterpret_cast<const char *>(w.data) + p + 8, name_len);
		entries.push_back(e);
		p += 8 + name_len + (name_len & 1);
	}
	return entries;
}

// Looks up name in the records of the directory sector in w.data, as
// the BIOS does when limited: the first 40 records; else all of them.
// Stores the record's number (from 1) in number; folded_match is set
// when a record differs only in case.
dir_record find_in_sector(const unsigned char *d, const std::string &name, bool limited,
			  unsigned &number, std::string *folded_match)
{
	dir_record r;
	std::uint32_t p = 0;
	while (p + 33 <= user_sector_size && (!limited || number < bios_records)) {
		const unsigned len = d[p];
		if (len < 34 || p + len > user_sector_size)
			break;
		const unsigned name_len = d[p + 32];
		if (33 + name_len > len)
			break;
		number++;
		const std::string rec(reinterpret_cast<const char *>(d) + p + 33, name_len);
		if (rec == name) {
			r.found = true;
			r.lba = get32(d + p + 2);
			r.size = get32(d + p + 10);
			r.is_dir = (d[p + 25] & 0x02) != 0;
			return r;
		}
		if (folded_match && folded_match->empty() && same_folded(rec, name))
			*folded_match = rec;
		p += len;
	}
	return r;
}

// The record of name in the directory at lba, looked up as the BIOS
// does. When the BIOS misses it, says why: not there, in another case,
// past the 40th record or past the directory's first sector.
dir_record find_record(walker &w, std::uint32_t lba, const std::string &dir_name,
		       const std::string &name, const std::string &file, bool report_missing)
{
	const std::string what = dir_name + " directory";
	if (!read_sector(w, lba, what.c_str()))
		return dir_record{};
	unsigned number = 0;
	std::string folded;
	dir_record r = find_in_sector(w.data, name, true, number, &folded);
	if (r.found)
		return r;
	// The directory's length from its "." record, to look further.
	const std::uint32_t dir_size = w.data[0] >= 34 ? get32(w.data + 10) : 0;
	std::uint32_t dir_sectors = (dir_size + user_sector_size - 1) / user_sector_size;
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
			if (s == 0)
				warn(w, rule_id::boot_record, file,
				     text_of("%s is record %u of the %s directory: the BIOS reads "
					     "only the first %u",
					     name.c_str(), all, dir_name.c_str(), bios_records));
			else
				warn(w, rule_id::boot_record, file,
				     text_of("%s is in sector %lu of the %s directory (record %u "
					     "of "
					     "the directory): the BIOS reads only its first sector",
					     name.c_str(), static_cast<unsigned long>(s + 1),
					     dir_name.c_str(), all));
			return dir_record{};
		}
	}
	if (!report_missing)
		return dir_record{};
	if (!folded.empty())
		warn(w, rule_id::boot_record, file,
		     text_of("the BIOS finds no %s in the %s directory: \"%s\" differs in case, "
			     "and "
			     "names are matched exactly",
			     name.c_str(), dir_name.c_str(), folded.c_str()));
	else
		warn(w, rule_id::boot_record, file,
		     text_of("the BIOS finds no %s in the %s directory", name.c_str(),
			     dir_name.c_str()));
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

void check_device(walker &w, const boot_name &b)
{
	if (b.device == "cdrom:")
		return;
	if (b.device.empty())
		warn(w, rule_id::cnf_device, "SYSTEM.CNF",
		     "the BOOT path names no device: the BIOS opens cdrom: files only");
	else if (same_folded(b.device, "cdrom:"))
		warn(w, rule_id::cnf_device, "SYSTEM.CNF",
		     text_of("the BOOT device \"%s\" is not \"cdrom:\": the BIOS and pcsxr compare "
			     "it case-sensitively",
			     b.device.c_str()));
	else
		warn(w, rule_id::cnf_device, "SYSTEM.CNF",
		     text_of("the BOOT device \"%s\" is not \"cdrom:\"", b.device.c_str()));
}

// Follows the directories of path through the path table to the file's
// record; file is the path for messages.
dir_record find_boot_file(walker &w, const std::vector<path_entry> &table, const std::string &path,
			  const std::string &file)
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
		warn(w, rule_id::boot_record, file, "the BOOT path names no file");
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
				     parts[i].c_str(), dir_name.c_str(), bios_path_entries));
			return dir_record{};
		}
		dir = next;
		dir_name = parts[i];
	}
	dir_record r = find_record(w, table[dir - 1].lba, dir_name, parts.back(), file, true);
	if (r.found && r.is_dir) {
		warn(w, rule_id::boot_record, file,
		     text_of("%s is a directory, not a file", parts.back().c_str()));
		r.found = false;
	}
	return r;
}

// The file's path on the disc for messages: without the leading
// backslash and the version.
std::string disc_file_name(const std::string &path)
{
	std::string s = path;
	while (!s.empty() && s[0] == '\\')
		s.erase(0, 1);
	const std::size_t semi = s.find(';');
	if (semi != std::string::npos)
		s.erase(semi);
	return s;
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
	if (!read_sector(w, rec.lba, file.c_str(), true, true))
		return;
	disc_result &r = w.result;
	r.have_exe = true;
	r.exe_file = file;
	r.exe_lba = rec.lba;
	r.exe_record_size = rec.size;
	std::memcpy(r.exe_signature, w.data, signature_len);
	r.exe = decode_header(w.data);
	if (std::memcmp(w.data, exe_signature, signature_len) != 0) {
		std::string sig;
		for (std::size_t i = 0; i < signature_len; i++) {
			const unsigned char c = w.data[i];
			sig += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
		}
		add_finding(
			r.findings, severity::note, rule_id::exe_signature, file,
			text_of("signature \"%s\" is not \"PS-X EXE\": the BIOS boots it, but "
				"DuckStation, mednafen and pcsxr refuse it as a file of its own",
				sig.c_str()));
	}
	const char *marker = marker_region(w.data);
	if (marker && !r.region.empty() && r.region != marker)
		add_finding(r.findings, severity::note, rule_id::exe_region, file,
			    text_of("region marker for %s, the licence text for %s", marker,
				    r.region.c_str()));
	const std::uint32_t text_size = r.exe.word[exe_header::t_size];
	if (text_size % user_sector_size != 0)
		warn(w, rule_id::exe_t_size, file,
		     text_of("t_size 0x%08lx is not a multiple of 2048: the BIOS reads whole "
			     "sectors, "
			     "and pcsxr's loader never ends",
			     static_cast<unsigned long>(text_size)));
	r.exe_at = r.findings.size();

	// The BIOS reads t_size bytes from the sector behind the header,
	// whole sectors, whatever the record says. Past what any RAM holds
	// the loader checks speak instead.
	std::uint32_t t_size = r.exe.word[exe_header::t_size];
	if (t_size > devkit_ram)
		t_size = devkit_ram;
	const std::uint32_t count = (t_size + user_sector_size - 1) / user_sector_size;
	const std::uint64_t last = std::uint64_t{rec.lba} + count;
	if (last >= w.sectors) {
		warn(w, rule_id::boot_read, file,
		     text_of("the BIOS reads t_size 0x%08lx bytes from LBA %lu on, to LBA %llu, "
			     "but "
			     "the image ends at %llu sectors",
			     static_cast<unsigned long>(r.exe.word[exe_header::t_size]),
			     static_cast<unsigned long>(rec.lba + 1),
			     static_cast<unsigned long long>(last),
			     static_cast<unsigned long long>(w.sectors)));
		return;
	}
	if (w.track.sector_size != raw_sector_size)
		return;
	for (std::uint32_t i = 1; i <= count; i++)
		if (!read_sector(w, rec.lba + i, file.c_str(), true, true))
			return;
}

// The system area, the volume descriptor and the path table's first
// sector, whose entries go to table: whether the walk goes on.
bool read_volume(walker &w, std::vector<path_entry> &table)
{
	for (std::uint32_t lba = 0; lba < 16; lba++) {
		if (!read_sector(w, lba, lba == 4 ? "licence" : "system area"))
			return false;
		if (lba == 4)
			check_licence(w);
	}
	if (!read_sector(w, 16, "volume descriptor"))
		return false;
	const unsigned char *v = w.data;
	if (std::memcmp(v, volume_id, sizeof volume_id) != 0 || v[6] != 1) {
		warn(w, rule_id::volume, "",
		     "LBA 16 holds no primary volume descriptor (01 \"CD001\" 01)");
		return false;
	}
	const std::uint32_t block = get16(v + 128);
	if (block != user_sector_size) {
		warn(w, rule_id::volume, "",
		     text_of("the volume descriptor's block size is %lu, not 2048",
			     static_cast<unsigned long>(block)));
		return false;
	}
	const std::uint32_t volume_sectors = get32(v + 80);
	const std::uint32_t table_size = get32(v + 132);
	const std::uint32_t table_lba = get32(v + 140);
	if (volume_sectors > w.sectors)
		warn(w, rule_id::volume, "",
		     text_of("the volume descriptor counts %lu sectors, the image holds %llu",
			     static_cast<unsigned long>(volume_sectors),
			     static_cast<unsigned long long>(w.sectors)));
	if (table_size > user_sector_size)
		warn(w, rule_id::path_table, "",
		     text_of("the path table's %lu bytes do not fit one sector: the BIOS reads "
			     "only its first 2048",
			     static_cast<unsigned long>(table_size)));
	if (!read_sector(w, table_lba, "path table"))
		return false;
	table = read_path_table(w, table_size);
	if (table.empty()) {
		warn(w, rule_id::path_table, "", "the path table holds no root directory");
		return false;
	}
	return true;
}

// SYSTEM.CNF from the root directory: the BOOT path it names, or
// PSX.EXE's where there is none, in boot. Whether the walk goes on.
bool read_cnf(walker &w, const std::vector<path_entry> &table, std::string &boot, bool &found)
{
	disc_result &r = w.result;
	const dir_record cnf =
		find_record(w, table[0].lba, "root", "SYSTEM.CNF;1", "SYSTEM.CNF", false);
	found = cnf.found;
	boot = "cdrom:PSX.EXE;1";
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
	if (cnf.size > user_sector_size)
		warn(w, rule_id::cnf_size, "SYSTEM.CNF",
		     text_of("%lu bytes: the BIOS reads only the first 2048",
			     static_cast<unsigned long>(cnf.size)));
	if (!read_sector(w, cnf.lba, "SYSTEM.CNF", true, true))
		return false;
	const std::size_t len = cnf.size < user_sector_size ? cnf.size : user_sector_size;
	const cnf_result c = read_system_cnf(w.data, len, w.ram, r.findings);
	if (!c.have_boot)
		return false;
	boot = c.boot;
	if (c.have_stack) {
		r.stack = c.stack;
		r.stack_from_cnf = true;
	}
	return true;
}

void walk(walker &w)
{
	std::vector<path_entry> table;
	std::string boot;
	bool cnf_found = false;
	if (!check_layout(w) || !read_volume(w, table) || !read_cnf(w, table, boot, cnf_found))
		return;
	const boot_name b = split_boot(boot);
	w.result.boot_path = b.device + b.path;
	if (cnf_found) {
		check_device(w, b);
		const std::string full = "cdrom:" + b.path;
		if (full.size() > 31)
			warn(w, rule_id::cnf_name_long, "SYSTEM.CNF",
			     text_of("the boot file's name %s is %lu characters: the BIOS holds "
				     "31 at most, device and ;1 included",
				     full.c_str(), static_cast<unsigned long>(full.size())));
	}
	const std::string file = disc_file_name(b.path);
	const dir_record exe = find_boot_file(w, table, b.path, file.empty() ? "boot file" : file);
	if (exe.found)
		check_exe(w, exe, file);
}

} // namespace

disc_result check_disc(const disc_reader &file, const disc_track &track, std::uint32_t ram)
{
	disc_result result;
	walker w{file, track, ram, result, 0, {}, nullptr, {}, {}};
	walk(w);
	if (!result.have_exe)
		result.exe_at = result.findings.size();
	for (int f = 0; f < faults; f++)
		if (w.fault_count[f] > 1)
			warn(w, fault_rules[f], "",
			     text_of("%s in %u more sectors on the boot path", fault_names[f],
				     w.fault_count[f] - 1));
	return result;
}
