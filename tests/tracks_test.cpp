// The track model: cue sheets laid on the disc's axis, each row at its
// boundary (the LBAs as mednafen 1.29 prints them in its table of
// contents for the same sheet and file lengths), and the checks that
// rest on it: extents judged against their track, sectors of zeros, and
// audio behind a raw image read without its cue.
#include "disc_images.h"
#include "file_system.h"

#include "load_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using R = rule_id;

// One sheet with its files' lengths and what laying it must give. The lengths stand in FILE order,
// and a file named by two FILE lines has its length there twice, as "PREGAP, POSTGAP and a file
// twice" shows.
struct laid_case {
	const char *what;
	std::string cue;
	std::vector<std::uint64_t> lengths; // each FILE's bytes
	std::string lbas;                   // "LBA+sectors" of each track, then "end N"
	std::string findings;               // level: text, one a line
};

// Prints the layout as one line, so that a failing case shows all its tracks at once. Where laying
// stops early, the expected lines hold LBA 0 for a track not placed and 18446744073709551615, the
// largest 64-bit value, for a length not known. With TRACK 03 before TRACK 02, track 2 has its
// LBA, 300, but no length, since that would come from where track 3 starts.
std::string laid(const disc_model &m)
{
	std::string s;
	for (const disc_track &t : m.tracks)
		s += std::to_string(t.lba) + "+" + std::to_string(t.sectors) + " ";
	return s + "end " + std::to_string(m.sectors);
}

// One line for each finding, in the order they were added, so a comparison also checks the order.
// A level that is neither error nor warning prints as a note. The finding's member is not printed
// here; check_tracks and check_bin put it in front themselves.
std::string listed(const std::vector<finding> &fs)
{
	std::string s;
	for (const finding &f : fs)
		s += std::string(f.level == severity::error     ? "error"
				 : f.level == severity::warning ? "warning"
								: "note") +
		     ": " + f.text + "\n";
	return s;
}

// Bytes of a raw sector. As a 64-bit constant it keeps the products with it 64 bits wide, like the
// lengths they fill.
const std::uint64_t sector = 2352;

TEST(Tracks, LaidAsMednafenLaysThem)
{
	const std::string data =
		"FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
	// An index time mm:ss:ff counts 75 frames a second, so 00:02:00 is 150 sectors. An INDEX 00
	// lies in the file: track 2 starts at 300 + 150 = 450 and 50 of its file's 200 sectors remain.
	// A PREGAP is not in the file: track 2 also starts at 450 but keeps all 200, and the disc ends
	// at 650. With both gaps and a file used twice, track 3 starts at 300 + 75 + 75 = 450, its 125
	// sectors end at 575, the POSTGAP moves that to 650, and INDEX 01 at frame 10 puts track 4 at
	// 660.
	const laid_case cases[] = {
		{"one file, one track", data, {300 * sector}, "0+300 end 300", ""},
		{"a second file, no pregap",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n",
		 {300 * sector, 200 * sector},
		 "0+300 300+200 end 500",
		 ""},
		// mednafen: track 2 at LBA 450, the lead-out at 500.
		{"INDEX 00 in the second file",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 "
			"00:02:00\n",
		 {300 * sector, 200 * sector},
		 "0+300 450+50 end 500",
		 ""},
		// mednafen: track 2 at 450, the lead-out at 650.
		{"a PREGAP",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  PREGAP 00:02:00\n  INDEX 01 "
			"00:00:00\n",
		 {300 * sector, 200 * sector},
		 "0+300 450+200 end 650",
		 ""},
		// mednafen: 0, 300, 450, 660, the lead-out at 850.
		{"PREGAP, POSTGAP and a file twice",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n TRACK 03 "
			"AUDIO\n  PREGAP 00:01:00\n  INDEX 01 00:01:00\n  POSTGAP 00:01:00\nFILE "
			"\"a.bin\" BINARY\n TRACK 04 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 "
			"00:00:10\n",
		 {300 * sector, 200 * sector, 200 * sector},
		 "0+300 300+75 450+125 660+190 end 850",
		 ""},
		// mednafen: track 1 at LBA 75.
		{"the first track's INDEX 01 past the file's start",
		 "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:01:00\n",
		 {300 * sector},
		 "75+225 end 300",
		 "note: the first track's INDEX 01 is at frame 75, not 00:00:00: the disc's LBA 0 "
		 "lies that far into the file\n"},
		{"tracks in one file",
		 "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 "
		 "AUDIO\n "
		 " INDEX 00 00:04:00\n  INDEX 01 00:06:00\n",
		 {500 * sector},
		 "0+300 450+50 end 500",
		 ""},
		// mednafen: track 2 at 500 with the lead-out, and opens it.
		{"an INDEX 01 at its file's end",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:02:50\n",
		 {300 * sector, 200 * sector},
		 "0+300 500+0 end 500",
		 ""},
		{"an INDEX 01 a sector past its file's end",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:02:51\n",
		 {300 * sector, 200 * sector},
		 "0+300 0+18446744073709551615 end 0",
		 "error: TRACK 02 on line 5: its INDEX 01 at byte 472752 lies past the end of "
		 "\"a.bin\", 470400 bytes, so the disc can't be laid out (mednafen: \"Error "
		 "opening "
		 "CD\")\n"},
		{"INDEX 00 behind INDEX 01",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:02\n  INDEX 01 "
			"00:00:01\n",
		 {300 * sector, 200 * sector},
		 "0+300 0+18446744073709551615 end 0",
		 "error: TRACK 02 on line 5: its INDEX 00 lies behind its INDEX 01, so the disc "
		 "can't "
		 "be laid out\n"},
		{"two tracks at one place: the first has no sectors",
		 "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 "
		 "AUDIO\n "
		 " INDEX 01 00:04:00\n TRACK 03 AUDIO\n  INDEX 01 00:04:00\n",
		 {500 * sector},
		 "0+300 300+0 300+200 end 500",
		 ""},
		{"a track before the one before it",
		 "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 "
		 "AUDIO\n "
		 " INDEX 01 00:04:00\n TRACK 03 AUDIO\n  INDEX 01 00:03:74\n",
		 {500 * sector},
		 "0+300 300+18446744073709551615 0+18446744073709551615 end 0",
		 "error: TRACK 03 on line 6 starts at sector 299 of \"d.bin\", before TRACK 02's "
		 "INDEX 01 at sector 300: the tracks overlap, so the disc can't be laid out\n"},
		{"audio not whole sectors",
		 data + "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n",
		 {300 * sector, 200 * sector + 1},
		 "0+300 300+200 end 500",
		 "note: \"a.bin\" holds 470401 bytes, not whole 2352-byte sectors of audio: "
		 "loaders "
		 "leave the bytes behind the last whole sector unplayed\n"},
		{"a WAVE file's header",
		 data + "FILE \"a.wav\" WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n",
		 {300 * sector, 44 + 200 * sector},
		 "0+300 300+200 end 500",
		 ""},
		{"MOTOROLA",
		 data + "FILE \"a.bin\" MOTOROLA\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n",
		 {300 * sector, 10 * sector},
		 "0+300 300+10 end 310",
		 ""},
		{"a data track of 2336-byte sectors behind",
		 data + "FILE \"b.bin\" BINARY\n TRACK 02 MODE2/2336\n  INDEX 01 00:00:00\n",
		 {300 * sector, 10 * 2336},
		 "0+300 300+10 end 310",
		 ""},
		{"a FILE without a TRACK",
		 data + "FILE \"a.bin\" BINARY\n",
		 {300 * sector, 1},
		 "0+300 end 300",
		 ""},
	};
	for (const laid_case &c : cases) {
		SCOPED_TRACE(c.what);
		cue_sheet cue = parse_cue(c.cue);
		EXPECT_TRUE(cue.readable) << listed(cue.findings);
		// Fatal, unlike the checks around it: the loop below indexes the model's files by the
		// position of the lengths and would run past their end if the sheet gave fewer.
		ASSERT_EQ(cue.model.files.size(), c.lengths.size());
		for (std::size_t i = 0; i < c.lengths.size(); i++) {
			// No file is on disk in this test. The model is marked opened and given its lengths by
			// hand, and this has to come before lay_tracks, which needs them to find where each
			// file ends.
			cue.model.files[i].opened = true;
			cue.model.files[i].length = c.lengths[i];
		}
		// Adds to the findings parse_cue left in the same list, so the comparison below covers
		// both steps.
		lay_tracks(cue.model, cue.findings);
		// The layout must fail exactly when an error is expected. The search is for the lower-case
		// word anywhere in the expected text, so a note added to the table must not contain it.
		EXPECT_EQ(cue.model.laid, c.findings.find("error") == std::string::npos);
		EXPECT_EQ(laid(cue.model), c.lbas);
		EXPECT_EQ(listed(cue.findings), c.findings);
	}
}

// What stops a later track's reading: a sheet mednafen refuses.
TEST(Tracks, LaterLinesThatCantBeRead)
{
	const std::string data =
		"FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
	// Each time is tried at its limit: frame 74 is read and 75 is not, and 60 seconds is refused.
	// The last case shows that the time of an INDEX above 01 is not judged: 00:99:99 gives no
	// finding.
	const struct {
		const char *what;
		std::string more;
		std::string findings;
	} cases[] = {
		{"frame 74", "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:74\n", ""},
		{"frame 75", "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:75\n",
		 "error: Line 6 of the cue sheet: INDEX's time \"00:00:75\" is not mm:ss:ff "
		 "(frames "
		 "0-74) (mednafen: \"Error opening CD\")\n"},
		{"a PREGAP of 60 seconds",
		 "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  PREGAP 00:60:00\n",
		 "error: Line 6 of the cue sheet: PREGAP's time \"00:60:00\" is not mm:ss:ff "
		 "(frames "
		 "0-74) (mednafen: \"Error opening CD\")\n"},
		{"a mode not read", "FILE \"a.bin\" BINARY\n TRACK 02 CDG\n",
		 "error: Line 5 of the cue sheet: TRACK 02's mode CDG is not one read here\n"},
		{"an empty FILE", "FILE \"\" BINARY\n TRACK 02 AUDIO\n",
		 "error: Line 4 of the cue sheet: FILE names no file\n"},
		{"INDEX 02 marks a place",
		 "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n  INDEX 02 "
		 "00:99:99\n",
		 ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const cue_sheet cue = parse_cue(data + c.more);
		// The findings expected here are errors or none at all, so an empty text is the same as a
		// readable sheet. No lengths are set and nothing is laid: these errors come from parsing
		// alone.
		EXPECT_EQ(cue.readable, c.findings.empty());
		EXPECT_EQ(listed(cue.findings), c.findings);
	}
}

// Files in memory; a read past one's end fails the test.
bool read_string(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	const auto *s = static_cast<const std::string *>(context);
	EXPECT_LE(offset + len, s->size()) << "read past the file's end";
	// The expectation above reports a bad read but does not stop the function, so this test keeps
	// memcpy inside the string. It subtracts only after offset is known to be within the size, so
	// neither side can wrap.
	if (offset > s->size() || len > s->size() - offset)
		return false;
	std::memcpy(buf, s->data() + offset, len);
	return true;
}

// A reader over a string it does not copy: the string must outlive the reader and must not change
// its size meanwhile, as length is taken once, here.
disc_reader reader_of(const std::string &bytes)
{
	disc_reader r;
	// The context pointer is not const, so the cast is needed to store it; read_string turns it
	// back into a pointer to const and only copies from it.
	r.context = const_cast<std::string *>(&bytes);
	r.read = read_string;
	r.length = bytes.size();
	return r;
}

// The whole disc's findings as the tool gets them for a cue sheet: the
// files opened and measured, the tracks laid, then checked.
std::string check_tracks(const tracks_image &img)
{
	cue_sheet cue = parse_cue(img.cue);
	EXPECT_TRUE(cue.readable);
	std::vector<disc_reader> readers;
	// The image's files must be in the order of the sheet's FILE lines: reader i, file i of the
	// model and its length all have to mean the same file.
	for (std::size_t i = 0; i < img.files.size(); i++) {
		readers.push_back(reader_of(img.files[i].second));
		cue.model.files[i].opened = true;
		cue.model.files[i].length = img.files[i].second.size();
	}
	lay_tracks(cue.model, cue.findings);
	EXPECT_TRUE(cue.model.laid);
	// Findings from parsing and laying come first, then those of the disc check, so expected texts
	// must keep that order.
	std::string s = listed(cue.findings);
	// Licence findings are left out, so a test disc with nothing else to report gives an empty
	// string.
	for (const finding &f : check_whole_disc(readers, cue.model, console_ram).findings)
		if (f.rule != R::licence)
			s += (f.member.empty() ? "" : f.member + ": ") + listed({f});
	return s;
}

// The good disc with a CD-DA record of da_sectors at track 2's INDEX 01.
std::string data_track(const std::vector<extra_track> &tracks, std::uint32_t da_sectors)
{
	disc_layout d = good_disc();
	disc_file da{"", "TRACK02.DA;1", ""};
	da.xa = 0x4000 | 0x0555;
	da.lba = 0;
	d.files.push_back(da);
	// The record needs track 2's LBA, which depends on how long the data track is, and that is
	// known only once the image is built. So the image is built first with LBA 0, only to be
	// measured, and again with the real LBA. This holds because the record is already in the
	// directory the first time: filling in its numbers must not change the image's length.
	const std::vector<std::uint32_t> lba =
		track_lbas(static_cast<std::uint32_t>(iso_image(d).size() / 2048), tracks);
	d.files.back().lba = lba[1];
	// The record counts 2048 bytes for each sector, though a raw audio sector has 2352: 151
	// sectors give 309248, the size in the expected findings. The product is taken in 64 bits.
	d.files.back().record_size = std::int64_t{da_sectors} * 2048;
	return raw_image(iso_image(d));
}

TEST(Tracks, CdDaRecordsAgainstTheirTrack)
{
	const std::vector<extra_track> two = {{150, 150, true, true, "", "BINARY"},
					      {300, 0, true, true, "", "BINARY"}};
	const std::vector<extra_track> one = {{150, 150, true, true, "", "BINARY"}};
	// Track 02 has 150 sectors from LBA 324, so it ends at 473. A record of 150 sectors fits
	// exactly; one of 151 ends at 474, which is the first sector of track 03 or, without one, of
	// the lead-out.
	struct {
		const char *what;
		std::vector<extra_track> tracks;
		std::uint32_t da_sectors;
		std::string findings;
	} cases[] = {
		{"the whole track", two, 150, ""},
		{"a sector into track 3", two, 151,
		 "TRACK02.DA: note: LBA 324-474 (309248 bytes), past the end of track 02 (audio, "
		 "LBA 324-473): a program that reads it by its record reads on into the next "
		 "track\n"},
		{"the last track, a sector into the lead-out", one, 151,
		 "TRACK02.DA: note: LBA 324-474 (309248 bytes), past the end of track 02 (audio, "
		 "LBA 324-473): a program that reads it by its record reads on into the "
		 "lead-out\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Where a track lies on the disc must not depend on how the image is split into files, so
		// both forms have to give the same text.
		for (bool own : {true, false}) {
			SCOPED_TRACE(own ? "one .bin per track" : "one .bin");
			std::vector<extra_track> tracks = c.tracks;
			for (extra_track &t : tracks)
				t.own_file = own;
			EXPECT_EQ(
				check_tracks(lay_tracks(data_track(tracks, c.da_sectors), tracks)),
				c.findings);
		}
	}
}

// A data track behind the first, in its own file, is scanned at its own
// LBAs: a flipped byte there names its LBA on the disc's axis.
TEST(Tracks, EveryDataTrackIsScanned)
{
	const std::string first = raw_image(iso_image(good_disc()));
	// The second track follows without a gap, so its first LBA is the number of sectors in the
	// first. Its sectors are built with their own LBAs from there on.
	const std::uint32_t at = static_cast<std::uint32_t>(first.size() / 2352);
	std::string second;
	for (std::uint32_t i = 0; i < 20; i++)
		second += raw_sector(std::string(2048, 'd'), at + i);
	std::vector<extra_track> tracks = {{20, 0, false, true, second, "BINARY"}};
	// The unchanged disc has to pass first, so that the finding below can come only from the
	// flipped bit.
	EXPECT_EQ(check_tracks(lay_tracks(first, tracks)), "");
	// Byte 100 of the track's sixth sector lies in its user data, behind the sync pattern and
	// header, so the sector is still recognised and only its EDC and ECC disagree.
	tracks[0].raw[5 * 2352 + 100] ^= 1;
	EXPECT_EQ(check_tracks(lay_tracks(first, tracks)),
		  "[gap]: warning: 1 sector with a wrong EDC and ECC, LBA " +
			  std::to_string(at + 5) +
			  ": a console's drive reports such sectors unreadable: the retail BIOS of "
			  "every region and a PS2 in PS1 mode refuse it; mend a copy with vellox "
			  "-y (--correct first takes the bytes the ECC gives back)\n");
}

// Checks a raw image given without a cue sheet: its track is measured from the image itself. The
// findings are printed as check_tracks prints them, again without those on the licence.
std::string check_bin(const std::string &bin)
{
	const disc_reader r = reader_of(bin);
	const disc_kind kind = recognise_disc(r);
	EXPECT_EQ(kind.format, disc_format::raw);
	std::string s;
	for (const finding &f :
	     check_whole_disc(r, measured_track(r, kind.format), console_ram).findings)
		if (f.rule != R::licence)
			s += (f.member.empty() ? "" : f.member + ": ") + listed({f});
	return s;
}

TEST(Tracks, SectorsOfZeros)
{
	const std::string raw = raw_image(iso_image(good_disc()));
	const std::uint32_t n = static_cast<std::uint32_t>(raw.size() / 2352);
	const std::string zero(2352, '\0');
	// The boot EXE's last sector (LBA 23), then a blank one behind it.
	std::string in_file = raw;
	// All 2352 bytes go, sync pattern and header included. Because this sector belongs to a file,
	// the finding is a warning; the same loss outside the files, below, is only a note.
	in_file.replace(23 * 2352, 2352, zero);
	EXPECT_EQ(
		check_bin(in_file),
		"warning: LBA 23: 1 sector of zeros alone, no sync pattern, header or data, as a "
		"dump "
		"that stopped leaves them: a console's drive reports such sectors unreadable: the "
		"retail BIOS of every region and a PS2 in PS1 mode refuse it; dump the disc "
		"again\n");
	std::string behind = raw;
	// Two sectors that are not neighbours, so the note has to list them one by one and count them
	// together.
	behind.replace(24 * 2352, 2352, zero);
	behind.replace((n - 1) * 2352, 2352, zero);
	EXPECT_EQ(check_bin(behind),
		  "note: LBA 24, " + std::to_string(n - 1) +
			  ": 2 sectors of zeros alone, no sync pattern, header or data, as a dump "
			  "that stopped leaves them, outside every file and directory\n");
	// A zero byte short of zeros alone: no sync, and judged as it is.
	std::string almost = raw;
	almost.replace(24 * 2352, 2352, zero);
	// Sets the sector's last byte, so a check that looked at only part of the sector would still
	// take it for zeros.
	almost[24 * 2352 + 2351] = 1;
	const std::string judged = check_bin(almost);
	EXPECT_NE(judged.find("[gap]: warning: 1 sector with no sync pattern, LBA 24"),
		  std::string::npos)
		<< judged;
}

// Audio behind a raw image's volume, read without its cue: within 600
// sectors of the volume's end, one note and the scan ends there; beyond,
// the sectors are judged as data.
TEST(Tracks, AudioBehindTheVolumeWithoutItsCue)
{
	const std::string raw = raw_image(iso_image(good_disc()));
	const std::uint32_t n = static_cast<std::uint32_t>(raw.size() / 2352);
	// The range starts right behind the volume, at the zeros, and not at the first audio sector.
	// Its last LBA is n + 599 + 10 - 1 = n + 608.
	const std::string note =
		"note: LBA " + std::to_string(n) + "-" + std::to_string(n + 599 + 10 - 1) +
		", behind the volume's " + std::to_string(n) +
		" sectors, hold no sync pattern and are not zeros alone: likely audio tracks, "
		"which "
		"only the image's cue sheet lays; check the image through its cue sheet\n";
	// 599 blank sectors put the first audio sector at LBA n + 599, the last place still within the
	// 600. The whole text is compared, so a finding on a single audio sector would fail the test.
	EXPECT_EQ(check_bin(raw + std::string(599 * 2352, '\0') + audio_sectors(10)), note);
	// One blank sector more puts the audio at n + 600, just outside, and its sectors are then
	// reported for their missing sync pattern.
	const std::string far = check_bin(raw + std::string(600 * 2352, '\0') + audio_sectors(10));
	EXPECT_EQ(far.find("likely audio"), std::string::npos) << far;
	EXPECT_NE(far.find("sectors with no sync pattern"), std::string::npos) << far;
}

} // namespace
