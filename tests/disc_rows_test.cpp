// Rows for what a user reads in the disc check's findings: each at its
// boundary, each compared as whole texts with their values, over the
// same disc as an .iso, a .bin and a .bin with its cue where the fault
// can be laid in each.
#include "disc_check.h"
#include "disc_images.h"
#include "file_system.h"

#include "level_listed.h"
#include "load_check.h"

#include "rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using R = rule_id;

// An image of sectors sectors (of sector_size bytes): base's bytes from
// its start, then blank sectors; the given sectors at their LBAs.
struct sparse_image {
	std::string base;
	std::uint32_t sector_size = 2048;
	std::uint64_t sectors = 0;
	std::vector<std::pair<std::uint64_t, std::string>> far; // LBA, sector
	std::string blank; // a raw image's blank sector, its address rewritten
};

unsigned char bcd(unsigned v)
{
	return static_cast<unsigned char>((v / 10) << 4 | (v % 10));
}

bool read_sparse(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<sparse_image *>(context);
	EXPECT_LE(offset + len, m->sectors * m->sector_size) << "read past the image's end";
	if (offset + len > m->sectors * m->sector_size)
		return false;
	for (std::size_t done = 0; done < len;) {
		const std::uint64_t at = offset + done;
		const std::uint64_t lba = at / m->sector_size;
		const std::size_t in = static_cast<std::size_t>(at % m->sector_size);
		const std::size_t n = std::min<std::size_t>(len - done, m->sector_size - in);
		if (at < m->base.size()) {
			const std::size_t k = std::min<std::size_t>(n, m->base.size() - at);
			std::memcpy(buf + done, m->base.data() + at, k);
			done += k;
			continue;
		}
		std::string s = m->sector_size == 2048 ? std::string(2048, '\0') : m->blank;
		for (const auto &f : m->far)
			if (f.first == lba)
				s = f.second;
		if (m->sector_size != 2048 && s.size() == 2352 && s[15] == m->blank[15] &&
		    s.compare(16, 2336, m->blank, 16, 2336) == 0) {
			// A blank sector with its own address; past 99:59:74 the
			// minute as a BCD digit pair cannot say it, and the byte
			// holds what a writer that counts on would write.
			const unsigned a = static_cast<unsigned>(lba) + 150;
			s[12] = static_cast<char>(a / 4500 < 100 ? bcd(a / 4500)
								 : 0xa0 + a / 4500 - 100);
			s[13] = static_cast<char>(bcd(a / 75 % 60));
			s[14] = static_cast<char>(bcd(a % 75));
		}
		std::memcpy(buf + done, s.data() + in, n);
		done += n;
	}
	return true;
}

disc_reader reader_of(sparse_image &m)
{
	disc_reader r;
	r.context = &m;
	r.read = read_sparse;
	r.length = m.sectors * m.sector_size;
	return r;
}

sparse_image whole(const std::string &image, std::uint32_t sector_size)
{
	sparse_image m;
	m.base = image;
	m.sector_size = sector_size;
	m.sectors = image.size() / sector_size;
	if (sector_size != 2048)
		m.blank = image.substr(image.size() - 2352);
	return m;
}

enum class form { iso, bin, cue };
const char *const form_names[] = {"iso", "bin", "cue"};

// The image checked as the form says: an .iso or a .bin recognised by
// its bytes, or the .bin through its cue sheet.
disc_result check_as(sparse_image &m, form f, bool whole_disc = false,
		     const std::string &mode = "MODE2/2352")
{
	const disc_reader r = reader_of(m);
	disc_track track;
	if (f == form::cue) {
		const cue_sheet cue = parse_cue(cue_sheet_for("game.bin", mode));
		EXPECT_TRUE(cue.readable);
		track = cue.track;
	} else {
		const disc_kind kind = recognise_disc(r);
		EXPECT_EQ(kind.format, f == form::iso ? disc_format::user : disc_format::raw);
		track = measured_track(r, kind.format);
	}
	return whole_disc ? check_whole_disc(r, track, console_ram)
			  : check_disc(r, track, console_ram);
}

disc_result check_as(const std::string &image, form f, bool whole_disc = false,
		     const std::string &mode = "MODE2/2352")
{
	sparse_image m = whole(image, f == form::iso ? 2048 : 2352);
	return check_as(m, f, whole_disc, mode);
}

// The findings as a user reads them, but for the licence's note on its
// region, which a good disc has too.
std::string listed(const disc_result &r)
{
	std::string s;
	for (const finding &f : r.findings)
		EXPECT_TRUE(level_listed(f)) << rule_of(f.rule).id << " lists "
					     << rule_of(f.rule).levels << ": " << f.text;
	for (const finding &f : r.findings)
		if (!(f.rule == R::licence && f.level == severity::note))
			s += (f.member.empty() ? "" : f.member + ": ") + f.text + "\n";
	return s;
}

// The one finding of the rule: its level and the loaders it names.
const finding *find_rule(const disc_result &r, rule_id rule)
{
	for (const finding &f : r.findings)
		if (f.rule == rule)
			return &f;
	return nullptr;
}

std::size_t at(std::uint32_t lba, std::size_t offset)
{
	return std::size_t{lba} * 2352 + offset;
}

// The LBA of the named file's first sector in an image of 2048-byte
// sectors, from its directory record.
std::uint32_t lba_of(const std::string &iso, const std::string &name)
{
	const std::size_t rec = iso.find(name) - 33;
	std::uint32_t v = 0;
	for (std::size_t i = 0; i < 4; i++)
		v |= std::uint32_t{static_cast<unsigned char>(iso[rec + 2 + i])} << (8 * i);
	return v;
}

void both32(std::string &s, std::size_t at, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; i++) {
		s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
		s[at + 7 - i] = static_cast<char>(v >> (8 * i) & 0xff);
	}
}

const char every_bios[] = "the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS";
const char retail_ps2[] = "the retail BIOS of every region and a PS2 in PS1 mode";
const char rewrite_sectors[] =
	"mend a copy with vellox -y (--correct first takes the bytes the ECC gives back)";
// A Form 2 sector where data are read: no mend makes it Form 1.
const char rebuild_sectors[] = "write the image again with a disc builder, which writes every "
			       "sector's header, subheader and EDC";

// ---- The boot path and the whole image against what a CD addresses

// The good disc with its boot EXE's record pointing at lba, the EXE's
// two sectors there, the image ending one sector behind them.
sparse_image exe_far(std::uint32_t lba, form f)
{
	const std::string iso = iso_image(good_disc());
	std::string moved = iso;
	const std::uint32_t old_lba = lba_of(iso, "MAIN.EXE");
	both32(moved, iso.find("MAIN.EXE;1") - 33 + 2, lba);
	const std::string header = iso.substr(std::size_t{old_lba} * 2048, 2048);
	const std::string text = iso.substr(std::size_t{old_lba + 1} * 2048, 2048);
	sparse_image m =
		whole(f == form::iso ? moved : raw_image(moved), f == form::iso ? 2048 : 2352);
	m.sectors = std::uint64_t{lba} + 3;
	if (f == form::iso)
		m.far = {{lba, header}, {lba + 1, text}};
	else
		m.far = {{lba, raw_sector(header, lba)}, {lba + 1, raw_sector(text, lba + 1)}};
	return m;
}

TEST(DiscRows, BootPathAt99And100Minutes)
{
	const std::string far_note =
		"MAIN.EXE: reaches LBA %u, past LBA 4500: the retail BIOS of "
		"every region and the open BIOS fail a read there that needs a "
		"retry; lay it before LBA 4500\n";
	const struct {
		const char *what;
		std::uint32_t lba; // the EXE's first sector; its last is lba + 1
		const char *text;
	} cases[] = {
		{"the EXE's last sector at 99:59:74", 449848,
		 "the boot path reaches LBA 449849 (MAIN.EXE), past the end of an 80-minute CD, "
		 "the "
		 "largest there is: the retail BIOS of every region and a PS2 in PS1 mode refuse "
		 "it; "
		 "lay SYSTEM.CNF and the boot EXE near the disc's start\n"},
		{"the EXE's last sector at 100:00:00", 449849,
		 "the boot path reaches LBA 449850 (MAIN.EXE), past 99:59:74, the last address a "
		 "CD "
		 "has: the retail BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse "
		 "it; lay SYSTEM.CNF and the boot EXE near the disc's start\n"},
	};
	for (const auto &c : cases)
		for (form f : {form::iso, form::bin, form::cue}) {
			SCOPED_TRACE(std::string(c.what) + " as ." + form_names[int(f)]);
			sparse_image m = exe_far(c.lba, f);
			const disc_result r = check_as(m, f);
			char note[300];
			std::snprintf(note, sizeof note, far_note.c_str(), c.lba + 1);
			EXPECT_EQ(listed(r), c.text + std::string(note));
			const finding *cap = find_rule(r, R::boot_capacity);
			ASSERT_NE(cap, nullptr);
			EXPECT_EQ(cap->level, severity::warning);
			EXPECT_TRUE(r.have_exe);
		}
}

// An image cut inside or just behind the system area, as an .iso
// through a MODE1/2048 cue and as a .bin (alone and through its cue):
// the first sector missing is named with what it holds.
TEST(DiscRows, ImageCutAtTheSystemArea)
{
	const std::string iso = iso_image(good_disc());
	const std::string raw = raw_image(iso);
	const struct {
		std::uint64_t sectors;
		const char *text;
	} cases[] = {
		{15, "the BIOS reads LBA 15 (system area), but the image ends at 15 sectors: every "
		     "loader refuses it; give the whole image, or write it again\n"},
		{16, "the BIOS reads LBA 16 (volume descriptor), but the image ends at 16 sectors: "
		     "every loader refuses it; give the whole image, or write it again\n"},
		{17, nullptr},
	};
	for (const auto &c : cases)
		for (form f : {form::iso, form::bin, form::cue}) {
			SCOPED_TRACE(std::to_string(c.sectors) + " sectors as ." +
				     form_names[int(f)]);
			const bool user = f == form::iso;
			sparse_image m = whole(user ? iso : raw, user ? 2048 : 2352);
			m.sectors = c.sectors;
			// A cut .iso has no volume descriptor to be known by: its cue
			// says what it is.
			const disc_result r = check_as(m, user ? form::cue : f, false,
						       user ? "MODE1/2048" : "MODE2/2352");
			if (c.text) {
				EXPECT_EQ(listed(r), c.text);
			} else {
				const finding *cut = find_rule(r, R::image_length);
				ASSERT_NE(cut, nullptr) << listed(r);
				EXPECT_NE(
					cut->text.find(
						"the BIOS reads LBA 18 (path table), but the image "
						"ends at 17 sectors"),
					std::string::npos)
					<< cut->text;
			}
			EXPECT_FALSE(r.have_exe);
		}
}

TEST(DiscRows, WholeImageAt99And100Minutes)
{
	disc_layout d = good_disc();
	d.extra_sectors = 1;
	const std::string iso = iso_image(d);
	const struct {
		std::uint64_t sectors;
		const char *text;
	} cases[] = {
		// LBA 449849 is 99:59:74, the last address.
		{449850, "449850 sectors (99:58:00) are more than an 80-minute CD-R holds (360000 "
			 "sectors): no common disc takes the image: the retail BIOS of every "
			 "region and a PS2 "
			 "in PS1 mode refuse it; make the image fit an 80-minute CD-R\n"},
		{449851, "449851 sectors (99:58:01) are more than an 80-minute CD-R holds (360000 "
			 "sectors): no common disc takes the image: the retail BIOS of every "
			 "region and a PS2 "
			 "in PS1 mode refuse it; make the image fit an 80-minute CD-R\n"
			 "1 sector from LBA 449850 on lies past 99:59:74, the last address a CD "
			 "has: no drive reaches it\n"},
		{449999, "449999 sectors (99:59:74) are more than an 80-minute CD-R holds (360000 "
			 "sectors): no common disc takes the image: the retail BIOS of every "
			 "region and a PS2 "
			 "in PS1 mode refuse it; make the image fit an 80-minute CD-R\n"
			 "149 sectors from LBA 449850 on lie past 99:59:74, the last address a CD "
			 "has: no drive reaches them\n"},
		{450000, "450000 sectors (100:00:00) are more than an 80-minute CD-R holds (360000 "
			 "sectors): no common disc takes the image: the retail BIOS of every "
			 "region and a PS2 "
			 "in PS1 mode refuse it; make the image fit an 80-minute CD-R\n"
			 "150 sectors from LBA 449850 on lie past 99:59:74, the last address a CD "
			 "has: no drive reaches them\n"},
	};
	for (const auto &c : cases)
		for (form f : {form::iso, form::bin, form::cue}) {
			SCOPED_TRACE(std::to_string(c.sectors) + " sectors as ." +
				     form_names[int(f)]);
			sparse_image m = whole(f == form::iso ? iso : raw_image(iso),
					       f == form::iso ? 2048 : 2352);
			m.sectors = c.sectors;
			const disc_result r = check_as(m, f, true);
			EXPECT_EQ(listed(r), c.text);
			const finding *cap = find_rule(r, R::disc_capacity);
			ASSERT_NE(cap, nullptr);
			EXPECT_EQ(cap->level, severity::warning);
		}
}

// ---- Raw sectors' headers on the boot path, named with what they hold

struct sector_case {
	const char *what;
	void (*damage)(std::string &raw);
	std::string text;
};

const std::string refused_mode =
	std::string(": ") +
	"the retail BIOS of every region, a PS2 in PS1 mode and DuckStation "
	"refuse it; " +
	rewrite_sectors + "\n";
const std::string refused_retail =
	std::string(": ") + retail_ps2 + " refuse it; " + rewrite_sectors + "\n";
const std::string refused_form2 =
	std::string(": ") + retail_ps2 + " refuse it; " + rebuild_sectors + "\n";

TEST(DiscRows, SectorHeadersNamedWithTheirValues)
{
	// clang-format off
	const sector_case cases[] = {
		// A Mode 2 sector's EDC leaves its header out: only its mode is wrong.
		{"mode 1 at LBA 5", [](std::string &raw) { raw[at(5, 15)] = 1; }, "sector at LBA 5 (system area): mode 1, not the track's 2" + refused_mode},
		{"mode 0 at LBA 5", [](std::string &raw) { raw[at(5, 15)] = 0; }, "sector at LBA 5 (system area): mode 0, not the track's 2" + refused_mode},
		{"mode 3 at LBA 5", [](std::string &raw) { raw[at(5, 15)] = 3; }, "sector at LBA 5 (system area): mode 3, not the track's 2" + refused_mode},
		{"a subheader's copy with another file number at LBA 4", [](std::string &raw) {
			raw[at(4, 20)] = 1; reseal_sector(raw, 4); },
		 "sector at LBA 4 (licence): subheader 00 00 08 00, its copy 01 00 08 00" + refused_retail},
		{"a subheader with another channel than its copy at LBA 4", [](std::string &raw) {
			raw[at(4, 17)] = 0x1f; reseal_sector(raw, 4); },
		 "sector at LBA 4 (licence): subheader 00 1f 08 00, its copy 00 00 08 00" + refused_retail},
		{"a Form 2 submode 0x28 at LBA 16", [](std::string &raw) {
			raw[at(16, 18)] = 0x28; raw[at(16, 22)] = 0x28; reseal_sector(raw, 16); },
		 "sector at LBA 16 (volume descriptor): submode 0x28 marks a Form 2 sector, whose data the BIOS can't read" + refused_form2},
		{"a Form 2 submode 0x20 at LBA 16", [](std::string &raw) {
			raw[at(16, 18)] = 0x20; raw[at(16, 22)] = 0x20; reseal_sector(raw, 16); },
		 "sector at LBA 16 (volume descriptor): submode 0x20 marks a Form 2 sector, whose data the BIOS can't read" + refused_form2},
		{"submode 0x09, Form 1, at LBA 16", [](std::string &raw) {
			raw[at(16, 18)] = 0x09; raw[at(16, 22)] = 0x09; reseal_sector(raw, 16); }, ""},
	};
	// clang-format on
	disc_layout d = good_disc();
	d.extra_sectors = 1;
	const std::string iso = iso_image(d);
	for (const sector_case &c : cases)
		for (form f : {form::bin, form::cue}) {
			SCOPED_TRACE(std::string(c.what) + " as ." + form_names[int(f)]);
			std::string raw = raw_image(iso);
			c.damage(raw);
			const disc_result r = check_as(raw, f);
			EXPECT_EQ(listed(r), c.text);
		}
}

// Mode 1 raw sectors: a loader that reads Mode 2's place misreads them.
TEST(DiscRows, RawMode1Images)
{
	disc_layout d = good_disc();
	d.extra_sectors = 1;
	const std::string iso = iso_image(d);
	const std::string mode1 = raw_image(iso, 1);
	for (form f : {form::bin, form::cue}) {
		SCOPED_TRACE(form_names[int(f)]);
		const disc_result r = check_as(mode1, f, false, "MODE1/2352");
		EXPECT_EQ(listed(r),
			  "the image's raw sectors are Mode 1, not the Mode 2 of PlayStation "
			  "discs, and pcsxr reads their data at Mode 2's place, 8 bytes off: "
			  "pcsxr refuses it; write the image as Mode 2 Form 1 sectors "
			  "(MODE2/2352)\n");
		const finding *m = find_rule(r, R::image_mode1);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->level, severity::warning);
		EXPECT_EQ(m->loaders, std::vector<std::string>{"pcsxr"});
		EXPECT_TRUE(r.have_exe);
	}
	// Mode 2 Form 1 sectors, as PlayStation discs have them: no word.
	for (form f : {form::bin, form::cue}) {
		SCOPED_TRACE(form_names[int(f)]);
		EXPECT_EQ(find_rule(check_as(raw_image(iso), f), R::image_mode1), nullptr);
	}
}

// ---- Cue sheets as pcsxr reads them

TEST(DiscRows, CueSheetsPcsxrRefuses)
{
	const struct {
		const char *what;
		std::string text;
		const char *findings;
		rule_id rule;
	} cases[] = {
		{"a UTF-8 byte order mark", "\xef\xbb\xbf" + cue_sheet_for("game.bin"),
		 "the cue sheet starts with a UTF-8 byte order mark: pcsxr refuses it; save it "
		 "without one\n",
		 R::cue_bom},
		{"FILE in lower case",
		 "file \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
		 "\"file\" on line 1 is not in capitals: pcsxr refuses it; write the cue sheet's "
		 "commands and types in capitals\n",
		 R::cue_case},
		{"BINARY in lower case",
		 "FILE \"game.bin\" binary\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
		 "\"binary\" on line 1 is not in capitals: pcsxr refuses it; write the cue sheet's "
		 "commands and types in capitals\n",
		 R::cue_case},
		{"TRACK in mixed case",
		 "FILE \"game.bin\" BINARY\r\n  Track 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
		 "\"Track\" on line 2 is not in capitals: pcsxr refuses it; write the cue sheet's "
		 "commands and types in capitals\n",
		 R::cue_case},
		{"index in lower case",
		 "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    index 01 00:00:00\r\n",
		 "\"index\" on line 3 is not in capitals: pcsxr refuses it; write the cue sheet's "
		 "commands and types in capitals\n",
		 R::cue_case},
		{"LF line ends",
		 "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "",
		 R::cue_case},
		{"no line end on the last line",
		 "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00", "",
		 R::cue_case},
		{"CRLF, capitals", cue_sheet_for("game.bin"), "", R::cue_case},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const cue_sheet cue = parse_cue(c.text);
		EXPECT_TRUE(cue.readable);
		EXPECT_EQ(cue.file, "game.bin");
		EXPECT_EQ(cue.track.sector_size, 2352u);
		std::string found;
		for (const finding &f : cue.findings) {
			found += f.text + "\n";
			EXPECT_EQ(f.level, severity::warning);
			EXPECT_EQ(f.rule, c.rule);
			EXPECT_EQ(f.loaders, std::vector<std::string>{"pcsxr"});
			// The mark's three bytes are the place the SARIF region names.
			if (f.rule == R::cue_bom) {
				EXPECT_EQ(f.place.offset, 0u);
				EXPECT_EQ(f.place.length, 3u);
			}
		}
		EXPECT_EQ(found, c.findings);
	}
}

// ---- Directory records and SYSTEM.CNF on the boot path, as .iso, .bin
// and .bin with its cue

disc_layout cnf_disc(const std::string &cnf)
{
	disc_layout d = good_disc();
	d.files[0].data = cnf;
	return d;
}

// SYSTEM.CNF, A.DAT and the boot file, in that order in the root.
disc_layout dat_disc()
{
	disc_layout d = good_disc();
	d.files.insert(d.files.begin() + 1, disc_file{"", "A.DAT;1", "data"});
	return d;
}

// SYSTEM.CNF, 29 files of long names, then the boot file ZMAIN.EXE,
// whose record (number 33) is the first sector's last, at byte 1970.
disc_layout last_record_disc()
{
	disc_layout d;
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = cdrom:\\ZMAIN.EXE;1\r\n"});
	for (int i = 0; i < 29; i++) {
		char name[40];
		std::snprintf(name, sizeof name, "F%02d%s.DAT;1", i, std::string(22, 'X').c_str());
		d.files.push_back({"", name, "x"});
	}
	d.files.push_back({"", "ZMAIN.EXE;1", boot_exe()});
	return d;
}

// SYSTEM.CNF, 41 files, then the boot file ZMAIN.EXE as record 45 of
// the root's first sector: past the 40 the BIOS reads.
disc_layout past_forty_disc()
{
	disc_layout d;
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = cdrom:\\ZMAIN.EXE;1\r\n"});
	for (int i = 0; i < 41; i++) {
		char name[16];
		std::snprintf(name, sizeof name, "F%02d.DAT;1", i);
		d.files.push_back({"", name, "x"});
	}
	d.files.push_back({"", "ZMAIN.EXE;1", boot_exe()});
	return d;
}

// last_record_disc's, booting MAIN.EXE, its lowercase "boot" line naming
// ZMAIN.EXE, the first sector's last record.
disc_layout other_last_disc()
{
	disc_layout d = last_record_disc();
	d.files[0].data = "boot = cdrom:\\ZMAIN.EXE;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n";
	d.files[1] = disc_file{"", "MAIN.EXE;1", boot_exe()};
	return d;
}

// The boot file in A\\B, found through the path table's third entry.
disc_layout deep_boot_disc()
{
	disc_layout d;
	d.dirs = {"A", "A\\B"};
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = cdrom:\\A\\B\\MAIN.EXE;1\r\n"});
	d.files.push_back({"A\\B", "MAIN.EXE;1", boot_exe()});
	return d;
}

// A BOOT path written as path, the file it names in the root.
disc_layout written_disc(const std::string &path, const std::string &record)
{
	disc_layout d;
	d.files.push_back({"", "SYSTEM.CNF;1", "BOOT = " + path + "\r\n"});
	d.files.push_back({"", record, boot_exe()});
	return d;
}

std::size_t record_of(const std::string &iso, const std::string &name)
{
	return iso.find(name) - 33;
}

// The size of name's record, in both byte orders.
void set_record_size(std::string &iso, const std::string &name, std::uint32_t size)
{
	const std::size_t at = record_of(iso, name);
	for (int i = 0; i < 4; i++) {
		iso[at + 10 + i] = static_cast<char>(size >> (8 * i));
		iso[at + 17 - i] = static_cast<char>(size >> (8 * i));
	}
}

struct boot_case {
	const char *what;
	disc_layout (*layout)();
	void (*patch)(std::string &iso);
	std::string text;      // the findings but the licence's note on its region
	const char *boot_path; // the name the BIOS boots, when it finds the EXE; else nullptr
};

const std::string dir_refused = std::string(": ") + every_bios +
				" refuse it; write the directory again with a disc builder\n";
const std::string name_refused = std::string(": ") + retail_ps2 +
				 " refuse it; shorten the path, or put the file nearer the root\n";

// A SYSTEM.CNF whose record counts more than the 8 sectors read of it:
// its size as the record gives it.
std::string cnf_of_size(const char *size)
{
	return std::string("SYSTEM.CNF: SYSTEM.CNF is ") + size + " bytes: " + every_bios +
	       " read only its first 2048, which hold every key\n";
}

// clang-format off
const boot_case boot_cases[] = {
	// A record's name must lie inside its record: 33 bytes and the name.
	{"A.DAT;1 in a record of 40 bytes, as laid", dat_disc, nullptr, "", "cdrom:\\MAIN.EXE;1"},
	{"A.DAT;1 in a record of 39 bytes", dat_disc, [](std::string &iso) { iso[record_of(iso, "A.DAT;1")] = 39; },
	 "MAIN.EXE: record 4 of the root directory, at byte 114 of its first sector, holds a name of 7 bytes, which "
	 "runs past its 39-byte record; the BIOS's lookup of MAIN.EXE;1 stops there" + dir_refused, nullptr},
	{"a name length of 8 in A.DAT's 40-byte record", dat_disc, [](std::string &iso) {
		iso[record_of(iso, "A.DAT;1") + 32] = 8; },
	 "MAIN.EXE: record 4 of the root directory, at byte 114 of its first sector, holds a name of 8 bytes, which "
	 "runs past its 40-byte record; the BIOS's lookup of MAIN.EXE;1 stops there" + dir_refused, nullptr},
	{"the boot file's record of 43 bytes, its name's end", dat_disc, [](std::string &iso) {
		iso[record_of(iso, "MAIN.EXE;1")] = 43; }, "", "cdrom:\\MAIN.EXE;1"},
	{"the boot file's record of 42 bytes", dat_disc, [](std::string &iso) { iso[record_of(iso, "MAIN.EXE;1")] = 42; },
	 "MAIN.EXE: record 5 of the root directory, at byte 154 of its first sector, holds a name of 10 bytes, which "
	 "runs past its 42-byte record; the BIOS's lookup of MAIN.EXE;1 stops there" + dir_refused, nullptr},
	{"a record of 33 bytes before the boot file's", dat_disc, [](std::string &iso) {
		iso[record_of(iso, "A.DAT;1")] = 33; },
	 "MAIN.EXE: record 4 of the root directory, at byte 114 of its first sector, is 33 bytes long, less than a "
	 "record's 34; the BIOS's lookup of MAIN.EXE;1 stops there" + dir_refused, nullptr},
	// The first sector's last record up to the sector's end, and a byte
	// past it.
	{"the boot file's record up to its sector's end", last_record_disc, [](std::string &iso) {
		iso[record_of(iso, "ZMAIN.EXE;1")] = 78; }, "", "cdrom:\\ZMAIN.EXE;1"},
	{"the boot file's record a byte past its sector's end", last_record_disc, [](std::string &iso) {
		iso[record_of(iso, "ZMAIN.EXE;1")] = 79; },
	 "ZMAIN.EXE: record 33 of the root directory, at byte 1970 of its first sector, runs 1 byte past the sector's "
	 "end; the BIOS's lookup of ZMAIN.EXE;1 stops there" + dir_refused, nullptr},
	// Past the BIOS's 40 records the rest of the directory is looked
	// through, up to a malformed record.
	{"the boot file behind a record of 33 bytes, past record 40", past_forty_disc, [](std::string &iso) {
		iso[record_of(iso, "F40.DAT;1")] = 33; },
	 "ZMAIN.EXE: the BIOS finds no ZMAIN.EXE;1 in the root directory: every loader refuses it; put the file on the "
	 "disc, or name the one there in SYSTEM.CNF\n", nullptr},
	{"the \"boot\" line's file in a record a byte past its sector's end", other_last_disc, [](std::string &iso) {
		const std::size_t at = record_of(iso, "ZMAIN.EXE;1");
		iso[at] = static_cast<char>(2048 - at % 2048 + 1); },
	 "SYSTEM.CNF: line 1's \"boot\" names cdrom:\\ZMAIN.EXE;1, which is not on the disc, and pcsxr and DuckStation, "
	 "which match keys in any case, take it before the BIOS's BOOT on line 2: pcsxr and DuckStation refuse it; "
	 "remove line 1, or make it name the file BOOT names\n", "cdrom:\\MAIN.EXE;1"},
	// The path table as far as its size goes: a size that cuts an
	// entry's padding byte ends the table behind that entry.
	{"the path table to its last entry's end", deep_boot_disc, nullptr, "", "cdrom:\\A\\B\\MAIN.EXE;1"},
	{"the path table's size cutting entry 2's padding", deep_boot_disc, [](std::string &iso) {
		iso[16 * 2048 + 132] = 19;
		iso[16 * 2048 + 139] = 19; },
	 "A\\B\\MAIN.EXE: no directory B in the A directory among the path table's entries in its first sector (the "
	 "BIOS reads 45 at most)" + dir_refused.substr(0, dir_refused.find("; ")) + "; put the boot file in the root "
	 "directory, or its folder among the first in the path table\n", nullptr},
	// SYSTEM.CNF is a C string to the BIOS.
	{"a NUL right after the BOOT path, nothing behind", [] {
		return cnf_disc(std::string("BOOT = cdrom:\\MAIN.EXE;1\0", 25)); }, nullptr, "", "cdrom:\\MAIN.EXE;1"},
	{"a NUL right after the BOOT path, a byte behind", [] {
		return cnf_disc(std::string("BOOT = cdrom:\\MAIN.EXE;1\0J", 26)); }, nullptr,
	 std::string("SYSTEM.CNF: a NUL byte at offset 24 ends SYSTEM.CNF for ") + every_bios + ", which read it as a C "
	 "string: the 1 byte behind it is not read\n", "cdrom:\\MAIN.EXE;1"},
	{"a NUL right after the BOOT path, then a STACK line", [] {
		return cnf_disc(std::string("BOOT = cdrom:\\MAIN.EXE;1\0\r\nSTACK = 80200004\r\n", 45)); }, nullptr,
	 std::string("SYSTEM.CNF: a NUL byte at offset 24 ends SYSTEM.CNF for ") + every_bios + ", which read it as a C "
	 "string: the 20 bytes behind it are not read\n", "cdrom:\\MAIN.EXE;1"},
	// Line ends: CR LF, as the retail BIOS's reader needs them, but for
	// the last line, which may have none.
	{"the last line ended with LF alone", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 801FFF00\n"); },
	 nullptr, "SYSTEM.CNF: line 2 ends with LF alone, not CR LF; the open BIOS's comment says the retail parser "
	 "\"will screw things up fairly badly if the file isn't terminated using CRLFs\"\n", "cdrom:\\MAIN.EXE;1"},
	{"the last line with no end", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nSTACK = 801FFF00"); }, nullptr,
	 "", "cdrom:\\MAIN.EXE;1"},
	// Which BOOT line each loader takes.
	{"boot, then BOOT", [] { return cnf_disc("boot = cdrom:\\OTHER.EXE;1\r\nBOOT = cdrom:\\MAIN.EXE;1\r\n"); }, nullptr,
	 "SYSTEM.CNF: line 1's \"boot\" names cdrom:\\OTHER.EXE;1, which is not on the disc, and pcsxr and DuckStation, "
	 "which match keys in any case, take it before the BIOS's BOOT on line 2: pcsxr and DuckStation refuse it; "
	 "remove line 1, or make it name the file BOOT names\n", "cdrom:\\MAIN.EXE;1"},
	{"BOOT, then boot", [] { return cnf_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nboot = cdrom:\\OTHER.EXE;1\r\n"); }, nullptr,
	 "", "cdrom:\\MAIN.EXE;1"},
	{"Boot alone", [] { return cnf_disc("Boot = cdrom:\\MAIN.EXE;1\r\n"); }, nullptr,
	 "SYSTEM.CNF: key \"Boot\" on line 1 is not BOOT in capitals, which is all the BIOS matches, so it finds no BOOT "
	 "line (pcsxr and DuckStation take it): " + std::string(every_bios) + " refuse it; write BOOT in capitals at "
	 "the start of the line\n", "cdrom:\\MAIN.EXE;1"},
	// The path as written, into the BIOS's 32 bytes: 31 characters and
	// the NUL; ";1" when written counts, and when not it is not added.
	{"31 characters as written, ;1 among them", [] {
		return written_disc("cdrom:\\ABCDEFGHIJKLMNOPQR.EXE;1", "ABCDEFGHIJKLMNOPQR.EXE;1"); }, nullptr, "",
	 "cdrom:\\ABCDEFGHIJKLMNOPQR.EXE;1"},
	{"32 characters as written, ;1 among them", [] {
		return written_disc("cdrom:\\ABCDEFGHIJKLMNOPQRS.EXE;1", "ABCDEFGHIJKLMNOPQRS.EXE;1"); }, nullptr,
	 "SYSTEM.CNF: the BOOT path cdrom:\\ABCDEFGHIJKLMNOPQRS.EXE;1 is 32 characters as written: the retail BIOS "
	 "copies it into 32 bytes, 31 characters and the NUL" + name_refused, "cdrom:\\ABCDEFGHIJKLMNOPQRS.EXE;1"},
	{"31 characters as written, no ;1", [] {
		return written_disc("cdrom:\\ABCDEFGHIJKLMNOPQRST.EXE", "ABCDEFGHIJKLMNOPQRST.EXE;1"); }, nullptr, "",
	 "cdrom:\\ABCDEFGHIJKLMNOPQRST.EXE;1"},
	{"32 characters as written, no ;1", [] {
		return written_disc("cdrom:\\ABCDEFGHIJKLMNOPQRSTU.EXE", "ABCDEFGHIJKLMNOPQRSTU.EXE;1"); }, nullptr,
	 "SYSTEM.CNF: the BOOT path cdrom:\\ABCDEFGHIJKLMNOPQRSTU.EXE is 32 characters as written: the retail BIOS "
	 "copies it into 32 bytes, 31 characters and the NUL" + name_refused, "cdrom:\\ABCDEFGHIJKLMNOPQRSTU.EXE;1"},
	// Blanks after the path are not counted in.
	{"31 characters and a blank", [] {
		return written_disc("cdrom:\\ABCDEFGHIJKLMNOPQRST.EXE ", "ABCDEFGHIJKLMNOPQRST.EXE;1"); }, nullptr,
	 "SYSTEM.CNF: blanks follow the BOOT path on line 1: the open BIOS refuses it; end the line behind the path\n",
	 "cdrom:\\ABCDEFGHIJKLMNOPQRST.EXE;1"},
	// A record size near 2^32: its sectors counted without wrapping
	// round to none, so that the keys behind the first 2048 bytes are
	// looked for as with any size past them.
	{"SYSTEM.CNF's record of 20000 bytes", good_disc, [](std::string &iso) {
		set_record_size(iso, "SYSTEM.CNF;1", 20000); }, cnf_of_size("20000"), "cdrom:\\MAIN.EXE;1"},
	{"SYSTEM.CNF's record of 0xFFFFF800 bytes", good_disc, [](std::string &iso) {
		set_record_size(iso, "SYSTEM.CNF;1", 0xfffff800u); }, cnf_of_size("4294965248"), "cdrom:\\MAIN.EXE;1"},
	{"SYSTEM.CNF's record of 0xFFFFFFFF bytes", good_disc, [](std::string &iso) {
		set_record_size(iso, "SYSTEM.CNF;1", 0xffffffffu); }, cnf_of_size("4294967295"), "cdrom:\\MAIN.EXE;1"},
};
// clang-format on

TEST(DiscRows, RecordsAndSystemCnfOnTheBootPath)
{
	for (const boot_case &c : boot_cases) {
		std::string iso = iso_image(c.layout());
		if (c.patch)
			c.patch(iso);
		const std::string bin = raw_image(iso);
		for (form f : {form::iso, form::bin, form::cue}) {
			SCOPED_TRACE(std::string(c.what) + " as ." + form_names[int(f)]);
			const disc_result r = check_as(f == form::iso ? iso : bin, f);
			EXPECT_EQ(listed(r), c.text);
			EXPECT_EQ(r.have_exe, c.boot_path != nullptr);
			if (c.boot_path) {
				EXPECT_EQ(r.boot_path, c.boot_path);
			}
			EXPECT_FALSE(r.read_failed);
		}
	}
}

// A finding about the BOOT path names the line the BIOS takes it from,
// whatever line another loader would take.
TEST(DiscRows, TheBootPathsFindingsNameTheBiosLine)
{
	const std::string iso = iso_image(
		written_disc("cdrom:\\ABCDEFGHIJKLMNOPQRS.EXE;1", "ABCDEFGHIJKLMNOPQRS.EXE;1"));
	disc_layout d = written_disc("", "ABCDEFGHIJKLMNOPQRS.EXE;1");
	d.files[0].data =
		"boot = cdrom:\\OTHER.EXE;1\r\nBOOT = cdrom:\\ABCDEFGHIJKLMNOPQRS.EXE;1\r\n";
	const std::string two = iso_image(d);
	const std::string bin = raw_image(two);
	for (form f : {form::iso, form::bin, form::cue}) {
		SCOPED_TRACE(form_names[int(f)]);
		const disc_result r = check_as(f == form::iso ? two : bin, f);
		EXPECT_EQ(r.boot_path, "cdrom:\\ABCDEFGHIJKLMNOPQRS.EXE;1");
		const finding *lines = find_rule(r, R::cnf_boot_lines);
		const finding *name = find_rule(r, R::cnf_name_long);
		ASSERT_TRUE(lines && name) << listed(r);
		EXPECT_EQ(lines->place.line, 1u);
		EXPECT_EQ(name->place.line, 2u);
	}
	EXPECT_EQ(find_rule(check_as(iso, form::iso), R::cnf_name_long)->place.line, 1u);
}

} // namespace
