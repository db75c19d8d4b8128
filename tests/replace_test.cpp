// What a copy does to an existing file of its name: it follows the name
// as an open for writing would, keeps the file's links, mode, owner and
// other names, refuses where that open is refused, and flushes a copy
// that replaces its own input before renaming it.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string pad_question = "Write a padded EXE (to padded.exe) ? ";
const int nobody = 65534;
// A group that nobody is put in, for the runs that need one.
const int crew = 4242;

struct stat stat_of(const std::string &path)
{
	struct stat st {};
	lstat(path.c_str(), &st);
	return st;
}

std::string link_of(const std::string &path)
{
	std::error_code ec;
	return std::filesystem::read_symlink(path, ec).string();
}

struct replace_case {
	const char *what;
	// Sets up the directory before the run; the input is game.exe.
	std::function<void(const std::string &dir)> setup;
	bool refused;
	// Checks the directory after the run; want is the padded copy.
	std::function<void(const std::string &dir, const std::string &want)> check;
	int uid = -1;
	std::vector<int> groups = {}; // the user's supplementary groups
};

TEST(Replace, ExistingFilesOfTheCopysName)
{
	if (is_windows_binary())
		GTEST_SKIP() << "links, modes and owners are POSIX matters";
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to set owners and run as another user";
	const std::string img = make_image(300000, 0);
	const std::string old = "an older copy";
	const replace_case cases[] = {
		{"a link to a file in another folder",
		 [&](const std::string &d) {
			 std::filesystem::create_directory(d + "/disc");
			 write_file(d + "/disc/boot.exe", old);
			 ASSERT_EQ(symlink("disc/boot.exe", (d + "/padded.exe").c_str()), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(link_of(d + "/padded.exe"), "disc/boot.exe");
			 EXPECT_EQ(read_file(d + "/disc/boot.exe"), want);
			 EXPECT_EQ(list_dir(d + "/disc"), std::set<std::string>{"boot.exe"});
		 }},
		{"a dangling link",
		 [&](const std::string &d) {
			 std::filesystem::create_directory(d + "/disc");
			 ASSERT_EQ(symlink("disc/boot.exe", (d + "/padded.exe").c_str()), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(link_of(d + "/padded.exe"), "disc/boot.exe");
			 EXPECT_EQ(read_file(d + "/disc/boot.exe"), want);
		 }},
		{"mode 0755 and another owner kept",
		 [&](const std::string &d) {
			 write_file(d + "/padded.exe", old);
			 ASSERT_EQ(chown((d + "/padded.exe").c_str(), nobody, nobody), 0);
			 ASSERT_EQ(chmod((d + "/padded.exe").c_str(), 0755), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 struct stat st = stat_of(d + "/padded.exe");
			 EXPECT_EQ(st.st_mode & 07777, 0755u);
			 EXPECT_EQ(st.st_uid, static_cast<uid_t>(nobody));
			 EXPECT_EQ(st.st_gid, static_cast<gid_t>(nobody));
			 EXPECT_EQ(read_file(d + "/padded.exe"), want);
		 }},
		{"a second hard link",
		 [&](const std::string &d) {
			 write_file(d + "/padded.exe", old);
			 ASSERT_EQ(link((d + "/padded.exe").c_str(), (d + "/also.exe").c_str()), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(read_file(d + "/padded.exe"), want);
			 EXPECT_EQ(read_file(d + "/also.exe"), want);
			 EXPECT_EQ(stat_of(d + "/padded.exe").st_ino,
				   stat_of(d + "/also.exe").st_ino);
		 }},
		{"the input itself, with a second hard link",
		 [&](const std::string &d) {
			 ASSERT_EQ(link((d + "/game.exe").c_str(), (d + "/padded.exe").c_str()), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(read_file(d + "/padded.exe"), want);
			 EXPECT_EQ(read_file(d + "/game.exe"), want);
		 }},
		{"read-only and someone else's, run as an ordinary user",
		 [&](const std::string &d) {
			 write_file(d + "/padded.exe", old);
			 ASSERT_EQ(chmod((d + "/padded.exe").c_str(), 0444), 0);
			 ASSERT_EQ(chmod(d.c_str(), 0777), 0);
			 ASSERT_EQ(chmod((d + "/game.exe").c_str(), 0644), 0);
		 },
		 true,
		 [&](const std::string &d, const std::string &) {
			 EXPECT_EQ(read_file(d + "/padded.exe"), old);
			 EXPECT_EQ(stat_of(d + "/padded.exe").st_mode & 07777, 0444u);
		 },
		 nobody},
		{"a FIFO of that name",
		 [&](const std::string &d) {
			 ASSERT_EQ(mkfifo((d + "/padded.exe").c_str(), 0644), 0);
		 },
		 true,
		 [&](const std::string &d, const std::string &) {
			 EXPECT_TRUE(S_ISFIFO(stat_of(d + "/padded.exe").st_mode));
		 }},
		// Writable, but the sticky bit keeps others from replacing it.
		{"someone else's 0666 file in a sticky folder, run as an ordinary user",
		 [&](const std::string &d) {
			 write_file(d + "/padded.exe", old);
			 ASSERT_EQ(chmod((d + "/padded.exe").c_str(), 0666), 0);
			 ASSERT_EQ(chmod(d.c_str(), 01777), 0);
			 ASSERT_EQ(chmod((d + "/game.exe").c_str(), 0644), 0);
		 },
		 true,
		 [&](const std::string &d, const std::string &) {
			 EXPECT_EQ(read_file(d + "/padded.exe"), old);
			 EXPECT_EQ(stat_of(d + "/padded.exe").st_uid, 0u);
		 },
		 nobody},
		// The owner cannot be given away; the group can, by a member.
		{"root's file of a group the ordinary user is in, run as that user",
		 [&](const std::string &d) {
			 write_file(d + "/padded.exe", old);
			 ASSERT_EQ(chown((d + "/padded.exe").c_str(), 0, crew), 0);
			 ASSERT_EQ(chmod((d + "/padded.exe").c_str(), 0664), 0);
			 ASSERT_EQ(chmod(d.c_str(), 0777), 0);
			 ASSERT_EQ(chmod((d + "/game.exe").c_str(), 0644), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 struct stat st = stat_of(d + "/padded.exe");
			 EXPECT_EQ(st.st_uid, static_cast<uid_t>(nobody));
			 EXPECT_EQ(st.st_gid, static_cast<gid_t>(crew));
			 EXPECT_EQ(st.st_mode & 07777, 0664u);
			 EXPECT_EQ(read_file(d + "/padded.exe"), want);
		 },
		 nobody,
		 {crew}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		write_file(dir / "game.exe", img);
		c.setup(dir.path);
		const std::set<std::string> before = list_dir(dir.path);
		run_options opt("y\n");
		opt.uid = c.uid;
		opt.groups = c.groups;
		run_result r = run_vellox(dir.path, {"game.exe"}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, c.refused ? 255 : 0);
		EXPECT_TRUE(ends_with(r.out,
				      c.refused ? pad_question + "ERROR: Can't write padded.exe\n"
						: pad_question))
			<< r.out;
		EXPECT_EQ(list_dir(dir.path), before);
		c.check(dir.path, padded_copy(img));
	}
}

// With fs.protected_symlinks set, as most systems have it, a link planted
// by another user in a sticky world-writable folder such as /tmp is not
// followed, even by root: the copy must not land on the link's target.
TEST(Replace, PlantedLinkInAStickyFolderIsRefused)
{
	if (is_windows_binary())
		GTEST_SKIP() << "a POSIX matter";
	const char *knob = "/proc/sys/fs/protected_symlinks";
	std::string saved;
	{
		std::ifstream in(knob);
		std::getline(in, saved);
	}
	if (geteuid() != 0 || saved.empty())
		GTEST_SKIP() << "needs root and " << knob;
	auto set_knob = [&](const std::string &v) {
		std::ofstream out(knob);
		out << v << "\n";
		return static_cast<bool>(out.flush());
	};
	if (!set_knob("1"))
		GTEST_SKIP() << "cannot set " << knob;

	scratch_dir dir;
	std::filesystem::create_directory(dir / "victim");
	write_file(dir / "victim/boot.exe", "someone's file");
	ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
	const std::string img = make_image(300000, 0);
	write_file(dir / "game.exe", img);
	ASSERT_EQ(symlink("victim/boot.exe", (dir / "padded.exe").c_str()), 0);
	ASSERT_EQ(lchown((dir / "padded.exe").c_str(), nobody, nobody), 0);
	run_result r = run_vellox(dir.path, {"game.exe"}, {"y\n"});
	set_knob(saved);
	EXPECT_EQ(r.status, 255);
	EXPECT_TRUE(ends_with(r.out, pad_question + "ERROR: Can't write padded.exe\n")) << r.out;
	EXPECT_EQ(read_file(dir / "victim/boot.exe"), "someone's file");
	EXPECT_EQ(link_of(dir / "padded.exe"), "victim/boot.exe");
}

// The copy that takes the input's own name is on disk before the rename,
// and the folder after it; other copies are not flushed, as with cp.
TEST(Replace, CopyReplacingItsInputIsFlushedBeforeTheRename)
{
	if (std::getenv("VELLOX_LAUNCHER") && *std::getenv("VELLOX_LAUNCHER"))
		GTEST_SKIP() << "traces the binary itself";
	if (std::system("strace -V >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "no strace here";
	const struct {
		const char *input;
		bool linked; // the input has a second hard link
		std::vector<std::string> calls;
	} cases[] = {
		{"padded.exe", false, {"fsync", "rename", "fsync"}},
		// Written over in place: the copy, kept under a hidden name, and
		// its folder are on disk first, then the input.
		{"padded.exe", true, {"fsync", "fsync", "fsync"}},
		{"game.exe", false, {"rename"}},
	};
	for (const auto &c : cases) {
		const char *input = c.input;
		SCOPED_TRACE(std::string(input) + (c.linked ? ", linked" : ""));
		scratch_dir dir;
		const std::string img = make_image(300000, 0);
		write_file(dir / input, img);
		if (std::string(input) == "game.exe")
			write_file(dir / "padded.exe", "an older copy");
		if (c.linked) {
			ASSERT_EQ(link((dir / input).c_str(), (dir / "also.exe").c_str()), 0);
		}
		write_file(dir / "yes", "y\n");
		// LeakSanitizer cannot run under a tracer.
		const std::string cmd =
			"cd " + dir.path + " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o trace " +
			"-e trace=fsync,fdatasync,rename,renameat,renameat2 " +
			vellox_command({input})[0] + " " + input + " <yes >/dev/null";
		ASSERT_EQ(std::system(cmd.c_str()), 0);
		std::ifstream in(dir / "trace");
		std::vector<std::string> calls;
		for (std::string line; std::getline(in, line);)
			calls.push_back(line.substr(0, line.find('(')));
		EXPECT_EQ(calls, c.calls);
		EXPECT_EQ(read_file(dir / "padded.exe"), padded_copy(img));
		std::set<std::string> want{input, "padded.exe", "trace", "yes"};
		if (c.linked)
			want.insert("also.exe");
		EXPECT_EQ(list_dir(dir.path), want);
	}
}

// A copy that takes a new name, whether it was built unnamed or under a
// hidden name, or that is the first file at a dangling link's target,
// gets the mode a plain create gives: 0666 less the umask.
TEST(Replace, NewCopyHasTheCreateModeLessTheUmask)
{
	if (is_windows_binary())
		GTEST_SKIP() << "modes are a POSIX matter";
	const struct {
		const char *what;
		std::string bin;
		bool dangling; // padded.exe is a link to disc/boot.exe, which is missing
	} cases[] = {
		{"unnamed", "", false},
		{"named", VELLOX_NAMED_TEMP_BIN, false},
		{"through a dangling link", "", true},
	};
	const std::string img = make_image(300000, 0);
	for (const auto &c : cases) {
		for (int mask : {0, 027}) {
			SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
			scratch_dir dir;
			write_file(dir / "game.exe", img);
			std::string copy = dir / "padded.exe";
			if (c.dangling) {
				std::filesystem::create_directory(dir / "disc");
				ASSERT_EQ(symlink("disc/boot.exe", copy.c_str()), 0);
				copy = dir / "disc/boot.exe";
			}
			run_options opt("y\n");
			opt.bin = c.bin;
			opt.umask = mask;
			run_result r = run_vellox(dir.path, {"game.exe"}, opt);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(read_file(copy), padded_copy(img));
			EXPECT_EQ(stat_of(copy).st_mode & 07777,
				  0666u & ~static_cast<unsigned>(mask));
		}
	}
}

// While a copy is built or put in place under a hidden name, that name is
// ".padded.exe.PID.0" beside it: what a listing shows and what the
// process id tells apart. Seen by watching the folder.
TEST(Replace, HiddenNameIsDotNamePidNumber)
{
	if (is_windows_binary())
		GTEST_SKIP() << "watches the folder with inotify";
	const struct {
		const char *what;
		std::string bin;
		bool older; // an older padded.exe is there
	} cases[] = {
		{"unnamed copy over an older one", "", true},
		{"named copy", VELLOX_NAMED_TEMP_BIN, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		const std::string img = make_image(300000, 0);
		write_file(dir / "game.exe", img);
		if (c.older)
			write_file(dir / "padded.exe", "an older copy");
		int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		ASSERT_GE(watch, 0);
		ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
		run_options opt("y\n");
		opt.bin = c.bin;
		const int pid = start_vellox(dir.path, {"game.exe"}, opt);
		EXPECT_EQ(wait_vellox(pid), 0);
		std::set<std::string> created;
		alignas(inotify_event) char buf[4096];
		for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
			for (char *p = buf; p < buf + n;) {
				auto *e = reinterpret_cast<inotify_event *>(p);
				if (e->len > 0)
					created.insert(e->name);
				p += sizeof(inotify_event) + e->len;
			}
		}
		close(watch);
		EXPECT_EQ(created,
			  (std::set<std::string>{".padded.exe." + std::to_string(pid) + ".0",
						 "padded.exe"}));
		EXPECT_EQ(read_file(dir / "padded.exe"), padded_copy(img));
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe", "padded.exe"}));
	}
}

} // namespace
