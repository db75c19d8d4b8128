// Rows at the boundaries of the disc reader's layers, each of which a
// one-line change to its code was seen to pass unnoticed: the cue sheet's
// fields, the cap on findings of one rule and its level, the boot EXE's
// last sector, the licence sector's form, an image a sector short of a
// raw track's sectors, and an EXE whose record carries XA attributes.
#include "disc_check.h"
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One cue sheet and what parse_cue() must make of it. An unreadable sheet can still have a FILE
// name, as where a second FILE names nothing, so file is checked in those rows too.
struct cue_row {
	const char *what;
	const char *text;
	bool readable;
	const char *file;
	// Bytes from the file's start to the first track's INDEX 01: frames times the track's sector
	// size. 00:59:74 in MODE1/2048 is (59 * 75 + 74) * 2048, frame 4499. Only compared where the
	// sheet is readable.
	std::uint64_t start;
	const char *findings; // each finding's text, one a line
};

// Shared by the rows whose first INDEX 01 has a frame of 75 or a second of 60, each one past its
// field's last value. Such a time counts as no INDEX 01 at all, so the sheet stays readable and
// start is 0; the same slip in a later track's INDEX makes the sheet unreadable.
const char no_index[] = "the first track has no INDEX 01 mm:ss:ff: its data is taken to start at "
			"the file's start\n";

// clang-format off
const cue_row cue_rows[] = {
	{"an empty FILE name", "FILE \"\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", false, "", 0,
	 "The cue sheet names no FILE\n"},
	{"a FILE with no type", "FILE \"a.bin\"\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", true, "a.bin", 0,
	 "FILE \"a.bin\" is of type (none), not BINARY, which a data track's file is: mednafen refuses it; write BINARY\n"},
	{"a second FILE with no name", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\nFILE \"\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n", false, "a.bin", 0,
	 "Line 4 of the cue sheet: FILE names no file\n"},
	{"a second FILE with no type", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\nFILE \"b.bin\"\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n", true, "a.bin", 0, ""},
	{"the first INDEX 01 at frame 74", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:74\n", true, "a.bin", 74 * 2352,
	 "the first track's INDEX 01 is at frame 74, not 00:00:00: the disc's LBA 0 lies that far into the file\n"},
	{"the first INDEX 01 at frame 75", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:75\n", true, "a.bin", 0, no_index},
	{"the first INDEX 01 at 00:59:74", "FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:59:74\n", true, "a.bin", (59 * 75 + 74) * 2048,
	 "the first track's INDEX 01 is at frame 4499, not 00:00:00: the disc's LBA 0 lies that far into the file\n"},
	{"the first INDEX 01 at second 60", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:60:00\n", true, "a.bin", 0, no_index},
	{"a later INDEX 00 at frame 75", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 00 00:04:75\n INDEX 01 00:06:00\n", false, "a.bin", 0,
	 "Line 5 of the cue sheet: INDEX's time \"00:04:75\" is not mm:ss:ff (frames 0-74) (mednafen: \"Error opening CD\")\n"},
	{"a later INDEX 01 at frame 74", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 00 00:04:74\n INDEX 01 00:06:00\n", true, "a.bin", 0, ""},
	{"a third TRACK in a mode not read", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 00:04:00\n TRACK 03 MODE3/2352\n INDEX 01 00:06:00\n", false, "a.bin", 0,
	 "Line 6 of the cue sheet: TRACK 03's mode MODE3/2352 is not one read here\n"},
	{"a third TRACK in MODE2/2336", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 00:04:00\n TRACK 03 MODE2/2336\n INDEX 01 00:06:00\n", true, "a.bin", 0, ""},
};
// clang-format on

TEST(BoundaryRows, CueSheetFields)
{
	// The checks are EXPECTs, so a row that fails doesn't keep the rows after it from running; the
	// trace names the row.
	for (const cue_row &c : cue_rows) {
		SCOPED_TRACE(c.what);
		const cue_sheet cue = parse_cue(c.text);
		EXPECT_EQ(cue.readable, c.readable);
		EXPECT_EQ(cue.file, c.file);
		std::string found;
		// Joining all the texts compares their number and order along with their words: a row with
		// "" asserts that the sheet gives no finding.
		for (const finding &f : cue.findings)
			found += f.text + "\n";
		EXPECT_EQ(found, c.findings);
		if (c.readable) {
			EXPECT_EQ(cue.track.start, c.start);
		}
	}
}

// What a run prints first without -q; the rows that pass -q expect neither this nor any NOTE.
const std::string banner = "vellox v0.02 by the vellox authors <vellox@example.org>\n\n";

// n files whose records point at LBA from on, none of them laid in the
// image.
disc_layout with_files_at(std::uint32_t from, int n)
{
	// The good disc is 174 sectors: 24 up to the end of MAIN.EXE and 150 blank ones. The records
	// added take 42 bytes each for one-digit numbers, so ten of them still fit the root's single
	// sector (578 bytes in all). Were the root to grow to a second sector, MAIN.EXE would leave
	// LBA 22 and the expected texts would no longer match.
	disc_layout d = good_disc();
	for (int i = 0; i < n; i++) {
		disc_file f{"", "F" + std::to_string(i) + ".DAT;1", "x"};
		// With lba set, iso_image() writes only the record and lays no data, so the image keeps
		// its length however many files are added.
		f.lba = from + static_cast<std::uint32_t>(i);
		d.files.push_back(f);
	}
	return d;
}

// The finding for file i of with_files_at(5000, n): its LBA is 5000 + i, and its "1 bytes" is the
// length of the data "x" given there.
std::string past_end(const std::string &image, int i)
{
	return image + "(F" + std::to_string(i) + ".DAT): WARNING: LBA " +
	       std::to_string(5000 + i) +
	       " (1 bytes), past the image's end at 174 sectors: the drive can't read it: every "
	       "loader refuses it; give the whole image, or write it again [file-extent]\n";
}

// One run of the program. In these rows the status follows the worst finding: 2 with an ERROR, 1
// with a WARNING, 0 with notes or nothing.
struct disc_row {
	const char *what;
	std::vector<std::string> args;
	// The whole output, not a part of it, so a finding too many fails the row as well as one
	// missing.
	std::string out;
	int status;
};

TEST(BoundaryRows, Discs)
{
	// Every image and cue sheet goes here before the first run, and the rows' args name them
	// without a path.
	scratch_dir dir;
	// Files whose records point past the image: the first 8 listed, the
	// rest counted, as a warning since they are warnings.
	write_file(dir / "past8.iso", iso_image(with_files_at(5000, 8)));
	// One file more than the cap: its ninth finding must show only in the line "1 more like the
	// above". The image of 8 files pins the other side, where no such line may come.
	write_file(dir / "past9.iso", iso_image(with_files_at(5000, 9)));
	std::string eight8, eight9;
	// Eight lines for both images, as the ninth of past9.iso is never listed; the two texts differ
	// only in the image's name.
	for (int i = 0; i < 8; i++) {
		eight8 += past_end("past8.iso", i);
		eight9 += past_end("past9.iso", i);
	}
	// Past the volume's sectors but inside the image: notes, and so is
	// their count, which -q leaves out.
	{
		// iso_image() has already written 174 as the volume's size when the 20 sectors are
		// appended, so LBA 174 to 183 lie past the volume yet inside the 194 sectors of the image.
		// Behind LBA 183 remain 10 sectors, the number the end-gap note gives.
		const std::string iso = iso_image(with_files_at(174, 10));
		write_file(dir / "beyond.iso", iso + std::string(20 * 2048, '\0'));
	}
	std::string beyond;
	for (int i = 0; i < 8; i++)
		beyond += "beyond.iso(F" + std::to_string(i) + ".DAT): NOTE: LBA " +
			  std::to_string(174 + i) +
			  ", past the volume's 174 sectors [file-extent]\n";
	// The boot EXE's text one byte into a sector the image doesn't hold.
	for (std::uint32_t t_size : {0x800u, 0x801u}) {
		disc_layout d = good_disc();
		// Without the blank sectors the image ends with MAIN.EXE: its header is LBA 22, its text
		// LBA 23, and the image is 24 sectors long. Text of 0x800 bytes ends exactly there; 0x801
		// needs a byte of LBA 24.
		d.extra_sectors = 0;
		// The file stays 4096 bytes in both images, so only the header's t_size differs between
		// them.
		d.files[1].data = boot_exe(t_size, 4096);
		write_file(dir / (t_size == 0x800 ? "last.iso" : "over.iso"), iso_image(d));
	}
	// The licence sector in Form 2, its EDC a Form 2 sector's.
	{
		std::string raw = raw_image(iso_image(good_disc()));
		const std::size_t at = 4 * 2352;
		// Submode 0x28 is the data bit 0x08 with the Form 2 bit 0x20. The subheader is stored
		// twice, and both copies are changed so that they still agree.
		raw[at + 18] = raw[at + 22] = 0x28;
		// In Form 2 the EDC covers the 8 bytes of subheader and 2324 of data, 2332 from offset 16,
		// and is stored behind them at 2348, low byte first. It has to be computed after the
		// submode is changed, or the sector would also have a wrong EDC and the row would no
		// longer be about the form alone.
		const std::uint32_t edc = edc_of(raw.substr(at + 16, 2332));
		for (int i = 0; i < 4; i++)
			raw[at + 2348 + static_cast<std::size_t>(i)] =
				static_cast<char>(edc >> (8 * i));
		write_file(dir / "form2.bin", raw);
	}
	// .iso files a MODE2/2352 cue names: 17 sectors (the system area and
	// the volume descriptor), 16, and the whole image.
	const std::string iso = iso_image(good_disc());
	// The volume descriptor is sector 16, so 17 sectors are the fewest that hold it and 16 the
	// most that don't. With it the cue's finding can name 2048-byte sectors; without it the
	// finding is that no sync pattern is there, and the .iso alone is reported as no PS-X EXE. The
	// first pair sets the list's type, which the braces of the second rely on.
	for (const auto &n : {std::make_pair("s17", 17), {"s16", 16}}) {
		write_file(dir / (std::string(n.first) + ".iso"),
			   iso.substr(0, static_cast<std::size_t>(n.second) * 2048));
		write_file(dir / (std::string(n.first) + ".cue"),
			   cue_sheet_for(std::string(n.first) + ".iso"));
	}
	write_file(dir / "whole.iso", iso);
	write_file(dir / "whole.cue", cue_sheet_for("whole.iso"));
	// Every record with XA attributes, as XA mastering writes them: an
	// EXE on the disc still gets the EXE checks.
	{
		disc_layout d = good_disc();
		// 2048 bytes of header and 1808 of text, 240 short of two sectors. The faults are in this
		// EXE and not in the one that boots, so its findings show that it was checked as a file of
		// the disc.
		d.files.push_back({"", "OTHER.EXE;1", boot_exe(0x800, 3856)});
		for (disc_file &f : d.files)
			f.xa = 0x0d55;
		write_file(dir / "xa.iso", iso_image(d));
	}
	// Starts at the colon, so that the rows for s17.cue and whole.cue can each put their own name
	// before it.
	const std::string layout_2048 =
		": ERROR: the data file holds 2048-byte sectors, though the cue says MODE2/2352: "
		"pcsxr, DuckStation and mednafen refuse it; name the track MODE1/2048, or give the "
		".iso alone [image-layout]\n";
	// Each boundary is held from both sides where it has two: 8 and 9 findings, t_size 0x800 and
	// 0x801, 17 and 16 sectors. When a limit is moved on purpose, both rows of its pair need a
	// look.
	const disc_row rows[] = {
		{"8 files past the end, and no count",
		 {"--check", "past8.iso"},
		 banner + "past8.iso: boot file cdrom:\\MAIN.EXE;1, LBA 22, 4096 bytes\n" +
			 boot_exe_fields +
			 "past8.iso: NOTE: licence text in LBA 4 for America [licence]\n" + eight8,
		 1},
		{"9 files past the end",
		 {"-q", "--check", "past9.iso"},
		 eight9 + "past9.iso: WARNING: 1 more like the above [file-extent]\n",
		 1},
		{"10 files past the volume, quiet", {"-q", "--check", "beyond.iso"}, "", 0},
		{"10 files past the volume",
		 {"--format=text", "--check", "beyond.iso"},
		 banner + "beyond.iso: boot file cdrom:\\MAIN.EXE;1, LBA 22, 4096 bytes\n" +
			 boot_exe_fields +
			 "beyond.iso: NOTE: licence text in LBA 4 for America [licence]\n" +
			 beyond +
			 "beyond.iso: NOTE: 2 more like the above [file-extent]\n"
			 "beyond.iso([gap]): NOTE: 10 sectors behind the last data sector (LBA "
			 "183), "
			 "not 150: real drives read ahead past the last data sector, so disc "
			 "builders "
			 "leave 150 blank sectors behind it for that read-ahead (pcsx-redux's "
			 "exe2iso; "
			 "mkpsxiso's dumper warns without them) [end-gap]\n",
		 0},
		{"t_size 0x800, the image ends behind its text",
		 {"-q", "--check", "last.iso"},
		 "",
		 0},
		{"t_size 0x801, a byte into the sector behind",
		 {"-q", "--check", "over.iso"},
		 "over.iso(MAIN.EXE): WARNING: t_size 0x00000801 is not a multiple of 2048: the "
		 "BIOS "
		 "reads whole sectors, and pcsxr's loader counts it down by 2048 and never ends: "
		 "pcsxr "
		 "refuses it; round t_size up to whole sectors (vellox -y on the EXE) "
		 "[t-size-sectors]\n"
		 "over.iso(MAIN.EXE): WARNING: EXE header t_size 0x00000801 does not match "
		 "filesize-2048 0x00000800: Mednafen refuses it [t-size-mismatch]\n"
		 "over.iso(MAIN.EXE): WARNING: EXE ends before its text: t_size 0x00000801 "
		 "announces "
		 "2049 bytes behind the header, the file holds 2048 [text-cut-short]\n"
		 "over.iso(MAIN.EXE): WARNING: the BIOS reads t_size 0x00000801 bytes from LBA 23 "
		 "on, "
		 "to LBA 24, but the image ends at 24 sectors: the retail BIOS of every region, a "
		 "PS2 "
		 "in PS1 mode, the open BIOS and pcsxr refuse it; give the whole image, or a "
		 "t_size "
		 "the file holds [boot-read]\n",
		 1},
		{"the licence sector in Form 2",
		 {"-q", "--check", "form2.bin"},
		 "form2.bin: WARNING: sector at LBA 4 (licence): submode 0x28 marks a Form 2 "
		 "sector, "
		 "whose data the BIOS can't read: the retail BIOS of every region and a PS2 in PS1 "
		 "mode refuse it; write the image again with a disc builder, which writes every "
		 "sector's header, subheader and EDC [sector-form]\n",
		 1},
		{"17 sectors of 2048 bytes behind MODE2/2352",
		 {"-q", "--check", "s17.cue"},
		 "s17.cue" + layout_2048,
		 2},
		{"16 sectors of 2048 bytes behind MODE2/2352",
		 {"-q", "--check", "s16.cue"},
		 "s16.cue: ERROR: the data file holds no sync pattern at its start nor at LBA 16, "
		 "though "
		 "the cue says MODE2/2352: pcsxr, DuckStation and mednafen refuse it; give the cue "
		 "the "
		 "image its track is [image-layout]\n",
		 2},
		{"16 sectors of 2048 bytes alone",
		 {"-q", "--check", "s16.iso"},
		 "s16.iso: ERROR: Not a PS-X EXE file [error]\n",
		 2},
		{"a whole .iso behind MODE2/2352",
		 {"-q", "--check", "whole.cue"},
		 "whole.cue" + layout_2048,
		 2},
		{"XA attributes on every record",
		 {"-q", "--check", "xa.iso"},
		 "xa.iso(OTHER.EXE): WARNING: EXE size 3856 is not a multiple of 2048 (240 bytes "
		 "short of 4096) [size-not-sectors]\n"
		 "xa.iso(OTHER.EXE): WARNING: EXE header t_size 0x00000800 does not match "
		 "filesize-2048 0x00000710: Mednafen refuses it [t-size-mismatch]\n"
		 "xa.iso(OTHER.EXE): WARNING: EXE ends before its text: t_size 0x00000800 "
		 "announces "
		 "2048 bytes behind the header, the file holds 1808 [text-cut-short]\n",
		 1},
	};
	for (const disc_row &r : rows) {
		SCOPED_TRACE(r.what);
		// The output and the status are checked apart, so a change to only one of them still
		// shows.
		const run_result got = run_vellox(dir.path, r.args);
		EXPECT_EQ(got.out, console_text(r.out));
		EXPECT_EQ(got.status, r.status);
	}
}

} // namespace
