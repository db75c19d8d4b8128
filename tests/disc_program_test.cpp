// vellox --check on disc images, the whole output of each run: a good
// disc as .cue, .bin and .iso, a disc with faults in every part, the
// images vellox refuses, and a run on an image without --check, which
// is a run on a file that is not a PS-X EXE.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Opens the output of each run below that has no -q, even the ones that end in an error; the -q
// runs are expected to print their findings and nothing else.
const std::string banner = "vellox v0.02 by the vellox authors <vellox@example.org>\n\n";

// The good disc as game.iso, game.bin with game.cue, and the faulty one
// as bad.bin with bad.cue, in dir.
void write_discs(const scratch_dir &dir)
{
	// Both forms come from one image, so the files lie at the same LBAs in each and the .iso and
	// the .cue runs can expect the same report: LBA 22, 4096 bytes.
	const std::string iso = iso_image(good_disc());
	write_file(dir / "game.iso", iso);
	write_file(dir / "game.bin", raw_image(iso));
	// The sheet names its data file without a folder, so the same text serves again in sub, where
	// it must lead to the copy there.
	write_file(dir / "game.cue", cue_sheet_for("game.bin"));

	// The boot EXE in here is 3856 bytes long: 240 short of two sectors (4096), and 3856 - 2048 =
	// 1808 (0x710) bytes behind the header, where t_size announces 2048. One short file thus gives
	// three of the expected warnings.
	write_file(dir / "bad.bin", bad_raw_disc());
	write_file(dir / "bad.cue", cue_sheet_for("bad.bin"));
}

// One run of the program. Arguments name files relative to the scratch folder, since the run
// starts there.
struct program_case {
	const char *what;
	std::vector<std::string> args;
	// Written with plain \n line ends; console_text is applied to it before the comparison.
	std::string out;
	// In these cases 0 goes with no finding above a note, 1 with warnings, 2 with an error under
	// --check, and 255 with a file refused as no PS-X EXE.
	int status;
};

TEST(DiscProgram, WholeOutput)
{
	// One folder serves all the runs, so what a run writes stays there for the checks behind the
	// loop.
	scratch_dir dir;
	write_discs(dir);
	// The folder has to exist before the writes into it below.
	mkdir((dir / "sub").c_str(), 0755);
	write_file(dir / "sub/game.bin", read_file(dir / "game.bin"));
	write_file(dir / "sub/game.cue", cue_sheet_for("game.bin"));
	// The cue's FILE beside it is the good disc; the file of that name in
	// the folder the run starts in is the faulty one.
	write_file(dir / "sub/bad.bin", read_file(dir / "game.bin"));
	write_file(dir / "sub/bad.cue", cue_sheet_for("bad.bin"));
	// There is no only.bin in the starting folder, so a lookup there would fail to open it. The
	// bad.cue pair catches the other mistake, where a file is found but is the wrong one.
	write_file(dir / "sub/only.bin", read_file(dir / "game.bin"));
	write_file(dir / "sub/only.cue", cue_sheet_for("only.bin"));
	// No lost.bin is ever written, so opening the sheet's FILE fails. The sound game.iso named
	// after it in that run must not lower the status from 2.
	write_file(dir / "lost.cue", cue_sheet_for("lost.bin"));
	write_file(dir / "lower.cue", "file \"game.bin\" binary\r\n  track 01 mode2/2352\r\n"
				      "    index 01 00:00:00\r\n");
	// The data are the good disc's; the track type alone makes this sheet fail.
	write_file(dir / "audio.cue", "FILE \"game.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n"
				      "    INDEX 01 00:00:00\r\n");
	// The length is passed because the text holds NUL bytes, at the first of which a plain C
	// string would end: 8 letters and two groups of 4 bytes make 16. The .mds and .zip texts below
	// need theirs for the same reason.
	write_file(dir / "game.chd", std::string("MComprHD\0\0\0\x7c\0\0\0\5", 16));
	write_file(dir / "game.exe", boot_exe());
	write_file(dir / "game.mds", std::string("MEDIA DESCRIPTOR\x01\x05\0\0", 20));
	write_file(dir / "game.zip", std::string("PK\x03\x04\x14\0\0\0", 8));
	// A dump that kept the first track's pregap: 150 sectors before LBA 0.
	write_file(dir / "pregap.bin", std::string(150 * 2352, '\0') + read_file(dir / "game.bin"));
	// INDEX 01 at 00:02:00 is 2 seconds of 75 sectors, the 150 sectors put before the data above,
	// so LBA 0 falls on the good disc's first sector.
	write_file(dir / "pregap.cue", "FILE \"pregap.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
				       "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
	disc_layout ps2 = good_disc();
	// The first file of the layout is SYSTEM.CNF. BOOT2 without a BOOT line is what marks the disc
	// as a PS2 one.
	ps2.files[0].data = "BOOT2 = cdrom0:\\SLUS_200.00;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n";
	write_file(dir / "ps2.iso", iso_image(ps2));
	disc_layout empty_record = good_disc();
	// The second file is the boot EXE. Only the size in its directory record becomes 0, and the
	// case expects that one finding without the EXE size warnings.
	empty_record.files[1].record_size = 0;
	write_file(dir / "empty.iso", iso_image(empty_record));
	// Four bytes more than whole 2048-byte sectors; the expected note takes the total from
	// odd.size().
	const std::string odd = read_file(dir / "game.iso") + "tail";
	write_file(dir / "odd.iso", odd);
	// A wrong EDC in the sector of MAIN.EXE's text, LBA 23: its ECC,
	// which covers the data, is wrong with it.
	std::string edc_bin = read_file(dir / "game.bin");
	// The EXE starts at LBA 22 with its 2048-byte header, so LBA 23 is its text. In a Mode 2
	// sector the data begin at byte 24, so byte 0x10 + 100 = 116 is byte 92 of them. Flipping a
	// bit changes the byte whatever it held.
	edc_bin[23 * 2352 + 0x10 + 100] ^= 1;
	write_file(dir / "edc.bin", edc_bin);
	// The sector lies inside a file, so the finding names MAIN.EXE; the faulty disc's LBA 2 lies
	// in none and is listed under [system area].
	const std::string edc_line =
		"edc.bin(MAIN.EXE): WARNING: 1 sector with a wrong EDC and ECC, "
		"LBA 23: a console's drive reports such sectors unreadable: the retail BIOS of "
		"every region and a PS2 in PS1 mode refuse it; mend a copy with vellox -y "
		"(--correct first takes the bytes the ECC gives back) [sector-edc]\n";

	const std::string note = "NOTE: licence text in LBA 4 for America [licence]\n";
	// Under -q only what fails: nothing for a good disc, its note included.
	const std::string bad_lines =
		"IMAGE(SYSTEM.CNF): WARNING: blanks follow the BOOT path on line 1: the open BIOS "
		"refuses it; end the line behind the path [cnf-trailing]\n"
		"IMAGE(SYSTEM.CNF): WARNING: STACK 0x801fff02 is not a multiple of 4: the retail "
		"BIOS of every region, a PS2 in PS1 mode and the open BIOS refuse it; give a "
		"word-aligned address [cnf-stack]\n"
		"IMAGE(MAIN.EXE): WARNING: EXE size 3856 is not a multiple of 2048 (240 bytes "
		"short "
		"of 4096) [size-not-sectors]\n"
		"IMAGE(MAIN.EXE): WARNING: EXE header t_size 0x00000800 does not match "
		"filesize-2048 0x00000710: Mednafen refuses it [t-size-mismatch]\n"
		"IMAGE(MAIN.EXE): WARNING: EXE ends before its text: t_size 0x00000800 announces "
		"2048 bytes behind the header, the file holds 1808 [text-cut-short]\n"
		"IMAGE([system area]): WARNING: 1 sector with a wrong EDC and ECC, LBA 2: a "
		"console's drive reports such sectors unreadable: the retail BIOS of every region "
		"and a PS2 in PS1 mode refuse it; mend a copy with vellox -y (--correct first "
		"takes the bytes the ECC gives back) [sector-edc]\n";
	// The faulty disc's warnings with the image's name put in for each IMAGE. The search starts
	// from the front again after each replacement, so a name that itself contains IMAGE would
	// never let the loop end.
	const auto bad = [&](const std::string &image) {
		std::string out = bad_lines;
		for (std::size_t at; (at = out.find("IMAGE")) != std::string::npos;)
			out.replace(at, 5, image);
		return out;
	};
	const program_case cases[] = {
		{"a good .cue", {"-q", "--check", "game.cue"}, "", 0},
		{"a good .cue, not quiet: its note",
		 {"--check", "game.cue"},
		 banner + "game.cue: boot file cdrom:\\MAIN.EXE;1, LBA 22, 4096 bytes\n" +
			 boot_exe_fields + "game.cue: " + note,
		 0},
		{"a good .bin", {"-q", "--check", "game.bin"}, "", 0},
		{"a good .iso, with its report",
		 {"--check", "game.iso"},
		 banner + "game.iso: boot file cdrom:\\MAIN.EXE;1, LBA 22, 4096 bytes\n" +
			 boot_exe_fields + "game.iso: " + note,
		 0},
		// Its note is no failure: -q prints nothing.
		{"an .iso not whole sectors, quiet", {"-q", "--check", "odd.iso"}, "", 0},
		{"an .iso not whole sectors, its note",
		 {"--check", "odd.iso"},
		 banner + "odd.iso: boot file cdrom:\\MAIN.EXE;1, LBA 22, 4096 bytes\n" +
			 boot_exe_fields + "odd.iso: NOTE: the data file's " +
			 std::to_string(odd.size()) +
			 " bytes are not whole 2048-byte sectors, as an image of 2048-byte sectors "
			 "has them: the bytes behind the last whole sector are not read "
			 "[image-layout]\n"
			 "odd.iso: " +
			 note,
		 0},
		{"a sector fault in the EXE's text names the file",
		 {"-q", "--check", "edc.bin"},
		 edc_line,
		 1},
		{"a cue in lower case, which pcsxr refuses",
		 {"-q", "--check", "lower.cue"},
		 "lower.cue: WARNING: \"file\" on line 1 is not in capitals: pcsxr refuses it; "
		 "write the cue sheet's commands and types in capitals [cue-keyword-case]\n",
		 1},
		{"a boot record of 0 bytes: what the disc needs, and none of the EXE's size rules",
		 {"-q", "--check", "empty.iso"},
		 "empty.iso(MAIN.EXE): WARNING: its directory record counts 0 bytes, less than "
		 "the 2048-byte header the BIOS reads from the file: the retail BIOS of every "
		 "region, a PS2 in PS1 mode, the open BIOS and pcsxr refuse it; write the file's "
		 "length into its record (a disc builder takes it from the file) "
		 "[boot-record-size]\n",
		 1},
		{"a cue in another folder", {"-q", "--check", "sub/game.cue"}, "", 0},
		{"a cue in another folder reads the file beside it, not the current folder's",
		 {"-q", "--check", "sub/bad.cue"},
		 "",
		 0},
		{"a cue in another folder, its file there only",
		 {"-q", "--check", "sub/only.cue"},
		 "",
		 0},
		{"faults everywhere", {"-q", "--check", "bad.cue"}, bad("bad.cue"), 1},
		{"several files, the worst status",
		 {"-q", "--check", "game.cue", "bad.bin", "game.exe"},
		 bad("bad.bin"),
		 1},
		{"the cue's data file missing",
		 {"-q", "--check", "lost.cue", "game.iso"},
		 "lost.cue: ERROR: Can't open lost.bin, the cue sheet's FILE: No such file or "
		 "directory [error]\n",
		 2},
		{"an audio track first, a fault of the disc",
		 {"-q", "--check", "audio.cue"},
		 "audio.cue: WARNING: the first track is AUDIO, so the disc's LBA 16 holds no "
		 "volume descriptor: every loader refuses it; put the data track first "
		 "[cue-sheet]\n",
		 1},
		{"a CHD",
		 {"-q", "--check", "game.chd"},
		 "game.chd: ERROR: Not read here: a CHD (compressed) image; convert it to .bin and "
		 ".cue [error]\n",
		 2},
		{"an MDS descriptor",
		 {"-q", "--check", "game.mds"},
		 "game.mds: ERROR: Not read here: an MDS (Alcohol 120%) descriptor, whose sectors "
		 "are in its .mdf; convert it to .bin and .cue [error]\n",
		 2},
		{"a ZIP archive",
		 {"-q", "--check", "game.zip"},
		 "game.zip: ERROR: Not read here: a ZIP archive (unpack it first); convert it to "
		 ".bin and .cue [error]\n",
		 2},
		{"a .bin with its pregap, alone",
		 {"-q", "--check", "pregap.bin"},
		 "pregap.bin: ERROR: Not read alone: a raw image with the first track's 150-sector "
		 "pregap in the file, so LBA 0 lies 150 sectors in, where only a cue sheet places "
		 "it; check it through a cue sheet with INDEX 00 00:00:00 and INDEX 01 00:02:00 "
		 "[error]\n",
		 2},
		{"a .bin with its pregap, through its cue", {"-q", "--check", "pregap.cue"}, "", 0},
		{"a PS2 disc",
		 {"-q", "--check", "ps2.iso"},
		 "ps2.iso(SYSTEM.CNF): ERROR: BOOT2 on line 1 and no BOOT line: a PS2 disc, not a "
		 "PS1 one, which these checks are not for [ps2-disc]\n",
		 2},
		// A sound disc has nothing to mend: nothing is written but -o's
		// exact copy, and the check passes.
		{"a sound image with --yes", {"-q", "-y", "--check", "game.bin"}, "", 0},
		{"a sound image with --in-place", {"-q", "--check", "-i", "game.iso"}, "", 0},
		{"a sound image with --output",
		 {"-q", "--check", "-o", "x.bin", "game.cue"},
		 "",
		 0},
		{"an image without options",
		 {"game.iso"},
		 banner + "ERROR: Not a PS-X EXE file\n",
		 255},
		{"a cue without options",
		 {"game.cue"},
		 banner + "ERROR: Not a PS-X EXE file\n",
		 255},
		{"a sound image with -y only", {"-q", "-y", "game.bin"}, "", 0},
	};
	// The order counts for files that runs write: a later case sees what an earlier one left in
	// the folder.
	for (const program_case &c : cases) {
		// A failed EXPECT does not stop the loop, so the trace tells which case it belongs to.
		SCOPED_TRACE(c.what);
		const run_result r = run_vellox(dir.path, c.args);
		// The whole text is compared, so an extra line fails a case as much as a missing one, and
		// an empty text demands silence.
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, c.status);
	}
	// Without -q the notes are shown too, an ignored rule's among them,
	// each once, before the warnings of the file they concern.
	const run_result r = run_vellox(dir.path, {"--check", "bad.bin", "--ignore=sector-edc"});
	// Ignoring sector-edc turns that finding into a note, but the warnings on SYSTEM.CNF and
	// MAIN.EXE remain and keep the status at 1.
	EXPECT_EQ(r.status, 1);
	// Each text is only looked for somewhere in the output, so the order among the three is not
	// checked. The last joins the region note to the three MAIN.EXE warnings, cut out of bad()
	// from the first of them up to the [system area] line, and so does check that the note stands
	// directly before them.
	for (const std::string &line :
	     {std::string("bad.bin([system area]): NOTE: 1 sector with a wrong EDC and ECC, LBA 2: "
			  "a console's drive reports such sectors unreadable: the retail BIOS of "
			  "every region and a PS2 in PS1 mode refuse it; mend a copy with vellox "
			  "-y (--correct first takes the bytes the ECC gives back) (ignored) "
			  "[sector-edc]\n"),
	      std::string("bad.bin: NOTE: licence text in LBA 4 for Europe [licence]\n"),
	      std::string(
		      "bad.bin(MAIN.EXE): NOTE: region marker for America, the licence text "
		      "for Europe: DuckStation takes the region from the marker "
		      "[region-marker]\n" +
		      bad("bad.bin").substr(bad("bad.bin").find("bad.bin(MAIN.EXE)"),
					    bad("bad.bin").find("bad.bin([system area])") -
						    bad("bad.bin").find("bad.bin(MAIN.EXE)")))}) {
		EXPECT_NE(r.out.find(console_text(line)), std::string::npos) << line << r.out;
	}
	// Nothing was written but -o's copy of the sound image.
	EXPECT_TRUE(read_file(dir / "x.bin") == read_file(dir / "game.bin"));
	// Looked for after all the runs, in the folder they started in, so a file left by any one of
	// them would show.
	EXPECT_FALSE(file_exists(dir / "padded.exe"));
	EXPECT_FALSE(file_exists(dir / "fixed.exe"));
}

} // namespace
