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

std::string find_mednafen()
{
	const char *env = std::getenv("VELLOX_MEDNAFEN");
	if (env && *env)
		return env;
	for (const char *p : {"/usr/games/mednafen", "/usr/bin/mednafen"})
		if (access(p, X_OK) == 0)
			return p;
	return "";
}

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
	scratch_dir home;
	for (const tracks_case &c : cases) {
		SCOPED_TRACE(c.what);
		const run_result r = run_vellox(dir.path, {"-q", "--check", c.cue});
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, c.status);
		if (mednafen.empty())
			continue;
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

} // namespace
