// The whole disc's check on images made here: the file system's faults
// one row each at its boundary, the same over 2048-byte and raw sectors;
// a deep tree, a directory of several sectors, the other EXEs, the
// sectors' form against the XA attributes, and the image's length
// against 71, 74 and 80 minutes on images mostly of nothing.
#include "disc_images.h"
#include "file_system.h"

#include "exe_check.h"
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

// The image in memory, followed by zeros up to length: a sparse file.
// A read past length fails the test.
struct memory_image {
	// Borrowed, not owned: the string has to outlive each reader whose context points at this
	// struct.
	const std::string *bytes;
	// May be larger than the string, which lets a test pose as an image of hundreds of megabytes
	// without allocating it.
	std::uint64_t length;
};

// The read callback behind each disc_reader here. It fills the buffer with zeros, then lays over
// them whatever part of the request the string holds, so a read that straddles the string's end
// gets real bytes followed by zeros.
bool read_memory(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<memory_image *>(context);
	EXPECT_LE(offset + len, m->length) << "read past the image's end";
	// Subtracting after the first test keeps the comparison from wrapping, as offset + len could
	// for an offset near the top of 64 bits.
	if (offset > m->length || len > m->length - offset)
		return false;
	// Must come before the copy, since the copy covers only the part inside the string and the
	// rest has to read as blank sectors.
	std::memset(buf, 0, len);
	if (offset < m->bytes->size()) {
		// With 1000 bytes left in the string and len 2048, n is 1000, and the other 1048 bytes
		// keep the zeros set above.
		const std::size_t n = static_cast<std::size_t>(
			std::min<std::uint64_t>(len, m->bytes->size() - offset));
		std::memcpy(buf, m->bytes->data() + offset, n);
	}
	return true;
}

// Runs the whole check the way most tests need it: wrap the string in a reader, recognise the
// sector format, measure the track, check. A length of 0 stands for the string's own size; a
// larger one adds blank space behind it.
disc_result check_whole(const std::string &image, std::uint64_t length = 0)
{
	memory_image m{&image, length ? length : image.size()};
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = m.length;
	const disc_kind kind = recognise_disc(r);
	// Both sector formats are accepted because the tests pass the same image in either form;
	// anything else means the image was not recognised, and the findings that follow would say
	// little.
	EXPECT_TRUE(kind.format == disc_format::raw || kind.format == disc_format::user);
	return check_whole_disc(r, measured_track(r, kind.format), console_ram);
}

// Picks out the licence finding only while it is a note. The comparisons leave it out, so the
// expected lists can be empty for a good disc; a licence finding of any other level still shows up
// and fails them.
bool is_region_note(const finding &f)
{
	return f.rule == R::licence && f.level == severity::note;
}

// The rules of the findings in the order reported, duplicates kept, so a case that expects the
// same rule twice has to list it twice.
std::vector<rule_id> rules_of(const disc_result &r)
{
	std::vector<rule_id> rules;
	for (const finding &f : r.findings) {
		// Checked before the filter, so the licence note too must have a level that its rule
		// lists. Each test that calls this function thereby checks the rule table as well.
		EXPECT_TRUE(level_listed(f)) << rule_of(f.rule).id << " lists "
					     << rule_of(f.rule).levels << ": " << f.text;
		if (!is_region_note(f))
			rules.push_back(f.rule);
	}
	return rules;
}

// One line for each finding, as "member: text", or the text alone when the member is empty. An
// empty string therefore means no findings but the licence's note, which is how tests state that a
// disc is good.
std::string listed(const disc_result &r)
{
	std::string s;
	for (const finding &f : r.findings)
		if (!is_region_note(f))
			s += (f.member.empty() ? "" : f.member + ": ") + f.text + "\n";
	return s;
}

// Reads a little-endian number, the byte order of the first half of a directory record's two-order
// fields.
std::uint32_t get32_at(const std::string &s, std::size_t at)
{
	std::uint32_t v = 0;
	// The cast to unsigned char comes first because a plain char may be signed: a byte of 0x80 or
	// more would otherwise be sign-extended and set the higher bits of v.
	for (std::size_t i = 0; i < 4; i++)
		v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
	return v;
}

// Writes the little-endian form alone. On a field kept in both byte orders this leaves the
// big-endian copy as it was, which is what the case about one byte order relies on; use both32 to
// change such a field consistently.
void put32_at(std::string &s, std::size_t at, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; i++)
		s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// Writes ISO 9660's eight-byte both-order field: little-endian in bytes 0 to 3, big-endian in
// bytes 4 to 7. For 4097 (0x1001) the bytes are 01 10 00 00 00 00 10 01. Patches use it so that
// the value is the only fault and no disagreement of the two halves is reported beside it.
void both32(std::string &s, std::size_t at, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; i++) {
		s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
		s[at + 7 - i] = static_cast<char>(v >> (8 * i) & 0xff);
	}
}

// Where the directory record of name starts: the first one behind the
// path tables (LBA 20 in the images here) whose name it is.
std::size_t record_of(const std::string &iso, const std::string &name)
{
	// In a directory record the name starts at byte 33 and its length is the byte before it.
	// Comparing that byte rejects matches inside longer names: a search for "B" passes over the B
	// of "B.DAT;1", whose length byte is 7. The name must include its ";1" where the record has
	// one.
	for (std::size_t at = iso.find(name, 20 * 2048); at != std::string::npos;
	     at = iso.find(name, at + 1))
		if (static_cast<unsigned char>(iso[at - 1]) == name.size())
			return at - 33;
	// The failure is recorded without stopping the test, so the caller goes on with offset 0 and
	// its later mismatches follow from this one.
	ADD_FAILURE() << "no record of " << name;
	return 0;
}

// The extent's LBA is at byte 2 of the record. Patches ask for it instead of fixing numbers, so
// they follow the layout the image builder chose.
std::uint32_t lba_of(const std::string &iso, const std::string &name)
{
	return get32_at(iso, record_of(iso, name) + 2);
}

// good_disc with more files in the root, of the given sizes.
disc_layout with_files(std::vector<std::pair<std::string, std::size_t>> files)
{
	// The added files come behind those of the good disc, and the expected texts depend on that
	// order: with two files of 4096 bytes, the first takes LBA 24-25 and the second 26-27.
	disc_layout d = good_disc();
	for (const auto &f : files)
		d.files.push_back({"", f.first, std::string(f.second, 'd')});
	return d;
}

// The base for most extent cases: two neighbours of exactly two sectors each, so one byte more in
// the first one's size already reaches into the second.
disc_layout two_files()
{
	return with_files({{"A.DAT;1", 4096}, {"B.DAT;1", 4096}});
}

// The tree for the directory and path table cases. The root is at LBA 20, A at 21 and A\B at 22,
// and the path table lists them as entries 1, 2 and 3.
disc_layout nested()
{
	disc_layout d = good_disc();
	d.dirs = {"A", "A\\B"};
	d.files.push_back({"A\\B", "C.DAT;1", "c"});
	return d;
}

// good_disc with a folder A of n files, F00.DAT to F(n-1).DAT, whose
// records fill more than its first sector.
disc_layout full_folder()
{
	disc_layout d = good_disc();
	d.dirs = {"A"};
	for (int i = 0; i < 60; i++) {
		// Adding 100 and dropping the first digit pads to two digits: 7 gives 107, then "07".
		// Names of equal length give records of equal length, 33 + 9 = 42 bytes, on which the byte
		// positions in the expected text depend.
		const std::string n = std::to_string(100 + i).substr(1);
		d.files.push_back({"A", "F" + n + ".DAT;1", "f"});
	}
	return d;
}

// The byte, in the image, of the last record in the sector at lba.
std::size_t last_record_in(const std::string &iso, std::uint32_t lba)
{
	// Walks the records by their length bytes until a zero length or the sector's end. In
	// full_folder, "." and ".." take 68 bytes and 47 records of 42 bytes follow, so the last one
	// starts at 68 + 46 * 42 = 2000.
	const std::size_t start = std::size_t{lba} * 2048;
	std::size_t p = start, last = start;
	while (p < start + 2048 && iso[p] != 0) {
		last = p;
		p += static_cast<unsigned char>(iso[p]);
	}
	return last;
}

// One row of the table: layout builds the disc, patch then damages its 2048-byte image (null for
// no damage), and the findings must match rules in number and order. A null text leaves the
// wording unchecked.
struct fs_case {
	const char *what;
	disc_layout (*layout)();
	void (*patch)(std::string &iso);
	std::vector<rule_id> rules;
	const char *text; // the whole listing, but for the licence's note, when given
};

// clang-format off
const fs_case fs_cases[] = {
	{"a good disc", good_disc, nullptr, {}, ""},
	{"a good disc in folders", nested, nullptr, {}, ""},
	{"150 blank sectors behind the data", [] { disc_layout d = good_disc(); d.extra_sectors = 150; return d; }, nullptr, {}, ""},
	{"149 blank sectors behind the data", [] { disc_layout d = good_disc(); d.extra_sectors = 149; return d; }, nullptr,
	 {R::end_gap},
	 "[gap]: 149 sectors behind the last data sector (LBA 23), not 150: real drives read ahead past the last data "
	 "sector, so disc builders leave 150 blank sectors behind it for that read-ahead (pcsx-redux's exe2iso; "
	 "mkpsxiso's dumper warns without them)\n"},
	{"files side by side", two_files, nullptr, {}, ""},
	{"a file over the next one's first sector", two_files, [](std::string &iso) {
		// 4097 bytes is the smallest size that needs a third sector, so A.DAT now covers LBA 24-26
		// and touches B.DAT's first sector.
		both32(iso, record_of(iso, "A.DAT;1") + 10, 4097); },
	 {R::extent_overlap},
	 "B.DAT: LBA 26-27 overlaps A.DAT (LBA 24-26): a write to either changes both\n"},
	{"a file inside another", two_files, [](std::string &iso) {
		// B.DAT moves to LBA 25 and shrinks to one sector, which puts it wholly within A.DAT's
		// 24-25.
		both32(iso, record_of(iso, "B.DAT;1") + 2, lba_of(iso, "A.DAT;1") + 1);
		both32(iso, record_of(iso, "B.DAT;1") + 10, 2048); },
	 {R::extent_overlap}, nullptr},
	{"a file over the root directory", two_files, [](std::string &iso) {
		// B.DAT keeps its two sectors, so from LBA 20 it covers the root directory and SYSTEM.CNF
		// behind it. Each of the two is reported on its own.
		both32(iso, record_of(iso, "B.DAT;1") + 2, 20); },
	 {R::extent_overlap, R::extent_overlap},
	 "[root directory]: LBA 20 overlaps B.DAT (LBA 20-21): a write to either changes both\n"
	 "SYSTEM.CNF: LBA 21 overlaps B.DAT (LBA 20-21): a write to either changes both\n"},
	{"one file under two names", two_files, [](std::string &iso) {
		// Same start and same size, so the finding speaks of one file under two names instead of
		// an overlap.
		both32(iso, record_of(iso, "B.DAT;1") + 2, lba_of(iso, "A.DAT;1")); },
	 {R::extent_overlap}, "B.DAT: LBA 24-25: the same sectors as A.DAT, one file under two names\n"},
	{"a file to the image's last sector", two_files, [](std::string &iso) {
		// From LBA 26, 152 sectors end at LBA 177, the last of the image's 178. The extent is
		// still within the image, but no blank sectors remain behind the data, hence the gap
		// finding alone.
		both32(iso, record_of(iso, "B.DAT;1") + 10, (2 + 150) * 2048); },
	 {R::end_gap}, nullptr},
	{"a file a sector past the image's end", two_files, [](std::string &iso) {
		// One byte more than the case above needs a 153rd sector, LBA 178, the first one outside
		// the image.
		both32(iso, record_of(iso, "B.DAT;1") + 10, (2 + 150) * 2048 + 1); },
	 {R::file_extent},
	 "B.DAT: LBA 26-178 (311297 bytes), past the image's end at 178 sectors: the drive can't read it: "
	 "every loader refuses it; give the whole image, or write it again\n"},
	{"a file far past the image's end", two_files, [](std::string &iso) {
		// An LBA near the top of 32 bits: its byte offset, LBA times 2048, does not fit 32 bits,
		// so it must be judged as far outside rather than wrap back into the image.
		both32(iso, record_of(iso, "B.DAT;1") + 2, 0xfffffff0u); },
	 {R::file_extent}, nullptr},
	{"a folder leading back to its parent", nested, [](std::string &iso) {
		// B's record now points at the directory that holds it. Following it would never end, and
		// since it is not followed, the path table's entry for B at LBA 22 has no record to match,
		// which gives the second finding.
		both32(iso, record_of(iso, "B") + 2, lba_of(iso, "A")); },
	 {R::dir_loop, R::path_table_dirs},
	 "A: the record of directory B leads to LBA 21, a directory already in the tree: a loop, or one "
	 "directory under two names; not followed\n"
	 "[path table]: entry 3 names directory A\\B at LBA 22, which no directory record holds: the BIOS finds "
	 "directories through the table: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse it; "
	 "write the path table again with a disc builder\n"},
	{"a folder leading back to the root", nested, [](std::string &iso) {
		both32(iso, record_of(iso, "B") + 2, 20); },
	 {R::dir_loop, R::path_table_dirs}, nullptr},
	{"a folder's \"..\" leading elsewhere", nested, [](std::string &iso) {
		// The "." record takes the first 34 bytes of the directory, so ".." starts at byte 34 and
		// its LBA is 2 bytes on. The right value would be 21, where A is.
		both32(iso, std::size_t{lba_of(iso, "B")} * 2048 + 34 + 2, 20); },
	 {R::dir_extent},
	 "A\\B: its \"..\" record gives LBA 20, not 21, where the parent directory is\n"},
	{"the path table with a folder elsewhere", nested, [](std::string &iso) {
		// Entry 2, "A", behind the root's 10 bytes.
		put32_at(iso, 18 * 2048 + 10 + 2, 30); },
	 {R::path_table_dirs, R::path_table_m},
	 "[path table]: entry 2 puts A at LBA 30, its directory record at 21: the BIOS looks in the table's "
	 "sectors: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse it; write the path table "
	 "again with a disc builder\n"
	 "[path table (M)]: entry 2 is A at LBA 21 under 1, in the L table A at LBA 30 under 1: the console "
	 "reads the L table\n"},
	{"the M path table unlike the L one", nested, [](std::string &iso) {
		// The M table keeps its LBAs big-endian, so byte 5 of the entry is the lowest one and 21
		// becomes 30. The L table is untouched and still agrees with the directories, so only the
		// M table's rule is reported.
		iso[19 * 2048 + 10 + 5] = 30; },
	 {R::path_table_m}, nullptr},
	{"the root's path table entry naming parent 2", nested, [](std::string &iso) {
		// The parent number is in bytes 6 and 7 of an entry, low byte first in the L table and
		// last in the M table. Both are changed alike, or a disagreement between the tables would
		// be reported too.
		iso[18 * 2048 + 6] = 2;
		iso[19 * 2048 + 7] = 2; },
	 {R::path_table_dirs},
	 "[path table]: entry 1, the root directory, names parent 2, not 1 (itself) as ISO 9660 has it: readers "
	 "that follow the parents up may loop\n"},
	{"a NUL byte in a name", [] { return with_files({{std::string("A\0.DAT;1", 9), 4096}, {"B.DAT;1", 4096}}); },
	 [](std::string &iso) {
		// The name is built with an explicit length because a plain C string would end at the NUL.
		// The expected text shows that byte escaped as \x00.
		both32(iso, record_of(iso, "B.DAT;1") + 2, lba_of(iso, std::string("A\0.DAT;1", 9))); },
	 {R::extent_overlap}, "B.DAT: LBA 24-25: the same sectors as A\\x00.DAT, one file under two names\n"},
	{"a file of one sector over another", two_files, [](std::string &iso) {
		both32(iso, record_of(iso, "B.DAT;1") + 2, lba_of(iso, "A.DAT;1") + 1);
		// One byte still takes a whole sector, and the finding then gives a single LBA in place of
		// a range.
		both32(iso, record_of(iso, "B.DAT;1") + 10, 1); },
	 {R::extent_overlap}, "B.DAT: LBA 25 overlaps A.DAT (LBA 24-25): a write to either changes both\n"},
	{"a file named as an area", [] { return with_files({{"[GAP];1", 4096}, {"B.DAT;1", 4096}}); },
	 [](std::string &iso) {
		// The listing names areas in brackets, such as [gap], so a file whose name starts with a
		// bracket is shown with \x5b and can't be taken for one.
		both32(iso, record_of(iso, "B.DAT;1") + 2, lba_of(iso, "[GAP];1")); },
	 {R::extent_overlap}, "B.DAT: LBA 24-25: the same sectors as \\x5bGAP], one file under two names\n"},
	{"a record to the sector's end", full_folder, [](std::string &iso) {
		const std::size_t at = last_record_in(iso, lba_of(iso, "A"));
		// The last record starts at byte 2000, so a length of 48 ends it exactly at 2048, the
		// largest that still fits.
		iso[at] = static_cast<char>(2048 - at % 2048); },
	 {}, ""},
	{"a record a byte past the sector's end", full_folder, [](std::string &iso) {
		const std::size_t at = last_record_in(iso, lba_of(iso, "A"));
		// A length of 49 ends at 2049, one byte into the next sector; records may not cross
		// sectors.
		iso[at] = static_cast<char>(2048 - at % 2048 + 1); },
	 {R::dir_record},
	 "A: the record at byte 2000 of LBA 21 runs 1 byte past the sector's end: readers stop at it, and the records "
	 "behind it in the sector are lost: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse "
	 "it; write the directory again with a disc builder\n"},
	{"a record of 33 bytes", nested, [](std::string &iso) {
		// The fixed part of a record takes 33 bytes and a name at least one, so 34 is the least
		// and 33 the nearest length below it.
		iso[record_of(iso, "C.DAT;1")] = 33; },
	 {R::dir_record},
	 "A\\B: the record at byte 68 of LBA 22 is 33 bytes long, less than a record's 34: readers stop at it, and "
	 "the records behind it in the sector are lost: the retail BIOS of every region, a PS2 in PS1 mode and the "
	 "open BIOS refuse it; write the directory again with a "
	 "disc builder\n"},
	{"a record's name one byte past its length", nested, [](std::string &iso) {
		const std::size_t at = record_of(iso, "C.DAT;1");
		// The 40-byte record has room for 40 - 33 = 7 name bytes; the patch claims 8.
		iso[at + 32] = static_cast<char>(static_cast<unsigned char>(iso[at]) - 33 + 1); },
	 {R::dir_record},
	 "A\\B: the record at byte 68 of LBA 22 holds a name of 8 bytes, which runs past its 40-byte record: "
	 "readers stop at it, and the records behind it in the sector are lost: the retail BIOS of every region, a "
	 "PS2 in PS1 mode and the open BIOS refuse it; write the "
	 "directory again with a disc builder\n"},
	{"a record with a name of 0 bytes", nested, [](std::string &iso) {
		iso[record_of(iso, "C.DAT;1") + 32] = 0; },
	 {R::dir_record}, nullptr},
	{"no set terminator", good_disc, [](std::string &iso) { iso[17 * 2048] = 2; },
	 {R::descriptor_set}, nullptr},
	{"a record's size in one byte order only", two_files, [](std::string &iso) {
		// Only the little-endian half becomes 2048, while the big-endian half still says 4096. The
		// smaller size keeps the file clear of others, so the disagreement is the one fault.
		put32_at(iso, record_of(iso, "B.DAT;1") + 10, 2048); },
	 {R::both_orders}, nullptr},
	{"a record too short for its name", two_files, [](std::string &iso) {
		iso[record_of(iso, "A.DAT;1")] = 20; },
	 {R::dir_record}, nullptr},
	{"\"..\" before \".\"", nested, [](std::string &iso) {
		const std::size_t b = std::size_t{lba_of(iso, "B")} * 2048;
		// The name bytes 0 and 1 stand for "." and "..". Swapping them puts each in the other's
		// place, so both records are reported.
		iso[b + 33] = 1;
		iso[b + 34 + 33] = 0; },
	 {R::dir_extent, R::dir_extent},
	 "A\\B: record 1 is \"..\", not \".\": readers take the first two records for them\n"
	 "A\\B: record 2 is \".\", not \"..\": readers take the first two records for them\n"},
	{"the image's end before the set terminator", good_disc, [](std::string &iso) {
		// With another type in place of the terminator the search for it goes on to LBA 18, and
		// cutting the image there makes it run out. Each structure from LBA 18 on is then reported
		// as outside the image, while read_memory fails the test if anything tries to read there.
		iso[17 * 2048] = 2;
		iso.resize(18 * 2048); },
	 {R::volume, R::image_length, R::descriptor_set, R::path_table_dirs, R::path_table_m, R::dir_extent},
	 "the volume descriptor counts 174 sectors, the image holds 18: an image cut short?\n"
	 "the BIOS reads LBA 18 (path table), but the image ends at 18 sectors: every loader refuses it; give the whole "
	 "image, or write it again\n"
	 "[volume descriptors]: the image ends before the volume descriptors' set terminator: ISO 9660 readers look for "
	 "it; the console reads LBA 16 only\n"
	 "[path table]: LBA 18, past the image's end at 18 sectors\n"
	 "[path table (M)]: LBA 19, past the image's end at 18 sectors\n"
	 "[root directory]: LBA 20, past the image's end at 18 sectors: every loader refuses it; give the whole image, "
	 "or write it again\n"},
};
// clang-format on

TEST(FileSystem, EachFaultAtItsBoundarySameForIsoAndBin)
{
	for (const fs_case &c : fs_cases) {
		SCOPED_TRACE(c.what);
		std::string iso = iso_image(c.layout());
		if (c.patch)
			c.patch(iso);
		// The patch works on 2048-byte offsets, so the image is checked in that form first and
		// only then converted. The raw run needs no patches of its own.
		const disc_result from_iso = check_whole(iso);
		EXPECT_EQ(rules_of(from_iso), c.rules) << listed(from_iso);
		if (c.text) {
			EXPECT_EQ(listed(from_iso), c.text);
		}
		// Damaged structures must come out as findings, not as a failed read.
		EXPECT_FALSE(from_iso.read_failed);
		const disc_result from_bin = check_whole(raw_image(iso));
		// Comparing the full listings also covers the rows without a text: their wording isn't
		// fixed, but it must be the same for both formats.
		EXPECT_EQ(listed(from_bin), listed(from_iso));
	}
}

// A malformed record the boot path's lookup stops at is told once, by
// the boot path, which says what the BIOS then misses; the walk of the
// whole disc does not tell it again.
TEST(FileSystem, ARecordTheBootPathStopsAtIsToldOnce)
{
	disc_layout d = good_disc();
	// Index 1 puts A.DAT before the boot EXE in the root, so the lookup of MAIN.EXE meets the
	// damaged record on its way.
	d.files.insert(d.files.begin() + 1, disc_file{"", "A.DAT;1", "a"});
	std::string iso = iso_image(d);
	iso[record_of(iso, "A.DAT;1")] = 20;
	for (const std::string &image : {iso, raw_image(iso)}) {
		const disc_result r = check_whole(image);
		EXPECT_EQ(rules_of(r), (std::vector<rule_id>{R::dir_record})) << listed(r);
		ASSERT_FALSE(r.findings.empty());
		// The member tells who reported it: the boot path names the file it was looking for, where
		// the walk would name the directory.
		EXPECT_EQ(r.findings.back().member, "MAIN.EXE") << listed(r);
	}
}

TEST(FileSystem, ExtentsOfADeepTreeAndADirectoryOfSeveralSectors)
{
	disc_layout d = good_disc();
	std::string path;
	for (int i = 1; i <= 12; i++) {
		// Each round appends one level, so the parent is in the list before its child. Twelve
		// levels are more than the eight ISO 9660 allows, and the disc is still expected to give
		// no findings.
		path += (path.empty() ? "" : "\\") + std::string("LEVEL") + std::to_string(i);
		d.dirs.push_back(path);
	}
	d.files.push_back({path, "DEEP.DAT;1", std::string(5000, 'x')});
	// 120 files in the root: its records fill three sectors.
	for (int i = 0; i < 120; i++)
		d.files.push_back({"", "FILE" + std::to_string(1000 + i) + ".DAT;1", "f"});
	const std::string iso = iso_image(d);
	// The root's record is at byte 156 of the volume descriptor at LBA 16, with its size 10 bytes
	// in. A record for a 14-byte name takes 48 bytes with padding, so 120 of them are 5760 bytes,
	// more than two sectors hold.
	const std::uint32_t root_sectors = get32_at(iso, 16 * 2048 + 156 + 10) / 2048;
	EXPECT_EQ(root_sectors, 3u);

	memory_image m{&iso, iso.size()};
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = iso.size();
	const file_system fs = read_file_system(r, measured_track(r, disc_format::user));
	EXPECT_TRUE(fs.findings.empty());
	std::vector<std::string> names;
	std::uint32_t last_lba = 0;
	for (const disc_extent &e : fs.extents) {
		// Equal LBAs are allowed; only a step backwards fails.
		EXPECT_GE(e.lba, last_lba) << "extents in LBA order";
		last_lba = e.lba;
		names.push_back(e.name);
	}
	auto has = [&names](const std::string &n) {
		return std::find(names.begin(), names.end(), n) != names.end();
	};
	EXPECT_TRUE(has("[system area]"));
	EXPECT_TRUE(has("[volume descriptors]"));
	EXPECT_TRUE(has("[path table]"));
	EXPECT_TRUE(has("[path table (M)]"));
	EXPECT_TRUE(has("[root directory]"));
	EXPECT_TRUE(has("LEVEL1\\LEVEL2\\LEVEL3"));
	EXPECT_TRUE(has(path + "\\DEEP.DAT"));
	EXPECT_TRUE(has("FILE1000.DAT"));
	EXPECT_TRUE(has("FILE1119.DAT")); // in the root's third sector
	// Four areas ahead of the root, the root itself, 12 folders, the 2 files of the good disc,
	// DEEP.DAT and the 120 small files: 140 in all, so an extent listed twice or left out shows.
	EXPECT_EQ(names.size(), 4u + 1 + 12 + 2 + 1 + 120);
	const auto root = std::find(names.begin(), names.end(), "[root directory]");
	// names was filled in step with the extents, so the position in one is the index in the other.
	EXPECT_EQ(fs.extents[static_cast<std::size_t>(root - names.begin())].sectors, 3u);

	const disc_result whole = check_whole(iso);
	EXPECT_EQ(listed(whole), "");
}

TEST(FileSystem, EveryOtherExeIsListedWithItsRecordSize)
{
	disc_layout d = good_disc();
	d.dirs = {"DATA"};
	d.files.push_back({"DATA", "LEVEL.EXE;1", boot_exe(0x1000, 4096)});
	// Seven bytes, one short of the "PS-X EXE" mark, so this file must not be listed.
	d.files.push_back({"", "NOTEXE.BIN;1", "PS-X EX"});
	// Holds the mark but only 13 bytes in all, far less than a header; it is still listed, with
	// that size.
	d.files.push_back({"", "SHORT.EXE;1", "PS-X EXE tiny"});
	const std::string iso = iso_image(d);
	for (const std::string &image : {iso, raw_image(iso)}) {
		const disc_result r = check_whole(image);
		EXPECT_EQ(listed(r), "");
		EXPECT_TRUE(r.have_exe);
		// Two: the boot EXE is reported through have_exe and not repeated in exes. The assertion
		// stops the test here because the lines below index the list.
		ASSERT_EQ(r.exes.size(), 2u);
		EXPECT_EQ(r.exes[0].file, "DATA\\LEVEL.EXE");
		EXPECT_EQ(r.exes[0].record_size, 4096u);
		EXPECT_EQ(r.exes[0].header.word[exe_header::t_size], 0x1000u);
		EXPECT_EQ(r.exes[0].lba, lba_of(iso, "LEVEL.EXE;1"));
		EXPECT_EQ(r.exes[1].file, "SHORT.EXE");
		EXPECT_EQ(r.exes[1].record_size, 13u);
		for (const disc_exe &x : r.exes)
			EXPECT_LE(x.at, r.findings.size());
	}
}

// XA-mastered discs mark every file with XA attributes (Form 1: 0x0d55
// as disc builders write it): an EXE so marked is an EXE all the same,
// the boot one and every other, and gets the EXE checks.
TEST(FileSystem, AnExeWithXaAttributesGetsTheExeChecks)
{
	disc_layout d = good_disc();
	// Index 1 is the boot EXE, so it and the added file both carry the attributes.
	d.files[1].xa = 0x0d55;
	d.files.push_back({"", "LEVEL.EXE;1", boot_exe(0x1000, 4096), -1, 0x0d55});
	const std::string iso = iso_image(d);
	for (const std::string &image : {iso, raw_image(iso)}) {
		const disc_result r = check_whole(image);
		// LEVEL.EXE's t_size fault is not part of the disc's own listing. The result only hands
		// over its header and record size, and the caller passes them to check_exe, as done below.
		EXPECT_EQ(listed(r), "");
		EXPECT_TRUE(r.have_exe);
		EXPECT_EQ(r.exe_file, "MAIN.EXE");
		ASSERT_EQ(r.exes.size(), 1u);
		EXPECT_EQ(r.exes[0].file, "LEVEL.EXE");
		// t_size 0x1000 in a 4096-byte file: the EXE checks see it.
		const std::vector<finding> checks =
			check_exe(r.exes[0].header, r.exes[0].record_size, console_ram);
		ASSERT_FALSE(checks.empty());
		EXPECT_EQ(checks[0].rule, R::exe_t_size);
	}
}

// The root's MOVIE.STR, three sectors, last on the disc.
disc_layout movie_disc(int xa, long long record_size = -1)
{
	disc_layout d = good_disc();
	d.files.push_back({"", "MOVIE.STR;1", std::string(3 * 2048, 'm'), record_size, xa});
	// One sector more than the 150 required, for the cases with a record size of 3 * 2336 = 7008
	// bytes: that rounds up to four 2048-byte sectors, one more than the file has, and 150 must
	// still be left behind it.
	d.extra_sectors = 151;
	return d;
}

// The raw image with MOVIE.STR's sectors first to last (from its first)
// made Form 2, with no EDC.
std::string form2_movie(const std::string &iso, std::uint32_t first = 0, std::uint32_t last = 2)
{
	std::string raw = raw_image(iso);
	const std::uint32_t lba = lba_of(iso, "MOVIE.STR;1");
	// Both ends are inclusive and count from the file's first sector: 1 and 1 change just the
	// middle one of three.
	for (std::uint32_t s = lba + first; s <= lba + last; s++) {
		const std::size_t at = std::size_t{s} * 2352;
		// The submode byte of the sector's subheader, where 0x20 is the Form 2 bit. The subheader
		// is stored twice, at bytes 16 and 20, so the copy four bytes on has to change with it.
		raw[at + 18] = 0x20;
		raw[at + 22] = 0x20;
		// The EDC fills the last four bytes of a Form 2 sector (0x92c is 2348 of 2352) and is
		// optional there; zero means that none was recorded.
		raw.replace(at + 0x92c, 4, 4, '\0');
	}
	return raw;
}

TEST(FileSystem, FormTwoSectorsAgainstTheXaAttributes)
{
	// The attribute bits of CD-ROM XA: 0x1000 marks Form 2, 0x0800 Form 1, 0x2000 interleaved, and
	// 0x0555 holds the read and execute permissions. Form 1 with them gives the 0x0d55 used above.
	const int form2 = 0x1000 | 0x0555, form1 = 0x0800 | 0x0555;
	struct form_case {
		const char *what;
		disc_layout layout;
		bool form2_sectors;
		std::vector<rule_id> rules;
	};
	const form_case cases[] = {
		{"Form 2 sectors marked so", movie_disc(form2), true, {}},
		{"Form 1 sectors marked so", movie_disc(form1), false, {}},
		{"Form 1 sectors without XA attributes", movie_disc(-1), false, {}},
		{"Form 2 sectors marked Form 1", movie_disc(form1), true, {R::xa_form}},
		{"Form 2 sectors without XA attributes", movie_disc(-1), true, {R::xa_form}},
		{"Form 2 sectors marked interleaved", movie_disc(0x2000 | form1), true, {}},
		{"Form 1 sectors marked Form 2", movie_disc(form2), false, {R::xa_form}},
		{"a Form 2 file's size in 2336-byte sectors",
		 movie_disc(form2, 3 * 2336),
		 true,
		 {R::xa_size}},
	};
	for (const form_case &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string iso = iso_image(c.layout);
		// raw_image makes every sector Form 1, so the Form 2 rows need their movie sectors changed
		// after the conversion.
		const disc_result r =
			check_whole(c.form2_sectors ? form2_movie(iso) : raw_image(iso));
		EXPECT_EQ(rules_of(r), c.rules) << listed(r);
	}
	// Of 2048-byte sectors the form is not known; only the size is judged.
	EXPECT_EQ(rules_of(check_whole(iso_image(movie_disc(form2)))), std::vector<rule_id>{});
	// 7008 is no multiple of 2048, which can be seen from the record alone.
	EXPECT_EQ(rules_of(check_whole(iso_image(movie_disc(form2, 3 * 2336)))),
		  std::vector<rule_id>{R::xa_size});
	const std::string iso = iso_image(movie_disc(-1));
	EXPECT_EQ(listed(check_whole(form2_movie(iso))),
		  "MOVIE.STR: 3 of its 3 sectors are Form 2, but its record's XA attributes are "
		  "missing: readers that go by them take its sectors for 2048 bytes of Form 1 "
		  "data\n");
	EXPECT_EQ(listed(check_whole(form2_movie(iso_image(movie_disc(form2, 3 * 2336))))),
		  "MOVIE.STR: its record's size, 7008 bytes (3 sectors of 2336 bytes?), is not "
		  "whole sectors: a Form 2 file's size counts 2048 bytes a sector, and readers "
		  "that go by it miss or add sectors: the retail BIOS of every region, a PS2 in "
		  "PS1 mode and the open BIOS refuse it; write its size as 2048 bytes for each "
		  "of its sectors\n");
	// One Form 2 sector among Form 1 ones: the sectors' form is told,
	// not the size, which counts 2048 bytes a sector either way.
	const std::string mixed = iso_image(movie_disc(form1, 3 * 2048 - 100));
	// The record's size here is 6044 bytes, not whole sectors. That is normal for a Form 1 file,
	// so with mixed sectors only the form is reported.
	EXPECT_EQ(listed(check_whole(form2_movie(mixed, 1, 1))),
		  "MOVIE.STR: 1 of its 3 sectors is Form 2, the others Form 1, and its record "
		  "does not mark it interleaved: a read of the file as 2048-byte Form 1 data "
		  "does not get that sector's data\n");
	// Two of the three sectors still leave a mixture; the finding changes only when the last Form
	// 1 sector is gone.
	EXPECT_EQ(rules_of(check_whole(form2_movie(mixed, 1, 2))),
		  std::vector<rule_id>{R::sector_form});
	// All three Form 2: the record's form and its size are at fault.
	EXPECT_EQ(rules_of(check_whole(form2_movie(mixed))),
		  (std::vector<rule_id>{R::xa_form, R::xa_size}));
	// A Form 2 file of one sector: 2048 bytes are whole, 2000 are not.
	for (const long long size : {2048LL, 2000LL}) {
		SCOPED_TRACE(size);
		disc_layout one = good_disc();
		one.files.push_back({"", "MOVIE.STR;1", std::string(2048, 'm'), size, form2});
		one.extra_sectors = 151;
		const disc_result r = check_whole(form2_movie(iso_image(one), 0, 0));
		EXPECT_EQ(rules_of(r),
			  size == 2048 ? std::vector<rule_id>{} : std::vector<rule_id>{R::xa_size})
			<< listed(r);
	}
	// No loader goes by the XA attributes: their disagreement with the
	// sectors is a note, with no loader named.
	const disc_result unmarked = check_whole(form2_movie(iso));
	ASSERT_FALSE(unmarked.findings.empty());
	EXPECT_EQ(unmarked.findings.back().rule, R::xa_form);
	EXPECT_EQ(unmarked.findings.back().level, severity::note);
	EXPECT_TRUE(unmarked.findings.back().loaders.empty());
}

TEST(FileSystem, ASectorFaultNamesItsFileAndLba)
{
	const std::string iso = iso_image(movie_disc(-1));
	std::string raw = raw_image(iso);
	// A byte of data in MOVIE.STR's second and third sectors, and one
	// of the Q parity alone in MAIN.EXE's last sector.
	const std::uint32_t lba = lba_of(iso, "MOVIE.STR;1") + 1;
	// One flipped bit in the user data upsets both the EDC and the ECC, since both cover it.
	raw[std::size_t{lba} * 2352 + 100] ^= 0x10;
	raw[std::size_t{lba + 1} * 2352 + 2000] ^= 0x10;
	const std::uint32_t exe = lba_of(iso, "MAIN.EXE;1") + 1;
	// Byte 0x900 lies in the Q parity, behind the data and the EDC, so those two still agree and
	// the finding names the Q parity alone.
	raw[std::size_t{exe} * 2352 + 0x900] ^= 0x10;
	const disc_result r = check_whole(raw);
	const std::string who =
		": a console's drive reports such sectors unreadable: the retail BIOS of every "
		"region and a PS2 in PS1 mode refuse it; mend a copy with vellox -y (--correct "
		"first takes the bytes the ECC gives back)\n";
	// Findings are grouped by file and kind of fault, and neighbouring sectors are joined into one
	// LBA range.
	EXPECT_EQ(listed(r), "MAIN.EXE: 1 sector with a wrong ECC (Q parity), LBA " +
				     std::to_string(exe) + who +
				     "MOVIE.STR: 2 sectors with a wrong EDC and ECC, LBA " +
				     std::to_string(lba) + "-" + std::to_string(lba + 1) + who);
	EXPECT_EQ(r.findings.back().loaders,
		  (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2"}));
}

// DuckStation refuses an image whose system area lacks the sectors'
// headers; a wrong EDC there is the consoles' matter alone.
TEST(FileSystem, SystemAreaHeadersNameDuckStationToo)
{
	const std::string good = raw_image(iso_image(good_disc()));
	std::string raw = good;
	// Byte 5 is one of the ten 0xff bytes in the 12-byte sync pattern.
	raw[std::size_t{3} * 2352 + 5] = 0; // the sync of LBA 3
	disc_result r = check_whole(raw);
	ASSERT_EQ(rules_of(r), (std::vector<rule_id>{R::sector_sync})) << listed(r);
	EXPECT_EQ(r.findings.back().member, "[system area]");
	EXPECT_EQ(r.findings.back().loaders,
		  (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2",
					    "duckstation"}));
	// Starts again from the undamaged copy, so the sync fault does not show in the second result.
	raw = good;
	raw[std::size_t{3} * 2352 + 100] ^= 1; // a byte of LBA 3's data
	r = check_whole(raw);
	ASSERT_EQ(rules_of(r), (std::vector<rule_id>{R::sector_edc})) << listed(r);
	EXPECT_EQ(r.findings.back().loaders,
		  (std::vector<std::string>{"bios-america", "bios-japan", "bios-europe", "ps2"}));
}

TEST(FileSystem, ImageLengthAgainst71And74And80Minutes)
{
	const std::string iso = iso_image(good_disc());
	struct length_case {
		std::uint64_t sectors;
		std::vector<rule_id> rules;
		// Compared only for rows that expect a finding; in the first row it is a placeholder.
		severity level;
	};
	// At 75 sectors a second, 71 minutes are 71 * 60 * 75 = 319500 sectors, 74 minutes 333000 and
	// 80 minutes 360000. Each limit itself still belongs to the lower class, and one sector more
	// crosses it.
	const length_case cases[] = {
		{319500, {}, severity::note},
		{319501, {R::disc_capacity}, severity::note},
		{333000, {R::disc_capacity}, severity::note},
		{333001, {R::disc_capacity}, severity::warning},
		{360000, {R::disc_capacity}, severity::warning},
		{360001, {R::disc_capacity}, severity::warning},
	};
	for (const length_case &c : cases) {
		SCOPED_TRACE(c.sectors);
		// Only the length grows; read_memory supplies the zeros behind the small image, so no row
		// needs its hundreds of megabytes in memory.
		const disc_result r = check_whole(iso, c.sectors * 2048);
		ASSERT_EQ(rules_of(r), c.rules) << listed(r);
		if (!c.rules.empty()) {
			EXPECT_EQ(r.findings.back().level, c.level);
		}
	}
	EXPECT_EQ(listed(check_whole(iso, 333001 * 2048)),
		  "333001 sectors (74:00:01) need an 80-minute CD-R (more than 333000 sectors): "
		  "early PS2 models (SCPH-10000 to 39004) fail to read SYSTEM.CNF or the EXE after "
		  "long seeks on those: a PS2 in PS1 mode refuses it; keep the image within 74 "
		  "minutes (333000 sectors)\n");
	EXPECT_EQ(listed(check_whole(iso, 360001 * 2048)),
		  "360001 sectors (80:00:01) are more than an 80-minute CD-R holds (360000 "
		  "sectors): no common disc takes the image: the retail BIOS of every region and "
		  "a PS2 in PS1 mode refuse it; make the image fit an 80-minute CD-R\n");
}

TEST(FileSystem, WithoutAVolumeDescriptorEverySectorIsStillScanned)
{
	std::string raw = raw_image(iso_image(good_disc()));
	// A raw sector's user data starts at byte 24 and the "CD001" mark one byte into it, so this
	// overwrites the C.
	raw[16 * 2352 + 25] = 'X'; // "CD001" no more
	// Computes the sector's check codes anew, so that LBA 16 is reported for its content and not
	// for its EDC as well.
	reseal_sector(raw, 16);
	// LBA 100 lies in the blank sectors behind the data, so finding it shows that the scan does
	// not depend on a file leading there.
	raw[100 * 2352 + 1000] ^= 1;
	const disc_result r = check_whole(raw);
	EXPECT_EQ(rules_of(r), (std::vector<rule_id>{R::volume, R::sector_edc})) << listed(r);
	// Without a file system there is no extent to name, so the member is empty.
	EXPECT_EQ(r.findings.back().member, "");
	EXPECT_EQ(r.findings.back().text,
		  "1 sector with a wrong EDC and ECC, LBA 100: a console's drive reports such "
		  "sectors unreadable: the retail BIOS of every region and a PS2 in PS1 mode "
		  "refuse it; mend a copy with vellox -y (--correct first takes the bytes the ECC "
		  "gives back)");
}
// cue_track_sectors gives the data track's length in sectors, or whole_image when the sheet sets
// no end to it within the file.
TEST(FileSystem, CueSheetsEndTheDataTrackAtTheNextTrack)
{
	const std::uint64_t all = whole_image;
	// The second sheet ends the track at INDEX 00, where the pregap starts, not at INDEX 01: 10 *
	// 60 * 75 = 45000. The third measures from the track's own INDEX 01: 00:04:10 is 310 and
	// 00:02:00 is 150, so 160 remain; its lower case, tabs and CRLF must not matter. In the
	// fourth, the next track is in a file of its own and so sets no end.
	const struct {
		const char *text;
		std::uint64_t sectors;
	} cases[] = {
		{"FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", all},
		{"FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
		 " TRACK 02 AUDIO\n INDEX 00 10:00:00\n INDEX 01 10:02:00\n",
		 10 * 60 * 75},
		{"file \"a.bin\" binary\r\n\ttrack 01 mode2/2352\r\n\tindex 01 00:02:00\r\n"
		 "\ttrack 02 audio\r\n\tindex 01 00:04:10\r\n",
		 160},
		{"FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
		 "FILE \"b.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n",
		 all},
		{"", all},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(cue_track_sectors(c.text), c.sectors);
	}
}

TEST(FileSystem, AnAudioTrackBehindTheDataIsNotJudged)
{
	// The data track, then 300 sectors of audio in the same file, which
	// a CD-DA file's record points to.
	disc_layout d = good_disc();
	// The content is empty and only the record claims 300 sectors, so the builder places no data
	// for it. 0x4000 is the XA attribute bit for CD-DA.
	d.files.push_back({"", "MUSIC.DA;1", "", 300 * 2048, 0x4000 | 0x0555});
	const std::string iso = iso_image(d);
	// The image's length before the audio is added, and so also the LBA at which the audio starts.
	const std::uint32_t data_sectors = static_cast<std::uint32_t>(iso.size() / 2048);
	std::string raw = raw_image(iso);
	// Varying bytes without sync or headers, so none of these sectors passes for a data sector.
	for (std::size_t i = 0; i < 300 * 2352; i++)
		raw += static_cast<char>(i * 31 + 7);
	// Its record in the root points at the audio.
	const std::size_t rec = record_of(iso, "MUSIC.DA;1");
	// Turns an offset in the 2048-byte image into one in the raw image: the record's place within
	// the root's sector, behind that sector's 24 bytes of sync and headers, then 2 for the LBA
	// field. This holds only while the record is in the root's first sector, LBA 20.
	both32(raw, std::size_t{20} * 2352 + 24 + rec - 20 * 2048 + 2, data_sectors);
	// The raw sector was changed after its check codes were made, so they must be renewed or the
	// root directory would be reported for its EDC.
	reseal_sector(raw, 20);

	memory_image m{&raw, raw.size()};
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = raw.size();
	const disc_track track = measured_track(r, disc_format::raw);
	// The last argument tells the check where the data track ends: sectors from there on are not
	// judged, though a record may still point at them.
	disc_result res = check_whole_disc(r, track, console_ram, data_sectors);
	EXPECT_EQ(listed(res), "");
	// Taken for data, the audio fails.
	res = check_whole_disc(r, track, console_ram);
	// The same image without that limit must give findings, which shows that the clean result
	// above comes from the limit and not from the audio going unnoticed.
	EXPECT_NE(listed(res), "");
}

} // namespace
