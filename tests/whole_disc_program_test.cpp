// vellox --check of a whole disc, the whole output of each run: an EXE
// beside the boot one, a bad sector in a movie file, an image past 74
// minutes as a sparse file, and the same images with --boot-only, which
// sees none of it.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct program_case {
	const char *what;
	std::vector<std::string> args;
	std::string out;
	int status;
};

TEST(WholeDiscProgram, WholeOutput)
{
	scratch_dir dir;
	disc_layout d = good_disc();
	d.dirs = {"DATA"};
	d.files.push_back({"DATA", "LEVEL.EXE;1", boot_exe(0x1000, 4096)});
	d.files.push_back({"", "MOVIE.STR;1", std::string(3 * 2048, 'm')});
	const std::string iso = iso_image(d);
	write_file(dir / "game.iso", iso);
	// A byte of MOVIE.STR's second sector changed in the raw image.
	const std::size_t movie = iso.find("MOVIE.STR;1", 20 * 2048) - 33;
	const std::uint32_t lba = static_cast<unsigned char>(iso[movie + 2]) +
				  (static_cast<unsigned char>(iso[movie + 3]) << 8) + 1;
	std::string raw = raw_image(iso);
	raw[std::size_t{lba} * 2352 + 500] ^= 0x40;
	write_file(dir / "game.bin", raw);
	write_file(dir / "game.cue", cue_sheet_for("game.bin"));
	// The same disc, 333001 sectors long: mostly a hole in the file.
	write_file(dir / "long.iso", iso);
	ASSERT_EQ(truncate((dir / "long.iso").c_str(), 333001LL * 2048), 0);

	// Under -q only what fails: a sound disc prints nothing.
	const std::string level =
		"(DATA\\LEVEL.EXE): WARNING: EXE header t_size 0x00001000 does not match "
		"filesize-2048 0x00000800: Mednafen refuses it [t-size-mismatch]\n";
	const std::string level_cut =
		"(DATA\\LEVEL.EXE): WARNING: EXE ends before its text: t_size "
		"0x00001000 announces 4096 bytes behind the header, the file "
		"holds 2048 [text-cut-short]\n";
	const program_case cases[] = {
		{"an EXE beside the boot one",
		 {"-q", "--check", "game.iso"},
		 "game.iso" + level + "game.iso" + level_cut,
		 1},
		{"a bad sector in a movie file",
		 {"-q", "--check", "game.cue"},
		 "game.cue(MOVIE.STR): WARNING: 1 sector with a wrong EDC and ECC, LBA " +
			 std::to_string(lba) +
			 ": a console's drive reports such sectors unreadable: the retail BIOS of "
			 "every region and a PS2 in PS1 mode refuse it; mend a copy with vellox -y "
			 "(--correct first takes the bytes the ECC gives back) "
			 "[sector-edc]\n"
			 "game.cue" +
			 level + "game.cue" + level_cut,
		 1},
		{"an image past 74 minutes",
		 {"-q", "--check", "long.iso"},
		 "long.iso" + level + "long.iso" + level_cut +
			 "long.iso: WARNING: 333001 sectors (74:00:01) need an 80-minute CD-R "
			 "(more than 333000 sectors): early PS2 models (SCPH-10000 to 39004) fail "
			 "to read SYSTEM.CNF or the EXE after long seeks on those: a PS2 in PS1 "
			 "mode refuses it; keep the image within 74 minutes (333000 sectors) "
			 "[disc-capacity]\n",
		 1},
		{"the boot path alone",
		 {"-q", "--check", "--boot-only", "game.iso", "game.cue", "long.iso"},
		 "",
		 0},
	};
	for (const program_case &c : cases) {
		SCOPED_TRACE(c.what);
		const run_result r = run_vellox(dir.path, c.args);
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, c.status);
	}
}

} // namespace
