// vellox --check on discs against a real loader: Debian's pcsxr boots,
// with its HLE BIOS and fast CD boot, images built with genisoimage and
// wrapped into raw sectors, and must boot those --check passes and not
// boot those it fails for a reason pcsxr trips on too. The disc's EXE is
// a few MIPS instructions of our own that print a marker through the
// BIOS's printf (A0:3F), so that a boot shows it ran. Installs nothing:
// CI installs pcsxr, xvfb, genisoimage and the mipsel binutils and sets
// VELLOX_REQUIRE_PCSXR=1; elsewhere the test says what it misses and
// skips.
#include "cross_link.h"
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char marker[] = "VELLOX BOOT MARKER";

const char *const tools[] = {
	"/usr/games/pcsxr",
	"/usr/bin/Xvfb",
	"/usr/bin/genisoimage",
	"/usr/bin/stdbuf",
	"/usr/bin/mipsel-linux-gnu-as",
	"/usr/bin/mipsel-linux-gnu-ld",
	"/usr/bin/mipsel-linux-gnu-objcopy",
};

std::string missing_tools()
{
	std::string missing;
	for (const char *t : tools)
		if (access(t, X_OK) != 0)
			missing += std::string(missing.empty() ? "" : ", ") + t;
	return missing;
}

bool required()
{
	const char *need = std::getenv("VELLOX_REQUIRE_PCSXR");
	return need && std::strcmp(need, "1") == 0;
}

void put32(std::string &s, std::size_t at, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; i++)
		s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// The test program: the marker through printf, then a loop forever.
const char program[] = "\t.set noreorder\n"
		       "\t.text\n"
		       "\t.globl _start\n"
		       "_start:\n"
		       "\tlui $a0, %hi(msg)\n"
		       "\taddiu $a0, $a0, %lo(msg)\n"
		       "\tli $t2, 0xa0\n"
		       "\tjalr $t2\n"
		       "\tli $t1, 0x3f\n"
		       "1:\tb 1b\n"
		       "\tnop\n"
		       "msg:\n"
		       "\t.asciz \"VELLOX BOOT MARKER\\n\"\n";

// The program as a PS-X EXE of one sector of text, with the given t_size.
std::string build_exe(const scratch_dir &dir, std::string &log)
{
	write_file(dir / "boot.s", program);
	if (run_tool(dir.path,
		     {"/usr/bin/mipsel-linux-gnu-as", "-march=r3000", "-o", "boot.o", "boot.s"},
		     log) != 0 ||
	    run_tool(dir.path,
		     {"/usr/bin/mipsel-linux-gnu-ld", "-Ttext=0x80010000", "-e", "_start", "-o",
		      "boot.elf", "boot.o"},
		     log) != 0 ||
	    run_tool(dir.path,
		     {"/usr/bin/mipsel-linux-gnu-objcopy", "-O", "binary", "-j", ".text",
		      "boot.elf", "boot.bin"},
		     log) != 0)
		return "";
	std::string text = read_file(dir / "boot.bin");
	text.resize(2048, '\0');
	std::string exe(2048, '\0');
	std::memcpy(&exe[0], "PS-X EXE", 8);
	put32(exe, 16, 0x80010000); // pc0
	put32(exe, 24, 0x80010000); // t_addr
	put32(exe, 28, 0x800);      // t_size
	put32(exe, 48, 0x801ffff0); // s_addr
	const char region[] = "Sony Computer Entertainment Inc. for North America area";
	std::memcpy(&exe[0x4c], region, sizeof region - 1);
	return exe + text;
}

// One X server for the whole suite, on a display it picks itself.
struct x_server {
	pid_t pid = -1;
	std::string display;
};

x_server start_x()
{
	x_server x;
	int fd[2];
	if (pipe(fd) != 0)
		return x;
	x.pid = fork();
	if (x.pid == 0) {
		setpgid(0, 0);
		close(fd[0]);
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		const std::string displayfd = std::to_string(fd[1]);
		execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", displayfd.c_str(), "-nolisten", "tcp",
		      "-screen", "0", "1024x768x24", "+extension", "GLX",
		      static_cast<char *>(nullptr));
		_exit(127);
	}
	close(fd[1]);
	char buf[32];
	std::string number;
	pollfd p{fd[0], POLLIN, 0};
	while (number.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0) {
		const ssize_t n = read(fd[0], buf, sizeof buf);
		if (n <= 0)
			break;
		number.append(buf, static_cast<std::size_t>(n));
	}
	close(fd[0]);
	if (!number.empty() && number.back() == '\n')
		x.display = ":" + number.substr(0, number.size() - 1);
	return x;
}

void stop(pid_t pid)
{
	if (pid <= 0)
		return;
	// pcsxr and Xvfb run in process groups of their own, made here.
	kill(-pid, SIGKILL);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

const char config[] = "Bios = HLE\n"
		      "Gpu = libpeopsxgl.so\n"
		      "Spu = libDFSound.so\n"
		      "Cdr = libDFCdrom.so\n"
		      "Pad1 = libDFInput.so\n"
		      "Pad2 = libDFInput.so\n"
		      "Net = Disabled\n"
		      "Sio1 = libBladeSio1.so\n"
		      "PluginsDir = /usr/lib/x86_64-linux-gnu/psemu/\n"
		      "PsxOut = 1\n"
		      "PsxAuto = 1\n"
		      "SlowBoot = 0\n"
		      "NoMemcard = 1\n"
		      "Cpu = 1\n";

enum class boot { ran, refused, hung };

// A pcsxr started on a disc, and what it has printed so far.
struct booting {
	pid_t pid = -1;
	int out = -1;
	std::string log;
	bool may_boot = false; // given the long wait: the disc is expected to boot
	bool done = false;
	boot result = boot::hung;
	double cpu = 0; // its processor time when it ended, in seconds
	std::chrono::steady_clock::time_point started;
};

// Starts pcsxr on the cue in dir, or with exe on that PS-X EXE loaded
// directly, its output in b.out.
void start_boot(const x_server &x, const scratch_dir &dir, booting &b, const std::string &exe = "")
{
	mkdir((dir / "home").c_str(), 0755);
	mkdir((dir / "home/.pcsxr").c_str(), 0755);
	write_file(dir / "home/.pcsxr/pcsxr.cfg", config);
	const std::string home = dir / "home";
	const std::string cue = dir / "game.cue";
	int out[2];
	// Closed on exec, so that no pcsxr holds another's pipe open.
	if (pipe2(out, O_CLOEXEC) != 0)
		return;
	b.started = std::chrono::steady_clock::now();
	b.pid = fork();
	if (b.pid == 0) {
		setpgid(0, 0);
		if (chdir(dir.path.c_str()) != 0)
			_exit(126);
		dup2(out[1], 1);
		dup2(out[1], 2);
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		setenv("HOME", home.c_str(), 1);
		setenv("DISPLAY", x.display.c_str(), 1);
		setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		// Unbuffered, so that what it printed is there when it is killed.
		if (!exe.empty())
			execl("/usr/bin/stdbuf", "stdbuf", "-o0", "-e0", "/usr/games/pcsxr",
			      "-nogui", "-cfg", "pcsxr.cfg", "-psxout", exe.c_str(),
			      static_cast<char *>(nullptr));
		else
			execl("/usr/bin/stdbuf", "stdbuf", "-o0", "-e0", "/usr/games/pcsxr",
			      "-nogui", "-cfg", "pcsxr.cfg", "-psxout", "-cdfile", cue.c_str(),
			      static_cast<char *>(nullptr));
		_exit(127);
	}
	if (b.pid > 0)
		setpgid(b.pid, b.pid);
	close(out[1]);
	b.out = out[0];
}

// The processor time a process has used so far, in seconds.
double cpu_seconds(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string stat;
	std::getline(in, stat);
	if (stat.rfind(')') == std::string::npos)
		return 0;
	// Its fields after the name, which is in parentheses and may hold
	// blanks: utime and stime are the 12th and 13th of them.
	std::istringstream fields(stat.substr(stat.rfind(')') + 2));
	std::string field;
	unsigned long long ticks = 0;
	for (int i = 0; i < 13 && fields >> field; i++)
		if (i >= 11)
			ticks += std::stoull(field);
	return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void end_boot(booting &b, boot result)
{
	b.cpu = cpu_seconds(b.pid);
	b.result = result;
	b.done = true;
	stop(b.pid);
	close(b.out);
}

// Waits for every boot at once: one ran when the marker shows, was
// refused when pcsxr says it can't load the disc or its file, or quits.
// A disc not expected to boot hangs when pcsxr has spent, without the
// marker, four times the processor time the slowest expected boot took,
// and never less than 2 s: processor time, so that a loaded machine only
// makes the wait longer. Those expected to boot, and any that spends no
// processor time, are given 120 s. A hung pcsxr ignores SIGTERM: it is
// killed.
void wait_boots(std::vector<booting> &boots)
{
	const auto limit = std::chrono::seconds(120);
	for (booting &b : boots)
		if (b.pid <= 0)
			b.done = true;
	char buf[4096];
	for (;;) {
		std::vector<pollfd> fds;
		std::vector<booting *> of;
		double slowest = 0;
		bool expected_running = false;
		for (booting &b : boots) {
			if (!b.done) {
				fds.push_back({b.out, POLLIN, 0});
				of.push_back(&b);
				expected_running |= b.may_boot;
			} else if (b.may_boot && b.result == boot::ran) {
				slowest = std::max(slowest, b.cpu);
			}
		}
		if (fds.empty())
			return;
		const int pr = poll(fds.data(), fds.size(), 100);
		if (pr < 0 && errno != EINTR)
			return;
		const auto now = std::chrono::steady_clock::now();
		for (std::size_t i = 0; i < fds.size(); i++) {
			booting &b = *of[i];
			if (fds[i].revents) {
				const ssize_t n = read(b.out, buf, sizeof buf);
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0) {
					end_boot(b, boot::refused);
					continue;
				}
				b.log.append(buf, static_cast<std::size_t>(n));
				if (b.log.find(marker) != std::string::npos) {
					end_boot(b, boot::ran);
					continue;
				}
				if (b.log.find("Could not load CD-ROM!") != std::string::npos ||
				    b.log.find(
					    "This file does not appear to be a valid PSX file") !=
					    std::string::npos) {
					end_boot(b, boot::refused);
					continue;
				}
			}
			if (now - b.started >= limit)
				end_boot(b, boot::hung);
			else if (!b.may_boot && !expected_running &&
				 cpu_seconds(b.pid) >= std::max(2.0, 4 * slowest))
				end_boot(b, boot::hung);
		}
	}
}

struct disc_case {
	const char *what;
	std::string cnf; // SYSTEM.CNF, none when empty
	std::string exe; // the boot file's name on the image builder's side
	std::uint32_t t_size;
	int fillers; // files named T000.DAT on in the root
	bool boots;
	int folders = 0;                           // empty folders Z0000000 on in the root
	std::string cue = {};                      // the cue sheet, when not the usual one
	unsigned mode = 2;                         // the raw sectors' mode
	void (*patch)(std::string &iso) = nullptr; // a change to the image genisoimage made
	std::uint32_t exe_lba = 0;                 // where the boot EXE is moved, if anywhere
	// The .bin alone and the .iso get the same findings as the cue: not
	// where the fault is the cue's or the raw sectors'.
	bool same_for_images = true;
	// A fault of the console that pcsxr boots anyway (an address no CD
	// has, which its minute byte still holds): vellox fails it, pcsxr
	// must boot it.
	bool pcsxr_boots_anyway = false;
};

void both32(std::string &s, std::size_t at, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; i++) {
		s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
		s[at + 7 - i] = static_cast<char>(v >> (8 * i) & 0xff);
	}
}

std::uint32_t get32(const std::string &s, std::size_t at)
{
	std::uint32_t v = 0;
	for (std::size_t i = 0; i < 4; i++)
		v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
	return v;
}

// Writes bytes, then each of more at its offset, leaving the space
// between as a hole: an image of any size in a few sectors of disc.
void write_sparse(const std::string &path, const std::string &bytes,
		  const std::vector<std::pair<std::uint64_t, std::string>> &more)
{
	write_file(path, bytes);
	const int fd = open(path.c_str(), O_WRONLY);
	ASSERT_GE(fd, 0);
	for (const auto &m : more)
		ASSERT_EQ(pwrite(fd, m.second.data(), m.second.size(), static_cast<off_t>(m.first)),
			  static_cast<ssize_t>(m.second.size()));
	close(fd);
}

class Pcsxr : public ::testing::Test {
      protected:
	static void SetUpTestSuite()
	{
		if (!missing_tools().empty())
			return;
		x = start_x();
	}
	static void TearDownTestSuite()
	{
		stop(x.pid);
		x = x_server{};
	}
	static x_server x;
};

x_server Pcsxr::x;

TEST_F(Pcsxr, BootsWhatCheckPassesAndNotWhatItFails)
{
	const std::string missing = missing_tools();
	if (!missing.empty()) {
		if (required())
			FAIL() << "missing: " << missing;
		GTEST_SKIP() << "missing: " << missing
			     << " (Debian packages pcsxr, xvfb, genisoimage, coreutils, "
				"binutils-mipsel-linux-gnu)";
	}
	ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
	scratch_dir build;
	std::string log;
	const std::string exe = build_exe(build, log);
	ASSERT_FALSE(exe.empty()) << log;

	const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n"
				"STACK = 801FFF00\r\n";
	const disc_case cases[] = {
		{"a good disc", cnf, "MAIN.EXE", 0x800, 0, true},
		{"a lower-case path without ;1", "BOOT = cdrom:\\main.exe\r\n", "MAIN.EXE", 0x800,
		 0, true},
		{"no SYSTEM.CNF, a PSX.EXE", "", "PSX.EXE", 0x800, 0, true},
		{"t_size 0x7FC", cnf, "MAIN.EXE", 0x7fc, 0, false},
		{"device CDROM:", "BOOT = CDROM:\\MAIN.EXE;1\r\n", "MAIN.EXE", 0x800, 0, false},
		{"no boot file", cnf, "OTHER.EXE", 0x800, 0, false},
		{"the boot file's record behind 100 others",
		 "BOOT = cdrom:\\ZMAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n",
		 "ZMAIN.EXE", 0x800, 100, false},
		// The volume descriptor's root record, which pcsxr starts from,
		// pointing elsewhere while the path table is right.
		{"the root record pointing past the image", cnf, "MAIN.EXE", 0x800, 0, false, 0, "",
		 2, [](std::string &iso) { both32(iso, 16 * 2048 + 156 + 2, 900000); }},
		{"the root record pointing at LBA 0", cnf, "MAIN.EXE", 0x800, 0, false, 0, "", 2,
		 [](std::string &iso) { both32(iso, 16 * 2048 + 156 + 2, 0); }},
		// Raw Mode 1 sectors: pcsxr reads their data 8 bytes off.
		{"raw Mode 1 sectors", cnf, "MAIN.EXE", 0x800, 0, false, 0,
		 "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
		 1, nullptr, 0, false},
		// The boot EXE where no CD reaches.
		{"the boot EXE past 99:59:74", cnf, "MAIN.EXE", 0x800, 0, false, 0, "", 2, nullptr,
		 449900, true, true},
		{"the boot EXE's text at 160:00:00", cnf, "MAIN.EXE", 0x800, 0, false, 0, "", 2,
		 nullptr, 719849},
		{"the boot EXE at LBA 2,200,000", cnf, "MAIN.EXE", 0x800, 0, false, 0, "", 2,
		 nullptr, 2200000},
		// Cue sheets pcsxr refuses before it lists a track.
		{"a cue sheet behind a byte order mark", cnf, "MAIN.EXE", 0x800, 0, false, 0,
		 "\xef\xbb\xbf" + cue_sheet_for("game.bin"), 2, nullptr, 0, false},
		{"a cue sheet in lower case", cnf, "MAIN.EXE", 0x800, 0, false, 0,
		 "file \"game.bin\" binary\r\n  track 01 mode2/2352\r\n    index 01 00:00:00\r\n",
		 2, nullptr, 0, false},
		// What the BIOS reads of a path table and of SYSTEM.CNF is
		// enough.
		{"a path table over one sector, the boot file in the root", cnf, "MAIN.EXE", 0x800,
		 0, true, 150},
		{"SYSTEM.CNF over 2048 bytes, its keys in the first",
		 cnf + std::string(2100, ' ') + "\r\n", "MAIN.EXE", 0x800, 0, true},
		{"a NUL right after the BOOT path",
		 std::string("BOOT = cdrom:\\MAIN.EXE;1\0JUNK", 29), "MAIN.EXE", 0x800, 0, true},
		// Both mended below: SYSTEM.CNF's line ends, and the record's
		// size made whole sectors with the bytes the BIOS loads kept.
		{"SYSTEM.CNF's lines ended with LF alone",
		 "BOOT = cdrom:\\MAIN.EXE;1\nTCB = 4\nEVENT = 10\nSTACK = 801FFF00\n", "MAIN.EXE",
		 0x800, 0, true},
		{"the boot EXE's record 100 bytes short of its sectors", cnf, "MAIN.EXE", 0x800, 0,
		 false, 0, "", 2,
		 [](std::string &iso) {
			 const std::size_t rec = iso.find("MAIN.EXE;1") - 33;
			 both32(iso, rec + 10, get32(iso, rec + 10) - 100);
		 },
		 0, true, true},
	};
	// Each disc is made and checked in turn, then all boot at once.
	const std::size_t count = sizeof cases / sizeof cases[0];
	std::vector<std::unique_ptr<scratch_dir>> dirs;
	std::vector<run_result> checks(count);
	for (std::size_t i = 0; i < count; i++) {
		const disc_case &c = cases[i];
		SCOPED_TRACE(c.what);
		dirs.push_back(std::make_unique<scratch_dir>());
		const scratch_dir &dir = *dirs.back();
		const std::string tree = dir / "tree";
		mkdir(tree.c_str(), 0755);
		std::string image_exe = exe;
		put32(image_exe, 28, c.t_size);
		write_file(tree + "/" + c.exe, image_exe);
		if (!c.cnf.empty())
			write_file(tree + "/SYSTEM.CNF", c.cnf);
		for (int i = 0; i < c.fillers; i++) {
			char name[32];
			std::snprintf(name, sizeof name, "/T%03d.DAT", i % 1000);
			write_file(tree + name, "filler");
		}
		for (int i = 0; i < c.folders; i++) {
			char name[32];
			std::snprintf(name, sizeof name, "/Z%07d", i);
			mkdir((tree + name).c_str(), 0755);
		}
		// The system area: the licence text in LBA 4.
		std::string system_area(16 * 2048, '\0');
		std::memcpy(&system_area[4 * 2048], licence_america, std::strlen(licence_america));
		write_file(dir / "system.bin", system_area);
		std::string made;
		ASSERT_EQ(run_tool(dir.path,
				   {"/usr/bin/genisoimage", "-quiet", "-o", "game.iso", "-sysid",
				    "PLAYSTATION", "-V", "VELLOX", "-G", "system.bin", "tree"},
				   made),
			  0)
			<< made;
		std::string iso = read_file(dir / "game.iso");
		if (c.patch)
			c.patch(iso);
		if (c.exe_lba == 0) {
			write_file(dir / "game.iso", iso);
			write_file(dir / "game.bin", raw_image(iso, c.mode));
		} else {
			// The EXE's record points at exe_lba, where its two sectors
			// are written; the image ends behind them.
			const std::size_t rec = iso.find("MAIN.EXE;1") - 33;
			const std::uint32_t at = get32(iso, rec + 2);
			const std::string header = iso.substr(std::size_t{at} * 2048, 2048);
			const std::string text = iso.substr(std::size_t{at + 1} * 2048, 2048);
			both32(iso, rec + 2, c.exe_lba);
			const std::uint64_t lba = c.exe_lba;
			write_sparse(dir / "game.iso", iso,
				     {{lba * 2048, header},
				      {(lba + 1) * 2048, text},
				      {(lba + 2) * 2048, std::string(2048, '\0')}});
			write_sparse(dir / "game.bin", raw_image(iso, c.mode),
				     {{lba * 2352, raw_sector(header, c.exe_lba, c.mode)},
				      {(lba + 1) * 2352, raw_sector(text, c.exe_lba + 1, c.mode)},
				      {(lba + 2) * 2352, raw_sector("", c.exe_lba + 2, c.mode)}});
		}
		write_file(dir / "game.cue", c.cue.empty() ? cue_sheet_for("game.bin") : c.cue);

		checks[i] = run_vellox(dir.path, {"-q", "--check", "game.cue"});
		const run_result &check = checks[i];
		EXPECT_EQ(check.status, c.boots ? 0 : 1) << check.out;
		// The .bin alone and the .iso say the same of the same disc.
		for (const std::string image : {"game.bin", "game.iso"}) {
			if (!c.same_for_images)
				break;
			const run_result same = run_vellox(dir.path, {"-q", "--check", image});
			EXPECT_EQ(same.status, check.status);
			std::string want = check.out;
			// Each line starts with the image's name, "game.cue: " or
			// "game.cue(FILE): ".
			for (std::size_t at = 0;
			     (at = want.find("game.cue", at)) != std::string::npos;
			     at += image.size())
				if (at == 0 || want[at - 1] == '\n')
					want.replace(at, 8, image);
			// The sectors between the file system and an EXE written far
			// behind it are a hole of zeros: in a raw image sectors with
			// no sync, address or mode, while an .iso has no headers.
			if (image == "game.iso")
				for (const char *rule :
				     {"sector-sync", "sector-address", "sector-mode"})
					for (std::size_t at;
					     (at = want.find(std::string(" [") + rule + "]\n")) !=
					     std::string::npos;) {
						const std::size_t start = want.rfind('\n', at);
						const std::size_t from =
							start == std::string::npos ? 0 : start + 1;
						EXPECT_EQ(
							want.compare(from, 16, "game.iso([gap]):"),
							0)
							<< want;
						want.erase(from, want.find('\n', at) + 1 - from);
					}
			EXPECT_EQ(same.out, want);
		}
	}

	// Each disc that boots, damaged (a sync, an address, a data byte
	// with its EDC and ECC left as they were) and mended in place by
	// vellox -y -i: the check passes the copy, and pcsxr boots it too.
	std::vector<std::size_t> mended_of;
	for (std::size_t i = 0; i < count; i++) {
		const disc_case &c = cases[i];
		if (!(c.boots || c.pcsxr_boots_anyway) || c.exe_lba != 0 || !c.cue.empty())
			continue;
		SCOPED_TRACE(std::string(c.what) + ", damaged and mended");
		dirs.push_back(std::make_unique<scratch_dir>());
		const scratch_dir &dir = *dirs.back();
		std::string raw = read_file(*dirs[i] / "game.bin");
		raw[17 * 2352 + 5] = 0;
		raw[18 * 2352 + 14] ^= 0x01;
		raw[std::size_t{raw.size() / 2352 - 1} * 2352 + 100] ^= 0x40;
		write_file(dir / "game.bin", raw);
		write_file(dir / "game.cue", cue_sheet_for("game.bin"));
		const run_result mend =
			run_vellox(dir.path, {"-q", "-y", "--check", "-i", "game.cue"});
		EXPECT_EQ(mend.status, 0) << mend.out;
		mended_of.push_back(i);
	}
	std::vector<booting> boots(dirs.size());
	for (std::size_t i = 0; i < dirs.size(); i++) {
		boots[i].may_boot = i >= count || cases[i].boots || cases[i].pcsxr_boots_anyway;
		start_boot(x, *dirs[i], boots[i]);
	}
	wait_boots(boots);
	for (std::size_t m = 0; m < mended_of.size(); m++) {
		SCOPED_TRACE(std::string(cases[mended_of[m]].what) + ", damaged and mended");
		EXPECT_EQ(boots[count + m].result, boot::ran) << boots[count + m].log;
	}
	for (std::size_t i = 0; i < count; i++) {
		const disc_case &c = cases[i];
		SCOPED_TRACE(c.what);
		const boot b = boots[i].result;
		const std::string &booted = boots[i].log;
		if (c.pcsxr_boots_anyway) {
			EXPECT_EQ(b, boot::ran) << booted;
			continue;
		}
		EXPECT_EQ(b == boot::ran, c.boots) << booted;
		EXPECT_EQ(b == boot::ran, checks[i].status == 0) << "vellox said:\n"
								 << checks[i].out << "pcsxr said:\n"
								 << booted;
	}
}

// Programs the cross toolchain links, written as PS-X EXEs by vellox
// -y --check, run in pcsxr loaded directly and from a disc: the linker's
// own script (its ABI records left out, its _gp), and a trailing bss
// that the BIOS zero-fills over the text's padding.
TEST_F(Pcsxr, RunsConvertedPrograms)
{
	const std::string missing = missing_tools();
	if (!missing.empty()) {
		if (required())
			FAIL() << "missing: " << missing;
		GTEST_SKIP() << "missing: " << missing;
	}
	ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
	const struct {
		const char *what;
		std::string script;
		std::vector<std::string> ld;
	} programs[] = {
		{"the linker's own script", "", {"-Ttext=0x80010000", "-e", "_start"}},
		{"a trailing bss",
		 "ENTRY(_start)\nSECTIONS {\n  .text 0x80010000 : { *(.text) *(.data) }\n"
		 "  .bss : { *(.bss) }\n"
		 "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.ov1) *(.ov2) }\n}\n",
		 {}},
	};
	// Each run a folder of its own: pcsxr keeps its settings there.
	std::vector<std::unique_ptr<scratch_dir>> dirs;
	std::vector<std::string> exes, what;
	for (const auto &p : programs) {
		SCOPED_TRACE(p.what);
		scratch_dir dir;
		ASSERT_TRUE(link(dir, p.script, p.ld));
		const run_result r =
			run_vellox(dir.path, {"-q", "-y", "-o", "MAIN.EXE", "--check", "game.elf"});
		ASSERT_EQ(r.status, 0) << r.out;
		const std::string exe = read_file(dir / "MAIN.EXE");
		dirs.push_back(std::make_unique<scratch_dir>());
		write_file(*dirs.back() / "MAIN.EXE", exe);
		exes.push_back(*dirs.back() / "MAIN.EXE");
		what.push_back(std::string(p.what) + ", loaded directly");

		// The same EXE on a disc that boots it.
		dirs.push_back(std::make_unique<scratch_dir>());
		const scratch_dir &disc = *dirs.back();
		const std::string tree = disc / "tree";
		mkdir(tree.c_str(), 0755);
		write_file(tree + "/MAIN.EXE", exe);
		// And once more beside it, for the whole disc's check of every EXE.
		write_file(tree + "/SECOND.EXE", exe);
		write_file(tree + "/SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = "
						 "10\r\nSTACK = 801FFF00\r\n");
		std::string system_area(16 * 2048, '\0');
		std::memcpy(&system_area[4 * 2048], licence_america, std::strlen(licence_america));
		write_file(disc / "system.bin", system_area);
		std::string made;
		ASSERT_EQ(run_tool(disc.path,
				   {"/usr/bin/genisoimage", "-quiet", "-o", "game.iso", "-sysid",
				    "PLAYSTATION", "-V", "VELLOX", "-G", "system.bin", "tree"},
				   made),
			  0)
			<< made;
		write_file(disc / "game.bin", raw_image(read_file(disc / "game.iso")));
		write_file(disc / "game.cue", cue_sheet_for("game.bin"));
		const run_result checked = run_vellox(disc.path, {"-q", "--check", "game.cue"});
		EXPECT_EQ(checked.status, 0) << checked.out;
		exes.push_back("");
		what.push_back(std::string(p.what) + ", from a disc");
	}
	std::vector<booting> boots(dirs.size());
	for (std::size_t i = 0; i < boots.size(); i++) {
		boots[i].may_boot = true;
		start_boot(x, *dirs[i], boots[i], exes[i]);
	}
	wait_boots(boots);
	for (std::size_t i = 0; i < boots.size(); i++) {
		SCOPED_TRACE(what[i]);
		EXPECT_EQ(boots[i].result, boot::ran) << boots[i].log;
	}
}

} // namespace
