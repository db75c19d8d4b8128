// What only the Windows build does, run against it under Wine: names in
// the long and device forms, the attributes a copy keeps, and a name that
// an interrupted replacement left empty. Skipped for other binaries.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A run that ended while an open "padded.exe" was moved aside for its
// copy left the old file as ".padded.exe.PID.N.old": with the name empty,
// if it ended before the copy took the name, or beside the copy, if it
// ended before deleting the old file. The next run that writes the name
// settles that first: the old file goes back to an empty name, and is
// still there if that run's own copy then fails; beside a taken name it
// is deleted.
TEST(Windows, ReplacementCutShortIsSettledFirst)
{
	SKIP_UNLESS_WINDOWS();
	const std::string img = make_image(3856, 1808);
	struct {
		bool name_taken, copy_fails;
		std::string want;
	} cases[] = {
		{false, true, "the old file"},
		{false, false, padded_copy(img)},
		{true, true, "the copy that took the name"},
		{true, false, padded_copy(img)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name_taken ? "name taken" : "name empty") +
			     (c.copy_fails ? ", the copy fails" : ", the copy succeeds"));
		scratch_dir dir;
		write_file(dir / "game.exe", img);
		// No process has this id.
		write_file(dir / ".padded.exe.4000000000.0.old", "the old file");
		if (c.name_taken)
			write_file(dir / "padded.exe", "the copy that took the name");
		run_options opt("y\n");
		if (c.copy_fails)
			opt.file_limit = 1024;
		run_result r = run_vellox(dir.path, {"game.exe"}, opt);
		EXPECT_EQ(r.status, c.copy_fails ? 255 : 0) << r.out;
		EXPECT_EQ(read_file(dir / "padded.exe"), c.want);
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe", "padded.exe"}));
	}
}

} // namespace
