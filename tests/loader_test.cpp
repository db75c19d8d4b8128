// vellox --check against a real loader: Debian's Mednafen, whose EXE
// loader refuses an image whose t_size differs from its length - 2048 or
// whose text is over 2 MiB, must refuse exactly the files that --check
// reports for those, and take every repaired copy vellox writes.
#include "cross_link.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A Mednafen home of its own with a BIOS of zeros for every region: with
// the BIOS checks off, that is enough to reach the EXE loader.
void make_home(const scratch_dir &home)
{
	mkdir((home / "firmware").c_str(), 0755);
	for (const char *bios : {"scph5500.bin", "scph5501.bin", "scph5502.bin"})
		write_file(home / "firmware/" + bios, std::string(512 * 1024, '\0'));
}

// Whether Mednafen's loader takes the file: it either refuses with a
// message and exits, or goes on to start its video, where it is stopped.
// Returns what it printed in log. Each run gets a home of its own:
// Mednafen stopped while it writes its settings leaves them unreadable
// to the next run ("Misformatted setting-value pair").
bool mednafen_takes(const std::string &mednafen, const std::string &file, std::string &log)
{
	scratch_dir home;
	make_home(home);
	int out[2];
	if (pipe(out) != 0)
		return false;
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		dup2(out[1], 2);
		close(out[0]);
		close(out[1]);
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		setenv("MEDNAFEN_HOME", home.path.c_str(), 1);
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		execl(mednafen.c_str(), mednafen.c_str(), "-psx.bios_sanity", "0", file.c_str(),
		      static_cast<char *>(nullptr));
		_exit(127);
	}
	close(out[1]);
	const std::string started = "Initializing video";
	char buf[4096];
	bool took = false;
	for (;;) {
		pollfd p{out[0], POLLIN, 0};
		// Generous: the loader answers in a fraction of a second, but a
		// loaded machine may be slow to start the emulator at all.
		int pr = poll(&p, 1, 60000);
		if (pr < 0 && errno == EINTR)
			continue;
		if (pr <= 0)
			break;
		ssize_t n = read(out[0], buf, sizeof buf);
		if (n <= 0)
			break;
		log.append(buf, static_cast<std::size_t>(n));
		if (log.find(started) != std::string::npos) {
			took = true;
			break;
		}
	}
	kill(pid, SIGKILL);
	close(out[0]);
	waitpid(pid, nullptr, 0);
	return took;
}

TEST(Loader, MednafenAgreesWithCheck)
{
	const std::string mednafen = find_mednafen();
	if (mednafen.empty()) {
		const char *need = std::getenv("VELLOX_REQUIRE_MEDNAFEN");
		if (need && std::strcmp(need, "1") == 0)
			FAIL() << "mednafen is not installed";
		GTEST_SKIP() << "mednafen is not installed (Debian package mednafen)";
	}
	const std::uint32_t two_mib = 2 * 1024 * 1024;
	struct {
		const char *what;
		std::size_t length;
		std::uint32_t t_size;
		std::vector<std::pair<std::size_t, std::uint32_t>> words; // changed words
		int check_status;
	} cases[] = {
		{"consistent", 4096, 2048, {}, 0},
		{"not whole sectors, t_size matching", 3856, 1808, {}, 1},
		{"t_size a sector short", 6144, 2048, {}, 1},
		{"t_size a sector long", 4096, 4096, {}, 1},
		{"t_size short, not whole sectors", 3856, 0x400, {}, 1},
		{"text of 2 MiB", 2048 + two_mib, two_mib, {}, 1},
		{"text over 2 MiB", 2048 + two_mib + 2048, two_mib + 2048, {}, 1},
		// The same RAM through another window: Mednafen starts it, and
		// --check passes it.
		{"text in the low window, entry in the cached one",
		 4096,
		 2048,
		 {{24, 0x00010000}},
		 0},
	};
	const std::string size_rule = ": WARNING: EXE header t_size ";
	const std::string text_rule = ": WARNING: text at";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		std::string img = loadable_image(c.length, c.t_size);
		for (const auto &w : c.words)
			set_word(img, w.first, w.second);
		write_file(dir / "game.exe", img);
		run_result check = run_vellox(dir.path, {"-q", "--check", "game.exe"});
		ASSERT_FALSE(check.timed_out);
		EXPECT_EQ(check.status, c.check_status) << check.out;
		const bool reported =
			check.out.find(size_rule) != std::string::npos ||
			(c.t_size > two_mib && check.out.find(text_rule) != std::string::npos);
		std::string log;
		EXPECT_EQ(mednafen_takes(mednafen, dir / "game.exe", log), !reported)
			<< "vellox said:\n"
			<< check.out << "mednafen said:\n"
			<< log;
		// The records name Mednafen among the loaders that refuse
		// exactly where it does.
		const run_result json =
			run_vellox(dir.path, {"-q", "--check", "--format=json", "game.exe"});
		EXPECT_EQ(json.out.find("\"mednafen\"") != std::string::npos, reported) << json.out;

		// Whatever vellox writes with --yes, the loader takes, unless its
		// text is too large for any copy to help.
		if (c.t_size > two_mib)
			continue;
		run_result fix = run_vellox(dir.path, {"-q", "-y", "-i", "game.exe"});
		ASSERT_EQ(fix.status, 0) << fix.out;
		log.clear();
		EXPECT_TRUE(mednafen_takes(mednafen, dir / "game.exe", log)) << log;
		run_result again = run_vellox(dir.path, {"-q", "--check", "game.exe"});
		EXPECT_EQ(again.out.find(": WARNING: EXE"), std::string::npos) << again.out;
	}
}

// Every program the cross toolchain links, written as a PS-X EXE by
// vellox, Mednafen's loader takes: the linker's own script with its ABI
// records, a trailing bss over the padding, two segments with a gap.
TEST(Loader, MednafenTakesConvertedPrograms)
{
	const std::string mednafen = find_mednafen();
	if (mednafen.empty()) {
		const char *need = std::getenv("VELLOX_REQUIRE_MEDNAFEN");
		if (need && std::strcmp(need, "1") == 0)
			FAIL() << "mednafen is not installed";
		GTEST_SKIP() << "mednafen is not installed (Debian package mednafen)";
	}
	NEED_TOOLCHAIN();
	const std::string discard =
		"  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.ov1) *(.ov2) }\n";
	const struct {
		const char *what;
		std::string script;
		std::vector<std::string> ld;
	} cases[] = {
		{"the linker's own script", "", {"-Ttext=0x80010000", "-e", "_start"}},
		{"a trailing bss",
		 "ENTRY(_start)\nSECTIONS {\n  .text 0x80010000 : { *(.text) *(.data) }\n"
		 "  .bss : { *(.bss) }\n" +
			 discard + "}\n",
		 {}},
		{"two segments with a gap",
		 "ENTRY(_start)\nPHDRS { t PT_LOAD; d PT_LOAD; }\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) } :t\n  .data 0x80014000 : { *(.data) } :d\n"
		 "  .bss : { *(.bss) } :d\n" +
			 discard + "}\n",
		 {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		ASSERT_TRUE(link(dir, c.script, c.ld));
		const run_result r =
			run_vellox(dir.path, {"-q", "-y", "-o", "game.exe", "--check", "game.elf"});
		ASSERT_EQ(r.status, 0) << r.out;
		std::string log;
		EXPECT_TRUE(mednafen_takes(mednafen, dir / "game.exe", log)) << log;
	}
}

} // namespace
