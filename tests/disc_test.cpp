// The disc reader on images made here: one row per rule at its boundary,
// each over a 2048-byte image, the same disc as a .bin with its cue and
// as a .bin alone, which must all say the same.
#include "disc_check.h"
#include "disc_images.h"
#include "loaders.h"

#include "level_listed.h"
#include "load_check.h"

#include "rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using R = rule_id;

// The image in memory; a read past its end fails the test.
struct memory_image {
	// Points at the caller's string and owns nothing, so the string must outlive the image and any
	// reader made from it.
	const std::string *bytes;
	// Counts the calls of read_memory, not the bytes, so that OnlyTheBootPathIsRead can hold the
	// whole check to a small number of reads.
	unsigned reads = 0;
};

// The callback behind disc_reader::read. The context pointer is the memory_image that reader_of
// put there. It returns false for a range outside the image, as a failed read would, and copies
// nothing in that case.
bool read_memory(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<memory_image *>(context);
	m->reads++;
	EXPECT_LE(offset + len, m->bytes->size()) << "read past the image's end";
	// Compared by subtraction, with the offset tested first: size() - offset can't go below zero
	// once offset is known to be within the size, and no sum is formed that could wrap for a huge
	// offset.
	if (offset > m->bytes->size() || len > m->bytes->size() - offset)
		return false;
	std::memcpy(buf, m->bytes->data() + offset, len);
	return true;
}

// The reader keeps the address of m, so m must stay alive and in place for as long as the reader
// is used. The length is the string's size in bytes, from which the code under test learns where
// the image ends.
disc_reader reader_of(memory_image &m)
{
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = m.bytes->size();
	return r;
}

// The image checked as a file of its own: recognised by its bytes.
disc_result check_file(const std::string &image)
{
	// Lives until check_disc has returned, since the reader made from it holds its address.
	memory_image m{&image};
	const disc_reader r = reader_of(m);
	const disc_kind kind = recognise_disc(r);
	// A pregap, a refused format or a cue sheet fails the test here. EXPECT lets the function go
	// on, so the findings of check_disc are still shown beside the failure.
	EXPECT_TRUE(kind.format == disc_format::raw || kind.format == disc_format::user);
	// The sector layout is measured from the bytes, not given by the test, which is what lets the
	// same helper take 2048-, 2352- and 2448-byte sectors.
	return check_disc(r, measured_track(r, kind.format), console_ram);
}

// The raw image checked through its cue sheet.
disc_result check_cued(const std::string &bin, const std::string &mode = "MODE2/2352")
{
	// The file name is there just to be parsed back. Nothing opens game.bin; the sectors come from
	// the string bin.
	const cue_sheet cue = parse_cue(cue_sheet_for("game.bin", mode));
	EXPECT_TRUE(cue.readable);
	EXPECT_EQ(cue.file, "game.bin");
	memory_image m{&bin};
	// The track comes from the cue as it stands, with no look at the bytes first. A cue whose mode
	// doesn't fit the data therefore reaches check_disc, which is what CueMistakes needs.
	return check_disc(reader_of(m), cue.track, console_ram);
}

// What every finding must be: text of printable ASCII only, whatever the
// disc holds; a warning names the loaders that refuse the disc, in its
// loaders and in its text; a note names those it concerns in its text.
void check_texts(const disc_result &r)
{
	// Set by all_loaders to the number of entries in the table it returns.
	std::size_t n = 0;
	const loader_info *table = all_loaders(n);
	for (const finding &f : r.findings) {
		SCOPED_TRACE(f.text);
		// The rule's own entry has to list the level this finding was given, so a new level for a
		// rule must be added to the rule table too.
		EXPECT_TRUE(level_listed(f))
			<< rule_of(f.rule).id << " lists " << rule_of(f.rule).levels;
		// Both comparisons are needed because plain char may be signed or not. A byte such as 0xfc
		// is negative where char is signed and fails the first test; where char is unsigned it is
		// 252 and fails the second.
		for (char c : f.text + f.member)
			EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "a raw byte " << int(c);
		// The finding's loader ids are gathered into a set of bits, because refused_by and
		// loader_names build their wording from such a set. The text can then be searched for
		// exactly the phrase that belongs to these loaders.
		loader_set set = 0;
		for (const std::string &id : f.loaders) {
			bool known = false;
			for (std::size_t i = 0; i < n; i++)
				if (id == table[i].id) {
					set |= one(table[i].which);
					known = true;
				}
			// An id that isn't in the table would add nothing to the set, and the wording checks
			// below would then run on too small a set; so it is reported by itself.
			EXPECT_TRUE(known) << id;
		}
		// A warning must have loaders and the matching refusal phrase. At the other levels an
		// empty set is accepted, and a set that isn't empty needs just the loaders' names in the
		// text.
		if (f.level == severity::warning) {
			EXPECT_NE(set, 0u) << "a warning that names no loader";
			EXPECT_NE(f.text.find(refused_by(set)), std::string::npos);
		} else if (set != 0) {
			EXPECT_NE(f.text.find(loader_names(set)), std::string::npos);
		}
	}
}

// The rules found, but for the licence's note on its region, which a
// good disc has too.
std::vector<rule_id> rules_of(const disc_result &r)
{
	// Run here and in listed, so that a test which compares rules or text also checks the form of
	// the findings without asking for it.
	check_texts(r);
	std::vector<rule_id> rules;
	// Order and repeats are kept: a rule found twice stands twice, as the rows with two sector_edc
	// entries expect. The filter looks at the level as well as the rule, so a licence finding
	// above a note stays in the list.
	for (const finding &f : r.findings)
		if (!(f.rule == R::licence && f.level == severity::note))
			rules.push_back(f.rule);
	return rules;
}

// One line for each finding, in the order found, with the member's name and a colon before the
// text when the finding has a member. Tests compare this whole string, so a change of order or
// wording shows up as well as a missing finding.
std::string listed(const disc_result &r)
{
	check_texts(r);
	std::string s;
	for (const finding &f : r.findings)
		s += (f.member.empty() ? "" : f.member + ": ") + f.text + "\n";
	return s;
}

// The findings as listed, but for the licence's note on its region.
std::string listed_without_region(const disc_result &r)
{
	// Same line format as listed, but check_texts is not run here. In the table test the call of
	// rules_of on the same result has already done that.
	std::string s;
	for (const finding &f : r.findings)
		if (!(f.rule == R::licence && f.level == severity::note))
			s += (f.member.empty() ? "" : f.member + ": ") + f.text + "\n";
	return s;
}

// Relies on good_disc having SYSTEM.CNF as files[0]. Other helpers and rows rely in the same way
// on MAIN.EXE being files[1], so the order of the files in good_disc must be kept.
disc_layout cnf_disc(const std::string &cnf)
{
	disc_layout d = good_disc();
	d.files[0].data = cnf;
	return d;
}

// The disc with an OTHER.EXE in the root beside MAIN.EXE.
disc_layout with_other(disc_layout d)
{
	// The layout is taken by value, so the caller's disc stays as it was. OTHER.EXE gives a second
	// BOOT line something real to name; without it such a line would be a refusal instead of a
	// note.
	d.files.push_back({"", "OTHER.EXE;1", boot_exe()});
	return d;
}

std::string cnf_of_size(std::size_t n)
{
	// n must be at least the size of good_cnf, because the difference is unsigned.
	std::string s = good_cnf;
	// The padding below goes in pairs of CR and LF, so an odd difference is first made even with
	// one X. Of the neighbouring sizes 2048 and 2049 exactly one takes the X, and both come out at
	// the exact size.
	if ((n - s.size()) % 2)
		s += "X";
	// Padding with blank lines adds no keys, and it moves whatever is appended later past the
	// 2048-byte mark, as the row with STACK behind 2060 bytes does.
	while (s.size() < n)
		s += "\r\n";
	return s;
}

// SYSTEM.CNF, then fillers, then the boot file ZMAIN.EXE: the boot
// file's record is number fillers + 4, "." and ".." included.
disc_layout records_disc(int fillers, bool long_names)
{
	// Directory records take 33 bytes plus the name, rounded up to even. The records ".", ".." and
	// SYSTEM.CNF;1 take 34 + 34 + 46 = 114 bytes, and the fillers begin there.
	disc_layout d;
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = cdrom:\\ZMAIN.EXE;1\r\n"});
	// A long name has 31 characters and a 64-byte record. With 29 fillers the boot record starts
	// at 114 + 29 * 64 = 1970 and its 44 bytes end at 2014, inside the first sector. With 30 it
	// would start at 2034 and end at 2078, so it moves to the second sector. The second sector
	// takes 32 fillers, so 62 put the boot record in the third.
	for (int i = 0; i < fillers; i++) {
		char name[40];
		if (long_names)
			std::snprintf(name, sizeof name, "F%02d%s.DAT;1", i,
				      std::string(22, 'X').c_str());
		else
			std::snprintf(name, sizeof name, "T%03d.DAT;1", i);
		// Short names have 10 characters and 44-byte records. Even 37 of them end at 114 + 37 * 44
		// = 1742, so the boot file as record 41 is still in the first sector, and that row tests
		// the record count alone.
		d.files.push_back({"", name, "x"});
	}
	d.files.push_back({"", "ZMAIN.EXE;1", boot_exe()});
	return d;
}

// fillers folders before ZDIR, which holds the boot file; name_len
// characters a folder name.
disc_layout folders_disc(int fillers, std::size_t name_len)
{
	// The root is entry 1 of the path table, so ZDIR is entry fillers + 2: 43 fillers make it
	// entry 45 and 44 make it entry 46, the two sides of the limit.
	disc_layout d;
	for (int i = 0; i < fillers; i++) {
		char name[16];
		// The remainder keeps the number at three digits and the stem at four characters, which is
		// what the name_len - 4 below counts on. name_len must therefore be at least 4.
		std::snprintf(name, sizeof name, "D%03d", i % 1000);
		d.dirs.push_back(name + std::string(name_len - 4, 'X'));
	}
	d.dirs.push_back("ZDIR");
	// Pushed first, so SYSTEM.CNF is files[0] here too; rows that boot from the root, or name a
	// missing file, overwrite its text through that index.
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = cdrom:\\ZDIR\\MAIN.EXE;1\r\n"});
	d.files.push_back({"ZDIR", "MAIN.EXE;1", boot_exe()});
	return d;
}

// A boot path of the given length, device and ";1" included.
disc_layout name_disc(std::size_t length)
{
	disc_layout d;
	const std::string file = "MAINPROG.EXE";
	// The length less 7 for the device and backslash, 1 for the second backslash, the file's 12, 2
	// for ";1" and 1 for the G itself. For 31 that leaves 8 letters D: 7 + 9 + 1 + 12 + 2 = 31. A
	// length below 23 would make the count wrap.
	const std::string dir = "G" + std::string(length - 7 - 1 - file.size() - 2 - 1, 'D');
	d.dirs.push_back(dir);
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = cdrom:\\" + dir + "\\" + file + ";1\r\n"});
	d.files.push_back({dir, file + ";1", boot_exe()});
	return d;
}

disc_layout exe_disc(std::uint32_t t_size)
{
	// One sector follows the files, so a t_size of 0x1000, two sectors of text, still ends on the
	// image's last sector, while 0x1800 asks for a third that isn't there. The field alone says
	// how much is read, whatever the file's record holds.
	disc_layout d = good_disc();
	d.files[1].data = boot_exe(t_size);
	d.extra_sectors = 1;
	return d;
}

// Writes a both-byte-order field of ISO 9660: four bytes with the low byte first, then the same
// value with the high byte first. 2048 becomes 00 08 00 00 00 00 08 00. Both halves are written so
// that a reader of either one sees the same value. The string must already reach to at + 7.
void both32(std::string &s, std::size_t at, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; i++) {
		s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
		s[at + 7 - i] = static_cast<char>(v >> (8 * i) & 0xff);
	}
}

// Reads a value stored low byte first, which is also the first half of a field written by both32.
// The step through unsigned char keeps a byte above 0x7f from being sign-extended over the higher
// bits.
std::uint32_t get32_at(const std::string &s, std::size_t at)
{
	std::uint32_t v = 0;
	for (std::size_t i = 0; i < 4; i++)
		v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
	return v;
}

// The root directory said to be one sector long, in the volume
// descriptor and in its own "." and ".." records, whatever it holds.
void root_of_one_sector(std::string &iso)
{
	// 16 * 2048 is the volume descriptor, 156 the root directory record in it, and 2 the place of
	// the LBA in a record; the length is at 10.
	const std::size_t root = std::size_t{get32_at(iso, 16 * 2048 + 156 + 2)} * 2048;
	both32(iso, 16 * 2048 + 156 + 10, 2048);
	both32(iso, root + 10, 2048);
	// The "." record is 34 bytes long, so ".." starts at root + 34. The length is changed in all
	// three places so that no record still gives the true size. With 30 long fillers the boot
	// record is then on the disc, but behind the directory's stated end.
	both32(iso, root + 34 + 10, 2048);
}

// The root's "." record giving it 0xFFFFFFFF bytes, its sectors a sum
// away from wrapping round to none.
void root_of_all_bytes(std::string &iso)
{
	// Rounding 0xffffffff bytes up to whole sectors in 32 bits gives 0xffffffff + 2047 = 2046
	// after the wrap, and 2046 / 2048 is 0 sectors. The row that uses this expects the boot file
	// to be found in sector 2 all the same.
	const std::size_t root = std::size_t{get32_at(iso, 16 * 2048 + 156 + 2)} * 2048;
	both32(iso, root + 10, 0xffffffffu);
}

// The offset of the record named name in the root directory of an image
// of 2048-byte sectors.
std::size_t root_record(const std::string &iso, const std::string &name)
{
	const std::size_t root = std::size_t{get32_at(iso, 16 * 2048 + 156 + 2)} * 2048;
	// The byte before a name in a directory record is its length, so searching for both together
	// doesn't stop at a longer name that ends the same way. That length byte is at offset 32 of
	// the record, hence the 32 taken off below. The search starts at the root directory, and the
	// name must be in it.
	const std::string named = static_cast<char>(name.size()) + name;
	return iso.find(named, root) - 32;
}

// A record's byte 24, the offset from GMT, set to 2, which is the
// directory bit of byte 25, the flags.
void gmt_offset_of(std::string &iso, const std::string &name)
{
	iso[root_record(iso, name) + 24] = 2;
}

const char licence_japan[] = "          Licensed  by          Sony Computer Entertainment Inc.";

// The good disc with the given licence and the boot EXE's region marker
// text, zeros behind it.
disc_layout marker_disc(const char *licence, const std::string &marker)
{
	// Takes the place of the whole marker area, from 0x4c to the end of the 2048-byte header, so
	// nothing of the usual marker is left behind a shorter one. The replacement swaps equal
	// numbers of bytes and leaves the file's size alone.
	disc_layout d = good_disc();
	d.licence = licence;
	std::string &exe = d.files[1].data;
	std::fill(exe.begin() + 0x4c, exe.begin() + 0x800, '\0');
	exe.replace(0x4c, marker.size(), marker);
	return d;
}

// Shared by the marker rows, which add the region's words. The rows that stop one letter short of
// "area" show that the full wording is needed.
const std::string marker_head = "Sony Computer Entertainment Inc. for ";

// The offset of the directory record of name in the image.
std::size_t record_of(const std::string &iso, const std::string &name)
{
	// The name starts at byte 33 of its record. This takes the first match in the whole image, so
	// the name must not occur earlier, for instance in the path table.
	return iso.find(name) - 33;
}

// The volume descriptor's root record pointing at lba.
void root_record_at(std::string &iso, std::uint32_t lba)
{
	// Changes the volume descriptor's pointer and leaves the path table right, so a reader that
	// starts from the path table still finds the root.
	both32(iso, 16 * 2048 + 156 + 2, lba);
}

// SYSTEM.CNF, A.DAT and the boot file, in that order in the root.
disc_layout dat_disc()
{
	// The insertion makes the boot file files[2] and puts the A.DAT;1 record at byte 114 of the
	// root, before the boot file's. A lookup has to pass the damaged record to reach MAIN.EXE.
	disc_layout d = good_disc();
	d.files.insert(d.files.begin() + 1, disc_file{"", "A.DAT;1", "data"});
	return d;
}

// A boot path as written, and the file it names in the root.
disc_layout written_disc(const std::string &path, const std::string &record)
{
	// The path goes into SYSTEM.CNF untouched, while the record gets its own spelling. A row can
	// so leave out the ";1" in the path and still have the file on the disc.
	disc_layout d;
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = " + path + "\r\n"});
	d.files.push_back({"", record, boot_exe()});
	return d;
}

// One row of the table test. The layout is a plain function pointer, which a lambda without
// captures converts to, so an image is built when its row runs. A null text means the wording
// isn't compared, while "" demands that nothing but the region note is found; a null patch leaves
// the image as built.
struct disc_case {
	const char *what;
	disc_layout (*layout)();
	std::vector<rule_id> rules;
	// The whole findings, when the text is what the user acts on; the
	// licence's note on its region is left out.
	const char *text = nullptr;
	// A change to the image of 2048-byte sectors, made before it is
	// also laid out as raw sectors.
	void (*patch)(std::string &iso) = nullptr;
};

// clang-format off
const disc_case layout_cases[] = {
	{"a good disc", good_disc, {}},
	{"no licence text", [] { disc_layout d = good_disc(); d.licence = std::string(70, ' '); return d; }, {R::licence},
	 "LBA 4 holds no licence text (\"Licensed by Sony Computer Entertainment\"), which Japanese consoles and the PAL "
	 "PSone check (American ones reportedly ignore it, and a fast boot hides the fault): the Japanese retail BIOS, "
	 "the PAL retail BIOS and mednafen refuse it; give the disc a system area with the licence text for its region "
	 "in LBA 4 (e.g. genisoimage -G FILE, FILE 16 sectors of 2048 bytes)\n"},
	{"a licence text of no known region", [] { disc_layout d = good_disc();
		// Just the region word is unknown here. As rules_of drops licence findings that are notes,
		// the expected R::licence says that this one must be of a higher level.
		d.licence = "          Licensed  by          Sony Computer Entertainment Mars"; return d; }, {R::licence}},
	{"Europe's licence, an EXE marked for America", [] { disc_layout d = good_disc(); d.licence = licence_europe; return d; },
	 {R::exe_region}, "MAIN.EXE: region marker for America, the licence text for Europe: DuckStation takes the region from the marker\n"},
	{"Europe's licence and marker", [] { return marker_disc(licence_europe, marker_head + "Europe area"); }, {}},
	{"Japan's licence and marker", [] { return marker_disc(licence_japan, marker_head + "Japan area"); }, {}},
	{"America's licence, Japan's marker", [] { return marker_disc(licence_america, marker_head + "Japan area"); },
	 {R::exe_region}, "MAIN.EXE: region marker for Japan, the licence text for America: DuckStation takes the region from the marker\n"},
	{"Japan's licence, Europe's marker", [] { return marker_disc(licence_japan, marker_head + "Europe area"); },
	 {R::exe_region}, "MAIN.EXE: region marker for Europe, the licence text for Japan: DuckStation takes the region from the marker\n"},
	{"a marker with bytes behind its text", [] { return marker_disc(licence_europe, marker_head + "Japan area\x01 v2"); },
	 {R::exe_region}, "MAIN.EXE: region marker for Japan, the licence text for Europe: DuckStation takes the region from the marker\n"},
	// A marker one character short is no marker.
	{"America's marker cut short", [] { return marker_disc(licence_europe, marker_head + "North America are"); }, {}},
	{"Europe's marker cut short", [] { return marker_disc(licence_america, marker_head + "Europe are"); }, {}},
	{"Japan's marker cut short", [] { return marker_disc(licence_europe, marker_head + "Japan are"); }, {}},
	{"the marker's head with another byte", [] { return marker_disc(licence_europe, "Sony Computer Entertainment Inc. for-Japan area"); }, {}},
	{"no SYSTEM.CNF, a PSX.EXE", [] { disc_layout d; d.files.push_back({"", "PSX.EXE;1", boot_exe()}); return d; },
	 {R::cnf_missing}},
	{"neither SYSTEM.CNF nor PSX.EXE", [] { disc_layout d; d.files.push_back({"", "MAIN.EXE;1", boot_exe()}); return d; },
	 {R::cnf_missing, R::boot_record},
	 // No record differs from the name in case only: no word of case.
	 "SYSTEM.CNF: none in the root directory: the BIOS boots cdrom:PSX.EXE;1\n"
	 "PSX.EXE: the BIOS finds no PSX.EXE;1 in the root directory: every loader refuses it; put the file on the disc, "
	 "or name the one there in SYSTEM.CNF\n"},
	{"SYSTEM.CNF of 2048 bytes", [] { return cnf_disc(cnf_of_size(2048)); }, {}},
	{"SYSTEM.CNF of 2049 bytes, every key in its first 2048", [] { return cnf_disc(cnf_of_size(2049)); }, {R::cnf_size},
	 "SYSTEM.CNF: SYSTEM.CNF is 2049 bytes: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS "
	 "read only its first 2048, which hold every key\n"},
	{"boot in lower case", [] { return cnf_disc("boot = cdrom:\\MAIN.EXE;1\r\n"); }, {R::cnf_boot_key},
	 "SYSTEM.CNF: key \"boot\" on line 1 is not BOOT in capitals, which is all the BIOS matches, so it finds no "
	 "BOOT line (pcsxr and DuckStation take it): the retail BIOS of every region, a PS2 in PS1 mode and the open "
	 "BIOS refuse it; write BOOT in capitals at the start of the line\n"},
	{"BOOT behind a blank", [] { return cnf_disc(" BOOT = cdrom:\\MAIN.EXE;1\r\n"); }, {R::cnf_boot_key},
	 "SYSTEM.CNF: BOOT on line 1 does not start its line, which is all the BIOS matches, so it finds no BOOT line "
	 "(pcsxr and DuckStation take it): the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse "
	 "it; write BOOT in capitals at the start of the line\n"},
	{"STACK behind a tab", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\n\tSTACK = 801FFF00\r\n"); }, {R::cnf_boot_key},
	 "SYSTEM.CNF: STACK on line 2 does not start its line: the BIOS matches keys at the start of a line only: the "
	 "retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse it; remove the blanks before it\n"},
	{"no BOOT line", [] { return cnf_disc("TCB = 4\r\n"); }, {R::cnf_boot_key}},
	{"BOOT=, no blanks, a tab before =", [] { return cnf_disc("BOOT\t=cdrom:\\MAIN.EXE;1\r\n"); }, {}},
	{"device CDROM:", [] { return cnf_disc("BOOT = CDROM:\\MAIN.EXE;1\r\n"); }, {R::cnf_device}},
	{"no device", [] { return cnf_disc("BOOT = \\MAIN.EXE;1\r\n"); }, {R::cnf_device}},
	{"a path in lower case, no ;1, no backslash", [] { return cnf_disc("BOOT = cdrom:main.exe\r\n"); }, {}},
	{"a name of 31 characters", [] { return name_disc(31); }, {}},
	{"a name of 32 characters", [] { return name_disc(32); }, {R::cnf_name_long}},
	{"a blank after the path", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1 \r\n"); }, {R::cnf_trailing}},
	{"an argument after the path", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1 -x\r\n"); }, {R::cnf_trailing},
	 "SYSTEM.CNF: \" -x\" follows the BOOT path on line 1: the open BIOS passes it to the program as its argument\n"},
	{"LF line ends", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\nSTACK = 801FFF00\n"); }, {R::cnf_line_end},
	 "SYSTEM.CNF: line 1 ends with LF alone, not CR LF; the open BIOS's comment says the retail parser \"will screw "
	 "things up fairly badly if the file isn't terminated using CRLFs\"\n"},
	{"no line end at all", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1"); }, {}},
	{"TCB not hex", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4G\r\n"); }, {R::cnf_number}},
	{"STACK of 9 digits", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 0801FFF00\r\n"); }, {R::cnf_number}},
	{"STACK in the uncached window, hex digits above 9", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = A01FFF00\r\n"); }, {}},
	{"STACK at the end of RAM", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 80200000\r\n"); }, {}},
	{"STACK a word past RAM", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 80200004\r\n"); }, {R::cnf_stack}},
	{"STACK in the BIOS's 64 KiB", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 8000FFFC\r\n"); }, {R::cnf_stack}},
	{"STACK not a whole word", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 801FFF02\r\n"); }, {R::cnf_stack}},
	{"the boot file as record 40", [] { return records_disc(36, false); }, {}},
	{"the boot file as record 41", [] { return records_disc(37, false); }, {R::boot_record}},
	{"the boot file last in the first sector", [] { return records_disc(29, true); }, {}},
	{"the boot file in the second sector", [] { return records_disc(30, true); }, {R::boot_record},
	 "ZMAIN.EXE: ZMAIN.EXE;1 is in sector 2 of the root directory (record 34 of the directory): "
	 "the BIOS reads only its first sector: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS "
	 "refuse it; put the boot file among the first records of its directory (a disc builder's file order does)\n"},
	{"the boot file in the third sector, past pcsxr's 4096 bytes", [] { return records_disc(62, true); }, {R::boot_record},
	 "ZMAIN.EXE: ZMAIN.EXE;1 is in sector 3 of the root directory (record 66 of the directory): "
	 "the BIOS reads only its first sector: the retail BIOS of every region, a PS2 in PS1 mode, the open BIOS and "
	 "pcsxr refuse it; put the boot file among the first records of its directory (a disc builder's file order "
	 "does)\n"},
	{"the boot file in the sector after the root directory's extent", [] { return records_disc(30, true); },
	 {R::boot_record}, "ZMAIN.EXE: the BIOS finds no ZMAIN.EXE;1 in the root directory: every loader refuses it; put "
	 "the file on the disc, or name the one there in SYSTEM.CNF\n", root_of_one_sector},
	{"the boot file in the second sector, the root's \".\" of 0xFFFFFFFF bytes", [] { return records_disc(30, true); },
	 {R::boot_record}, "ZMAIN.EXE: ZMAIN.EXE;1 is in sector 2 of the root directory (record 34 of the directory): "
	 "the BIOS reads only its first sector: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS "
	 "refuse it; put the boot file among the first records of its directory (a disc builder's file order does)\n",
	 root_of_all_bytes},
	{"the boot file's name in another case", [] { disc_layout d = good_disc(); d.files[1].name = "main.exe;1"; return d; },
	 {R::boot_record}, "MAIN.EXE: the BIOS finds no MAIN.EXE;1 in the root directory: \"main.exe;1\" differs in case, "
	 "and names are matched exactly: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse "
	 "it; name the record in capitals, as SYSTEM.CNF's path is upper-cased\n"},
	// Byte 24 is the offset from GMT, 25 the flags.
	{"the boot file's record with a GMT offset of 2", good_disc, {}, nullptr,
	 [](std::string &iso) { gmt_offset_of(iso, "MAIN.EXE;1"); }},
	{"the boot path names a directory", [] { disc_layout d = cnf_disc("BOOT = cdrom:\\DATA;1\r\n"); d.dirs.push_back("DATA;1");
		// The directory's name contains the ";1", so the path matches its record to the letter,
		// and the refusal can come from nothing but the record being a directory.
		return d; }, {R::boot_record}, "DATA: DATA;1 is a directory, not a file: every loader refuses it; name the boot file in SYSTEM.CNF\n"},
	{"no boot file in the boot folder", [] { disc_layout d = folders_disc(0, 4);
		// ZDIR exists, so the lookup gets past the folder and fails on the file, a different rule
		// from a missing folder.
		d.files[0].data = "BOOT = cdrom:\\ZDIR\\NOPE.EXE;1\r\n"; return d; },
	 {R::boot_record}, "ZDIR\\NOPE.EXE: the BIOS finds no NOPE.EXE;1 in the ZDIR directory: every loader refuses it; "
	 "put the file on the disc, or name the one there in SYSTEM.CNF\n"},
	{"the boot folder as path table entry 45", [] { return folders_disc(43, 4); }, {}},
	{"the boot folder as path table entry 46", [] { return folders_disc(44, 4); }, {R::boot_directory}},
	{"a path table over one sector, the boot file in the root", [] { disc_layout d = folders_disc(54, 30);
		// A path table entry takes 8 bytes plus the name, made even. 54 folders of 30 characters,
		// the root and ZDIR make 54 * 38 + 10 + 12 = 2074 bytes, just over one sector.
		d.files[0].data = "BOOT = cdrom:\\MAIN.EXE;1\r\n"; d.files.push_back({"", "MAIN.EXE;1", boot_exe()}); return d; },
	 {R::path_table}},
	{"no boot folder", [] { return cnf_disc("BOOT = cdrom:\\GAME\\MAIN.EXE;1\r\n"); }, {R::boot_directory}},
	{"t_size reads to the image's last sector", [] { return exe_disc(0x1000); }, {}},
	{"t_size not whole sectors", [] { return exe_disc(0x7fc); }, {R::exe_t_size_sectors}},
	{"t_size reads past the image's end", [] { return exe_disc(0x1800); }, {R::boot_read}},
	{"the root record pointing past the image", good_disc, {R::volume_root},
	 "the volume descriptor's root directory record (bytes 156-189 of LBA 16) points at LBA 999999, the path "
	 "table's root directory is at LBA 20; loaders that start from that record, not the path table, miss the "
	 "root: pcsxr and DuckStation refuse it; write the root directory's LBA and length into that record, as the "
	 "path table has them\n", [](std::string &iso) { root_record_at(iso, 999999); }},
	{"the root record pointing at LBA 0", good_disc, {R::volume_root}, nullptr,
	 [](std::string &iso) { root_record_at(iso, 0); }},
	{"the root record giving the root no bytes", good_disc, {R::volume_root}, nullptr,
	 [](std::string &iso) { both32(iso, 16 * 2048 + 156 + 10, 0); }},
	{"a path table over one sector, 150 folders, the boot file in the root", [] { disc_layout d = folders_disc(149, 8);
		// 149 folders of 8 characters, the root and ZDIR: 149 * 16 + 10 + 12 = 2406 bytes, the
		// number the text below must name. Booting from the root keeps the table's size the one
		// thing to report.
		d.files[0].data = "BOOT = cdrom:\\MAIN.EXE;1\r\n"; d.files.push_back({"", "MAIN.EXE;1", boot_exe()}); return d; },
	 {R::path_table}, "the path table's 2406 bytes span more than one sector: the retail BIOS of every region, a PS2 "
	 "in PS1 mode and the open BIOS read only its first 2048, which hold every directory of the boot path\n"},
	{"SYSTEM.CNF over 2048 bytes with STACK past them", [] { return cnf_disc(cnf_of_size(2060) + "STACK = 801FFF00\r\n"); },
	 {R::cnf_size}, "SYSTEM.CNF: SYSTEM.CNF is 2078 bytes, and line 1002 (STACK) lies past its first 2048, which are "
	 "all the BIOS reads: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse it; move the "
	 "keys to the file's start or shorten it\n"},
	{"a NUL right after the BOOT path, then more", [] { return cnf_disc(std::string("BOOT = cdrom:\\MAIN.EXE;1\0JUNK", 29)); },
	 {R::cnf_nul}, "SYSTEM.CNF: a NUL byte at offset 24 ends SYSTEM.CNF for the retail BIOS of every region, a PS2 in PS1 "
	 "mode and the open BIOS, which read it as a C string: the 4 bytes behind it are not read\n"},
	{"NULs alone after the BOOT line", [] { return cnf_disc(std::string("BOOT = cdrom:\\MAIN.EXE;1\r\n\0\0\0", 29)); }, {}},
	{"BOOT behind a NUL", [] { return cnf_disc(std::string("TCB = 4\0BOOT = cdrom:\\MAIN.EXE;1\r\n", 35)); },
	 {R::cnf_nul, R::cnf_boot_key}},
	{"a path of 31 characters as written, no ;1", [] { return written_disc("cdrom:\\ABCDEFGHIJKLMNOPQRST.EXE",
		"ABCDEFGHIJKLMNOPQRST.EXE;1"); }, {}},
	{"a path of 32 characters as written, no ;1", [] { return written_disc("cdrom:\\ABCDEFGHIJKLMNOPQRSTU.EXE",
		"ABCDEFGHIJKLMNOPQRSTU.EXE;1"); }, {R::cnf_name_long},
	 "SYSTEM.CNF: the BOOT path cdrom:\\ABCDEFGHIJKLMNOPQRSTU.EXE is 32 characters as written: the retail BIOS "
	 "copies it into 32 bytes, 31 characters and the NUL: the retail BIOS of every region and a PS2 in PS1 mode "
	 "refuse it; shorten the path, or put the file nearer the root\n"},
	{"a CR alone after the path", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\rTCB = 4\r\n"); }, {R::cnf_line_end}},
	{"a control byte in the path", [] { return cnf_disc("BOOT = cdrom:\\MA\x01IN.EXE;1\r\n"); }, {R::boot_record},
	 "MA\\x01IN.EXE: the BIOS finds no MA\\x01IN.EXE;1 in the root directory: every loader refuses it; put the file "
	 "on the disc, or name the one there in SYSTEM.CNF\n"},
	{"the boot file's record running past its sector's end", [] { return records_disc(29, true); }, {R::dir_record},
	 "ZMAIN.EXE: record 33 of the root directory, at byte 1970 of its first sector, runs 10 bytes past the sector's "
	 "end; the BIOS's lookup of ZMAIN.EXE;1 stops there: the retail BIOS of every region, a PS2 in PS1 mode and the "
	 "open BIOS refuse it; write the directory again with a disc builder\n", [](std::string &iso) { const std::size_t at = record_of(iso, "ZMAIN.EXE;1");
		// Byte 0 of a record is its length. The record is at byte 1970 of its sector, so the
		// length becomes 2048 - 1970 + 10 = 88, and the record ends at 2058, 10 bytes past the
		// sector.
		iso[at] = static_cast<char>(2048 - at % 2048 + 10); }},
	{"a record before the boot file's whose name runs past it", dat_disc, {R::dir_record},
	 "MAIN.EXE: record 4 of the root directory, at byte 114 of its first sector, holds a name of 200 bytes, which "
	 "runs past its 40-byte record; the BIOS's lookup of MAIN.EXE;1 stops there: the retail BIOS of every region, a "
	 "PS2 in PS1 mode and the open BIOS refuse it; write the directory again with a disc builder\n", [](std::string &iso) { iso[record_of(iso, "A.DAT;1") + 32] = '\xc8'; }},
	{"boot in lower case naming a missing file, then BOOT", [] { return cnf_disc("boot = cdrom:\\OTHER.EXE;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n"); },
	 {R::cnf_boot_lines}, "SYSTEM.CNF: line 1's \"boot\" names cdrom:\\OTHER.EXE;1, which is not on the disc, and pcsxr and "
	 "DuckStation, which match keys in any case, take it before the BIOS's BOOT on line 2: pcsxr and DuckStation "
	 "refuse it; remove line 1, or make it name the file BOOT names\n"},
	{"boot in lower case naming a file there, then BOOT", [] { return with_other(cnf_disc("boot = cdrom:\\OTHER.EXE;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n")); },
	 {R::cnf_boot_lines}, "SYSTEM.CNF: the BIOS boots line 2's BOOT; pcsxr and DuckStation, which match keys in any "
	 "case, take line 1's \"boot\" instead\n"},
	{"boot in lower case naming a file there in lower case", [] { return with_other(cnf_disc("boot = cdrom:\\other.exe\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n")); },
	 {R::cnf_boot_lines}, nullptr},
	{"boot in lower case naming a directory", [] { disc_layout d = cnf_disc("boot = cdrom:\\OTHER\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n"); d.dirs = {"OTHER"}; d.files.push_back({"OTHER", "A.DAT;1", "a"}); return d; },
	 {R::cnf_boot_lines}, nullptr},
	{"boot in lower case naming a file in a folder", [] { disc_layout d = cnf_disc("boot = cdrom:\\data\\other.exe;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n"); d.dirs = {"DATA"}; d.files.push_back({"DATA", "OTHER.EXE;1", boot_exe()}); return d; },
	 {R::cnf_boot_lines}, "SYSTEM.CNF: the BIOS boots line 2's BOOT; pcsxr and DuckStation, which match keys in any "
	 "case, take line 1's \"boot\" instead\n"},
	{"BOOT2 and no BOOT: a PS2 disc", [] { return cnf_disc("BOOT2 = cdrom0:\\SLUS_200.00;1\r\nVER = 1.00\r\n"); },
	 {R::ps2_disc}, "SYSTEM.CNF: BOOT2 on line 1 and no BOOT line: a PS2 disc, not a PS1 one, which these checks are not for\n"},
	{"BOOT2 and BOOT", [] { return cnf_disc("BOOT2 = cdrom0:\\SLUS_200.00;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n"); },
	 {}, ""},
	{"a boot record of 0 bytes", [] { disc_layout d = good_disc(); d.files[1].record_size = 0; return d; },
	 {R::boot_size}},
	{"a boot record of 2048 bytes", [] { disc_layout d = good_disc(); d.files[1].record_size = 2048; return d; }, {}},
	{"signature SCE EXE", [] { disc_layout d = good_disc(); std::memcpy(&d.files[1].data[0], "SCE EXE\0", 8); return d; },
	 {R::exe_signature}},
};
// clang-format on

TEST(Disc, EachRuleAtItsBoundarySameForIsoBinAndCue)
{
	// The .iso is compared with the row, then the two raw forms with the .iso. A fault in the
	// rules therefore fails the first comparison, and one in the handling of raw sectors fails
	// just the later ones.
	for (const disc_case &c : layout_cases) {
		SCOPED_TRACE(c.what);
		std::string iso = iso_image(c.layout());
		// The patch must come before raw_image: its offsets count in 2048-byte sectors, and the
		// raw sectors made afterwards get checksums that fit the patched data. A patch on the raw
		// image would add sector findings of its own.
		if (c.patch)
			c.patch(iso);
		const std::string bin = raw_image(iso);
		const disc_result from_iso = check_file(iso);
		EXPECT_EQ(rules_of(from_iso), c.rules) << listed(from_iso);
		if (c.text) {
			EXPECT_EQ(listed_without_region(from_iso), c.text);
		}
		const disc_result from_bin = check_file(bin);
		const disc_result from_cue = check_cued(bin);
		EXPECT_EQ(listed(from_bin), listed(from_iso));
		EXPECT_EQ(listed(from_cue), listed(from_iso));
		// A missing or damaged structure is a finding, not a failed read. The flag stays for a
		// reader that returns false.
		EXPECT_FALSE(from_iso.read_failed);
	}
}

// Each loader's BOOT line: the BIOS the first in capitals at a line's
// start, whatever comes before it.
TEST(Disc, TheBiosTakesItsOwnBootLine)
{
	// MAIN.EXE has to win in all three orders: behind a lower-case key, behind an indented BOOT,
	// and before a second proper BOOT line.
	for (const char *cnf : {"boot = cdrom:\\OTHER.EXE;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n",
				" BOOT = cdrom:\\OTHER.EXE;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n",
				"BOOT = cdrom:\\MAIN.EXE;1\r\nBOOT = cdrom:\\OTHER.EXE;1\r\n"}) {
		SCOPED_TRACE(cnf);
		const disc_result r = check_file(iso_image(with_other(cnf_disc(cnf))));
		EXPECT_EQ(r.boot_path, "cdrom:\\MAIN.EXE;1");
		EXPECT_TRUE(r.have_exe);
		for (const finding &f : r.findings)
			if (f.member == "SYSTEM.CNF") {
				EXPECT_EQ(f.level, severity::note) << f.text;
				EXPECT_EQ(f.place.line, 1u);
			}
	}
}

TEST(Disc, GoodDiscGivesTheBootExe)
{
	const std::string iso = iso_image(good_disc());
	const std::string mode1 = "the image's raw sectors are Mode 1, not the Mode 2 of "
				  "PlayStation discs, and pcsxr "
				  "reads their data at Mode 2's place, 8 bytes off: pcsxr refuses "
				  "it; write the image as "
				  "Mode 2 Form 1 sectors (MODE2/2352)\n";
	// The same disc as 2048-byte sectors, as raw Mode 2 sectors and as raw Mode 1 sectors;
	// everything below must hold for all three.
	for (const std::string &image : {iso, raw_image(iso), raw_image(iso, 1)}) {
		const disc_result r = check_file(image);
		// Byte 15 of a raw sector is its mode, so the extra finding is expected for the Mode 1
		// image alone. In the .iso the same byte is part of the system area's data.
		EXPECT_EQ(listed(r),
			  (image[15] == 1 ? mode1 : "") + "licence text in LBA 4 for America\n");
		EXPECT_TRUE(r.have_exe);
		EXPECT_EQ(r.exe_file, "MAIN.EXE");
		EXPECT_EQ(r.boot_path, "cdrom:\\MAIN.EXE;1");
		EXPECT_EQ(r.region, "America");
		EXPECT_EQ(std::string(r.exe_signature, 8), "PS-X EXE");
		EXPECT_EQ(r.exe.word[exe_header::t_size], 0x800u);
		EXPECT_EQ(r.exe.word[exe_header::pc0], 0x80010000u);
		// The 2048-byte header and 0x800 bytes of text, two sectors in all.
		EXPECT_EQ(r.exe_place.size, 4096u);
		EXPECT_EQ(r.stack, 0x801fff00u);
		EXPECT_TRUE(r.stack_from_cnf);
		EXPECT_EQ(r.exe_at, r.findings.size());
	}
}

// The LBA of the named file's first sector in an image of 2048-byte
// sectors, from its root directory record.
std::uint32_t lba_of(const std::string &iso, const std::string &name)
{
	// The name is at byte 33 of the record and the LBA at byte 2, hence 31 and 30 bytes back. Just
	// the two low bytes are read, which serves images of up to 65536 sectors. LBA 4350 is 0x10fe,
	// stored as fe 10, and comes back as 0xfe | 0x10 << 8. The first match in the image counts, as
	// in record_of.
	const std::size_t at = iso.find(name);
	return static_cast<unsigned char>(iso[at - 31]) | static_cast<unsigned char>(iso[at - 30])
								  << 8;
}

// The damage function changes the raw image and gets the clean .iso beside it, since lba_of can
// look up files just in 2048-byte sectors. A case whose outcome depends on how the image was
// recognised turns same_by_cue off.
struct raw_case {
	const char *what;
	void (*damage)(std::string &raw, const std::string &iso);
	std::vector<rule_id> rules;
	// Through a cue sheet the findings are the same.
	bool same_by_cue = true;
};

// The byte offset of a place inside a raw sector. The offsets used with it: 0 to 11 the sync, 12
// to 14 the address, 15 the mode, 16 to 23 the subheader in two copies, 24 the first data byte
// and, in Form 1, 0x818 the EDC and 0x81c on the ECC.
std::size_t at(std::uint32_t lba, std::size_t offset)
{
	return std::size_t{lba} * 2352 + offset;
}

// clang-format off
const raw_case raw_cases[] = {
	{"no damage", [](std::string &, const std::string &) {}, {}},
	{"a broken sync in the root directory", [](std::string &raw, const std::string &iso) {
		// With these files the root directory is the one sector just before SYSTEM.CNF, which is
		// why its LBA is found by taking off 1.
		raw[at(lba_of(iso, "SYSTEM.CNF") - 1, 5)] = 0; }, {R::sector_sync}},
	{"a wrong address at LBA 16", [](std::string &raw, const std::string &) { raw[at(16, 14)] = 0x67; },
	 {R::sector_address}},
	{"mode 1 at LBA 5", [](std::string &raw, const std::string &) { raw[at(5, 15)] = 1; }, {R::sector_mode}},
	{"a subheader unlike its copy at LBA 4", [](std::string &raw, const std::string &) {
		// Byte 21 belongs to the second copy of the subheader, byte 17 to the first. The EDC
		// covers both, so the sector is resealed; otherwise the changed byte would be reported as
		// a wrong EDC.
		raw[at(4, 21)] = 1; reseal_sector(raw, 4); }, {R::sector_subhead}},
	{"a Form 2 sector at LBA 16", [](std::string &raw, const std::string &) {
		// Bit 0x20 of the submode byte says Form 2. It is set in both copies, at 18 and 22, so
		// that they still agree and the form is what gets reported.
		raw[at(16, 18)] = 0x28; raw[at(16, 22)] = 0x28; }, {R::sector_form}},
	{"Form 2 sectors of zeros at LBA 12-15, as pressed discs have them", [](std::string &raw, const std::string &) {
		for (std::uint32_t lba = 12; lba < 16; lba++) {
			raw[at(lba, 18)] = 0x20; raw[at(lba, 22)] = 0x20; raw.replace(at(lba, 0x818), 4, 4, '\0'); } }, {}},
	{"a Form 2 sector at LBA 12 with its right EDC", [](std::string &raw, const std::string &) {
		raw[at(12, 18)] = 0x20; raw[at(12, 22)] = 0x20; reseal_sector(raw, 12); }, {}},
	{"a Form 2 sector at LBA 12 with a wrong EDC", [](std::string &raw, const std::string &) {
		// A Form 2 sector has its EDC in the last four bytes, from 0x92c, where Form 1 has the end
		// of the Q parity. The wrong byte is therefore put there and not at 0x818.
		raw[at(12, 18)] = 0x20; raw[at(12, 22)] = 0x20; raw[at(12, 0x92c)] = 1; }, {R::sector_edc}},
	{"a wrong EDC at LBA 0", [](std::string &raw, const std::string &) { raw[at(0, 0x818)] ^= 1; },
	 {R::sector_edc}},
	{"wrong EDCs at LBA 0 and in the EXE's text", [](std::string &raw, const std::string &iso) {
		// These changes also no longer fit the ECC, which covers the data and the EDC, yet
		// sector_edc alone is expected: a sector with a wrong EDC isn't reported for its ECC too.
		raw[at(0, 0x818)] ^= 1; raw[at(lba_of(iso, "MAIN.EXE") + 1, 100)] ^= 1; },
	 {R::sector_edc, R::sector_edc}},
	// The ECC: P parity from 0x81C, Q parity from 0x8C8 (its last byte
	// at 0x92F); the EDC is right, so only the ECC is wrong.
	{"a wrong Q byte in the EXE's first sector", [](std::string &raw, const std::string &iso) {
		raw[at(lba_of(iso, "MAIN.EXE"), 0x8c8)] ^= 1; }, {R::sector_ecc}},
	{"a wrong last Q byte in the EXE's text", [](std::string &raw, const std::string &iso) {
		raw[at(lba_of(iso, "MAIN.EXE") + 1, 0x92f)] ^= 1; }, {R::sector_ecc}},
	{"a wrong P byte at LBA 16", [](std::string &raw, const std::string &) { raw[at(16, 0x81c)] ^= 0x80; },
	 {R::sector_ecc}},
	{"a wrong ECC in the sector behind the EXE's text, off the boot path", [](std::string &raw, const std::string &iso) {
		// LBA + 0 is the EXE's header and + 1 its text, so + 2 is the first sector the boot
		// doesn't need. Damage there must go unmentioned.
		raw[at(lba_of(iso, "MAIN.EXE") + 2, 0x8c8)] ^= 1; }, {}},
	{"a wrong EDC in the sector behind the EXE's text, off the boot path", [](std::string &raw, const std::string &iso) {
		raw[at(lba_of(iso, "MAIN.EXE") + 2, 100)] ^= 1; }, {}},
	{"no volume descriptor", [](std::string &raw, const std::string &) { raw[at(16, 25)] = 'X'; reseal_sector(raw, 16); },
	 {R::volume}},
	{"a system area of zeros", [](std::string &raw, const std::string &) {
		// All 16 sectors break the same rules, but the findings don't grow to 16 of each: a rule
		// is named once with its first sector, and once more after the licence finding for the
		// others together.
		std::fill(raw.begin(), raw.begin() + 16 * 2352, '\0'); },
	 {R::sector_sync, R::sector_address, R::sector_mode, R::licence, R::sector_sync, R::sector_address,
	  R::sector_mode}},
	{"cut short inside the path table", [](std::string &raw, const std::string &) { raw.resize(at(18, 0)); },
	 {R::volume, R::image_length}},
	{"cut short inside the EXE's text", [](std::string &raw, const std::string &iso) {
		// Leaves the EXE's header as the last sector. The volume descriptor now counts more
		// sectors than there are, and the boot's read of the text goes past the end, which makes
		// the two findings.
		raw.resize(at(lba_of(iso, "MAIN.EXE") + 1, 0)); },
	 {R::volume, R::boot_read}},
	{"not whole sectors", [](std::string &raw, const std::string &) { raw += "tail"; }, {R::layout}, false},
};
// clang-format on

// A header fault in the system area, LBA 0-15, also names DuckStation,
// which refuses an image whose system area lacks the sectors' headers;
// one at LBA 16 does not, nor a wrong EDC there.
TEST(Disc, SystemAreaHeadersOnTheBootPathNameDuckStation)
{
	const std::string good = raw_image(iso_image(good_disc()));
	const std::vector<std::string> consoles = {"bios-america", "bios-japan", "bios-europe",
						   "ps2"};
	// The expected loaders are compared as a vector, so the order matters as well as the names:
	// this one comes after the consoles.
	std::vector<std::string> with_duckstation = consoles;
	with_duckstation.push_back("duckstation");
	const struct {
		std::uint32_t lba;
		std::size_t offset;
		rule_id rule;
		bool duckstation;
	} cases[] = {
		{15, 5, R::sector_sync, true},
		{16, 5, R::sector_sync, false},
		{15, 0x818, R::sector_edc, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "LBA " << c.lba << ", byte " << c.offset);
		std::string raw = good;
		// Flipping a bit changes the byte whatever it held, which assigning a fixed value wouldn't
		// ensure.
		raw[at(c.lba, c.offset)] ^= 1;
		const disc_result r = check_file(raw);
		// Stops the test on a mismatch, as the line below takes the last finding for the damaged
		// sector's. The licence note on LBA 4 comes before it.
		ASSERT_EQ(rules_of(r), std::vector<rule_id>{c.rule}) << listed(r);
		EXPECT_EQ(r.findings.back().loaders, c.duckstation ? with_duckstation : consoles);
	}
}

TEST(Disc, RawSectorFaultsOnTheBootPath)
{
	disc_layout d = good_disc();
	// Gives the rows that damage the sector behind the EXE's text a sector to damage.
	d.extra_sectors = 1;
	const std::string iso = iso_image(d);
	for (const raw_case &c : raw_cases) {
		SCOPED_TRACE(c.what);
		// Laid out afresh for each row, so that no damage carries over to the next.
		std::string raw = raw_image(iso);
		c.damage(raw, iso);
		const disc_result r = check_file(raw);
		EXPECT_EQ(rules_of(r), c.rules) << listed(r);
		// For the rows that expect the ECC rule alone, the wording is checked as well: it must
		// speak of a wrong ECC. The test for emptiness guards back() when the comparison above has
		// already failed.
		if (c.rules == std::vector<rule_id>{R::sector_ecc} && !r.findings.empty()) {
			EXPECT_NE(r.findings.back().text.find("a wrong ECC ("), std::string::npos)
				<< r.findings.back().text;
		}
		if (c.same_by_cue) {
			EXPECT_EQ(listed(check_cued(raw)), listed(r));
		}
	}
}

// A finding about a file on the disc gives its place as a byte of the
// image, whatever the sectors' layout, and a line of SYSTEM.CNF as such.
TEST(Disc, PlacesAreBytesOfTheImage)
{
	// Three faults on one disc: a t_size that isn't whole sectors, a STACK that isn't a whole
	// word, and another signature. They give two places inside the EXE and one inside SYSTEM.CNF.
	disc_layout d = exe_disc(0x7fc);
	d.files[0].data = "BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 801FFF02\r\n";
	std::memcpy(&d.files[1].data[0], "SCE EXE\0", 8);
	const std::string iso = iso_image(d);
	const std::uint32_t exe = lba_of(iso, "MAIN.EXE");
	for (std::uint32_t size : {2048u, 2352u}) {
		SCOPED_TRACE(size);
		const disc_result r = check_file(size == 2048 ? iso : raw_image(iso));
		// In a raw sector the data starts behind 12 bytes of sync, 4 of header and 8 of subheader.
		// An EXE at LBA 22, say, starts at 22 * 2048 = 45056 in the .iso and at 22 * 2352 + 24 =
		// 51768 in the .bin.
		const std::uint64_t data = size == 2048 ? 0 : 24;
		// The checks in the loop run just for findings that are there. These flags make the test
		// fail when one of the three is missing.
		bool t_size = false, stack = false, signature = false;
		for (const finding &f : r.findings) {
			if (f.rule == R::exe_signature) {
				EXPECT_EQ(f.place.offset, std::uint64_t{exe} * size + data);
				EXPECT_EQ(f.place.length, 8u);
				EXPECT_EQ(f.place.line, 0u);
				signature = true;
			}
			if (f.rule == R::exe_t_size_sectors) {
				// t_size is the four-byte word at 0x1c of the header, so the place points at the
				// field and not at the file's start.
				EXPECT_EQ(f.place.offset, std::uint64_t{exe} * size + data + 0x1c);
				EXPECT_EQ(f.place.length, 4u);
				t_size = true;
			}
			if (f.rule == R::cnf_stack) {
				EXPECT_EQ(f.place.line, 2u);
				EXPECT_EQ(f.place.offset, finding_place::none);
				stack = true;
			}
		}
		EXPECT_TRUE(t_size && stack && signature) << listed(r);
	}
}

TEST(Disc, RawSectorsWithSubchannel)
{
	const std::string raw = raw_image(iso_image(good_disc()));
	const std::string sub = with_subchannel(raw);
	// check_file recognises the 2448-byte spacing from the bytes. Apart from the one finding about
	// the layout, the result must equal that of the same sectors without subchannel data.
	const disc_result r = check_file(sub);
	EXPECT_EQ(listed(r),
		  "the image's raw sectors are 2448 bytes apart (2352 and 96 of subchannel "
		  "each); they are read here as raw sectors, but DuckStation takes a file "
		  "as raw only when it is whole 2352-byte sectors: DuckStation refuses it; "
		  "write the sectors without their subchannel data\n" +
			  listed(check_file(raw)));
	EXPECT_TRUE(r.have_exe);
	// Its system area of zeros: still raw sectors of 2448 bytes.
	std::string zeroed = sub;
	// Now the first 16 sectors have no sync pattern to measure by, so the spacing has to be found
	// from the sectors behind them.
	std::fill(zeroed.begin(), zeroed.begin() + 16 * 2448, '\0');
	EXPECT_TRUE(check_file(zeroed).have_exe);
}

// An image of sectors sectors that holds the base image's bytes from
// its start, and the given sectors at their LBAs; zeros elsewhere.
struct sparse_image {
	// Stands for images far too large to build: with the EXE at LBA 719849 a raw one would take
	// about 1.7 GB. Just the base and the few sectors in far are held in memory.
	std::string base;
	std::uint32_t sector_size;
	std::uint64_t sectors;
	// Each string must hold a full sector of sector_size bytes, because read_sparse indexes it up
	// to that length.
	std::vector<std::pair<std::uint64_t, std::string>> far; // LBA, sector
	unsigned reads = 0;
};

bool read_sparse(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<sparse_image *>(context);
	m->reads++;
	EXPECT_LE(offset + len, m->sectors * m->sector_size);
	// What neither the base nor a far sector covers reads as zeros. The base comes first, so a far
	// sector that overlapped it would be hidden.
	std::memset(buf, 0, len);
	for (std::size_t i = 0; i < len; i++) {
		const std::uint64_t at = offset + i;
		if (at < m->base.size()) {
			buf[i] = static_cast<unsigned char>(m->base[at]);
			continue;
		}
		for (const auto &f : m->far)
			if (at >= f.first * m->sector_size && at < (f.first + 1) * m->sector_size)
				buf[i] = static_cast<unsigned char>(
					f.second[at - f.first * m->sector_size]);
	}
	return true;
}

// The good disc with its boot EXE moved to lba, as .iso, as .bin and as
// .bin with its cue: the rules they break, the same for all three, and
// the loaders that refuse it for its capacity in refusers.
std::vector<rule_id> exe_at_lba(std::uint32_t lba, std::vector<std::string> *refusers = nullptr)
{
	const std::string iso = iso_image(good_disc());
	std::string moved = iso;
	const std::size_t rec = record_of(iso, "MAIN.EXE;1");
	const std::uint32_t old_lba = lba_of(iso, "MAIN.EXE");
	// Just the record's LBA changes, in both byte orders. The EXE's bytes stay at the old place
	// too, but no record points to them any more.
	both32(moved, rec + 2, lba);
	// The good disc's EXE is two sectors, header and text, and each is carried to the new place by
	// itself.
	const std::string header = iso.substr(std::size_t{old_lba} * 2048, 2048);
	const std::string text = iso.substr(std::size_t{old_lba + 1} * 2048, 2048);
	std::vector<std::string> listings;
	std::vector<rule_id> rules;
	// Form 0 is the .iso, 1 the raw image measured from its bytes, 2 the same raw image with its
	// track taken from a cue sheet.
	for (int form = 0; form < 3; form++) {
		sparse_image m;
		m.sector_size = form == 0 ? 2048 : 2352;
		m.base = form == 0 ? moved : raw_image(moved);
		// Room for the EXE's two sectors and one sector of zeros behind them, so that a finding
		// about the distance isn't mixed with one about the image's end.
		m.sectors = std::uint64_t{lba} + 3;
		if (form == 0)
			m.far = {{lba, header}, {lba + 1, text}};
		else
			m.far = {{lba, raw_sector(header, lba)},
				 {lba + 1, raw_sector(text, lba + 1)}};
		disc_reader r;
		r.context = &m;
		r.read = read_sparse;
		r.length = m.sectors * m.sector_size;
		const disc_track track = form == 2
						 ? parse_cue(cue_sheet_for("game.bin")).track
						 : measured_track(r, form == 0 ? disc_format::user
									       : disc_format::raw);
		const disc_result res = check_disc(r, track, console_ram);
		EXPECT_TRUE(res.have_exe);
		listings.push_back(listed(res));
		if (form == 0)
			rules = rules_of(res);
		// refusers is written just when a boot_capacity finding exists. Without one it keeps what
		// the caller had in it, so a caller that reuses the vector must expect the finding in each
		// call.
		for (const finding &f : res.findings)
			if (refusers && f.rule == R::boot_capacity)
				*refusers = f.loaders;
	}
	EXPECT_EQ(listings[1], listings[0]);
	EXPECT_EQ(listings[2], listings[0]);
	return rules;
}

TEST(Disc, BootPathAgainstWhatACdHoldsAndDrivesReach)
{
	// The EXE's last sector is at lba + 1.
	EXPECT_EQ(exe_at_lba(4498), std::vector<rule_id>{});
	// 60 * 75 = 4500 sectors make a minute. The case above ends at LBA 4499, the last sector of
	// the first minute; this one starts right behind it.
	EXPECT_EQ(exe_at_lba(4500), std::vector<rule_id>{R::boot_far});
	EXPECT_EQ(exe_at_lba(319498), std::vector<rule_id>{R::boot_far});
	// 71 * 60 * 75 = 319500. With the EXE at 319499 its second sector is LBA 319500, the first
	// past 71 minutes counted from LBA 0; one LBA lower it still fits.
	EXPECT_EQ(exe_at_lba(319499), (std::vector<rule_id>{R::boot_capacity, R::boot_far}));
	EXPECT_EQ(exe_at_lba(359848), (std::vector<rule_id>{R::boot_capacity, R::boot_far}));
	EXPECT_EQ(exe_at_lba(449848), (std::vector<rule_id>{R::boot_capacity, R::boot_far}));
	// An image of more than 4 GiB even with 2048-byte sectors, 2200003 * 2048 = 4505606144 bytes,
	// so the byte offsets need more than 32 bits.
	EXPECT_EQ(exe_at_lba(2200000), (std::vector<rule_id>{R::boot_capacity, R::boot_far}));
	// Past 71 minutes early PS2 models fail; past 80 no CD holds it; past
	// 99:59:74 no drive addresses it; at 160:00:00 pcsxr's minute byte
	// overflows and it hangs.
	std::vector<std::string> who;
	exe_at_lba(319499, &who);
	EXPECT_EQ(who, std::vector<std::string>{"ps2"});
	exe_at_lba(359848, &who);
	EXPECT_EQ(who, std::vector<std::string>{"ps2"});
	// The limits from here on are counted with the 150 sectors before LBA 0. The last sector is at
	// 359849 + 1 + 150 = 360000 = 80 * 60 * 75, which is 80:00:00; one LBA lower it is 79:59:74.
	exe_at_lba(359849, &who);
	EXPECT_EQ(who,
		  (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2"}));
	exe_at_lba(449848, &who);
	EXPECT_EQ(who,
		  (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2"}));
	// 449849 + 1 + 150 = 450000, which is 100:00:00. The pair around it shows the step from
	// 99:59:74.
	exe_at_lba(449849, &who);
	EXPECT_EQ(who, (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2",
						 "openbios"}));
	exe_at_lba(719848, &who);
	EXPECT_EQ(who, (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2",
						 "openbios"}));
	// 719849 + 1 + 150 = 720000, which is 160:00:00, the first address to add the last of these
	// loaders.
	exe_at_lba(719849, &who);
	EXPECT_EQ(who, (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2",
						 "openbios", "pcsxr"}));
}

TEST(Disc, SectorFaultsSayWhereAndWhat)
{
	const std::string iso = iso_image(good_disc());
	std::string raw = raw_image(iso);
	// LBA 16 is 166 sectors from the start of the count, 2 * 75 + 16, so its header must read
	// 00:02:16. The bytes are decimal digits in hex form, so 0x67 reads as 67.
	raw[at(16, 14)] = 0x67;
	// Damaged before LBA 2 here, but LBA 2 is read first. It is therefore the one named in full,
	// and LBA 4 becomes the "1 more" at the end.
	raw[at(4, 0x818)] ^= 0xff;
	raw[at(2, 0x818)] ^= 0xff;
	const disc_result r = check_file(raw);
	// The EDC covers the subheader and the data, 8 + 2048 = 0x808 bytes from 0x10. It is stored
	// low byte first, so flipping the byte at 0x818 flips the lowest byte of the value, which is
	// the edc2 ^ 0xff expected below.
	const std::uint32_t edc2 = edc_of(raw.substr(at(2, 0x10), 0x808));
	const char who[] =
		": the retail BIOS of every region and a PS2 in PS1 mode refuse it; mend a copy "
		"with vellox -y (--correct first takes the bytes the ECC gives back)\n";
	char want[1000];
	std::snprintf(want, sizeof want,
		      "sector at LBA 2 (system area): EDC 0x%08lx, its data's is 0x%08lx%s"
		      "licence text in LBA 4 for America\n"
		      "sector at LBA 16 (volume descriptor): header address 00:02:67, not "
		      "00:02:16 (LBA + 150)%s"
		      "a wrong EDC in 1 more sectors on the boot path%s",
		      static_cast<unsigned long>(edc2 ^ 0xff), static_cast<unsigned long>(edc2),
		      who, who, who);
	EXPECT_EQ(listed(r), want);
	// Each names the sector's place in the image.
	EXPECT_EQ(r.findings[0].place.offset, 2u * 2352);
	// The place covers the whole raw sector, sync and ECC included, not just the bytes that are
	// wrong.
	EXPECT_EQ(r.findings[0].place.length, 2352u);
	EXPECT_EQ(r.findings[2].place.offset, 16u * 2352);
	EXPECT_EQ(r.findings[0].loaders,
		  (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2"}));
}

// The good disc with the boot EXE at lba, its text t_size bytes, a
// filler file before it.
std::string raw_with_exe_at(std::uint32_t lba, std::uint32_t t_size)
{
	disc_layout d = good_disc();
	d.files[1].data = boot_exe(t_size, 2048 + t_size);
	// Where the EXE lies without a filler. lba must not be smaller than this, as the difference
	// below is unsigned.
	const std::uint32_t usual = lba_of(iso_image(d), "MAIN.EXE");
	d.files.insert(
		d.files.begin() + 1,
		disc_file{"", "FILL.DAT;1", std::string(std::size_t{lba - usual} * 2048, 'f')});
	const std::string iso = iso_image(d);
	// Guards the arithmetic above: the filler's record must not make the root directory longer, or
	// the EXE would end up behind the wanted LBA.
	EXPECT_EQ(lba_of(iso, "MAIN.EXE"), lba);
	return raw_image(iso);
}

// Header addresses where their minute, second and frame roll over: a
// disc that is right there passes, and a wrong byte there is named with
// what it holds and what it should.
TEST(Disc, HeaderAddressesWhereTheyRollOver)
{
	const std::string who =
		": the retail BIOS of every region and a PS2 in PS1 mode refuse it; mend a copy "
		"with vellox -y (--correct first takes the bytes the ECC gives back)\n";
	const struct {
		const char *what;
		// An address is LBA + 150 in frames, 75 to a second. 4349 + 150 = 4499 gives 00:59:74 and
		// 4350 gives 01:00:00. From LBA 72 a text of 0x2000 bytes takes LBA 73 to 76, and 75 + 150
		// = 225 is 00:03:00.
		std::uint32_t exe_lba, t_size;
		std::uint32_t damaged; // the sector whose header is damaged; 0 for none
		std::size_t byte;      // 12 minute, 13 second, 14 frame
		unsigned char value;
		std::string text;
	} cases[] = {
		{"the boot file at LBA 4349, 00:59:74", 4349, 0x800, 0, 0, 0, ""},
		{"the boot file at LBA 4350, 01:00:00", 4350, 0x800, 0, 0, 0, ""},
		{"a text from LBA 73 to 76, over 00:03:00", 72, 0x2000, 0, 0, 0, ""},
		{"a wrong minute at LBA 4349", 4349, 0x800, 4349, 12, 0x01,
		 "MAIN.EXE: sector at LBA 4349: header address 01:59:74, not 00:59:74 (LBA + "
		 "150)" + who},
		{"a wrong second at LBA 4350", 4350, 0x800, 4350, 13, 0x59,
		 "MAIN.EXE: sector at LBA 4350: header address 01:59:00, not 01:00:00 (LBA + "
		 "150)" + who},
		{"a wrong frame at LBA 75, in the text", 72, 0x2000, 75, 14, 0x74,
		 "MAIN.EXE: sector at LBA 75: header address 00:03:74, not 00:03:00 (LBA + 150)" +
			 who},
		{"a wrong minute at LBA 16", 22, 0x800, 16, 12, 0x01,
		 "sector at LBA 16 (volume descriptor): header address 01:02:16, not 00:02:16 (LBA "
		 "+ 150)" +
			 who},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::string raw = raw_with_exe_at(c.exe_lba, c.t_size);
		// The sector isn't resealed and needn't be: in Mode 2 neither the EDC nor the ECC depends
		// on the header's address, so the wrong address is the one finding.
		if (c.damaged)
			raw[at(c.damaged, c.byte)] = static_cast<char>(c.value);
		const disc_result r = check_file(raw);
		EXPECT_EQ(listed_without_region(r), c.text);
		// A wrong address is reported but doesn't stop the check; the EXE behind it is still found
		// and read.
		EXPECT_TRUE(r.have_exe);
		EXPECT_EQ(r.exe_place.lba, c.exe_lba);
	}
}

// An .iso that ends inside the boot file's first sector: that sector is
// not there, and nothing is read of it, so no header is judged.
TEST(Disc, IsoCutInsideTheBootFilesFirstSector)
{
	std::string iso = iso_image(good_disc());
	const std::uint32_t lba = lba_of(iso, "MAIN.EXE");
	// Taken before the cut, as it is the count the volume descriptor goes on giving.
	const std::uint32_t sectors = static_cast<std::uint32_t>(iso.size() / 2048);
	// Leaves lba whole sectors and 100 bytes. The last whole sector is lba - 1, so the boot file's
	// first sector counts as missing although some of its bytes are there.
	iso.resize(std::size_t{lba} * 2048 + 100);
	const disc_result r = check_file(iso);
	EXPECT_EQ(listed(r),
		  "the data file's " + std::to_string(iso.size()) +
			  " bytes are not whole 2048-byte sectors, as an image of 2048-byte "
			  "sectors has them: the bytes behind the last whole sector are not read\n"
			  "licence text in LBA 4 for America\n"
			  "the volume descriptor counts " +
			  std::to_string(sectors) + " sectors, the image holds " +
			  std::to_string(lba) +
			  ": an image cut short?\n"
			  "MAIN.EXE: the BIOS reads LBA " +
			  std::to_string(lba) + ", but the image ends at " + std::to_string(lba) +
			  " sectors: every loader refuses it; give the whole image, or write it "
			  "again\n");
	// The volume's size, both byte orders of it, is the note's place.
	for (const finding &f : r.findings)
		if (f.rule == R::volume) {
			EXPECT_EQ(f.place.offset, 16u * 2048 + 80);
			EXPECT_EQ(f.place.length, 8u);
		}
	EXPECT_FALSE(r.have_exe);
	EXPECT_FALSE(r.read_failed);
}

// STACK as the BIOS takes it: hex digits in either case, in any window
// of RAM.
TEST(Disc, StackAsWritten)
{
	const struct {
		const char *value;
		std::uint32_t stack;
	} cases[] = {
		{"A01FFF00", 0xa01fff00},
		{"801ffff0", 0x801ffff0},
		{"001FFF00", 0x001fff00},
	};
	// The value must come back with the window's bits still in it: 0xa01fff00 isn't turned into
	// 0x801fff00 or 0x001fff00. None of the three may raise a finding.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		const disc_result r = check_file(iso_image(cnf_disc(
			std::string("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = ") + c.value + "\r\n")));
		EXPECT_EQ(listed_without_region(r), "");
		EXPECT_EQ(r.stack, c.stack);
		EXPECT_TRUE(r.stack_from_cnf);
	}
}

TEST(Disc, OnlyTheBootPathIsRead)
{
	disc_layout d = good_disc();
	// Makes the image more than 20000 sectors long, so that a reader walking through all of it
	// would go far past the limit below.
	d.extra_sectors = 20000;
	const std::string raw = raw_image(iso_image(d));
	// Used for recognising, measuring and checking alike, so the count takes in the reads of all
	// three. The boot path itself comes to 17 + 1 + 1 + 1 + 2 = 22 sectors.
	memory_image m{&raw};
	const disc_reader r = reader_of(m);
	const disc_result res =
		check_disc(r, measured_track(r, recognise_disc(r).format), console_ram);
	EXPECT_EQ(listed(res), "licence text in LBA 4 for America\n");
	// LBA 0-16, the path table, the root directory, SYSTEM.CNF, the
	// EXE's two sectors, and the few reads that recognise the image.
	EXPECT_LE(m.reads, 30u);
}

bool fail_at_path_table(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	// Refuses a read that starts exactly at LBA 18 and passes on the others. The test on the
	// offset comes first, so the refused read doesn't reach read_memory.
	return offset != 18 * 2048 && read_memory(context, offset, buf, len);
}

TEST(Disc, ReadErrorLeavesTheCheckIncomplete)
{
	const std::string iso = iso_image(good_disc());
	memory_image m{&iso};
	disc_reader r = reader_of(m);
	r.read = fail_at_path_table;
	// The format is given and not recognised, so the failing read is met by the check itself.
	const disc_result res = check_disc(r, measured_track(r, disc_format::user), console_ram);
	EXPECT_TRUE(res.read_failed);
	EXPECT_FALSE(res.have_exe);
	// An assertion, because the lines below take the last finding, which an empty list doesn't
	// have.
	ASSERT_FALSE(res.findings.empty());
	EXPECT_EQ(res.findings.back().level, severity::error);
	EXPECT_EQ(res.findings.back().text, "Can't read LBA 18 (path table) of the image");
}

TEST(Disc, CueMistakes)
{
	const std::string iso = iso_image(good_disc());
	const std::string raw = raw_image(iso);
	// A cue whose sector size contradicts the data gives this one finding. The sectors aren't
	// judged any further, since each would be read from the wrong place.
	disc_result r = check_cued(iso);
	EXPECT_EQ(listed(r),
		  "the data file holds 2048-byte sectors, though the cue says MODE2/2352: "
		  "pcsxr, DuckStation and mednafen refuse it; name the track MODE1/2048, "
		  "or give the .iso alone\n");
	r = check_cued(raw, "MODE1/2048");
	EXPECT_EQ(listed(r), "the data file starts with a sync pattern, though the cue says "
			     "MODE1/2048: raw sectors named as 2048-byte ones: pcsxr, DuckStation "
			     "and mednafen refuse it; name the track MODE2/2352\n");
	// Sectors of 2448 bytes named as 2352-byte ones.
	r = check_cued(with_subchannel(raw));
	EXPECT_EQ(listed(r), "the data file's sectors are 2448 bytes apart (2352 and 96 of "
			     "subchannel each), though the cue says MODE2/2352: pcsxr, DuckStation "
			     "and mednafen refuse it; write the sectors without their subchannel "
			     "data\n");
	// A raw image whose system area is zeros is still raw.
	std::string zeroed = raw;
	std::fill(zeroed.begin(), zeroed.begin() + 16 * 2352, '\0');
	EXPECT_EQ(listed(check_cued(zeroed)), listed(check_file(zeroed)));
	// Same sector size, wrong mode, so the check does go on. Mode 1 data starts at byte 16 and
	// Mode 2 data at 24; read 8 bytes off, neither the licence text nor the volume descriptor is
	// where it should be, and the EDC doesn't fit either.
	r = check_cued(raw, "MODE1/2352");
	EXPECT_EQ(rules_of(r), (std::vector<rule_id>{R::sector_mode, R::sector_edc, R::licence,
						     R::volume, R::sector_mode, R::sector_edc}))
		<< listed(r);
	// Here the cue and the sectors agree on Mode 1, so the sectors pass and what remains is one
	// finding about the image as a whole.
	r = check_cued(raw_image(iso, 1), "MODE1/2352");
	EXPECT_EQ(rules_of(r), std::vector<rule_id>{R::image_mode1}) << listed(r);
	r = check_cued(iso, "MODE1/2048");
	EXPECT_EQ(rules_of(r), std::vector<rule_id>{}) << listed(r);
}

// INDEX 01 at the data file's very end, and a frame past it.
TEST(Disc, CueTrackStartAtTheFilesEnd)
{
	const cue_sheet cue =
		parse_cue("FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:10\n");
	ASSERT_TRUE(cue.readable);
	// INDEX times are minutes, seconds and frames, one frame to a sector: 00:00:10 is 10 * 2352 =
	// 23520 bytes into the file.
	ASSERT_EQ(cue.track.start, 10u * 2352);
	// Exactly as long as the track's start, which leaves a track of 0 sectors. That counts as an
	// image that ends too early, not as a wrong start.
	std::string bin(10 * 2352, '\0');
	memory_image m{&bin};
	disc_result r = check_disc(reader_of(m), cue.track, console_ram);
	EXPECT_EQ(listed(r),
		  "the BIOS reads LBA 0 (system area), but the image ends at 0 sectors: every "
		  "loader refuses it; give the whole image, or write it again\n");
	// One byte less, and the start lies outside the file, so the cue's INDEX is blamed instead.
	bin.resize(10 * 2352 - 1);
	memory_image shorter{&bin};
	r = check_disc(reader_of(shorter), cue.track, console_ram);
	EXPECT_EQ(listed(r),
		  "the data file has 23519 bytes, less than the track's start at 23520: pcsxr, "
		  "DuckStation and mednafen refuse it; give the INDEX 01 the track has in the "
		  "file\n");
}

// The sector size and start are compared just for rows that are readable; in the others they are
// fillers. The findings are the texts joined, each with a line end, and "" means none are
// expected.
struct cue_case {
	const char *what;
	const char *text;
	bool readable;
	const char *file;
	std::uint32_t sector_size;
	std::uint64_t start;
	const char *findings;
};

// clang-format off
const cue_case cue_cases[] = {
	{"the usual", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", true, "game.bin", 2352, 0, ""},
	{"behind a UTF-8 byte order mark", "\xef\xbb\xbf" "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
	 true, "game.bin", 2352, 0, "the cue sheet starts with a UTF-8 byte order mark: pcsxr refuses it; save it without one\n"},
	{"a name with blanks, lower case, CRLF", "file \"my game.bin\" binary\r\ntrack 1 mode2/2352\r\nindex 1 00:00:00\r\n",
	 true, "my game.bin", 2352, 0, "\"file\" on line 1 is not in capitals: pcsxr refuses it; write the cue sheet's "
	 "commands and types in capitals\n"},
	{"the mode alone in lower case", "FILE \"a.bin\" BINARY\n TRACK 01 mode2/2352\n INDEX 01 00:00:00\n",
	 true, "a.bin", 2352, 0, "\"mode2/2352\" on line 2 is not in capitals: pcsxr refuses it; write the cue sheet's "
	 "commands and types in capitals\n"},
	{"a FILE name in another code page", "FILE \"\xfc.bin\" BINARY\n", false, "\xfc.bin", 2048, 0,
	 "The cue sheet has no TRACK for FILE \"\\xfc.bin\"\n"},
	{"an audio track behind", "FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 10:00:00\n",
	 true, "a.bin", 2048, 0, ""},
	{"no FILE", "REM nothing\n", false, "", 2048, 0, "The cue sheet names no FILE\n"},
	{"no TRACK", "FILE \"a.bin\" BINARY\n", false, "a.bin", 2048, 0, "The cue sheet has no TRACK for FILE \"a.bin\"\n"},
	{"audio first", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n TRACK 02 MODE2/2352\n", false, "a.bin",
	 2048, 0, "the first track is AUDIO, so the disc's LBA 16 holds no volume descriptor: every loader refuses it; put "
	 "the data track first\n"},
	{"MODE2/2336", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n", false, "a.bin", 2048, 0,
	 "The first track's mode MODE2/2336 is not one read here (MODE1/2048, MODE1/2352, MODE2/2352)\n"},
	{"a WAVE file", "FILE \"a.wav\" WAVE\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", true, "a.wav", 2352, 0,
	 "FILE \"a.wav\" is of type WAVE, not BINARY, which a data track's file is: mednafen refuses it; write BINARY\n"},
	{"INDEX 01 two seconds in", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 00 00:00:00\n INDEX 01 00:02:00\n",
	 true, "a.bin", 2352, 150 * 2352,
	 "the first track's INDEX 01 is at frame 150, not 00:00:00: the disc's LBA 0 lies that far into the file\n"},
	{"empty lines", "FILE \"a.bin\" BINARY\n\n  TRACK 01 MODE2/2352\n\n    INDEX 01 00:00:00\n\n", true, "a.bin", 2352, 0, ""},
	{"a second FILE, its track AUDIO",
	 "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\nFILE \"b.wav\" WAVE\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n",
	 true, "a.bin", 2352, 0, ""},
	{"INDEX 01 one frame in", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:01\n", true, "a.bin", 2352, 2352,
	 "the first track's INDEX 01 is at frame 1, not 00:00:00: the disc's LBA 0 lies that far into the file\n"},
	{"INDEX 01 with no time", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01\n", true, "a.bin", 2352, 0,
	 "the first track has no INDEX 01 mm:ss:ff: its data is taken to start at the file's start\n"},
	{"no INDEX 01", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n", true, "a.bin", 2352, 0,
	 "the first track has no INDEX 01 mm:ss:ff: its data is taken to start at the file's start\n"},
};
// clang-format on

TEST(Disc, CueSheets)
{
	for (const cue_case &c : cue_cases) {
		SCOPED_TRACE(c.what);
		const cue_sheet cue = parse_cue(c.text);
		// The file name is compared for unreadable sheets as well: a sheet can name its FILE and
		// still lack a usable track.
		EXPECT_EQ(cue.readable, c.readable);
		EXPECT_EQ(cue.file, c.file);
		std::string found;
		for (const finding &f : cue.findings) {
			found += f.text + "\n";
			// A cue sheet that can be read has no errors; the first track
			// AUDIO is a fault of the disc, not one of the cue sheet.
			if (c.readable || std::strstr(c.text, "AUDIO")) {
				EXPECT_NE(f.level, severity::error);
			}
			// A sheet without a FILE has no line to point at. In the others a finding must give
			// its line, counted from 1.
			if (!cue.file.empty()) {
				EXPECT_NE(f.place.line, 0u);
			}
		}
		EXPECT_EQ(found, c.findings);
		if (c.readable) {
			EXPECT_EQ(cue.track.sector_size, c.sector_size);
			EXPECT_EQ(cue.track.start, c.start);
		}
	}
}

struct kind_case {
	const char *what;
	std::string bytes;
	disc_format format;
	const char *refused_as;
};

TEST(Disc, RecognisedByContent)
{
	const std::string iso = iso_image(good_disc());
	std::string zeroed = raw_image(iso);
	std::fill(zeroed.begin(), zeroed.begin() + 16 * 2352, '\0');
	const char *const pregap =
		"a raw image with the first track's 150-sector pregap in the file";
	// Signatures that contain NULs are made with an explicit length, since a plain literal would
	// end at the first one: the PBP row would be an empty string. The pregap rows and the one with
	// 149 sectors show that LBA 0 must lie exactly 150 sectors in.
	const kind_case cases[] = {
		{"an .iso", iso, disc_format::user, ""},
		{"a .bin", raw_image(iso), disc_format::raw, ""},
		{"a .bin whose system area is zeros", zeroed, disc_format::raw, ""},
		{"a cue sheet", cue_sheet_for("game.bin"), disc_format::cue, ""},
		{"a cue sheet behind a REM", "REM made here\r\n" + cue_sheet_for("x.bin"),
		 disc_format::cue, ""},
		{"a cue sheet in lower case",
		 "file \"game.bin\" binary\r\n  track 01 mode2/2352\r\n", disc_format::cue, ""},
		{"a cue sheet behind a UTF-8 byte order mark",
		 "\xef\xbb\xbf" + cue_sheet_for("x.bin"), disc_format::cue, ""},
		{"a PS-X EXE", boot_exe(), disc_format::none, ""},
		{"text without FILE", "TRACK 01 MODE2/2352\n", disc_format::none, ""},
		{"a cue sheet with a control byte",
		 "FILE \"game.bin\" BINARY\r\n\x01 TRACK 01 MODE2/2352\r\n", disc_format::none, ""},
		{"a CHD", std::string("MComprHD\0\0\0\x7c", 12), disc_format::refused,
		 "a CHD (compressed) image"},
		{"an ECM", std::string("ECM\0\x01", 5), disc_format::refused,
		 "an ECM (error-code-stripped) image"},
		{"a PBP", std::string("\0PBP\0\0\1\0", 8), disc_format::refused,
		 "a PBP (PSP eboot) archive"},
		{"an MDS descriptor", std::string("MEDIA DESCRIPTOR\x01\x05", 18),
		 disc_format::refused,
		 "an MDS (Alcohol 120%) descriptor, whose sectors are in its .mdf"},
		{"a ZIP archive", std::string("PK\x03\x04\x14\0", 6), disc_format::refused,
		 "a ZIP archive (unpack it first)"},
		{"an empty ZIP archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
		 disc_format::refused, "a ZIP archive (unpack it first)"},
		{"a .bin with its 150-sector pregap of zeros",
		 std::string(150 * 2352, '\0') + raw_image(iso), disc_format::pregap, pregap},
		{"a .bin with its 150-sector pregap of raw sectors",
		 raw_image(std::string(150 * 2048, '\0')) + raw_image(iso), disc_format::pregap,
		 pregap},
		{"a .bin with 149 sectors before LBA 0",
		 std::string(149 * 2352, '\0') + raw_image(iso), disc_format::none, ""},
		{"empty", "", disc_format::none, ""},
		{"the sync pattern alone, cut short", std::string("\0\xff\xff\xff", 4),
		 disc_format::none, ""},
	};
	for (const kind_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Recognition gets nothing but the bytes and their length, no file name. The short rows
		// also check that it doesn't read past the end, as read_memory fails the test when that
		// happens.
		memory_image m{&c.bytes};
		const disc_kind k = recognise_disc(reader_of(m));
		EXPECT_EQ(k.format, c.format);
		EXPECT_EQ(k.refused_as, c.refused_as);
	}
}

TEST(Disc, EdcAsTheDriveComputesIt)
{
	// The table-driven EDC against the bit-by-bit one, on sector-sized
	// data of every byte value.
	std::string bytes(0x808, '\0');
	// 37 is odd, so i * 37 + 11 takes all 256 byte values once in every 256 steps; the 2056 bytes
	// go through them eight times and start a ninth.
	for (std::size_t i = 0; i < bytes.size(); i++)
		bytes[i] = static_cast<char>(i * 37 + 11);
	EXPECT_EQ(sector_edc(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()),
		  edc_of(bytes));
	// No data gives 0, and with a length of 0 the null pointer must not be read.
	EXPECT_EQ(sector_edc(nullptr, 0), 0u);
}

} // namespace

// SYSTEM.CNF's line ends made CR LF: each LF or CR alone, CR LF kept,
// the last line as it ends, the bytes from a NUL on as they are.
TEST(Disc, SystemCnfLinesEndedWithCrLf)
{
	// Rows with a NUL need the explicit length. In that row 7 bytes become 8: the LF before the
	// NUL gains its CR, while the LF and the CR behind it stay alone. The last row shows that text
	// already ending its lines in CR LF comes back unchanged.
	const struct {
		std::string in, out;
	} rows[] = {
		{"", ""},
		{"BOOT = cdrom:\\A.EXE;1\nSTACK = 801FFF00\n",
		 "BOOT = cdrom:\\A.EXE;1\r\nSTACK = 801FFF00\r\n"},
		{"A\rB\r\nC\n\nD", "A\r\nB\r\nC\r\n\r\nD"},
		{"A\r", "A\r\n"},
		{std::string("A\n\0B\nC\r", 7), std::string("A\r\n\0B\nC\r", 8)},
		{"A\r\n\r\n", "A\r\n\r\n"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.in);
		EXPECT_EQ(cnf_with_crlf(reinterpret_cast<const unsigned char *>(r.in.data()),
					r.in.size()),
			  r.out);
	}
}
