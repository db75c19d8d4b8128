// vellox --check of discs of several tracks and files, as dumpers keep
// them (one .bin per track, audio with its pregap) and as cue sheets
// lay them: the whole output of each run, and for each cue sheet
// whether Debian's Mednafen opens the same disc or refuses it ("Error
// opening CD").
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether Mednafen opens the cue sheet's disc: it prints the disc's
// table of contents, or refuses with "Error opening CD". It is stopped
// as soon as either is out. Returns what it printed in log.
bool mednafen_opens(const std::string &mednafen, const std::string &home, const std::string &cue,
		    std::string &log)
{
	int out[2];
	if (pipe(out) != 0)
		return false;
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		dup2(out[1], 2);
		close(out[0]);
		close(out[1]);
		const int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		setenv("MEDNAFEN_HOME", home.c_str(), 1);
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		execl(mednafen.c_str(), mednafen.c_str(), cue.c_str(),
		      static_cast<char *>(nullptr));
		_exit(127);
	}
	close(out[1]);
	char buf[4096];
	for (;;) {
		pollfd p{out[0], POLLIN, 0};
		// Generous: the answer takes a fraction of a second, but a
		// loaded machine may be slow to start the emulator at all.
		const int pr = poll(&p, 1, 60000);
		if (pr < 0 && errno == EINTR)
			continue;
		if (pr <= 0)
			break;
		const ssize_t n = read(out[0], buf, sizeof buf);
		if (n <= 0)
			break;
		log.append(buf, static_cast<std::size_t>(n));
		if (log.find("Error opening CD") != std::string::npos ||
		    log.find("Leadout:") != std::string::npos)
			break;
	}
	kill(pid, SIGKILL);
	close(out[0]);
	waitpid(pid, nullptr, 0);
	return log.find("Error opening CD") == std::string::npos &&
	       log.find("Leadout:") != std::string::npos;
}

void write_all(const scratch_dir &dir, const tracks_image &img, const std::string &cue)
{
	for (const auto &f : img.files)
		write_file(dir / f.first, f.second);
	write_file(dir / cue, img.cue);
}

// The good disc with a CD-DA record, TRACK02.DA, over the whole of
// track 2 of the tracks given.
std::string data_track(const std::vector<extra_track> &tracks, std::int64_t da_sectors = -1)
{
	disc_layout d = good_disc();
	disc_file da{"", "TRACK02.DA;1", ""};
	da.xa = 0x4000 | 0x0555;
	da.lba = 0;
	d.files.push_back(da);
	const std::uint32_t data_sectors = static_cast<std::uint32_t>(iso_image(d).size() / 2048);
	const std::vector<std::uint32_t> lba = track_lbas(data_sectors, tracks);
	d.files.back().lba = lba[1];
	const std::int64_t n = da_sectors >= 0 ? da_sectors : tracks[0].sectors;
	d.files.back().record_size = n * 2048;
	return raw_image(iso_image(d));
}

struct program_case {
	const char *what;
	std::vector<std::string> args;
	std::string out;
	int status;
};

struct tracks_case {
	const char *what;
	std::string cue; // the cue sheet's name in dir
	std::string out; // vellox -q --check's whole output
	int status;
	bool mednafen_opens;
};

TEST(TracksProgram, CueSheetsOfSeveralFiles)
{
	scratch_dir dir;
	const std::vector<extra_track> redump = {{150, 150, true, true, "", "BINARY"},
						 {300, 0, true, true, "", "BINARY"}};
	// One .bin per track, Redump's way: track 2's pregap in its file.
	write_all(dir, lay_tracks(data_track(redump), redump, "split"), "split.cue");
	// The same disc as one .bin.
	std::vector<extra_track> one = redump;
	for (extra_track &t : one)
		t.own_file = false;
	write_all(dir, lay_tracks(data_track(one), one, "one"), "one.cue");
	// Track 2's pregap as PREGAP, in no file.
	std::vector<extra_track> gap = redump;
	gap[0].pregap_in_file = false;
	write_all(dir, lay_tracks(data_track(gap), gap, "gap"), "gap.cue");

	// The split disc with a cue sheet of another text.
	const std::string split_cue = lay_tracks(data_track(redump), redump, "split").cue;
	auto variant = [&](const std::string &name, const std::string &from,
			   const std::string &to) {
		std::string text = split_cue;
		const std::size_t at = text.find(from);
		ASSERT_NE(at, std::string::npos) << from;
		text.replace(at, from.size(), to);
		write_file(dir / name, text);
	};
	variant("lost3.cue", "split (Track 3).bin", "split (Track 9).bin");
	variant("wave.cue", "\"split (Track 3).bin\" BINARY", "\"split (Track 3).wav\" WAVE");
	// Track 3's file holds 300 sectors: 00:04:00.
	variant("past.cue", "TRACK 03 AUDIO\r\n    INDEX 01 00:00:00",
		"TRACK 03 AUDIO\r\n    INDEX 01 00:04:01");
	variant("end.cue", "TRACK 03 AUDIO\r\n    INDEX 01 00:00:00",
		"TRACK 03 AUDIO\r\n    INDEX 01 00:04:00");
	variant("frame75.cue", "TRACK 03 AUDIO\r\n    INDEX 01 00:00:00",
		"TRACK 03 AUDIO\r\n    INDEX 01 00:00:75");
	// Track 3 in track 2's file, starting before it.
	variant("overlap.cue",
		"FILE \"split (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00",
		"  TRACK 03 AUDIO\r\n    INDEX 01 00:01:00");
	// A CD-DA record one sector longer than its track.
	std::string long_da = data_track(redump, 151);
	write_file(dir / "long.bin", long_da);
	variant("long.cue", "split (Track 1).bin", "long.bin");

	const tracks_case cases[] = {
		{"one .bin per track", "split.cue", "", 0, true},
		{"one .bin", "one.cue", "", 0, true},
		{"a PREGAP", "gap.cue", "", 0, true},
		{"track 3's file missing", "lost3.cue",
		 "lost3.cue: ERROR: Can't open split (Track 9).bin, the cue sheet's FILE: No such "
		 "file or directory [error]\n",
		 2, false},
		{"a WAVE file missing", "wave.cue",
		 "wave.cue: ERROR: Can't open split (Track 3).wav, the cue sheet's FILE: No such "
		 "file or directory [error]\n",
		 2, false},
		{"an INDEX 01 a sector past its file's end", "past.cue",
		 "past.cue: ERROR: TRACK 03 on line 9: its INDEX 01 at byte 707952 lies past the "
		 "end "
		 "of \"split (Track 3).bin\", 705600 bytes, so the disc can't be laid out "
		 "(mednafen: "
		 "\"Error opening CD\") [cue-sheet]\n",
		 2, false},
		{"an INDEX 01 at its file's end", "end.cue", "", 0, true},
		{"an INDEX's frame 75", "frame75.cue",
		 "frame75.cue: ERROR: Line 10 of the cue sheet: INDEX's time \"00:00:75\" is not "
		 "mm:ss:ff (frames 0-74) (mednafen: \"Error opening CD\") [cue-sheet]\n",
		 2, false},
		// Mednafen lays such tracks as the sheet says, track 3 before track 2
		// (measured): this check can't.
		{"track 3 before track 2's start", "overlap.cue",
		 "overlap.cue: ERROR: TRACK 03 on line 8 starts at sector 75 of \"split (Track "
		 "2).bin\", before TRACK 02's INDEX 01 at sector 150: the tracks overlap, so the "
		 "disc can't be laid out [cue-sheet]\n",
		 2, true},
		{"a CD-DA record past its track's end", "long.cue", "", 0, true},
	};
	const std::string mednafen = find_mednafen();
	for (const tracks_case &c : cases) {
		SCOPED_TRACE(c.what);
		const run_result r = run_vellox(dir.path, {"-q", "--check", c.cue});
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, c.status);
		if (mednafen.empty())
			continue;
		// A home of its own each time: Mednafen stopped while it writes
		// its settings leaves them unreadable to the next run.
		scratch_dir home;
		std::string log;
		EXPECT_EQ(mednafen_opens(mednafen, home.path, dir / c.cue, log), c.mednafen_opens)
			<< log;
	}
	if (mednafen.empty()) {
		const char *need = std::getenv("VELLOX_REQUIRE_MEDNAFEN");
		if (need && *need)
			FAIL() << "mednafen is not installed";
		GTEST_SKIP() << "mednafen is not installed (Debian package mednafen)";
	}
}

// The same disc's faults as .bin, .iso and .bin with its cue, and its
// layouts that are mistakes: each run's whole output.
TEST(TracksProgram, LayoutsAndSectors)
{
	scratch_dir dir;
	disc_layout d = good_disc();
	d.files.push_back({"", "MOVIE.STR;1", std::string(3 * 2048, 'm')});
	const std::string iso = iso_image(d);
	const std::string raw = raw_image(iso);
	// A byte of MOVIE.STR's first sector changed.
	const std::size_t movie_lba = iso.size() / 2048 - 150 - 3;
	std::string bad = raw;
	bad[movie_lba * 2352 + 500] ^= 0x40;
	write_file(dir / "sub.bin", with_subchannel(bad));
	write_file(dir / "sub.cue", cue_sheet_for("sub.bin"));
	write_file(dir / "iso.iso", iso);
	write_file(dir / "iso.cue", cue_sheet_for("iso.iso"));
	write_file(dir / "good.bin", raw);
	write_file(dir / "shift.bin", std::string(48, '\0') + raw);
	write_file(dir / "shift.cue", cue_sheet_for("shift.bin"));
	write_file(dir / "chd.chd", "MComprHD" + std::string(4096, '\0'));
	write_file(dir / "chd.cue", cue_sheet_for("chd.chd"));
	// A dump whose second half is zeros.
	std::string zero = raw + std::string(2000 * 2352, '\0');
	write_file(dir / "zero.bin", zero);
	// One that stopped at LBA 20, in the root directory.
	std::string half = raw;
	half.replace(20 * 2352, half.size() - 20 * 2352, half.size() - 20 * 2352, '\0');
	write_file(dir / "half.bin", half);
	// Audio behind the data track, given without its cue.
	const std::vector<extra_track> audio = {{300, 150, true, false, "", "BINARY"}};
	write_file(dir / "audio.bin", lay_tracks(raw, audio, "audio").files[0].second);

	const program_case cases[] = {
		{"2448-byte sectors, a flipped byte",
		 {"-q", "--check", "sub.bin"},
		 "sub.bin: WARNING: the image's raw sectors are 2448 bytes apart (2352 and 96 of "
		 "subchannel each); they are read here as raw sectors, but DuckStation takes a "
		 "file "
		 "as raw only when it is whole 2352-byte sectors: DuckStation refuses it; write "
		 "the "
		 "sectors without their subchannel data [image-layout]\n"
		 "sub.bin(MOVIE.STR): WARNING: 1 sector with a wrong EDC and ECC, LBA 24: a "
		 "console's drive reports such sectors unreadable: the retail BIOS of every region "
		 "and a PS2 in PS1 mode refuse it; mend a copy with vellox -y (--correct first "
		 "takes the bytes the ECC gives back) [sector-edc]\n",
		 1},
		{"an .iso named MODE2/2352",
		 {"-q", "--check", "iso.cue"},
		 "iso.cue: ERROR: the data file holds 2048-byte sectors, though the cue says "
		 "MODE2/2352: pcsxr, DuckStation and mednafen refuse it; name the track "
		 "MODE1/2048, "
		 "or give the .iso alone [image-layout]\n",
		 2},
		{"2448-byte sectors called 2352",
		 {"-q", "--check", "sub.cue"},
		 "sub.cue: ERROR: the data file's sectors are 2448 bytes apart (2352 and 96 of "
		 "subchannel each), though the cue says MODE2/2352: pcsxr, DuckStation and "
		 "mednafen "
		 "refuse it; write the sectors without their subchannel data [image-layout]\n",
		 2},
		{"a dump shifted by 48 bytes",
		 {"-q", "--check", "shift.cue"},
		 "shift.cue: ERROR: the data file holds no sync pattern at its start nor at LBA "
		 "16, "
		 "though the cue says MODE2/2352: pcsxr, DuckStation and mednafen refuse it; give "
		 "the cue the image its track is [image-layout]\n",
		 2},
		{"a .chd named in a cue",
		 {"-q", "--check", "chd.cue"},
		 "chd.cue: ERROR: chd.chd, the cue sheet's FILE, is a CHD (compressed) image, not "
		 "the sectors a track names; convert it to .bin and .cue [error]\n",
		 2},
		// Behind every file: a note, which -q leaves out.
		{"a zero tail", {"-q", "--check", "zero.bin"}, "", 0},
		{"a dump that stopped in its files",
		 {"-q", "--check", "half.bin"},
		 "half.bin(PSX.EXE): WARNING: the BIOS finds no PSX.EXE;1 in the root directory: "
		 "every loader refuses it; put the file on the disc, or name the one there in "
		 "SYSTEM.CNF [boot-record]\n"
		 "half.bin: WARNING: LBA 20-176: 157 sectors of zeros alone, no sync pattern, "
		 "header "
		 "or data, as a dump that stopped leaves them: a console's drive reports such "
		 "sectors unreadable: the retail BIOS of every region and a PS2 in PS1 mode refuse "
		 "it; dump the disc again [sector-zero]\n",
		 1},
		{"audio behind the data, no cue", {"-q", "--check", "audio.bin"}, "", 0},
	};
	for (const program_case &c : cases) {
		SCOPED_TRACE(c.what);
		const run_result r = run_vellox(dir.path, c.args);
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, c.status);
	}
}

} // namespace
