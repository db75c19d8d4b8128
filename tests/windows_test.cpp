// What only the Windows build does, run against it under Wine: names in
// the long and device forms, the attributes a copy keeps, and a name that
// an interrupted replacement left empty. Skipped for other binaries.
#include "disc_images.h"
#include "harness.h"
#include "win_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The Windows name of a path here: Wine shows the root as drive Z:.
std::string windows_name(const std::string &path)
{
	std::string w = "Z:" + path;
	for (char &c : w)
		if (c == '/')
			c = '\\';
	return w;
}

// Runs Windows' attrib in dir with args, through the launcher; its output.
std::string attrib(const std::string &dir, const std::string &args)
{
	const char *launcher = std::getenv("VELLOX_LAUNCHER");
	std::string cmd = "cd '" + dir + "' && " + (launcher ? launcher : "") + " attrib " + args +
			  " 2>/dev/null";
	std::string out;
	if (FILE *p = popen(cmd.c_str(), "r")) {
		char buf[512];
		while (std::fgets(buf, sizeof buf, p))
			out += buf;
		pclose(p);
	}
	return out;
}

// The attribute letters attrib shows for name in dir, in its order.
std::string attributes(const std::string &dir, const std::string &name)
{
	std::string line = attrib(dir, name);
	std::string letters;
	for (char c : line.substr(0, line.find(':') == std::string::npos ? 0 : line.find(':') - 1))
		if (c != ' ')
			letters += c;
	return letters;
}

#define SKIP_UNLESS_WINDOWS()                                                                      \
	if (!is_windows_binary())                                                                  \
	GTEST_SKIP() << "for the Windows build"

// Names whose full path passes MAX_PATH, typed in each form. Wine
// enforces no limit, so this shows that each form opens and the copy is
// made; the unit test of the names shows that each takes the \\?\ form.
TEST(Windows, LongAndDeviceFormsOpen)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	const std::string img = make_image(3856, 1808);
	const std::string long_dir = std::string(120, 'a') + "/" + std::string(120, 'b');
	std::filesystem::create_directories(dir / long_dir);
	write_file(dir / long_dir + "/game.exe", img);
	const std::string full = windows_name(dir / long_dir + "/game.exe");
	struct {
		const char *what;
		std::string name;
	} cases[] = {
		{"relative", long_dir + "/game.exe"},
		{"absolute", full},
		{"with .. and forward slashes",
		 "Z:" + dir.path + "/" + long_dir + "/../" + std::string(120, 'b') + "/./game.exe"},
		{"\\\\?\\", "\\\\?\\" + full},
		{"\\\\.\\", "\\\\.\\" + full},
		{"//?/", "//?/" + full},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what + (": " + c.name));
		std::remove((dir / "padded.exe").c_str());
		run_result r = run_vellox(dir.path, {c.name}, {"y\n"});
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(read_file(dir / "padded.exe"), padded_copy(img));
	}
}

// A short name in a working folder so deep that the hidden file made
// beside the copy passes MAX_PATH. (Wine cannot start a program in a
// folder past the limit itself.)
TEST(Windows, ShortNameInADeepWorkingFolder)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	std::string deep = dir / (std::string(100, 'd') + "/" + std::string(100, 'e') + "/");
	deep += std::string(245 - windows_name(deep).size(), 'f');
	std::filesystem::create_directories(deep);
	const std::string img = make_image(3856, 1808);
	write_file(deep + "/game.exe", img);
	run_result r = run_vellox(deep, {"game.exe"}, {"y\n"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(read_file(deep + "/padded.exe"), padded_copy(img));
	EXPECT_EQ(list_dir(deep), (std::set<std::string>{"game.exe", "padded.exe"}));
}

// The copy keeps the hidden and system attributes of the file it
// replaces, the input itself included, and a new copy is not hidden like
// the file it was made in.
TEST(Windows, CopyKeepsHiddenAndSystemAttributes)
{
	SKIP_UNLESS_WINDOWS();
	struct {
		const char *input;
		std::vector<std::string> set; // for the file the copy replaces, one attrib each
		bool older;                   // is there a file to replace
		const char *want;
	} cases[] = {
		// Wine keeps no archive attribute: every file shows it.
		{"game.exe", {}, false, "A"},
		{"game.exe", {}, true, "A"},
		{"game.exe", {"+h"}, true, "AH"},
		{"game.exe", {"+s"}, true, "AS"},
		{"game.exe", {"+h", "+s"}, true, "AHS"},
		{"padded.exe", {"+h"}, true, "AH"},
		{"padded.exe", {"+s"}, true, "AS"},
	};
	for (const auto &c : cases) {
		std::string set;
		for (const auto &a : c.set)
			set += " " + a;
		SCOPED_TRACE(std::string(c.input) + " over padded.exe" + set);
		scratch_dir dir;
		const std::string img = make_image(3856, 1808);
		write_file(dir / c.input, img);
		if (c.older && std::string(c.input) != "padded.exe")
			write_file(dir / "padded.exe", "an older copy");
		for (const auto &a : c.set)
			attrib(dir.path, a + " padded.exe");
		run_result r = run_vellox(dir.path, {c.input}, {"y\n"});
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(read_file(dir / "padded.exe"), padded_copy(img));
		std::string got = attributes(dir.path, "padded.exe");
		std::sort(got.begin(), got.end());
		std::string want = c.want;
		std::sort(want.begin(), want.end());
		EXPECT_EQ(got, want);
	}
}

// The name vellox moves an open file of name aside to: for a process
// that has ended (no process has this id), and for names in ASCII, whose
// upper case is plain.
std::string moved_aside(const std::string &name, unsigned m = 0)
{
	std::string folded = name;
	for (char &c : folded)
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
	return moved_aside_name(name, folded, 4000000000u, m);
}

// What a run with -y prints for game.exe of 3856 bytes behind its header
// report up to its answer, and the note of the padded copy it wrote to
// copy.
const std::string pad_question = "Write a padded EXE (to padded.exe) ? y\n";

std::string padded_note(const std::string &copy, const std::string &input = "game.exe")
{
	return input + ": NOTE: wrote " + copy +
	       ": 240 zero bytes added, t_size 0x00000710 -> 0x00000800 [size-not-sectors]\n";
}

// What a run printed behind its banner and header report.
std::string after_report(const std::string &out)
{
	const std::size_t words = out.find("s_size\t");
	const std::size_t end =
		words == std::string::npos ? words : out.find(console_text("\n\n"), words);
	return end == std::string::npos ? out : out.substr(end + console_text("\n\n").size());
}

// A run that ended while an open "padded.exe" was moved aside for its
// copy left the old file under vellox's own moved-aside name: with the
// name empty, if it ended before the copy took the name, or beside the
// copy, if it ended before deleting the old file. The next run that
// writes the name, once its checks have passed, puts the old file back
// to an empty name, where it stays if that run's own copy then fails;
// beside a taken name, which may hold something else by now, it is
// named and kept.
TEST(Windows, ReplacementCutShortIsSettledFirst)
{
	SKIP_UNLESS_WINDOWS();
	const std::string img = make_image(3856, 1808);
	const std::string aside = moved_aside("padded.exe");
	const std::string kept = "padded.exe: WARNING: an interrupted replacement left the old "
				 "padded.exe as " +
				 aside + " [replacement-left-over]\n";
	// A copy that fails leaves the fault it was to mend, which is said
	// before the error.
	const std::string sector_fault = "game.exe: WARNING: EXE size 3856 is not a multiple of "
					 "2048 (240 bytes short of 4096) [size-not-sectors]\n";
	// A write past the file-size limit fails under Wine with a general
	// error, which says no reason.
	const std::string refused =
		pad_question + sector_fault + "game.exe: ERROR: Can't write padded.exe [error]\n";
	struct {
		bool name_taken, copy_fails;
		std::string want, out;
	} cases[] = {
		{false, true, "the old file", refused},
		{false, false, padded_copy(img), pad_question + padded_note("padded.exe")},
		{true, true, "the copy that took the name", refused},
		{true, false, padded_copy(img), pad_question + kept + padded_note("padded.exe")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name_taken ? "name taken" : "name empty") +
			     (c.copy_fails ? ", the copy fails" : ", the copy succeeds"));
		scratch_dir dir;
		write_file(dir / "game.exe", img);
		write_file(dir / aside, "the old file");
		if (c.name_taken)
			write_file(dir / "padded.exe", "the copy that took the name");
		run_options opt;
		if (c.copy_fails)
			opt.file_limit = 1024;
		run_result r = run_vellox(dir.path, {"-y", "game.exe"}, opt);
		EXPECT_EQ(r.status, c.copy_fails ? 255 : 0);
		EXPECT_EQ(after_report(r.out), console_text(c.out));
		EXPECT_EQ(read_file(dir / "padded.exe"), c.want);
		std::set<std::string> names{"game.exe", "padded.exe"};
		if (c.name_taken)
			names.insert(aside);
		EXPECT_EQ(list_dir(dir.path), names);
		if (c.name_taken) {
			EXPECT_EQ(read_file(dir / aside), "the old file");
		}
	}
}

// Files of the user's that look like vellox's moved-aside ones, and ones
// of its shape made for another name or with a wrong tag, are never
// removed, renamed or written, whatever the run does: writes a new
// padded.exe, replaces one, refuses a read-only one, or only checks.
TEST(Windows, LookAlikesOfMovedAsideFilesAreNeverTouched)
{
	SKIP_UNLESS_WINDOWS();
	const std::string img = make_image(3856, 1808);
	std::string wrong_tag = moved_aside("padded.exe");
	wrong_tag[wrong_tag.size() - 5] = wrong_tag[wrong_tag.size() - 5] == '0' ? '1' : '0';
	const std::vector<std::string> look_alikes = {
		".padded.exe.1.old",
		".padded.exe.123.0.old",
		".padded.exe.999999.7.old",
		".PADDED.EXE.4000000000.0.old",
		wrong_tag,
		moved_aside("padded.exe.bak"),
		moved_aside("padded.ex"),
	};
	enum { missing, replaced, read_only };
	const std::string t_size_line = "padded.exe: WARNING: EXE header t_size 0x00000710 does "
					"not match filesize-2048 0x00000800: Mednafen refuses it "
					"[t-size-mismatch]\n";
	struct {
		const char *what;
		int padded;
		std::vector<std::string> args;
		int status;
		std::string out;
	} cases[] = {
		{"a new copy",
		 missing,
		 {"-y", "game.exe"},
		 0,
		 pad_question + padded_note("padded.exe")},
		{"a copy replaces padded.exe",
		 replaced,
		 {"-y", "game.exe"},
		 0,
		 pad_question + padded_note("padded.exe")},
		{"a read-only padded.exe is refused",
		 read_only,
		 {"-y", "game.exe"},
		 255,
		 pad_question +
			 "game.exe: WARNING: EXE size 3856 is not a multiple of 2048 (240 bytes "
			 "short "
			 "of 4096) [size-not-sectors]\n"
			 "game.exe: ERROR: Can't write padded.exe: Permission denied [error]\n"},
		{"padded.exe in place",
		 replaced,
		 {"-y", "-i", "padded.exe"},
		 0,
		 "Write a corrected EXE (to padded.exe) ? y\n"
		 "padded.exe: NOTE: wrote padded.exe: t_size 0x00000710 -> 0x00000800 "
		 "[t-size-mismatch]\n"},
		{"a check of padded.exe",
		 replaced,
		 {"-q", "--check", "padded.exe"},
		 1,
		 t_size_line},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		write_file(dir / "game.exe", img);
		for (const auto &n : look_alikes)
			write_file(dir / n, "the user's own " + n);
		if (c.padded != missing)
			write_file(dir / "padded.exe", loadable_image(4096, 1808));
		if (c.padded == read_only)
			attrib(dir.path, "+r padded.exe");
		run_result r = run_vellox(dir.path, c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(after_report(r.out), console_text(c.out));
		for (const auto &n : look_alikes)
			EXPECT_EQ(read_file(dir / n), "the user's own " + n) << n;
		EXPECT_EQ(list_dir(dir.path).size(), look_alikes.size() + 2);
		if (c.padded == read_only)
			attrib(dir.path, "-r padded.exe");
	}
}

// An interrupted "-i game.exe" left the input only under its moved-aside
// name. The next run puts it back before it opens anything, also typed in
// another case, and also when it only checks; it takes back the name as
// it was written. Where two such files wait for the name, which one held
// it cannot be told: the error says where they are, and both stay.
TEST(Windows, MovedAsideInputComesBackFirst)
{
	SKIP_UNLESS_WINDOWS();
	const std::string img = loadable_image(3856, 1808);
	const std::string pad_upper =
		"Write a padded EXE (to GAME.EXE) ? y\n" + padded_note("GAME.EXE", "GAME.EXE");
	struct {
		const char *what;
		std::vector<std::string> args;
		int waiting; // moved-aside files of game.exe, of runs that ended
		int status;
		std::string out, game; // the output and what game.exe then holds
	} cases[] = {
		{"in place, typed in upper case",
		 {"-y", "-i", "GAME.EXE"},
		 1,
		 0,
		 pad_upper,
		 padded_copy(img)},
		{"a check",
		 {"-q", "--check", "game.exe"},
		 1,
		 1,
		 "game.exe: WARNING: EXE size 3856 is not a multiple of 2048 (240 bytes short of "
		 "4096) [size-not-sectors]\n",
		 img},
		{"two waiting",
		 {"-q", "-y", "-i", "game.exe"},
		 2,
		 255,
		 "", // in either order, below
		 ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		for (int m = 0; m < c.waiting; m++)
			write_file(dir / moved_aside("game.exe", static_cast<unsigned>(m)), img);
		run_result r = run_vellox(dir.path, c.args);
		EXPECT_EQ(r.status, c.status);
		if (c.waiting == 1) {
			EXPECT_EQ(after_report(r.out), console_text(c.out));
			EXPECT_EQ(list_dir(dir.path), std::set<std::string>{"game.exe"});
			EXPECT_EQ(read_file(dir / "game.exe"), c.game);
		} else {
			// The folder lists them in an order of its own.
			const std::string a = moved_aside("game.exe"),
					  b = moved_aside("game.exe", 1);
			const std::string lead = "game.exe: ERROR: Can't open game.exe: an "
						 "interrupted replacement left it as ";
			EXPECT_TRUE(r.out == console_text(lead + a + " or " + b + " [error]\n") ||
				    r.out == console_text(lead + b + " or " + a + " [error]\n"))
				<< r.out;
			EXPECT_EQ(list_dir(dir.path).size(), 2u);
		}
	}
	// Beside a taken name, --check names the file and leaves it.
	scratch_dir dir;
	write_file(dir / "game.exe", img);
	write_file(dir / moved_aside("game.exe"), "the old game.exe");
	run_result r = run_vellox(dir.path, {"-q", "--check", "game.exe"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(
		r.out,
		console_text("game.exe: WARNING: an interrupted replacement left the old game.exe "
			     "as " +
			     moved_aside("game.exe") +
			     " [replacement-left-over]\ngame.exe: WARNING: EXE size 3856 is not a "
			     "multiple of 2048 (240 bytes short of 4096) [size-not-sectors]\n"));
	EXPECT_EQ(read_file(dir / moved_aside("game.exe")), "the old game.exe");
}

// A name of 250 characters replaced in place: the open input is moved
// aside (Wine has no rename over an open file) under a name that is
// shortened to fit 255 characters.
TEST(Windows, LongNameInPlace)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	const std::string img = make_image(3856, 1808);
	const std::string name = std::string(246, 'n') + ".exe";
	write_file(dir / name, img);
	run_result r = run_vellox(dir.path, {"-q", "-y", "-i", name});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(read_file(dir / name), padded_copy(img));
	EXPECT_EQ(list_dir(dir.path), std::set<std::string>{name});
}

// Names that are no file of their own are refused before anything is
// opened, with the reason: a stream of a file, a device name that Windows
// reserves in every folder (in a long path too, where the \\?\ form would
// make it a file), a named pipe (never connected to), a character no
// Windows name may hold, a name of a folder.
TEST(Windows, NamesThatAreNoFileAreRefused)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	const std::string img = make_image(3856, 1808);
	write_file(dir / "game.exe", img);
	const std::string long_dir = std::string(120, 'a') + "/" + std::string(120, 'b');
	std::filesystem::create_directories(dir / long_dir);
	const std::string deep = windows_name(dir / long_dir);
	const std::string stream = "a ':' there names a stream of a file, not a file";
	const std::string reserved = "a device name that Windows reserves in every folder";
	struct {
		std::string name, why;
	} cases[] = {
		{"out.exe:extra", stream},
		{"out.exe::$DATA", stream},
		{deep + "\\out.exe:extra", stream},
		{"nul.exe", reserved},
		{"con", reserved},
		{"COM1.exe", reserved},
		{"lpt9", reserved},
		{deep + "\\nul.exe", reserved},
		{deep + "\\con", reserved},
		{"\\\\?\\" + deep + "\\nul.exe", reserved},
		{"\\\\?\\" + deep + "\\Aux .txt", reserved},
		{"\\\\.\\pipe\\vellox-test", "a named pipe, not a file"},
		{"x*.exe", "a '*' is not allowed in a Windows file name"},
		{"x?.exe", "a '?' is not allowed in a Windows file name"},
		{"x|y.exe", "a '|' is not allowed in a Windows file name"},
		{deep + "\\x<y.exe", "a '<' is not allowed in a Windows file name"},
		{"out\\", "a name that ends in a '\\' or '/' names a folder, not a file"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		run_result r = run_vellox(dir.path, {"-q", "-y", "-o", c.name, "game.exe"});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, console_text("game.exe: ERROR: Can't write " + c.name + " (" +
					      c.why + ") [error]\n"));
		EXPECT_EQ(list_dir(dir.path),
			  (std::set<std::string>{"game.exe", std::string(120, 'a')}));
		EXPECT_EQ(list_dir(dir / long_dir), std::set<std::string>{});
	}
	run_result r = run_vellox(dir.path, {"-q", "\\\\.\\pipe\\vellox-test"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(
		r.out,
		console_text(
			"\\\\.\\pipe\\vellox-test: ERROR: Can't open "
			"\\\\.\\pipe\\vellox-test: not a regular file but a named pipe [error]\n"));
}

// In the \\?\ form a name means the file: a real file called nul.exe
// is read as that file, not taken for the device. The forms through
// GLOBALROOT name a drive by the system's own names, and a copy's name
// in them is a file like any other.
TEST(Windows, DeviceFormsNameTheFile)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	const std::string img = make_image(3856, 1808);
	write_file(dir / "nul.exe", loadable_image(3856, 1808));
	write_file(dir / "game.exe", img);
	const std::string nul = "\\\\?\\" + windows_name(dir / "nul.exe");
	run_result r = run_vellox(dir.path, {"-q", "--check", nul});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, console_text(nul + ": WARNING: EXE size 3856 is not a multiple of 2048 "
					    "(240 bytes short of 4096) [size-not-sectors]\n"));
	for (const std::string prefix : {"\\??\\", "\\\\?\\"}) {
		SCOPED_TRACE(prefix);
		const std::string copy = prefix + windows_name(dir / "g.exe");
		// Not quiet: the question and the note name the copy.
		r = run_vellox(dir.path, {"-y", "-o", copy, "game.exe"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(after_report(r.out), console_text("Write a padded EXE (to " + copy +
							    ") ? y\n" + padded_note(copy)));
		EXPECT_EQ(read_file(dir / "g.exe"), padded_copy(img));
		EXPECT_EQ(list_dir(dir.path),
			  (std::set<std::string>{"game.exe", "g.exe", "nul.exe"}));
		std::filesystem::remove(dir / "g.exe");
	}
	// Wine has no GLOBALROOT: there the system's own error is the reason,
	// never a refusal of the name.
	const std::string global = "\\\\?\\GLOBALROOT\\??\\" + windows_name(dir / "g.exe");
	r = run_vellox(dir.path, {"-q", "-y", "-o", global, "game.exe"});
	EXPECT_EQ(r.out.find("names a stream"), std::string::npos) << r.out;
	EXPECT_EQ(file_exists(dir / "g.exe"), r.status == 0) << r.out;
}

// The helper that holds a file open with given share modes (built with
// vellox.exe as hold_open.exe): VELLOX_HOLD_OPEN_BIN, else beside
// VELLOX_BIN; empty if there is none.
std::string hold_open_bin()
{
	const char *set = std::getenv("VELLOX_HOLD_OPEN_BIN");
	if (set && *set)
		return set;
	const char *bin = std::getenv("VELLOX_BIN");
	if (!bin)
		return "";
	const std::string beside = std::filesystem::path(bin).parent_path() / "hold_open.exe";
	return file_exists(beside) ? beside : "";
}

// A padded.exe that another program holds open for reading is replaced
// only where that program shares both write (vellox's check opens the
// name for writing) and delete (the old file is renamed aside); else the
// run is refused and the file stays. The old file, deleted, keeps its
// moved-aside name until that program closes it.
TEST(Windows, HeldOpenPaddedExeByShareMode)
{
	SKIP_UNLESS_WINDOWS();
	const std::string helper = hold_open_bin();
	if (helper.empty())
		GTEST_SKIP() << "no hold_open.exe (VELLOX_HOLD_OPEN_BIN)";
	const std::string img = make_image(3856, 1808);
	const std::string older = loadable_image(4096, 2048);
	for (const char *share : {"-", "r", "w", "d", "rw", "rd", "wd", "rwd"}) {
		SCOPED_TRACE(std::string("shared: ") + share);
		const bool replaced = std::strchr(share, 'w') && std::strchr(share, 'd');
		scratch_dir dir, signals;
		write_file(dir / "game.exe", img);
		write_file(dir / "padded.exe", older);
		run_options hold;
		hold.bin = helper;
		const int holder =
			start_vellox(dir.path,
				     {"padded.exe", share, windows_name(signals / "ready"),
				      windows_name(signals / "stop")},
				     hold);
		for (int i = 0; i < 3000 && !file_exists(signals / "ready"); i++)
			usleep(10000);
		ASSERT_TRUE(file_exists(signals / "ready"));
		run_result r = run_vellox(dir.path, {"-y", "game.exe"});
		EXPECT_EQ(r.status, replaced ? 0 : 255);
		// Refused because the file is held open without the sharing the
		// write needs.
		EXPECT_EQ(
			after_report(r.out),
			console_text(
				pad_question +
				(replaced ? padded_note("padded.exe")
					  : "game.exe: WARNING: EXE size 3856 is not a multiple "
					    "of 2048 (240 bytes short of 4096) [size-not-sectors]\n"
					    "game.exe: ERROR: Can't write padded.exe: Device "
					    "or resource busy [error]\n")));
		EXPECT_EQ(read_file(dir / "padded.exe"), replaced ? padded_copy(img) : older);
		EXPECT_EQ(list_dir(dir.path).size(), replaced ? 3u : 2u);
		write_file(signals / "stop", "");
		EXPECT_EQ(wait_vellox(holder), 0);
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe", "padded.exe"}));
	}
}

// Process ids are reused. A moved-aside game.exe named for the id of a
// live process is a dead run's when that process started after the file
// was made, and is put back; where the process started before it, the
// run may still be going: it is left to it, and the error names it.
TEST(Windows, MovedAsideFileOfAReusedProcessId)
{
	SKIP_UNLESS_WINDOWS();
	const std::string helper = hold_open_bin();
	if (helper.empty())
		GTEST_SKIP() << "no hold_open.exe (VELLOX_HOLD_OPEN_BIN)";
	const std::string img = loadable_image(3856, 1808);
	scratch_dir reused, going, signals;
	// Made before the process starts; it takes its name, with the id,
	// once the id is known. A rename keeps a file's creation time.
	write_file(reused / "made before", img);
	write_file(signals / "held", "");
	run_options hold;
	hold.bin = helper;
	const int holder = start_vellox(
		signals.path,
		{"held", "rwd", windows_name(signals / "ready"), windows_name(signals / "stop")},
		hold);
	for (int i = 0; i < 3000 && !file_exists(signals / "ready"); i++)
		usleep(10000);
	ASSERT_TRUE(file_exists(signals / "ready"));
	const unsigned long pid = std::stoul(read_file(signals / "ready"));
	const std::string aside = moved_aside_name("game.exe", "GAME.EXE", pid, 0);
	std::filesystem::rename(reused / "made before", reused / aside);
	// Made after the process started.
	usleep(20000);
	write_file(going / aside, img);

	run_result r = run_vellox(reused.path, {"-q", "--check", "game.exe"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, console_text("game.exe: WARNING: EXE size 3856 is not a multiple of 2048 "
				      "(240 bytes short of 4096) [size-not-sectors]\n"));
	EXPECT_EQ(list_dir(reused.path), std::set<std::string>{"game.exe"});
	EXPECT_EQ(read_file(reused / "game.exe"), img);

	for (const auto &args : {std::vector<std::string>{"-q", "--check", "game.exe"},
				 std::vector<std::string>{"-q", "-y", "-i", "game.exe"}}) {
		SCOPED_TRACE(args[1]);
		r = run_vellox(going.path, args);
		EXPECT_EQ(r.status, args[1] == "--check" ? 2 : 255);
		EXPECT_EQ(r.out, console_text("game.exe: ERROR: Can't open game.exe: a replacement "
					      "that may still be going moved it aside as " +
					      aside + " [error]\n"));
		EXPECT_EQ(list_dir(going.path), std::set<std::string>{aside});
		EXPECT_EQ(read_file(going / aside), img);
	}
	write_file(signals / "stop", "");
	EXPECT_EQ(wait_vellox(holder), 0);
}

// A name on top of another drive's working folder ("d:out.exe"), that
// drive another file system: the copy is made in that drive's folder and
// takes its name there; nothing is made in the working folder. Needs
// drive D: of the Wine prefix linked to a folder (CI links a tmpfs).
TEST(Windows, DriveRelativeNameOnASecondDrive)
{
	SKIP_UNLESS_WINDOWS();
	const char *prefix = std::getenv("WINEPREFIX");
	std::error_code ec;
	const std::string drive =
		prefix ? std::filesystem::canonical(std::string(prefix) + "/dosdevices/d:", ec)
				 .string()
		       : "";
	if (!prefix || ec)
		GTEST_SKIP() << "no drive D: in the Wine prefix";
	scratch_dir dir, on_d(drive);
	const std::string sub = on_d.path.substr(drive.size() + 1);
	const std::string img = make_image(3856, 1808);
	write_file(dir / "game.exe", img);
	struct {
		std::string name, file; // as typed, and where it lands under the drive
		bool older;
	} cases[] = {
		{"d:" + sub + ".exe", sub + ".exe", false},
		{"d:" + sub + ".exe", sub + ".exe", true},
		{"d:" + sub + "\\out.exe", sub + "/out.exe", false},
		{"d:" + sub + "\\out.exe", sub + "/out.exe", true},
		{"D:..\\" + sub + "\\.\\new.exe", sub + "/new.exe", false},
		{"d:" + sub + "/x/../third.exe", sub + "/third.exe", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name + (c.older ? ", over an older file" : ""));
		if (c.older)
			write_file(drive + "/" + c.file, "an older copy");
		run_result r = run_vellox(dir.path, {"-y", "-o", c.name, "game.exe"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(after_report(r.out), console_text("Write a padded EXE (to " + c.name +
							    ") ? y\n" + padded_note(c.name)));
		EXPECT_EQ(read_file(drive + "/" + c.file), padded_copy(img));
		EXPECT_EQ(list_dir(dir.path), std::set<std::string>{"game.exe"});
	}
	EXPECT_EQ(list_dir(on_d.path), (std::set<std::string>{"out.exe", "new.exe", "third.exe"}));
	// At the drive's root (which other runs of this test share) nothing
	// but the copy and the folder.
	std::remove((drive + "/" + sub + ".exe").c_str());
	for (const auto &n : list_dir(drive))
		EXPECT_TRUE(n == sub || n.find(sub) == std::string::npos) << n;
	run_result r =
		run_vellox(dir.path, {"-q", "-y", "-o", "d:" + sub + "\\out.exe:s", "game.exe"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(list_dir(on_d.path), (std::set<std::string>{"out.exe", "new.exe", "third.exe"}));
}

// Windows names as CI reports give them: in the sarif form each way of
// naming a file outside the working folder (climbing with "..", a
// drive's working folder, the \\?\ and \\.\ forms, the drive in either
// case) is the one RFC 8089 URI of its full path, and a name inside it
// is relative; the github form's file= has '/' between folders, and a
// full name inside the working folder is relative to it.
TEST(Windows, NamesInCiReports)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	write_file(dir / "game.exe", loadable_image(3856, 1808));
	std::filesystem::create_directory(dir / "sub");
	write_file(dir / "sub/in.exe", loadable_image(3856, 1808));
	const std::string full = windows_name(dir / "game.exe");
	std::string uri = "file:///Z:";
	for (char c : dir.path + "/game.exe")
		if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~/", c))
			uri += c;
		else
			uri += "%" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 15]) +
			       "0123456789ABCDEF"[c & 15];
	std::string lower = full;
	lower[0] = 'z';
	const std::vector<std::string> names = {
		"..\\game.exe",   "z:..\\game.exe", full,     lower,
		"\\\\?\\" + full, "\\\\.\\" + full, "in.exe", windows_name(dir / "sub/in.exe"),
	};
	std::vector<std::string> args = {"--format=sarif", "-q", "--check"};
	args.insert(args.end(), names.begin(), names.end());
	run_options opt;
	opt.separate_stderr = true;
	const run_result r = run_vellox(dir / "sub", args, opt);
	EXPECT_EQ(r.status, 1) << r.err;
	std::vector<std::string> uris;
	for (std::size_t at = r.out.find("\"artifactLocation\":{\"uri\":\"");
	     at != std::string::npos; at = r.out.find("\"artifactLocation\":{\"uri\":\"", at + 1)) {
		const std::size_t from = at + 27;
		uris.push_back(r.out.substr(from, r.out.find('"', from) - from));
	}
	const std::vector<std::string> want = {uri, uri, uri, uri, uri, uri, "in.exe", "in.exe"};
	EXPECT_EQ(uris, want) << r.out;

	// The github form: '/' between folders, relative inside the folder.
	const run_result g =
		run_vellox(dir.path,
			   {"--format=github", "-q", "--check", "sub\\in.exe", full,
			    "..\\" + dir.path.substr(dir.path.rfind('/') + 1) + "\\game.exe"},
			   opt);
	EXPECT_EQ(g.status, 1) << g.err;
	std::vector<std::string> files;
	for (std::size_t at = g.out.find("file="); at != std::string::npos;
	     at = g.out.find("file=", at + 1))
		files.push_back(g.out.substr(at + 5, g.out.find(',', at) - at - 5));
	EXPECT_EQ(files, (std::vector<std::string>{"sub/in.exe", "game.exe", "game.exe"})) << g.out;
}

// cmd.exe and PowerShell hand "*.exe" to the program as it is: vellox
// expands a file name typed without quotes that holds a * or ? itself,
// as a POSIX shell would (the names sorted, case aside; a name beginning
// with '.' only for a pattern that does; '[' is no wildcard here), and a
// pattern that matches nothing is one error naming it. Quoted, a name is
// taken as typed. Option values are never expanded.
TEST(Windows, WildcardsInFileNames)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	const std::string img = loadable_image(3856, 1808);
	std::string bad = img;
	set_word(bad, 16, 0x80020000); // pc0 outside the text
	for (const char *name : {"b.exe", "c.EXE", "[x].exe", "other.txt", ".hidden.exe"})
		write_file(dir / name, img);
	write_file(dir / "A game.exe", bad);
	std::filesystem::create_directory(dir / "sub");
	write_file(dir / "sub/d.exe", img);
	auto sector = [](const std::string &name) {
		return name + ": WARNING: EXE size 3856 is not a multiple of 2048 (240 bytes short "
			      "of 4096) [size-not-sectors]\n";
	};
	const std::string all =
		sector("A game.exe") +
		"A game.exe: WARNING: pc0 0x80020000 is not inside the text at t_addr "
		"0x80010000, t_size 0x00000710 bytes: the BIOS jumps to what is not the program "
		"[entry-outside-text]\n" +
		sector("b.exe") + sector("c.EXE") + sector("[x].exe");
	const std::string banner = "vellox v0.02 by the vellox authors <vellox@example.org>\n\n";
	const std::string verbatim = "\\\\?\\" + windows_name(dir.path) + "\\";
	const struct {
		std::vector<std::string> args;
		std::string out;
		int status;
	} cases[] = {
		{{"-q", "--check", "*.exe"}, all, 1},
		{{"--check", "-q", "*.EXE"}, all, 1},
		{{"-q", "--check", "?.exe"}, sector("b.exe") + sector("c.EXE"), 1},
		{{"-q", "--check", "[x]*"}, sector("[x].exe"), 1},
		{{"-q", "--check", "sub\\*.exe", "*/d.exe"},
		 sector("sub\\d.exe") + sector("sub/d.exe"),
		 1},
		{{"-q", "--check", ".*.exe"}, sector(".hidden.exe"), 1},
		// The '?' of the \\?\ form is none; a pattern may follow it.
		{{"-q", "--check", verbatim + "b.exe"}, sector(verbatim + "b.exe"), 1},
		{{"-q", "--check", verbatim + "?.exe"},
		 sector(verbatim + "b.exe") + sector(verbatim + "c.EXE"),
		 1},
		{{"-q", "--check", "*.iso", "b.exe"},
		 "*.iso: ERROR: No file matches *.iso [error]\n" + sector("b.exe"),
		 2},
		// Quoted, as a name with a blank is: taken as typed.
		{{"-q", "--check", "x *.exe"},
		 "x *.exe: ERROR: Can't open x *.exe: a '*' is not allowed in a Windows file "
		 "name [error]\n",
		 2},
		// The options count the names the pattern gave.
		{{"-q", "-y", "*.exe"},
		 "vellox: ERROR: Several files are repaired only with --in-place: each copy would "
		 "take the name padded.exe or fixed.exe [error]\n",
		 255},
		// Without options, as if the shell had given the names: one file,
		// or the usage text for several, and a pattern that matches
		// nothing as the name it is.
		{{"*.iso"}, banner + "ERROR: Can't open *.iso\n", 255},
		{{"*.exe"},
		 banner + "Usage: vellox <filename>\n\n\t<filename>\ta PS-X EXE file\n\n\tdisplays "
			  "EXE header\n\toffers to correct a wrong t_size\n\toffers to pad to "
			  "2048-byte boundary\n\n",
		 0},
	};
	const std::set<std::string> files = list_dir(dir.path);
	for (const auto &c : cases) {
		std::string line;
		for (const auto &a : c.args)
			line += " " + a;
		SCOPED_TRACE(line);
		run_result r = run_vellox(dir.path, c.args, {"n\n"});
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(list_dir(dir.path), files);
	}
	// The same in a batch file that cmd.exe runs, as a build script
	// would.
	const char *launcher = std::getenv("VELLOX_LAUNCHER");
	write_file(dir / "check.bat",
		   "@" + windows_name(vellox_command({}).back()) + " -q --check *.exe\r\n");
	const std::string cmd = "cd '" + dir.path + "' && " + (launcher ? launcher : "") +
				" cmd /c check.bat </dev/null";
	std::string out;
	int status = -1;
	if (FILE *p = popen(cmd.c_str(), "r")) {
		char buf[512];
		for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
			out.append(buf, n);
		status = pclose(p);
	}
	EXPECT_EQ(out, console_text(all));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A cue sheet named on drive D: without a folder ("d:NAME.cue") lies in
// D:'s working folder, and so does the FILE it names: not the file of
// that name in the working folder of the current drive, which here is
// broken.
TEST(Windows, DriveRelativeCueReadsTheFileBesideIt)
{
	SKIP_UNLESS_WINDOWS();
	const char *prefix = std::getenv("WINEPREFIX");
	std::error_code ec;
	const std::string drive =
		prefix ? std::filesystem::canonical(std::string(prefix) + "/dosdevices/d:", ec)
				 .string()
		       : "";
	if (!prefix || ec)
		GTEST_SKIP() << "no drive D: in the Wine prefix";
	scratch_dir dir, on_d(drive);
	const std::string name = on_d.path.substr(drive.size() + 1);
	const std::string good = raw_image(iso_image(good_disc()));
	std::string broken = good;
	broken[16 * 2352 + 25] = 'X'; // no volume descriptor
	write_file(drive + "/" + name + ".cue", cue_sheet_for(name + ".bin"));
	write_file(drive + "/" + name + ".bin", good);
	write_file(dir / (name + ".bin"), broken);
	const run_result r = run_vellox(dir.path, {"-q", "--check", "d:" + name + ".cue"});
	// The disc beside the cue is sound: -q prints nothing; the broken
	// one in the working folder would fail.
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out, "");
	std::remove((drive + "/" + name + ".cue").c_str());
	std::remove((drive + "/" + name + ".bin").c_str());
}

// A cue sheet saved in the ANSI code page names "\xfc.bin" for "ü.bin":
// that file is read.
TEST(Windows, CueInTheAnsiCodePage)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	write_file(dir / "\xc3\xbc.bin", raw_image(iso_image(good_disc())));
	write_file(dir / "game.cue", cue_sheet_for("\xfc.bin"));
	const run_result r = run_vellox(dir.path, {"-q", "--check", "game.cue"});
	// A sound disc: -q prints nothing.
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out, "");
}

// A usual Windows path prints as typed in the text form, parentheses,
// blanks and backslashes and all, typed relative, full, in the long
// form or as a share (which cannot be opened here: its error line names
// it the same way); a name whose ')' is its end, where it would read as
// a member's, is quoted with its backslashes doubled.
TEST(Windows, NamesWithParenthesesPrintAsTyped)
{
	SKIP_UNLESS_WINDOWS();
	scratch_dir dir;
	std::filesystem::create_directories(dir / "Program Files (x86)/Game (USA)");
	write_file(dir / "Program Files (x86)/Game (USA)/Game (USA).exe",
		   loadable_image(3856, 1808));
	write_file(dir / "Program Files (x86)/Game (USA)/Game (Disc 1)",
		   loadable_image(3856, 1808));
	auto sector = [](const std::string &name) {
		return name + ": WARNING: EXE size 3856 is not a multiple of 2048 (240 bytes short "
			      "of 4096) [size-not-sectors]\n";
	};
	const std::string relative = "Program Files (x86)\\Game (USA)\\Game (USA).exe";
	const std::string full =
		windows_name(dir / "Program Files (x86)/Game (USA)/Game (USA).exe");
	const std::string share = "\\\\server\\share\\Game (Europe) (Disc 1).exe";
	const run_result r = run_vellox(dir.path,
					{"-q", "--check", relative, full, "\\\\?\\" + full,
					 "Program Files (x86)\\Game (USA)\\Game (Disc 1)", share},
					[] {
						run_options o;
						o.separate_stderr = true;
						return o;
					}());
	EXPECT_EQ(r.out,
		  console_text(sector(relative) + sector(full) + sector("\\\\?\\" + full) +
			       sector("\"Program Files (x86)\\\\Game (USA)\\\\Game (Disc 1)\"")));
	EXPECT_EQ(r.err.compare(0, share.size() + 9, share + ": ERROR: "), 0) << r.err;
	EXPECT_EQ(r.status, 2) << r.err;
}

} // namespace
