// What a copy does to an existing file of its name: it follows the name
// as an open for writing would, keeps the file's links, mode, owner and
// other names, refuses where that open is refused, and flushes a copy
// that replaces its own input before renaming it.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <cstdio>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

bool have_program(const std::string &name)
{
	return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command prints, or "" where it fails.
std::string output_of(const std::string &cmd)
{
	std::string out;
	if (FILE *p = popen(cmd.c_str(), "r")) {
		char buf[256];
		for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
			out.append(buf, n);
		if (pclose(p) != 0)
			out.clear();
	}
	return out;
}

std::string acl_of(const std::string &path)
{
	return output_of("getfacl -cp " + path + " 2>/dev/null");
}

std::string attr_of(const std::string &path, const char *attr)
{
	char buf[256];
	ssize_t n = getxattr(path.c_str(), attr, buf, sizeof buf);
	return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Opens the folder rel below dir, a path that may be too long to name
// at once, one part at a time; creates the parts that are missing when
// make is set.
int open_deep(const std::string &dir, const std::string &rel, bool make)
{
	int at = open(dir.c_str(), O_PATH | O_DIRECTORY);
	for (std::size_t start = 0, cut;
	     at >= 0 && (cut = rel.find('/', start)) != std::string::npos; start = cut + 1) {
		const std::string part = rel.substr(start, cut - start);
		if (make)
			mkdirat(at, part.c_str(), 0755);
		int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY);
		close(at);
		at = next;
	}
	return at;
}

// Reads the file at dir/path, a path that may be too long to name at once.
std::string read_file_deep(const std::string &dir, const std::string &path)
{
	int at = open_deep(dir, path, false);
	int fd = at >= 0 ? openat(at, path.substr(path.rfind('/') + 1).c_str(), O_RDONLY) : -1;
	if (at >= 0)
		close(at);
	std::string bytes;
	char buf[65536];
	for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
		bytes.append(buf, static_cast<std::size_t>(n));
	if (fd >= 0)
		close(fd);
	return bytes;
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
	const char *needs = nullptr;  // a program the setup runs
};

TEST(Replace, ExistingFilesOfTheCopysName)
{
	if (is_windows_binary())
		GTEST_SKIP() << "links, modes and owners are POSIX matters";
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to set owners and run as another user";
	const std::string img = make_image(300000, 0);
	const std::string old = "an older copy";
	const std::string long_name = std::string(246, 'x') + ".exe";
	const int hops = 5;
	std::string deep_part;
	for (int i = 0; i < 4; i++)
		deep_part += std::string(245, 'd') + std::to_string(10000 + i) + "/";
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
			 EXPECT_EQ(read_file(d + "/also.exe"), old);
			 EXPECT_EQ(stat_of(d + "/also.exe").st_nlink, 1u);
		 }},
		{"a hard link of the input",
		 [&](const std::string &d) {
			 ASSERT_EQ(link((d + "/game.exe").c_str(), (d + "/padded.exe").c_str()), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(read_file(d + "/padded.exe"), want);
			 EXPECT_EQ(read_file(d + "/game.exe"), img);
		 }},
		{"a link to a file with a 250-byte name",
		 [&](const std::string &d) {
			 write_file(d + "/" + long_name, old);
			 ASSERT_EQ(symlink(long_name.c_str(), (d + "/padded.exe").c_str()), 0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(link_of(d + "/padded.exe"), long_name);
			 EXPECT_EQ(read_file(d + "/" + long_name), want);
		 }},
		{"links whose path passes the system's path limit",
		 [&](const std::string &d) {
			 // A chain of links, each through four folders of 250 bytes
			 // (XFS takes links of up to 1024 bytes).
			 std::string rel;
			 for (int i = 0; i < hops; i++)
				 rel += deep_part;
			 int at = open_deep(d, rel, true);
			 ASSERT_GE(at, 0);
			 int fd = openat(at, "boot.exe", O_WRONLY | O_CREAT, 0644);
			 close(at);
			 ASSERT_EQ(write(fd, old.data(), old.size()),
				   static_cast<ssize_t>(old.size()));
			 close(fd);
			 for (int i = 0; i < hops; i++) {
				 at = open_deep(d, rel.substr(0, deep_part.size() * i), false);
				 const std::string next = i + 1 < hops ? "link.exe" : "boot.exe";
				 ASSERT_EQ(symlinkat((deep_part + next).c_str(), at,
						     i ? "link.exe" : "padded.exe"),
					   0);
				 close(at);
			 }
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(link_of(d + "/padded.exe"), deep_part + "link.exe");
			 std::string rel;
			 for (int i = 0; i < hops; i++)
				 rel += deep_part;
			 EXPECT_TRUE(read_file_deep(d, rel + "boot.exe") == want);
			 // Too deep for the scratch folder's own clean-up.
			 const std::string top = d + "/" + deep_part.substr(0, deep_part.find('/'));
			 EXPECT_EQ(std::system(("rm -rf " + top).c_str()), 0);
			 EXPECT_FALSE(file_exists(top));
		 }},
		{"an ACL and a user attribute kept",
		 [&](const std::string &d) {
			 write_file(d + "/padded.exe", old);
			 ASSERT_EQ(std::system(("setfacl -m u:65534:r,g::r,m::rw " + d +
						"/padded.exe && setfattr -n user.origin -v disc1 " +
						d + "/padded.exe")
						       .c_str()),
				   0);
		 },
		 false,
		 [&](const std::string &d, const std::string &want) {
			 EXPECT_EQ(read_file(d + "/padded.exe"), want);
			 EXPECT_EQ(acl_of(d + "/padded.exe"), "user::rw-\nuser:nobody:r--\ngroup::"
							      "r--\nmask::rw-\nother::r--\n\n");
			 EXPECT_EQ(attr_of(d + "/padded.exe", "user.origin"), "disc1");
		 },
		 -1,
		 {},
		 "setfacl"},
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
		if (c.needs && !have_program(c.needs)) {
			std::printf("skipped \"%s\": no %s here\n", c.what, c.needs);
			continue;
		}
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

// The name is judged without being opened: a FIFO's reader, blocked in
// its open, is not woken by a writer that comes and goes.
TEST(Replace, FifosReaderIsNotWoken)
{
	if (is_windows_binary())
		GTEST_SKIP() << "a POSIX matter";
	scratch_dir dir;
	write_file(dir / "game.exe", make_image(300000, 0));
	const std::string fifo = dir / "padded.exe";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	std::atomic<bool> woken{false};
	std::thread reader([&] {
		int fd = open(fifo.c_str(), O_RDONLY);
		woken = true;
		if (fd >= 0)
			close(fd);
	});
	run_result r = run_vellox(dir.path, {"game.exe"}, {"y\n"});
	EXPECT_EQ(r.status, 255);
	EXPECT_TRUE(ends_with(r.out, pad_question + "ERROR: Can't write padded.exe\n")) << r.out;
	// A woken reader would have returned from its open by now.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_FALSE(woken);
	// Let it go.
	int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
	reader.join();
	if (fd >= 0)
		close(fd);
}

// Eight runs at once, each with another input, replacing one name: an
// existing file, one with a second hard link, or a dangling link while
// half of the runs fail for a file-size limit. Each round must end with
// one whole copy in the name, the other names as they were and nothing
// else in the folders.
TEST(Replace, ConcurrentRunsLeaveOneWholeCopy)
{
	if (is_windows_binary() ||
	    (std::getenv("VELLOX_LAUNCHER") && *std::getenv("VELLOX_LAUNCHER")))
		GTEST_SKIP() << "runs the binary under a file-size limit of its own";
	const int runs = 8, rounds = 200;
	scratch_dir dir;
	std::vector<std::string> wants;
	for (int i = 0; i < runs; i++) {
		std::string img = make_image(20000 + 512 * static_cast<std::size_t>(i), 0);
		write_file(dir / ("in" + std::to_string(i) + ".exe"), img);
		wants.push_back(padded_copy(img));
	}
	const std::string limited = dir / "limited";
	write_file(limited, "#!/bin/sh\nulimit -f 10\nexec " + vellox_command({})[0] + " \"$@\"\n");
	ASSERT_EQ(chmod(limited.c_str(), 0755), 0);
	std::filesystem::create_directory(dir / "disc");
	const std::string old = "an older copy";
	const std::set<std::string> inputs = list_dir(dir.path);
	// Each run's output, kept outside the folders that are checked.
	scratch_dir logs;
	// The folder's names with their sizes, so a stray file shows what it is.
	auto sizes_in = [](const std::string &folder) {
		std::string s = "in " + folder + ":";
		for (const std::string &n : list_dir(folder))
			s += " " + n + " (" + std::to_string(stat_of(folder + "/" + n).st_size) +
			     " bytes)";
		return s;
	};
	for (int round = 0; round < rounds; round++) {
		const int kind = round % 3; // a file, a hard-linked file, a dangling link
		SCOPED_TRACE("round " + std::to_string(round) + ", kind " + std::to_string(kind));
		std::filesystem::remove(dir / "padded.exe");
		std::filesystem::remove(dir / "also.exe");
		std::filesystem::remove(dir / "disc/new.exe");
		std::set<std::string> names = inputs;
		names.insert("padded.exe");
		if (kind == 2) {
			ASSERT_EQ(symlink("disc/new.exe", (dir / "padded.exe").c_str()), 0);
		} else {
			write_file(dir / "padded.exe", old);
			if (kind == 1) {
				ASSERT_EQ(link((dir / "padded.exe").c_str(),
					       (dir / "also.exe").c_str()),
					  0);
				names.insert("also.exe");
			}
		}
		std::vector<int> pids;
		for (int i = 0; i < runs; i++) {
			run_options opt("y\n");
			opt.bin = kind == 2 && i % 2 ? limited : "";
			opt.stdout_file = logs / std::to_string(i);
			write_file(opt.stdout_file, "");
			pids.push_back(
				start_vellox(dir.path, {"in" + std::to_string(i) + ".exe"}, opt));
		}
		for (int i = 0; i < runs; i++)
			EXPECT_EQ(wait_vellox(pids[i]), kind == 2 && i % 2 ? 255 : 0)
				<< "run " << i << " (in" << i << ".exe) printed:\n"
				<< read_file(logs / std::to_string(i));
		const std::string copy =
			read_file(dir / (kind == 2 ? "disc/new.exe" : "padded.exe"));
		EXPECT_NE(std::find(wants.begin(), wants.end(), copy), wants.end())
			<< "not one whole copy: " << copy.size() << " bytes";
		if (kind == 1) {
			EXPECT_EQ(read_file(dir / "also.exe"), old);
		}
		EXPECT_EQ(list_dir(dir.path), names) << sizes_in(dir.path);
		EXPECT_EQ(list_dir(dir / "disc"),
			  kind == 2 ? std::set<std::string>{"new.exe"} : std::set<std::string>{})
			<< sizes_in(dir / "disc");
		if (HasFailure())
			break;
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
	// Set only where it is off: a suite run beside this one must not find
	// it turned off again behind its back.
	const bool toggled = saved != "1";
	if (toggled && !set_knob("1"))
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
	if (toggled)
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
		{"padded.exe", true, {"fsync", "rename", "fsync"}},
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
		for (std::string line; std::getline(in, line);) {
			std::string call = line.substr(0, line.find('('));
			calls.push_back(call.compare(0, 6, "rename") == 0 ? "rename" : call);
		}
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
