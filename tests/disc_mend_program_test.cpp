// vellox -y, -o and -i on a disc image: the whole output of each run,
// the copy's every byte against the plain encoder's sealing of what the
// mend keeps, and the input untouched where nothing is asked to replace
// it; every row also as -i on a cue sheet's data file.
#include "disc_images.h"
#include "harness.h"
#include "sector_seal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

std::uint32_t lba_of(const std::string &iso, const std::string &record)
{
	const std::size_t at = iso.find(record, 18 * 2048) - 33;
	return static_cast<unsigned char>(iso[at + 2]) +
	       (static_cast<unsigned char>(iso[at + 3]) << 8);
}

// A disc with a data file of four sectors beside the boot EXE.
disc_layout sample_disc()
{
	disc_layout d = good_disc();
	d.files.push_back({"", "DATA.BIN;1", std::string(4 * 2048, 'd')});
	return d;
}

struct sample {
	std::string iso, raw;
	std::uint32_t data_lba = 0;
	sample() { make(sample_disc()); }
	void make(const disc_layout &d)
	{
		iso = iso_image(d);
		raw = raw_image(iso);
		data_lba = lba_of(iso, "DATA.BIN;1");
	}
	char &at(std::uint32_t lba, std::size_t byte)
	{
		return raw[std::size_t{lba} * 2352 + byte];
	}
};

// The sample's boot EXE of 4097 bytes, one into its third sector, t_size
// 0x800, and three bytes that are not zero behind its end (its sector
// sealed): the mend makes it the disc a builder lays for the EXE padded
// to 6144 bytes.
void exe_not_sectors(sample &s, std::string &want)
{
	disc_layout d = sample_disc();
	d.files[1].data = boot_exe(0x1000, 4097) + std::string(6144 - 4097, '\0');
	s.make(d);
	want = s.raw;
	d.files[1].data = boot_exe(0x800, 4097);
	s.make(d);
	const std::uint32_t exe = lba_of(s.iso, "MAIN.EXE;1");
	for (std::size_t at : {1000, 1001, 2047})
		s.at(exe + 2, 24 + at) = 'x';
	reseal_sector(s.raw, exe + 2);
}

// The boot EXE's t_size one sector short of its record of 6144 bytes,
// behind a file of filler sectors where there are any.
void t_size_short_behind(sample &s, std::string &want, std::uint32_t filler)
{
	disc_layout d = sample_disc();
	std::size_t exe = 1;
	if (filler > 0)
		d.files.insert(d.files.begin() + exe++,
			       {"", "FILL.DAT;1", std::string(std::size_t{filler} * 2048, 'f')});
	d.files[exe].data = boot_exe(0x1000, 6144);
	s.make(d);
	want = s.raw;
	d.files[exe].data = boot_exe(0x800, 6144);
	s.make(d);
}

void t_size_short(sample &s, std::string &want)
{
	t_size_short_behind(s, want, 0);
}

// Behind 8 MiB: the EXE's sector in a later block of the mend's reads
// than the first.
void t_size_short_far(sample &s, std::string &want)
{
	t_size_short_behind(s, want, 4000);
}

// SYSTEM.CNF's lines ended with LF alone: mended, the sample's disc.
void cnf_lf(sample &s, std::string &want)
{
	want = s.raw;
	disc_layout d = sample_disc();
	d.files[0].data = "BOOT = cdrom:\\MAIN.EXE;1\nTCB = 4\nEVENT = 10\rSTACK = 801FFF00\r\n";
	s.make(d);
}

// -q -y on game.bin, over it or to fixed.bin.
std::vector<std::string> quiet_mend_args(bool in_place)
{
	if (in_place)
		return {"-q", "-y", "-i", "game.bin"};
	return {"-q", "-y", "-o", "fixed.bin", "game.bin"};
}

// A harm whose repair is declined: nothing is to be written.
template <void (*harm)(sample &, std::string &)> void declined(sample &s, std::string &)
{
	std::string unused;
	harm(s, unused);
}

const std::string banner = "vellox v0.02 by the vellox authors <vellox@example.org>\n\n";

std::string ask_and_note(const std::string &question, const std::string &note,
			 const std::string &member, const std::string &rule)
{
	return question + " (to COPY) ? y\nNAME(" + member + "): NOTE: " + note + " [" + rule +
	       "]\n";
}

// What -y says of t_size_short's disc.
std::string t_size_written(const sample &)
{
	return banner + ask_and_note("Write t_size 0x00000800 -> 0x00001000 in the header of "
				     "MAIN.EXE",
				     "t_size 0x00000800 -> 0x00001000", "MAIN.EXE",
				     "t-size-mismatch");
}

std::string lbas(std::uint32_t from, std::uint32_t to)
{
	return std::to_string(from) + (to > from ? "-" + std::to_string(to) : "");
}

struct mend_case {
	const char *what;
	// Harms s.raw and sets want to the copy the mend must write, or
	// leaves it empty where nothing is to be written.
	void (*harm)(sample &s, std::string &want);
	std::vector<std::string> options;
	std::string answers;
	// The whole output, NAME for the file given, COPY for the copy's.
	std::string (*out)(const sample &s);
	int status;
};

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
	for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
		s.replace(at, from.size(), to);
	return s;
}

void patch(sample &s, std::string &want, std::uint32_t sectors)
{
	for (std::uint32_t i = 0; i < sectors; i++)
		std::memcpy(&s.at(s.data_lba + i, 24 + 100), "PATCH", 5);
	want = s.raw;
	for (std::uint32_t i = 0; i < sectors; i++)
		plain_seal(want, s.data_lba + i);
}

// Sectors 12-15 as licensed discs have them: Form 2, no EDC.
void blank_form2(std::string &raw)
{
	for (std::uint32_t lba = 12; lba < 16; lba++) {
		char *s = &raw[std::size_t{lba} * 2352];
		s[18] = s[22] = 0x20;
		std::memset(s + 0x92c, 0, 4);
	}
}

TEST(DiscMendProgram, Rows)
{
	const mend_case cases[] = {
		{"three patched sectors keep their data",
		 [](sample &s, std::string &want) { patch(s, want, 3); },
		 {"-y"},
		 "",
		 [](const sample &s) {
			 const std::string where =
				 "3 sectors, LBA " + lbas(s.data_lba, s.data_lba + 2);
			 return banner + ask_and_note("Make the EDC and ECC again for " + where,
						      "EDC and ECC made again for " + where,
						      "DATA.BIN", "sector-edc");
		 },
		 0},
		{"a damaged byte, without --correct, is kept",
		 [](sample &s, std::string &want) {
			 s.at(s.data_lba + 1, 700) ^= 0x10;
			 want = s.raw;
			 plain_seal(want, s.data_lba + 1);
		 },
		 {"-y"},
		 "",
		 [](const sample &s) {
			 const std::string where = "1 sector, LBA " + lbas(s.data_lba + 1, 0);
			 return banner + ask_and_note("Make the EDC and ECC again for " + where,
						      "EDC and ECC made again for " + where,
						      "DATA.BIN", "sector-edc");
		 },
		 0},
		{"a damaged byte, with --correct, is given back",
		 [](sample &s, std::string &want) {
			 want = s.raw;
			 s.at(s.data_lba + 1, 700) ^= 0x10;
			 s.at(s.data_lba + 1, 1900) ^= 0x01;
		 },
		 {"-y", "--correct"},
		 "",
		 [](const sample &s) {
			 const std::string where = "1 sector, LBA " + lbas(s.data_lba + 1, 0);
			 return banner +
				ask_and_note("Take the bytes the ECC gives back in " + where,
					     "bytes the ECC gave back in " + where, "DATA.BIN",
					     "sector-ecc");
		 },
		 0},
		{"a zero Form 2 EDC in sectors 12-15 is kept, a wrong one made again",
		 [](sample &s, std::string &want) {
			 blank_form2(s.raw);
			 s.at(14, 0x92c) = 1;
			 want = s.raw;
			 plain_seal(want, 14);
		 },
		 {"-y"},
		 "",
		 [](const sample &) {
			 const std::string where = "1 sector, LBA 14";
			 return banner + ask_and_note("Make the Form 2 EDC again for " + where,
						      "Form 2 EDC made again for " + where,
						      "[system area]", "sector-edc");
		 },
		 0},
		{"sync, address, mode and subheader written right",
		 [](sample &s, std::string &want) {
			 want = s.raw;
			 s.at(20, 3) = 0;
			 s.at(21, 14) = 0x74;
			 s.at(22, 15) = 1;
			 s.at(23, 18) = 0x09;
		 },
		 {"-y"},
		 "",
		 [](const sample &) {
			 return banner +
				"Write the sync pattern of 1 sector, LBA 20 (to COPY) ? y\n"
				"Write the header's address from the LBA in 1 sector, LBA 21 (to "
				"COPY) ? y\n"
				"Write the track's mode in the header of 1 sector, LBA 22 (to "
				"COPY) ? "
				"y\n"
				"Make the subheader's copies equal, as the EDC shows, in 1 sector, "
				"LBA 23 (to COPY) ? y\n"
				"NAME([root directory]): NOTE: sync pattern written for 1 sector, "
				"LBA "
				"20 [sector-sync]\n"
				"NAME(SYSTEM.CNF): NOTE: header's address written from the LBA for "
				"1 "
				"sector, LBA 21 [sector-address]\n"
				"NAME(MAIN.EXE): NOTE: header's mode written as the track's for 1 "
				"sector, LBA 22 [sector-mode]\n"
				"NAME(MAIN.EXE): NOTE: subheader's copies made equal, as the EDC "
				"shows, for 1 sector, LBA 23 [sector-subheader]\n";
		 },
		 0},
		{"one mend taken, the next declined",
		 [](sample &s, std::string &want) {
			 s.at(21, 14) = 0x74;
			 want = s.raw;
			 s.at(20, 3) = 0;
		 },
		 {},
		 "y\nn\n",
		 [](const sample &) {
			 return banner +
				"Write the sync pattern of 1 sector, LBA 20 (to COPY) ? y\n"
				"Write the header's address from the LBA in 1 sector, LBA 21 (to "
				"COPY) ? n\n"
				"NAME([root directory]): NOTE: sync pattern written for 1 sector, "
				"LBA "
				"20 [sector-sync]\n";
		 },
		 0},
		{"a declined repair writes nothing",
		 [](sample &s, std::string &) {
			 std::string unused;
			 patch(s, unused, 2);
		 },
		 {},
		 "n\n",
		 [](const sample &s) {
			 return banner + "Make the EDC and ECC again for 2 sectors, LBA " +
				lbas(s.data_lba, s.data_lba + 1) + " (to COPY) ? n\n";
		 },
		 0},
		{"the boot EXE's record made whole sectors, the bytes behind its end zero",
		 exe_not_sectors,
		 {"-y"},
		 "",
		 [](const sample &) {
			 return banner +
				"Make MAIN.EXE whole sectors: size 4097 -> 6144 bytes in its "
				"directory record, t_size 0x00000800 -> 0x00001000 in its header "
				"(to COPY) ? y\n"
				"NAME(MAIN.EXE): NOTE: size 4097 -> 6144 bytes in its "
				"directory record, the 3 bytes behind its end that were not zero "
				"made zero [size-not-sectors]\n"
				"NAME(MAIN.EXE): NOTE: t_size 0x00000800 -> 0x00001000 "
				"[t-size-mismatch]\n";
		 },
		 0},
		{"the boot EXE's record made whole sectors, the bytes behind its end that the BIOS "
		 "loads kept",
		 [](sample &s, std::string &want) {
			 disc_layout d = sample_disc();
			 d.files[1].data = boot_exe(0x1000, 6144);
			 std::fill(d.files[1].data.begin() + 5000, d.files[1].data.end(), '\0');
			 d.files[1].data[5500] = 'x';
			 s.make(d);
			 want = s.raw;
			 d.files[1].record_size = 5000;
			 s.make(d);
		 },
		 {"-y"},
		 "",
		 [](const sample &) {
			 return banner +
				ask_and_note("Make MAIN.EXE whole sectors: size 5000 -> 6144 "
					     "bytes in its directory record",
					     "size 5000 -> 6144 bytes in its directory "
					     "record, the 1 byte behind its old end that "
					     "is not zero kept, as the BIOS loads it",
					     "MAIN.EXE", "size-not-sectors");
		 },
		 0},
		{"the boot EXE's record declined: nothing written",
		 declined<exe_not_sectors>,
		 {},
		 "n\n",
		 [](const sample &) {
			 return banner +
				"Make MAIN.EXE whole sectors: size 4097 -> 6144 bytes in its "
				"directory record, t_size 0x00000800 -> 0x00001000 in its header "
				"(to COPY) ? n\n";
		 },
		 0},
		{"SYSTEM.CNF's line ends made CR LF, its record's size with them",
		 cnf_lf,
		 {"-y"},
		 "",
		 [](const sample &) {
			 return banner +
				ask_and_note("Write SYSTEM.CNF's line ends as CR LF, its "
					     "size 62 -> 65 bytes in its directory record",
					     "line ends written as CR LF, its size 62 -> 65 "
					     "bytes in its directory record",
					     "SYSTEM.CNF", "cnf-line-end");
		 },
		 0},
		{"SYSTEM.CNF's line ends declined: nothing written",
		 declined<cnf_lf>,
		 {},
		 "n\n",
		 [](const sample &) {
			 return banner + "Write SYSTEM.CNF's line ends as CR LF, its size 62 -> 65 "
					 "bytes in its directory record (to COPY) ? n\n";
		 },
		 0},
		// A patched sector is sealed with its patch: declining the codes of
		// the other sectors leaves them, not it; --correct would give the
		// old t_size back if the patch went first.
		{"t_size written, the other sectors' codes declined",
		 [](sample &s, std::string &want) {
			 t_size_short(s, want);
			 std::memcpy(&s.at(s.data_lba, 24 + 100), "PATCH", 5);
			 want.replace(std::size_t{s.data_lba} * 2352, 2352, s.raw,
				      std::size_t{s.data_lba} * 2352, 2352);
		 },
		 {},
		 "y\nn\n",
		 [](const sample &s) {
			 return banner +
				"Write t_size 0x00000800 -> 0x00001000 in the header of MAIN.EXE "
				"(to COPY) ? y\n"
				"Make the EDC and ECC again for 1 sector, LBA " +
				lbas(s.data_lba, 0) +
				" (to COPY) ? n\n"
				"NAME(MAIN.EXE): NOTE: t_size 0x00000800 -> 0x00001000 "
				"[t-size-mismatch]\n";
		 },
		 0},
		{"t_size written in a later block of sectors",
		 t_size_short_far,
		 {"-y"},
		 "",
		 t_size_written,
		 0},
		{"t_size written under --correct",
		 t_size_short,
		 {"-y", "--correct"},
		 "",
		 t_size_written,
		 0},
		{"the check of the copy passes",
		 [](sample &s, std::string &want) {
			 patch(s, want, 2);
			 blank_form2(s.raw);
			 blank_form2(want);
		 },
		 {"-q", "--check", "-y"},
		 "",
		 [](const sample &) { return std::string(); },
		 0},
	};
	for (const mend_case &c : cases) {
		SCOPED_TRACE(c.what);
		for (int form = 0; form < 2; form++) {
			SCOPED_TRACE(form == 0 ? "-o on a .bin" : "-i on a cue's data file");
			scratch_dir dir;
			sample s;
			std::string want;
			c.harm(s, want);
			write_file(dir / "game.bin", s.raw);
			std::vector<std::string> args = c.options;
			std::string name = "game.bin", copy = "fixed.bin";
			if (form == 0) {
				args.insert(args.end(), {"-o", "fixed.bin", "game.bin"});
			} else {
				write_file(dir / "game.cue", cue_sheet_for("game.bin"));
				args.insert(args.end(), {"-i", "game.cue"});
				name = "game.cue";
				copy = "game.bin";
			}
			const run_result r = run_vellox(dir.path, args, run_options(c.answers));
			const std::string out =
				replace_all(replace_all(c.out(s), "NAME", name), "COPY", copy);
			EXPECT_EQ(r.out, console_text(out));
			EXPECT_EQ(r.status, c.status);
			if (want.empty()) {
				EXPECT_TRUE(read_file(dir / "game.bin") == s.raw);
				EXPECT_FALSE(file_exists(dir / "fixed.bin"));
			} else {
				EXPECT_TRUE(read_file(dir / copy) == want);
			}
			if (form == 0) {
				EXPECT_TRUE(read_file(dir / "game.bin") == s.raw);
			}
		}
	}
}

// Sectors of 2448 bytes are mended as the 2352 of each, the 96 bytes of
// subchannel behind each copied as they are.
TEST(DiscMendProgram, SectorsWithSubchannel)
{
	scratch_dir dir;
	sample s;
	std::string want;
	patch(s, want, 3);
	write_file(dir / "game.bin", with_subchannel(s.raw));
	const run_result r = run_vellox(dir.path, {"-y", "-o", "fixed.bin", "game.bin"});
	const std::string where = "3 sectors, LBA " + lbas(s.data_lba, s.data_lba + 2);
	const std::string out = banner + ask_and_note("Make the EDC and ECC again for " + where,
						      "EDC and ECC made again for " + where,
						      "DATA.BIN", "sector-edc");
	EXPECT_EQ(r.out, console_text(replace_all(replace_all(out, "NAME", "game.bin"), "COPY",
						  "fixed.bin")));
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file(dir / "fixed.bin") == with_subchannel(want));
}

// An .iso of more than one block of sectors: its t_size mended in the
// first, the rest copied as it is.
TEST(DiscMendProgram, IsoOfManyBlocks)
{
	disc_layout d = good_disc();
	d.files[1].data = boot_exe(0x800, 6144);
	d.extra_sectors = 4000;
	const std::string iso = iso_image(d);
	const std::uint32_t exe = lba_of(iso, "MAIN.EXE;1");
	std::string want = iso;
	want[std::size_t{exe} * 2048 + 29] = 0x10; // t_size 0x1000
	scratch_dir dir;
	write_file(dir / "game.iso", iso);
	const run_result r = run_vellox(dir.path, {"-y", "-o", "fixed.iso", "game.iso"});
	EXPECT_EQ(r.out,
		  console_text(banner + "Write t_size 0x00000800 -> 0x00001000 in the header of "
					"MAIN.EXE (to fixed.iso) ? y\n"
					"game.iso(MAIN.EXE): NOTE: t_size 0x00000800 -> 0x00001000 "
					"[t-size-mismatch]\n"));
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file(dir / "fixed.iso") == want);
}

// An image that ends before LBA 4 has no place for the licence text,
// whatever --region says: only its sectors are mended.
TEST(DiscMendProgram, FourSectorsTakeNoLicence)
{
	sample s;
	s.raw.resize(4 * 2352);
	std::memcpy(&s.at(2, 24 + 100), "PATCH", 5);
	std::string want = s.raw;
	plain_seal(want, 2);
	scratch_dir dir;
	write_file(dir / "game.bin", s.raw);
	const run_result r =
		run_vellox(dir.path, {"-y", "--region", "europe", "-o", "fixed.bin", "game.bin"});
	EXPECT_EQ(r.out,
		  console_text(banner +
			       "Make the EDC and ECC again for 1 sector, LBA 2 (to fixed.bin) "
			       "? y\n"
			       "game.bin: NOTE: EDC and ECC made again for 1 sector, LBA 2 "
			       "[sector-edc]\n"));
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file(dir / "fixed.bin") == want);
}

// Nothing to mend: -o still leaves its file, the data file's exact copy,
// with a note that it is unchanged; -i and a plain -y write nothing.
TEST(DiscMendProgram, NothingToMend)
{
	const sample s;
	const std::string note = ": NOTE: wrote out.bin: unchanged (nothing needed repair) "
				 "[copy-unchanged]\n";
	const struct {
		const char *what;
		std::vector<std::string> args;
		std::string out;
		const char *copy; // the file that holds the image's bytes, or none
	} rows[] = {
		{"-o on a .bin",
		 {"-o", "out.bin", "game.bin"},
		 banner + "game.bin" + note,
		 "out.bin"},
		{"-o on a cue: its data file",
		 {"-y", "-o", "out.bin", "game.cue"},
		 banner + "game.cue" + note,
		 "out.bin"},
		{"-o, quiet", {"-q", "-o", "out.bin", "game.bin"}, "", "out.bin"},
		{"-o and --check: the copy passes",
		 {"-q", "-c", "-o", "out.bin", "game.cue"},
		 "",
		 "out.bin"},
		{"-i writes nothing", {"-i", "game.cue"}, banner, nullptr},
		{"-y alone writes nothing", {"-y", "game.bin"}, banner, nullptr},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		scratch_dir dir;
		write_file(dir / "game.bin", s.raw);
		write_file(dir / "game.cue", cue_sheet_for("game.bin"));
		const run_result r = run_vellox(dir.path, row.args, run_options(""));
		EXPECT_EQ(r.out, console_text(row.out));
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(read_file(dir / "game.bin") == s.raw);
		if (row.copy)
			EXPECT_TRUE(read_file(dir / row.copy) == s.raw);
		else
			EXPECT_EQ(list_dir(dir.path),
				  (std::set<std::string>{"game.bin", "game.cue"}));
	}
}

// One .bin per track: a data track, an audio track and a second data
// track, each file mended on its own with -i, the audio left as it is;
// -o, which names one copy, is refused where two files change. The
// licence text goes into the first track's LBA 4 alone.
TEST(DiscMendProgram, OneFilePerTrack)
{
	sample s;
	disc_layout d = sample_disc();
	d.licence = std::string(2048, '\0');
	s.make(d);
	const std::uint32_t data_sectors = static_cast<std::uint32_t>(s.raw.size() / 2352);
	extra_track audio;
	extra_track data;
	data.sectors = 20;
	const std::vector<std::uint32_t> at = track_lbas(data_sectors, {audio, data});
	for (std::uint32_t i = 0; i < data.sectors; i++)
		data.raw += raw_sector(std::string(2048, 'x'), at[2] + i);
	std::string want3 = data.raw;
	data.raw[3 * 2352 + 24 + 5] ^= 0x20;
	want3[3 * 2352 + 24 + 5] ^= 0x20;
	plain_seal(want3, 3);
	s.at(s.data_lba + 1, 24 + 9) = 'P';
	std::string want1 = s.raw;
	plain_seal(want1, s.data_lba + 1);
	std::memcpy(&want1[4 * 2352 + 24], licence_europe, std::strlen(licence_europe));
	plain_seal(want1, 4);
	const tracks_image img = lay_tracks(s.raw, {audio, data});
	ASSERT_EQ(img.files.size(), 3u);
	for (const std::string option : {"-i", "-o"}) {
		SCOPED_TRACE(option);
		scratch_dir dir;
		for (const auto &f : img.files)
			write_file(dir / f.first, f.second);
		write_file(dir / "game.cue", img.cue);
		std::vector<std::string> args = {"-y", "--check", "--region", "europe", option};
		if (option == "-o")
			args.push_back("x.bin");
		args.push_back("game.cue");
		const run_result r = run_vellox(dir.path, args, run_options(""));
		const std::string where = "2 sectors, LBA " + std::to_string(s.data_lba + 1) +
					  " and " + std::to_string(at[2] + 3);
		if (option == "-o") {
			EXPECT_EQ(r.out,
				  console_text(banner +
					       "game.cue: ERROR: The mend changes 2 of the cue "
					       "sheet's files, and --output names one copy; "
					       "mend them with --in-place [error]\n"));
			EXPECT_EQ(r.status, 2);
			EXPECT_FALSE(file_exists(dir / "x.bin"));
			EXPECT_TRUE(read_file(dir / img.files[0].first) == img.files[0].second);
			continue;
		}
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_NE(r.out.find(console_text("Make the EDC and ECC again for " + where +
						  " (to " + img.files[0].first + ", " +
						  img.files[2].first + ") ? y\n")),
			  std::string::npos)
			<< r.out;
		EXPECT_TRUE(read_file(dir / img.files[0].first) == want1);
		EXPECT_TRUE(read_file(dir / img.files[1].first) == img.files[1].second);
		EXPECT_TRUE(read_file(dir / img.files[2].first) == want3);
	}
}

// A copy that can't be written whole (a file size limit, as a full disk
// fails it): the error, nothing left beside the input, the input as it
// was, also when the copy would replace it.
TEST(DiscMendProgram, CopyThatCannotBeWritten)
{
	sample s;
	std::string want;
	patch(s, want, 3);
	// Under Wine a write past the limit fails with ERROR_GEN_FAILURE,
	// which names no reason, so none is given.
	const std::string reason = is_windows_binary() ? "" : ": File too large";
	const long long limits[] = {0, 2352 * 10, static_cast<long long>(s.raw.size()) - 1};
	for (long long limit : limits)
		for (bool in_place : {false, true}) {
			SCOPED_TRACE(std::to_string(limit) + (in_place ? " -i" : " -o"));
			scratch_dir dir;
			write_file(dir / "game.bin", s.raw);
			run_options opt;
			opt.file_limit = limit;
			const std::vector<std::string> args = quiet_mend_args(in_place);
			const run_result r = run_vellox(dir.path, args, opt);
			EXPECT_EQ(r.status, 255);
			EXPECT_EQ(r.out, console_text(std::string("game.bin: ERROR: Can't write ") +
						      (in_place ? "game.bin" : "fixed.bin") +
						      reason + " [error]\n"));
			EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.bin"}));
			EXPECT_TRUE(read_file(dir / "game.bin") == s.raw);
		}
}

// -o naming a cue sheet is refused before anything is written: the copy
// would hold sectors under a sheet's name.
TEST(DiscMendProgram, CopyNamedAsACueSheetRefused)
{
	sample s;
	std::string want;
	patch(s, want, 3);
	for (const char *input : {"game.cue", "game.bin"})
		for (const bool check : {false, true}) {
			SCOPED_TRACE(std::string(input) + (check ? " --check" : ""));
			scratch_dir dir;
			write_file(dir / "game.bin", s.raw);
			write_file(dir / "game.cue", cue_sheet_for("game.bin"));
			std::vector<std::string> args = {"-q", "-y", "-o", "Fixed.CUE", input};
			if (check)
				args.insert(args.begin(), "--check");
			const run_result r = run_vellox(dir.path, args, run_options(""));
			EXPECT_EQ(r.status, check ? 2 : 255);
			EXPECT_EQ(r.out,
				  console_text(std::string(input) +
					       ": ERROR: Fixed.CUE would hold the disc's "
					       "sectors, not a cue sheet: name the copy as a "
					       "data file (-o fixed.bin) [error]\n"));
			EXPECT_EQ(list_dir(dir.path),
				  (std::set<std::string>{"game.bin", "game.cue"}));
			EXPECT_TRUE(read_file(dir / "game.bin") == s.raw);
		}
}

// Under -y the copy is written as the sectors are mended: a copy that
// can't be written is still told behind the questions, with nothing
// left beside the input.
TEST(DiscMendProgram, CopyRefusedBehindItsQuestion)
{
	sample s;
	std::string want;
	patch(s, want, 2);
	for (const char *answers : {"", "y\n"}) {
		SCOPED_TRACE(*answers ? "answered" : "-y");
		scratch_dir dir;
		write_file(dir / "game.bin", s.raw);
		std::filesystem::create_directory(dir / "out");
		std::vector<std::string> args = {"-o", "out", "game.bin"};
		if (!*answers)
			args.insert(args.begin(), "-y");
		const run_result r = run_vellox(dir.path, args, run_options(answers));
		EXPECT_EQ(r.out,
			  console_text(banner + "Make the EDC and ECC again for 2 sectors, LBA " +
				       lbas(s.data_lba, s.data_lba + 1) +
				       " (to out) ? y\n"
				       "game.bin: ERROR: Can't write out: Is a directory "
				       "[error]\n"));
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.bin", "out"}));
		EXPECT_TRUE(read_file(dir / "game.bin") == s.raw);
	}
}

// Most of the image mended: the copy is written from start to end, the
// sectors between the mended ones moved as they are.
TEST(DiscMendProgram, MostSectorsMended)
{
	sample s;
	const std::string good = s.raw;
	const std::uint32_t sectors = static_cast<std::uint32_t>(s.raw.size() / 2352);
	for (std::uint32_t lba = 0; lba < sectors; lba++)
		if (lba % 7 != 3)
			s.at(lba, 0x818) ^= 0x01;
	for (bool cue : {false, true}) {
		SCOPED_TRACE(cue ? "-i on a cue" : "-o");
		scratch_dir dir;
		write_file(dir / "game.bin", s.raw);
		std::vector<std::string> args = {"-q", "-y",        "--check",
						 "-o", "fixed.bin", "game.bin"};
		std::string copy = "fixed.bin";
		if (cue) {
			write_file(dir / "game.cue", cue_sheet_for("game.bin"));
			args = {"-q", "-y", "--check", "-i", "game.cue"};
			copy = "game.bin";
		}
		const run_result r = run_vellox(dir.path, args);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(read_file(dir / copy) == good);
	}
}

// An image of several blocks of 448 sectors, as the mend reads them,
// every sector's EDC wrong but those at the blocks' edges: the copy is
// the sound image, mended by a worker per CPU and, pinned to one CPU,
// by the calling thread alone.
TEST(DiscMendProgram, ManyBlocksMendedInOrder)
{
	disc_layout d = good_disc();
	d.extra_sectors = 3 * 448 + 100;
	const std::string good = raw_image(iso_image(d));
	std::string bad = good;
	const std::uint32_t sectors = static_cast<std::uint32_t>(bad.size() / 2352);
	for (std::uint32_t lba = 0; lba < sectors; lba++)
		if (lba % 448 != 0 && lba % 448 != 447)
			bad[std::size_t{lba} * 2352 + 0x818] ^= 0x01;
	for (bool pinned : {false, true}) {
		if (pinned && is_windows_binary())
			continue;
		SCOPED_TRACE(pinned ? "one CPU" : "every CPU");
		scratch_dir dir;
		write_file(dir / "game.bin", bad);
		run_options opt;
		if (pinned)
			opt.wrapper = {"taskset", "-c", "0"};
		const run_result r = run_vellox(
			dir.path, {"-q", "-y", "--check", "-o", "fixed.bin", "game.bin"}, opt);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(read_file(dir / "fixed.bin") == good);
	}
}

// A read that fails far into the image, while the blocks before it are
// mended and written: the error names the first sector of the block that
// could not be read, and no copy is left.
TEST(DiscMendProgram, ReadThatFailsFarIn)
{
	if (is_windows_binary() ||
	    (std::getenv("VELLOX_LAUNCHER") && *std::getenv("VELLOX_LAUNCHER")))
		GTEST_SKIP() << "preloads a library into a POSIX binary run directly";
	disc_layout d = good_disc();
	d.extra_sectors = 3 * 448;
	std::string raw = raw_image(iso_image(d));
	const std::uint32_t sectors = static_cast<std::uint32_t>(raw.size() / 2352);
	for (std::uint32_t lba = 20; lba < sectors; lba++)
		raw[std::size_t{lba} * 2352 + 0x818] ^= 0x01;
	const char *asan = std::getenv("ASAN_OPTIONS");
	for (bool in_place : {false, true}) {
		SCOPED_TRACE(in_place ? "-i" : "-o");
		scratch_dir dir;
		write_file(dir / "game.bin", raw);
		run_options opt;
		opt.wrapper = {"env", std::string("LD_PRELOAD=") + VELLOX_FAULT_SHIM,
			       "VELLOX_SHIM=pread-eio-far",
			       "ASAN_OPTIONS=" +
				       (asan && *asan ? std::string(asan) + ":" : std::string()) +
				       "verify_asan_link_order=0"};
		const std::vector<std::string> args = quiet_mend_args(in_place);
		const run_result r = run_vellox(dir.path, args, opt);
		EXPECT_EQ(r.status, 255);
		// 2 MiB falls in the third block, LBA 896-1343.
		EXPECT_EQ(r.out, "game.bin: ERROR: Can't read LBA 896 of game.bin: Input/output "
				 "error [error]\n");
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.bin"}));
		EXPECT_TRUE(read_file(dir / "game.bin") == raw);
	}
}

// The licence text written into an LBA 4 that holds none: for the region
// --region names, or without it the boot EXE's region marker's; as an
// .iso, and as raw sectors whose EDC and ECC are made again with it.
TEST(DiscMendProgram, LicenceForEachRegion)
{
	disc_layout d = good_disc();
	d.licence = std::string(2048, '\0');
	const std::string iso = iso_image(d);
	const std::string raw = raw_image(iso);
	const struct {
		const char *region; // --region's value, or none
		const char *name;
		const char *text;
		bool raw;
	} rows[] = {
		{"america", "America", licence_america, false},
		{"europe", "Europe", licence_europe, true},
		{"japan", "Japan",
		 "          Licensed  by          Sony Computer Entertainment Inc.", true},
		{nullptr, "America", licence_america, true},
		{nullptr, "America", licence_america, false},
	};
	for (const auto &row : rows) {
		for (bool declined : {false, true}) {
			SCOPED_TRACE(std::string(row.name) + (row.region ? "" : " by the marker") +
				     (row.raw ? ", raw" : ", iso") +
				     (declined ? ", declined" : ""));
			scratch_dir dir;
			const std::string input = row.raw ? "game.bin" : "game.iso";
			const std::string copy = row.raw ? "fixed.bin" : "fixed.iso";
			write_file(dir / input, row.raw ? raw : iso);
			std::vector<std::string> args = {"--check", "-o", copy};
			if (row.region)
				args.insert(args.end(), {"--region", row.region});
			args.push_back(input);
			const run_result r =
				run_vellox(dir.path, args, run_options(declined ? "n\n" : "y\n"));
			std::string want = row.raw ? raw : iso;
			std::string out =
				banner + "Write the licence text for " + row.name +
				(row.region ? "" : ", as the boot EXE's region marker says,") +
				" into LBA 4 (to " + copy + ") ? ";
			if (declined) {
				EXPECT_EQ(r.status, 1);
				const std::string asked = console_text(out + "n\n");
				EXPECT_EQ(r.out.substr(0, asked.size()), asked);
				EXPECT_FALSE(file_exists(dir / copy));
				continue;
			}
			out += "y\n";
			const std::size_t at = row.raw ? 4 * 2352 + 24 : 4 * 2048;
			std::memcpy(&want[at], row.text, std::strlen(row.text));
			// The sector is sealed with its text: no question of its own.
			if (row.raw)
				plain_seal(want, 4);
			out += input + ": NOTE: licence text for " + row.name +
			       " written into LBA 4 [licence]\n";
			out = console_text(out);
			EXPECT_EQ(r.out.substr(0, out.size()), out);
			EXPECT_NE(r.out.find(console_text(copy +
							  ": NOTE: licence text in LBA 4 for " +
							  row.name + " [licence]\n")),
				  std::string::npos)
				<< r.out;
			EXPECT_TRUE(read_file(dir / copy) == want);
			EXPECT_TRUE(read_file(dir / input) == (row.raw ? raw : iso));
		}
	}
}

// A disc patched by hand: a wrong EDC in the patched sectors, the boot
// EXE's t_size one sector short of its record, sectors 12-15 Form 2 with
// no EDC. Mended to a copy of the cue's data file, it passes the check,
// its patch kept and 12-15 as they were.
TEST(DiscMendProgram, PatchedByHand)
{
	disc_layout d = good_disc();
	d.files[1].data = boot_exe(0x800, 6144);
	d.files.push_back({"", "DATA.BIN;1", std::string(4 * 2048, 'd')});
	const std::string iso = iso_image(d);
	std::string raw = raw_image(iso);
	blank_form2(raw);
	const std::uint32_t exe = lba_of(iso, "MAIN.EXE;1");
	const std::uint32_t data = lba_of(iso, "DATA.BIN;1");
	for (std::uint32_t i = 0; i < 2; i++)
		std::memcpy(&raw[std::size_t{data + i} * 2352 + 24 + 9], "PATCH", 5);
	std::string want = raw;
	for (std::uint32_t i = 0; i < 2; i++)
		plain_seal(want, data + i);
	want[std::size_t{exe} * 2352 + 24 + 29] = 0x10; // t_size 0x1000
	plain_seal(want, exe);
	// Under -y the copy is written as the plan is made; answered one by one,
	// it is written after, from the EXE's sector on.
	for (const bool yes : {true, false}) {
		SCOPED_TRACE(yes ? "-y" : "answered");
		scratch_dir dir;
		write_file(dir / "game.bin", raw);
		write_file(dir / "game.cue", cue_sheet_for("game.bin"));
		const run_result r =
			yes ? run_vellox(dir.path, {"-y", "--check", "-o", "fixed.bin", "game.cue"})
			    : run_vellox(dir.path, {"--check", "-o", "fixed.bin", "game.cue"},
					 run_options("y\ny\n"));
		EXPECT_EQ(r.status, 0) << r.out;
		const std::string where =
			"2 sectors, LBA " + std::to_string(data) + "-" + std::to_string(data + 1);
		EXPECT_EQ(r.out.substr(0, r.out.find("game.cue: boot file")),
			  console_text(banner +
				       "Write t_size 0x00000800 -> 0x00001000 in the header of "
				       "MAIN.EXE (to "
				       "fixed.bin) ? y\n"
				       "Make the EDC and ECC again for " +
				       where +
				       " (to fixed.bin) ? y\n"
				       "game.cue(DATA.BIN): NOTE: EDC and ECC made again for 2 "
				       "sectors, LBA " +
				       std::to_string(data) + "-" + std::to_string(data + 1) +
				       " [sector-edc]\n"
				       "game.cue(MAIN.EXE): NOTE: t_size 0x00000800 -> 0x00001000 "
				       "[t-size-mismatch]\n"));
		EXPECT_TRUE(read_file(dir / "fixed.bin") == want);
		EXPECT_TRUE(read_file(dir / "game.bin") == raw);
		const run_result again = run_vellox(dir.path, {"-q", "--check", "fixed.bin"});
		EXPECT_EQ(again.status, 0) << again.out;
		EXPECT_EQ(again.out, "");
	}
}

} // namespace

// SYSTEM.CNF whose CR LF line ends would not fit its one sector: nothing
// asked, the copy as it is; one that fits to the byte is mended.
TEST(DiscMendProgram, LineEndsOnlyWhereTheSectorHasRoom)
{
	for (const std::size_t pad : {2045u, 2044u}) {
		SCOPED_TRACE(pad);
		// Four lines ended with LF: 2048 bytes with CR LF from 2044.
		std::string cnf =
			"BOOT = cdrom:\\MAIN.EXE;1\nTCB = 4\nEVENT = 10\nSTACK = 801FFF00";
		cnf += std::string(pad - cnf.size() - 1, ' ') + "\n";
		disc_layout d = sample_disc();
		d.files[0].data = cnf;
		sample s;
		s.make(d);
		scratch_dir dir;
		write_file(dir / "game.bin", s.raw);
		const run_result r = run_vellox(dir.path, {"-y", "-o", "fixed.bin", "game.bin"});
		EXPECT_EQ(r.status, 0);
		if (pad == 2045) {
			EXPECT_EQ(r.out, console_text(banner + "game.bin: NOTE: wrote fixed.bin: "
							       "unchanged (nothing needed repair) "
							       "[copy-unchanged]\n"));
			EXPECT_TRUE(read_file(dir / "fixed.bin") == s.raw);
			continue;
		}
		const std::string sizes = "its size 2044 -> 2048 bytes in its directory record";
		EXPECT_EQ(r.out,
			  console_text(banner + "Write SYSTEM.CNF's line ends as CR LF, " + sizes +
				       " (to fixed.bin) ? y\n"
				       "game.bin(SYSTEM.CNF): NOTE: line ends written as CR "
				       "LF, " +
				       sizes + " [cnf-line-end]\n"));
		std::string crlf;
		for (char c : cnf)
			crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
		d.files[0].data = crlf;
		sample want;
		want.make(d);
		EXPECT_TRUE(read_file(dir / "fixed.bin") == want.raw);
	}
}
