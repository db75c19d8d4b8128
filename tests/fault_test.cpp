// Faults a user's machine can throw at the program: full disks, odd
// files, missing answers and inputs of any shape. None of them may make
// it crash, hang, leave a partial copy, report success for a failure or
// touch the input.
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string pad_question = "Write a padded EXE (to padded.exe) ? ";
const std::string fix_question = "Write a corrected EXE (to fixed.exe) ? ";

TEST(Faults, FileSizeLimitBelowTheCopy)
{
	struct {
		std::size_t length;
		std::uint32_t t_size;
		long long limit;
		const char *copy;
	} cases[] = {
		{300000, 0, 0, "padded.exe"},      // not even the header fits
		{300000, 0, 40, "padded.exe"},     // header cut short
		{300000, 0, 100000, "padded.exe"}, // fails inside the copy
		{300000, 0, 300000, "padded.exe"}, // fails in the zero fill
		{301056, 0, 301055, "fixed.exe"},  // one byte short
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.limit) + " " + c.copy);
		scratch_dir dir;
		const std::string img = make_image(c.length, c.t_size);
		write_file(dir / "game.exe", img);
		run_options opt;
		opt.input = "y\n";
		opt.file_limit = c.limit;
		run_result r = run_vellox(dir.path, {"game.exe"}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, 255);
		EXPECT_TRUE(ends_with(
			r.out, console_text(std::string("? ERROR: Can't write ") + c.copy + "\n")))
			<< r.out;
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe"}));
		EXPECT_EQ(read_file(dir / "game.exe"), img);
	}
}

// A dangling link's target is created by the open that follows it, and
// removed again when the copy then fails.
TEST(Faults, FailedCopyThroughADanglingLinkCreatesNothing)
{
	scratch_dir dir;
	const std::string img = make_image(300000, 0);
	write_file(dir / "game.exe", img);
	std::filesystem::create_directory(dir / "disc");
	ASSERT_EQ(symlink("disc/new.exe", (dir / "padded.exe").c_str()), 0);
	run_options opt("y\n");
	opt.file_limit = 100000;
	run_result r = run_vellox(dir.path, {"game.exe"}, opt);
	EXPECT_EQ(r.status, 255);
	EXPECT_TRUE(ends_with(r.out, console_text("? ERROR: Can't write padded.exe\n"))) << r.out;
	EXPECT_EQ(list_dir(dir / "disc"), std::set<std::string>{});
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe", "padded.exe", "disc"}));
}

// Clean-up commands whose failure changes nothing a test checks.
void run_ignoring_failure(const std::string &cmd)
{
	if (std::system(cmd.c_str()) != 0) {
		// Best effort: the scratch folder goes with the test anyway.
	}
}

// The mounts the tests make live in a mount namespace of this process's
// own, made before anything else runs, in which no mount is shared with
// the rest of the system: when the process ends, however it ends (killed
// at its timeout too), the namespace goes with its last process and
// every mount in it with it, and nothing of them is seen outside. False
// where it can't be had (not root); the tests that mount skip then.
bool own_mount_namespace()
{
	static const bool own = [] {
		if (geteuid() != 0)
			return false;
		const int old = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
		if (old < 0)
			return false;
		bool ok = unshare(CLONE_NEWNS) == 0;
		if (ok && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
			// Shared mounts would show outside: back to the old namespace.
			ok = false;
			if (setns(old, CLONE_NEWNS) != 0)
				std::abort();
		}
		close(old);
		return ok;
	}();
	return own;
}
const bool mounts_are_private = own_mount_namespace();

// Where the tests that hold a mount stop, when a test of the kill asks
// them to: the path VELLOX_TEST_HOLD names is written, and the process
// waits there to be killed.
void hold_if_asked(const std::string &what)
{
	const char *hold = std::getenv("VELLOX_TEST_HOLD");
	if (!hold || !*hold)
		return;
	write_file(std::string(hold) + ".tmp", what);
	std::filesystem::rename(std::string(hold) + ".tmp", hold);
	for (;;)
		pause();
}

// A mount of its own under a scratch folder, unmounted when it goes,
// in the namespace above only. A tmpfs of the given size, or an ext4
// file system made in an image file on a tmpfs of its own when type is
// "ext4", so that the image goes with the mounts too.
struct mounted_dir {
	scratch_dir base;
	std::string path = base / "mnt";
	bool ok = false;
	std::vector<std::string> mounts; // in the order made
	mounted_dir(const std::string &type, const std::string &size)
	{
		if (!mounts_are_private)
			return;
		std::string cmd;
		if (type == "ext4") {
			if (!mount_at(base.path, "tmpfs", "size=64m"))
				return;
			cmd = "truncate -s " + size + " " + base.path + "/fs.img && mkfs.ext4 -q " +
			      base.path + "/fs.img";
		}
		std::filesystem::create_directory(path);
		if (type == "ext4")
			ok = std::system((cmd + " 2>/dev/null").c_str()) == 0 &&
			     mount_at(path, "-o loop " + base.path + "/fs.img", "");
		else
			ok = mount_at(path, "tmpfs", "size=" + size);
	}
	bool mount_at(const std::string &at, const std::string &what, const std::string &options)
	{
		const std::string cmd =
			(what == "tmpfs" ? "mount -t tmpfs tmpfs" : "mount " + what) +
			(options.empty() ? "" : " -o " + options) + " " + at;
		if (std::system((cmd + " 2>/dev/null").c_str()) != 0)
			return false;
		mounts.push_back(at);
		return true;
	}
	~mounted_dir()
	{
		for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
			run_ignoring_failure("umount " + *m);
	}
};

// Whether a line of /proc/PID/mountinfo mounts something at or under dir.
bool mounted_under(const std::string &mountinfo, const std::string &dir)
{
	std::ifstream in(mountinfo);
	for (std::string line; std::getline(in, line);) {
		// The fifth field is the mount point.
		std::size_t at = 0;
		for (int field = 0; field < 4 && at != std::string::npos; field++)
			at = line.find(' ', at + 1);
		if (at != std::string::npos && line.compare(at + 1, dir.size(), dir) == 0)
			return true;
	}
	return false;
}

// A test that holds a mount, and an append-only folder in it, killed
// there as ctest kills one at its timeout: nothing it made is seen
// outside it while it runs, and once it is gone its folders can all be
// removed, with no mount left on any of them.
TEST(Faults, KilledWhileMountedLeavesNothing)
{
	if (is_windows_binary())
		GTEST_SKIP() << "a Linux matter";
	if (!mounts_are_private)
		GTEST_SKIP() << "needs a mount namespace of its own";
	const char *const held_tests[] = {"Faults.FullDiskUnderAHardLinkedCopy",
					  "Faults.AppendOnlyFolder"};
	for (const char *test : held_tests) {
		SCOPED_TRACE(test);
		scratch_dir tmp;
		const std::string hold = tmp / "held";
		const std::string filter = std::string("--gtest_filter=") + test;
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			setenv("TMPDIR", tmp.path.c_str(), 1);
			setenv("VELLOX_TEST_HOLD", hold.c_str(), 1);
			const int null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			execl("/proc/self/exe", "fault_test", filter.c_str(),
			      static_cast<char *>(nullptr));
			_exit(127);
		}
		bool held = false;
		for (int i = 0; i < 6000 && !held; i++) {
			held = file_exists(hold);
			if (!held && waitpid(pid, nullptr, WNOHANG) == pid)
				break;
			if (!held)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		EXPECT_TRUE(held) << "the test never reached its mount";
		if (held) {
			EXPECT_EQ(read_file(hold).compare(0, tmp.path.size(), tmp.path), 0);
			EXPECT_TRUE(mounted_under("/proc/" + std::to_string(pid) + "/mountinfo",
						  tmp.path));
			EXPECT_FALSE(mounted_under("/proc/self/mountinfo", tmp.path));
		}
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		// The namespace is taken down as the process ends; a moment may
		// pass before its mounts are.
		bool removed = false;
		for (int i = 0; i < 500 && !removed; i++) {
			std::error_code err;
			for (const std::string &name : list_dir(tmp.path))
				std::filesystem::remove_all(tmp / name, err);
			removed = list_dir(tmp.path).empty();
			if (!removed)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		EXPECT_TRUE(removed) << "left behind: " << *list_dir(tmp.path).begin();
		EXPECT_FALSE(mounted_under("/proc/self/mountinfo", tmp.path));
	}
}

// A name with a second hard link gets the new copy by a rename, so a
// disk that fills up during the copy leaves both names whole, as they
// were; a run that fits leaves the other name the old file.
TEST(Faults, FullDiskUnderAHardLinkedCopy)
{
	if (is_windows_binary())
		GTEST_SKIP() << "hard links are a POSIX matter here";
	mounted_dir fs("tmpfs", "4m");
	if (!fs.ok)
		GTEST_SKIP() << "needs root, to mount a small tmpfs in a namespace of its own";
	hold_if_asked(fs.path);
	const std::string img = make_image(1500000, 0);
	const std::string old(1500000, 'o');
	write_file(fs.path + "/game.exe", img);
	write_file(fs.path + "/padded.exe", old);
	ASSERT_EQ(link((fs.path + "/padded.exe").c_str(), (fs.path + "/also.exe").c_str()), 0);
	run_result r = run_vellox(fs.path, {"game.exe"}, {"y\n"});
	EXPECT_EQ(r.status, 255);
	EXPECT_TRUE(ends_with(r.out, "? ERROR: Can't write padded.exe\n")) << r.out;
	EXPECT_TRUE(read_file(fs.path + "/padded.exe") == old);
	EXPECT_TRUE(read_file(fs.path + "/also.exe") == old);
	EXPECT_EQ(list_dir(fs.path), (std::set<std::string>{"game.exe", "padded.exe", "also.exe"}));

	// With room for one copy more, the name takes it and the other keeps
	// the old file.
	std::filesystem::remove(fs.path + "/game.exe");
	const std::string small = make_image(600000, 0);
	write_file(fs.path + "/game.exe", small);
	r = run_vellox(fs.path, {"game.exe"}, {"y\n"});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_TRUE(read_file(fs.path + "/padded.exe") == padded_copy(small));
	EXPECT_TRUE(read_file(fs.path + "/also.exe") == old);
	EXPECT_EQ(list_dir(fs.path), (std::set<std::string>{"game.exe", "padded.exe", "also.exe"}));
}

// Runs act at the first read of path once armed, before that read
// goes on, so that something can happen in the middle of a copy. Every
// read is let through. Needs root.
struct act_at_read {
	int fan = -1;
	std::atomic<bool> armed{false}, stop{false};
	std::thread watcher;
	act_at_read(const std::string &path, std::function<void()> act)
	{
		fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
		if (fan >= 0 && fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
					      path.c_str()) != 0) {
			close(fan);
			fan = -1;
		}
		if (fan >= 0)
			watcher = std::thread([this, act] {
				bool acted = false;
				while (!stop) {
					pollfd p{fan, POLLIN, 0};
					if (poll(&p, 1, 50) <= 0)
						continue;
					fanotify_event_metadata ev[16];
					ssize_t n = read(fan, ev, sizeof ev);
					for (auto *e = ev; n > 0 && FAN_EVENT_OK(e, n);
					     e = FAN_EVENT_NEXT(e, n)) {
						if (armed && !acted) {
							act();
							acted = true;
						}
						fanotify_response r{e->fd, FAN_ALLOW};
						// Unanswered reads go on when the group closes.
						if (write(fan, &r, sizeof r) != sizeof r)
							stop = true;
						close(e->fd);
					}
				}
			});
	}
	~act_at_read()
	{
		stop = true;
		if (watcher.joinable())
			watcher.join();
		if (fan >= 0)
			close(fan);
	}
};

// An append-only folder takes new names but lets no file in it be
// replaced or removed: a copy that would have to is refused before
// anything is written.
TEST(Faults, AppendOnlyFolder)
{
	if (is_windows_binary())
		GTEST_SKIP() << "a Linux matter";
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to make a folder append-only";
	// A tmpfs of its own, or an ext4 made for the test where tmpfs takes
	// no chattr +a, never a folder of the system's: an append-only
	// folder no test removed would stay there for good.
	std::unique_ptr<mounted_dir> fs(new mounted_dir("tmpfs", "16m"));
	if (!fs->ok)
		GTEST_SKIP() << "needs a mount namespace of its own";
	std::filesystem::create_directory(fs->path + "/probe");
	if (std::system(("chattr +a " + fs->path + "/probe 2>/dev/null").c_str()) != 0) {
		fs.reset(new mounted_dir("ext4", "16m"));
		if (!fs->ok)
			GTEST_SKIP() << "no file system here takes chattr +a";
	} else {
		run_ignoring_failure("chattr -a " + fs->path + "/probe");
	}
	const std::string base = fs->path;
	const std::string img = make_image(300000, 0);
	const std::string old = "an older copy";
	const struct {
		const char *what;
		const char *existing; // what padded.exe is before the run
		bool refused;
		bool named = false;   // the build that uses the named temporary file
		bool arrives = false; // a file of the name comes during the copy
		bool lines = false;   // with an option: the error line gives the reason
	} cases[] = {
		{"a file of the name", "file", true},
		{"a dangling link", "link", true},
		{"no file of the name", "", false},
		// The hidden file could never be removed again.
		{"no file of the name, named temporary file", "", true, true},
		{"no file of the name, until one comes during the copy", "", true, false, true},
		// The reason is the folder's, as a rename or removal there gives it.
		{"a file of the name, with an option", "file", true, false, false, true},
		{"a dangling link, with an option", "link", true, false, false, true},
		{"until one comes during the copy, with an option", "", true, false, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.named && std::getenv("VELLOX_BIN"))
			continue;
		const std::string d = base + "/d";
		std::filesystem::create_directory(d);
		write_file(d + "/game.exe", img);
		if (std::string(c.existing) == "file")
			write_file(d + "/padded.exe", old);
		if (std::string(c.existing) == "link") {
			ASSERT_EQ(symlink("new.exe", (d + "/padded.exe").c_str()), 0);
		}
		std::set<std::string> before = list_dir(d);
		ASSERT_EQ(std::system(("chattr +a " + d).c_str()), 0);
		hold_if_asked(d);
		const std::vector<std::string> args =
			c.lines ? std::vector<std::string>{"-q", "game.exe"}
				: std::vector<std::string>{"game.exe"};
		run_result r;
		if (c.named) {
			r.status = wait_vellox(
				start_vellox(d, {"game.exe"}, "y\n", VELLOX_NAMED_TEMP_BIN));
		} else if (c.arrives) {
			// The first read after the answer is the copy's.
			act_at_read at(d + "/game.exe",
				       [&] { write_file(d + "/padded.exe", old); });
			if (at.fan < 0) {
				run_ignoring_failure("chattr -a " + d);
				GTEST_SKIP() << "no fanotify here";
			}
			run_options opt("y\n");
			opt.answer_after = "? ";
			opt.before_answer = [&] { at.armed = true; };
			r = run_vellox(d, args, opt);
			before.insert("padded.exe");
		} else {
			r = run_vellox(d, args, {"y\n"});
		}
		run_ignoring_failure("chattr -a " + d);
		EXPECT_EQ(r.status, c.refused ? 255 : 0);
		if (c.refused) {
			const std::string line =
				c.lines ? "? y\ngame.exe: ERROR: Can't write padded.exe: "
					  "Operation not permitted [error]\n"
					: "? ERROR: Can't write padded.exe\n";
			EXPECT_TRUE(c.named || ends_with(r.out, line)) << r.out;
			EXPECT_EQ(list_dir(d), before);
			if (std::string(c.existing) == "file" || c.arrives) {
				EXPECT_EQ(read_file(d + "/padded.exe"), old);
			}
		} else {
			EXPECT_EQ(read_file(d + "/padded.exe"), padded_copy(img));
			EXPECT_EQ(list_dir(d), (std::set<std::string>{"game.exe", "padded.exe"}));
		}
		std::filesystem::remove_all(d);
	}
}

// A sparse input's holes stay holes in the copy, where no file system
// sharing blocks takes the copy off the input's hands, and a hole at the
// input's end keeps the copy's whole length where nothing is written
// behind it.
TEST(Faults, SparseInputGivesASparseCopy)
{
	if (is_windows_binary())
		GTEST_SKIP() << "holes are kept on Linux";
	const struct {
		std::uint64_t length;
		const char *copy;
	} cases[] = {
		{64ull * 1024 * 1024 - 240, "padded.exe"},
		{64ull * 1024 * 1024, "fixed.exe"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.copy);
		const bool pad = std::string(c.copy) == "padded.exe";
		scratch_dir dir;
		const std::string path = dir / "game.exe";
		const std::string head =
			make_image(8192, pad ? static_cast<std::uint32_t>(c.length - 2048) : 0);
		const std::string middle = "data in the middle";
		{
			int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(write(fd, head.data(), head.size()),
				  static_cast<ssize_t>(head.size()));
			ASSERT_EQ(pwrite(fd, middle.data(), middle.size(), 32 * 1024 * 1024),
				  static_cast<ssize_t>(middle.size()));
			ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.length)), 0);
			close(fd);
		}
		struct stat in {};
		ASSERT_EQ(stat(path.c_str(), &in), 0);
		if (in.st_blocks * 512 > 4 * 1024 * 1024)
			GTEST_SKIP() << "the scratch folder's file system keeps no holes";
		run_result r = run_vellox(dir.path, {"game.exe"}, {"y\n"});
		ASSERT_EQ(r.status, 0) << r.out;
		struct stat out {};
		ASSERT_EQ(stat((dir / c.copy).c_str(), &out), 0);
		EXPECT_EQ(out.st_size, static_cast<off_t>(pad ? c.length + 240 : c.length));
		EXPECT_LE(out.st_blocks * 512, 1024 * 1024) << "the copy's own blocks";
		std::string want = read_file(path);
		EXPECT_TRUE(read_file(dir / c.copy) ==
			    (pad ? padded_copy(want) : fixed_copy(want)));
	}
}

// A read-only file is refused, never replaced, and nothing is left
// behind: on Windows also by the move-aside of an open input.
TEST(Faults, ReadOnlyCopyIsRefused)
{
	for (const char *input : {"game.exe", "padded.exe"}) {
		SCOPED_TRACE(input);
		scratch_dir dir;
		const std::string img = make_image(300000, 0);
		write_file(dir / input, img);
		if (std::string(input) != "padded.exe")
			write_file(dir / "padded.exe", "an older copy");
		const std::string old = read_file(dir / "padded.exe");
		ASSERT_EQ(chmod((dir / "padded.exe").c_str(), 0444), 0);
		run_options opt("y\n");
		// Root may write a read-only file on POSIX, as an open would.
		if (geteuid() == 0 && !is_windows_binary())
			opt.uid = 65534;
		ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
		ASSERT_EQ(chmod((dir / input).c_str(), 0444), 0);
		run_result r = run_vellox(dir.path, {input}, opt);
		EXPECT_EQ(r.status, 255);
		EXPECT_TRUE(ends_with(r.out, console_text("? ERROR: Can't write padded.exe\n")))
			<< r.out;
		EXPECT_EQ(read_file(dir / "padded.exe"), old);
		std::set<std::string> want{input, "padded.exe"};
		EXPECT_EQ(list_dir(dir.path), want);
	}
}

TEST(Faults, NonSeekableInputIsRefusedWithoutHanging)
{
	scratch_dir dir;
	const std::string fifo = dir / "pipe.exe";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string img = make_image(4096, 2048);
	std::atomic<bool> done{false};
	// The writer attaches as soon as the tool has the reading end open, so
	// the open returns; it never blocks the test if the tool does not.
	std::thread writer([&] {
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
		int fd = -1;
		while (fd < 0 && !done && std::chrono::steady_clock::now() < until) {
			fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
			if (fd < 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		if (fd >= 0) {
			ssize_t n = write(fd, img.data(), img.size());
			(void)n;
			close(fd);
		}
	});
	run_result r = run_vellox(dir.path, {"pipe.exe"}, {"y\ny\n"});
	done = true;
	writer.join();
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, console_text("vellox v0.02 by the vellox authors <vellox@example.org>\n\n"
				      "ERROR: Can't measure the length of pipe.exe\n"));
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"pipe.exe"}));
}

// Nobody ever opens the other end: the open itself must not wait.
TEST(Faults, FifoWithoutWriterIsRefusedAtOnce)
{
	scratch_dir dir;
	ASSERT_EQ(mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
	run_options opt("y\n");
	run_result r = run_vellox(dir.path, {"pipe.exe"}, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, console_text("vellox v0.02 by the vellox authors <vellox@example.org>\n\n"
				      "ERROR: Can't measure the length of pipe.exe\n"));
}

// With options, an input or a copy's name that is no regular file says
// what it is instead, and each other refused copy name says the system's
// reason; none of them is asked about first or made.
TEST(Faults, RefusedNamesSayWhy)
{
	// A copy refused leaves the fault it was to mend, and says it.
	const std::string unpadded = "game.exe: WARNING: EXE size 3856 is not a multiple of 2048 "
				     "(240 bytes short of 4096) [size-not-sectors]\n";
	if (is_windows_binary())
		GTEST_SKIP() << "FIFOs and /dev are POSIX matters";
	const struct {
		std::vector<std::string> args;
		std::string out;
		int status;
	} cases[] = {
		{{"-q", "--check", "pipe.exe"},
		 "pipe.exe: ERROR: Can't open pipe.exe: not a regular file but a FIFO [error]\n",
		 2},
		{{"-q", "--check", "/dev/null"},
		 "/dev/null: ERROR: Can't open /dev/null: not a regular file but a character "
		 "device [error]\n",
		 2},
		{{"-q", "-y", "-o", "/dev/null", "game.exe"},
		 unpadded +
			 "game.exe: ERROR: Can't write /dev/null: not a regular file but a device "
			 "[error]\n",
		 255},
		{{"-q", "-y", "-o", "pipe.exe", "game.exe"},
		 unpadded + "game.exe: ERROR: Can't write pipe.exe: not a regular file but a FIFO "
			    "[error]\n",
		 255},
		// Standard output is a pipe here.
		{{"-q", "-y", "-o", "/dev/stdout", "game.exe"},
		 unpadded +
			 "game.exe: ERROR: Can't write /dev/stdout: not a regular file but a FIFO "
			 "[error]\n",
		 255},
		{{"-q", "-y", "-o", "folder", "game.exe"},
		 unpadded + "game.exe: ERROR: Can't write folder: Is a directory [error]\n",
		 255},
		{{"-q", "-y", "-o", "nowhere/x.exe", "game.exe"},
		 unpadded + "game.exe: ERROR: Can't write nowhere/x.exe: No such file or directory "
			    "[error]\n",
		 255},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.out);
		scratch_dir dir;
		write_file(dir / "game.exe", make_image(3856, 1808));
		ASSERT_EQ(mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
		std::filesystem::create_directory(dir / "folder");
		run_result r = run_vellox(dir.path, c.args);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(list_dir(dir.path),
			  (std::set<std::string>{"game.exe", "pipe.exe", "folder"}));
		EXPECT_TRUE(list_dir(dir / "folder").empty());
	}
}

TEST(Faults, ClosedOrEmptyStandardInputAtEachQuestion)
{
	struct {
		const char *what;
		std::size_t length;
		std::uint32_t t_size;
		std::string answers;
		bool closed;
		std::string tail;
	} cases[] = {
		{"closed at padding", 3856, 1808, "", true, pad_question + "\n"},
		{"empty at padding", 3856, 1808, "", false, pad_question + "\n"},
		{"closed at both", 3856, 0, "", true, fix_question + "\n"},
		{"closed at size", 4096, 0, "", true, fix_question + "\n"},
		{"empty at size", 4096, 0, "", false, fix_question + "\n"},
		{"ends after a blank", 4096, 0, " ", false, fix_question + fix_question + "\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		write_file(dir / "game.exe", make_image(c.length, c.t_size));
		run_options opt;
		opt.input = c.answers;
		opt.close_stdin = c.closed;
		run_result r = run_vellox(dir.path, {"game.exe"}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(ends_with(r.out, console_text(c.tail))) << r.out;
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe"}));
	}
}

TEST(Faults, UnwritableStandardOutputIsNoSuccess)
{
	if (!file_exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full here";
	// short.exe asks a question, which is answered: the write that fails
	// is the question's, and nothing is left to write at the end.
	const std::vector<std::string> arg_cases[] = {
		{"game.exe"}, {}, {"--help"}, {"--version"}, {"short.exe"}};
	for (const auto &args : arg_cases) {
		SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
		scratch_dir dir;
		write_file(dir / "game.exe", make_image(4096, 2048));
		write_file(dir / "short.exe", make_image(3856, 1808));
		run_options opt("n\n");
		opt.stdout_file = "/dev/full";
		run_result r = run_vellox(dir.path, args, opt);
		EXPECT_EQ(r.status, 255);
	}
}

// Checks that a copy is the input with t_size set to the copy's length
// less 2048 and, for a padded copy, zeros behind it up to a whole sector.
void expect_consistent_copy(const std::string &input, const std::string &copy, bool padded)
{
	ASSERT_GE(copy.size(), 56u);
	if (padded) {
		EXPECT_EQ(copy.size() % 2048, 0u);
		EXPECT_GT(copy.size(), input.size());
		EXPECT_LT(copy.size() - input.size(), 2048u);
		EXPECT_EQ(copy.substr(input.size()), std::string(copy.size() - input.size(), '\0'));
	} else {
		EXPECT_EQ(copy.size(), input.size());
	}
	EXPECT_EQ(word_at(copy, 28), static_cast<std::uint32_t>(copy.size() - 2048));
	EXPECT_EQ(copy.substr(0, 28), input.substr(0, 28));
	EXPECT_EQ(copy.substr(32, input.size() - 32), input.substr(32));
}

TEST(Faults, RandomInputsAndAnswers)
{
	std::mt19937 rng(20261222);
	auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
	const std::size_t bases[] = {0, 8, 55, 56, 2047, 2048, 2049, 4096, 20000, 40960};
	const char alphabet[] = "yYnNq\n\r x";
	for (int run = 0; run < 300; run++) {
		std::size_t length = bases[pick(10)] + pick(7);
		length = length >= 3 ? length - 3 : 0;
		std::uint32_t t_size;
		switch (pick(3)) {
		case 0:
			t_size = static_cast<std::uint32_t>(length - 2048);
			break;
		case 1:
			t_size = static_cast<std::uint32_t>(rng());
			break;
		default:
			t_size = 0;
			break;
		}
		std::string img = make_image(length, t_size);
		if (pick(4) == 0 && !img.empty())
			img[pick(img.size() < 8 ? img.size() : 8)] ^=
				static_cast<char>(1 + pick(255));
		std::string answers;
		for (std::size_t i = pick(8); i > 0; i--)
			answers += alphabet[pick(sizeof alphabet - 1)];
		SCOPED_TRACE("run " + std::to_string(run) + ", length " + std::to_string(length) +
			     ", answers \"" + answers + "\"");

		scratch_dir dir;
		write_file(dir / "game.exe", img);
		run_options opt(answers);
		run_result r = run_vellox(dir.path, {"game.exe"}, opt);
		ASSERT_FALSE(r.timed_out);
		const bool signed_file = img.size() >= 8 && img.compare(0, 8, "PS-X EXE") == 0;
		ASSERT_EQ(r.status, signed_file && img.size() >= 56 ? 0 : 255);
		EXPECT_EQ(read_file(dir / "game.exe"), img);
		std::set<std::string> names = list_dir(dir.path);
		names.erase("game.exe");
		if (names.erase("padded.exe"))
			expect_consistent_copy(img, read_file(dir / "padded.exe"), true);
		if (names.erase("fixed.exe"))
			expect_consistent_copy(img, read_file(dir / "fixed.exe"), false);
		EXPECT_TRUE(names.empty()) << *names.begin();
		if (r.status == 255) {
			EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe"}));
		}
		if (HasFailure())
			break;
	}
}

// The input loses its tail while the question waits: the copy then meets
// the end of the input early, which is the input's fault, not the copy's.
// Where the copy cannot even be made, the input is not read at all, and
// the error is the copy's. With options the line says which it was, and
// never a reason left over from a call that did not fail.
TEST(Faults, InputShrinkingAtTheQuestionIsAReadError)
{
	const std::vector<std::string> plain = {"game.exe"}, quiet = {"-q", "game.exe"},
				       named = {"-q", "-o", "new.exe", "game.exe"};
	const struct {
		std::uintmax_t left; // the input's length once the question is asked
		bool blocked;        // padded.exe is a folder with a file in it
		std::vector<std::string> args;
		std::string error;
	} cases[] = {
		{100000, false, plain, "ERROR: Can't read game.exe\n"},
		{0, true, plain, "ERROR: Can't write padded.exe\n"},
		{100000, false, quiet,
		 "game.exe: ERROR: Can't read game.exe: it shrank while vellox ran [error]\n"},
		{0, false, named,
		 "game.exe: ERROR: Can't read game.exe: it shrank while vellox ran [error]\n"},
		{0, true, quiet,
		 "game.exe: ERROR: Can't write padded.exe: Is a directory [error]\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		const std::string question =
			c.args.size() > 2 ? std::string("Write a padded EXE (to new.exe) ? ")
					  : pad_question;
		scratch_dir dir;
		const std::string img = make_image(300000, 0);
		write_file(dir / "game.exe", img);
		std::set<std::string> names{"game.exe"};
		if (c.blocked) {
			std::filesystem::create_directory(dir / "padded.exe");
			write_file(dir / "padded.exe/keep", "keep");
			names.insert("padded.exe");
		}
		run_options opt("y\n");
		opt.answer_after = question;
		opt.before_answer = [&] { std::filesystem::resize_file(dir / "game.exe", c.left); };
		run_result r = run_vellox(dir.path, c.args, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, 255);
		// With options the piped answer ends the question's line.
		const std::string answered = c.args.size() > 1 ? question + "y\n" : question;
		EXPECT_TRUE(ends_with(r.out, console_text(answered + c.error))) << r.out;
		EXPECT_EQ(list_dir(dir.path), names);
		EXPECT_EQ(read_file(dir / "game.exe"), img.substr(0, c.left));
	}
}

// The input changes while the question waits, or during the copy:
// renamed over by a rebuild, rewritten, grown or cut short, with the copy
// going to padded.exe, to the input itself (-i) or to padded.exe as the
// input's own name. No copy is made from a mix or over the newer file:
// the run ends with an error, and the change stays as it was made with
// nothing else left. An input that lost its tail is a read error, as
// above.
TEST(Faults, InputChangingBeforeTheCopyTakesItsNameIsRefused)
{
	const std::string img = make_image(300000, 0);
	std::string rewrite = img; // another build of the same length
	set_word(rewrite, 16, 0x80020000);
	rewrite[100000] = static_cast<char>(~rewrite[100000]);
	const std::string rebuild = make_image(10000, 0);
	const std::string tail(5000, 'T');
	enum change { cut_short, renamed_over, rewritten, grown };
	const struct {
		const char *what;
		change how;
		const char *input;
		bool in_place;
		bool check = false;  // --check too: the run is a gate, and fails with 2
		bool during = false; // at the copy's first read, not at the question
	} cases[] = {
		{"cut short, -i", cut_short, "game.exe", true},
		{"renamed over", renamed_over, "game.exe", false},
		{"renamed over, -i", renamed_over, "game.exe", true},
		{"renamed over, the input named like the copy", renamed_over, "padded.exe", false},
		{"rewritten", rewritten, "game.exe", false},
		{"rewritten, -i", rewritten, "game.exe", true},
		{"rewritten, the input named like the copy", rewritten, "padded.exe", false},
		{"grown", grown, "game.exe", false},
		{"grown, -i", grown, "game.exe", true},
		{"grown, --check -i", grown, "game.exe", true, true},
		{"grown during the copy", grown, "game.exe", false, false, true},
		{"renamed over during the copy, -i", renamed_over, "game.exe", true, false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The Windows build checks only for the length.
		if (is_windows_binary() && c.how != cut_short)
			continue;
		scratch_dir dir;
		const std::string in = dir / c.input;
		write_file(in, img);
		const std::string copy = c.in_place ? c.input : "padded.exe";
		const std::string question = "Write a padded EXE (to " + copy + ") ? ";
		std::string now;
		run_options opt("y\n");
		opt.answer_after = question;
		auto change_input = [&] {
			// Past the clock tick of the open, which older kernels give
			// file times in, so the change shows in them too.
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			switch (c.how) {
			case cut_short:
				std::filesystem::resize_file(in, 100000);
				now = img.substr(0, 100000);
				break;
			case renamed_over:
				write_file(dir / "new.exe", rebuild);
				std::filesystem::rename(dir / "new.exe", in);
				now = rebuild;
				break;
			case rewritten:
				write_file(in, rewrite);
				now = rewrite;
				break;
			case grown: {
				std::ofstream f(in, std::ios::binary | std::ios::app);
				f << tail;
				now = img + tail;
				break;
			}
			}
		};
		std::unique_ptr<act_at_read> at;
		if (c.during) {
			if (geteuid() != 0) {
				std::printf("skipped without root, to hold the copy's read: %s\n",
					    c.what);
				continue;
			}
			at.reset(new act_at_read(in, change_input));
			if (at->fan < 0) {
				std::printf("skipped without fanotify: %s\n", c.what);
				continue;
			}
			opt.before_answer = [&] { at->armed = true; };
		} else {
			opt.before_answer = change_input;
		}
		std::vector<std::string> args = {c.input};
		if (c.in_place)
			args.insert(args.begin(), "-i");
		if (c.check)
			args.insert(args.begin(), "--check");
		run_result r = run_vellox(dir.path, args, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, c.check ? 2 : 255);
		// With an option the line names its file first, and says what
		// changed.
		const char *why =
			c.how == cut_short      ? "it shrank while vellox ran"
			: c.how == renamed_over ? "its name no longer leads to it"
			: c.how == grown
				? "it has grown"
				: "its modification time moved, so its bytes may have changed";
		const std::string lines = c.in_place ? std::string(" (") + why + ")" : "";
		const std::string error =
			(c.in_place ? std::string(c.input) + ": " : std::string()) +
			(c.how == cut_short
				 ? std::string("ERROR: Can't read ") + c.input +
					   (c.in_place ? std::string(": ") + why : "")
				 : std::string("ERROR: ") + c.input + " changed while vellox ran" +
					   lines + "; " + copy + " not written") +
			(c.in_place ? " [error]\n" : "\n");
		EXPECT_TRUE(ends_with(r.out,
				      console_text(question + (c.in_place ? "y\n" : "") + error)))
			<< r.out;
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{c.input}));
		EXPECT_TRUE(read_file(in) == now);
	}
}

// What changes only the input's metadata while the question waits (its
// mode, a new hard link, an extended attribute) leaves its bytes as they
// were: the copy is made from them. A new modification time (touch) may
// mean new bytes: refused, with the line saying so.
TEST(Faults, InputMetadataChangingAtTheQuestion)
{
	if (is_windows_binary())
		GTEST_SKIP() << "modes, links and extended attributes are POSIX matters here";
	const std::string img = make_image(300000, 0);
	const struct {
		const char *what;
		std::function<void(const std::string &)> change;
		bool refused;
	} cases[] = {
		{"chmod", [](const std::string &in) { chmod(in.c_str(), 0600); }, false},
		{"a new hard link",
		 [](const std::string &in) {
			 ASSERT_EQ(link(in.c_str(), (in + ".lnk").c_str()), 0);
		 },
		 false},
		{"an extended attribute",
		 [](const std::string &in) {
			 // Not every file system takes user attributes; chmod then
			 // moves the change time alone all the same.
			 if (setxattr(in.c_str(), "user.vellox", "1", 1, 0) != 0)
				 chmod(in.c_str(), 0640);
		 },
		 false},
		{"touch",
		 [](const std::string &in) {
			 const timespec times[2] = {{0, UTIME_NOW}, {1000000000, 0}};
			 ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
		 },
		 true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		const std::string in = dir / "game.exe";
		write_file(in, img);
		run_options opt("y\n");
		opt.answer_after = pad_question;
		opt.before_answer = [&] { c.change(in); };
		run_result r = run_vellox(dir.path, {"-q", "game.exe"}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, c.refused ? 255 : 0);
		const std::string tail =
			c.refused ? "game.exe: ERROR: game.exe changed while vellox ran (its "
				    "modification time moved, so its bytes may have changed); "
				    "padded.exe not written [error]\n"
				  : "";
		EXPECT_TRUE(ends_with(r.out, pad_question + "y\n" + tail)) << r.out;
		EXPECT_EQ(file_exists(dir / "padded.exe"), !c.refused);
		if (!c.refused) {
			EXPECT_TRUE(read_file(dir / "padded.exe") == padded_copy(img));
		}
		EXPECT_TRUE(read_file(in) == img);
	}
}

// A sparse input cut short behind the copy's first run of data, while
// the copy is under way: the missing rest is no hole to skip, and the
// run fails as above.
TEST(Faults, InputCutShortDuringASparseCopyIsAReadError)
{
	if (is_windows_binary() || geteuid() != 0)
		GTEST_SKIP() << "holds the copy's read with fanotify, as root";
	scratch_dir dir;
	const std::string path = dir / "game.exe";
	write_file(path, make_image(4096, 0));
	{
		std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
		f.seekp(1 << 20);
		f << std::string(4096, 'V');
		ASSERT_TRUE(f.flush());
	}
	act_at_read at(path, [&] { std::filesystem::resize_file(path, 4096); });
	if (at.fan < 0)
		GTEST_SKIP() << "no fanotify here";
	run_options opt("y\n");
	opt.answer_after = fix_question;
	opt.before_answer = [&] { at.armed = true; };
	run_result r = run_vellox(dir.path, {"game.exe"}, opt);
	EXPECT_EQ(r.status, 255);
	EXPECT_TRUE(ends_with(r.out, fix_question + "ERROR: Can't read game.exe\n")) << r.out;
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe"}));
}

// Where the system has no unnamed files, the copy is built under a
// hidden name; a copy that fails, or cannot take its name, must not
// leave it behind.
TEST(Faults, NamedTemporaryFileGoesWithAFailedCopy)
{
	if (is_windows_binary() ||
	    (std::getenv("VELLOX_LAUNCHER") && *std::getenv("VELLOX_LAUNCHER")))
		GTEST_SKIP() << "runs the build's own POSIX binary";
	const int nobody = 65534;
	struct {
		const char *what;
		long long file_limit;
		bool sticky; // someone else's file in a sticky folder, run as nobody
	} cases[] = {
		{"file-size limit inside the copy", 100000, false},
		{"the rename refused", -1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.sticky && geteuid() != 0) {
			std::printf("skipped without root: %s\n", c.what);
			continue;
		}
		scratch_dir dir;
		const std::string img = make_image(300000, 0);
		write_file(dir / "game.exe", img);
		run_options opt("y\n");
		opt.bin = VELLOX_NAMED_TEMP_BIN;
		opt.file_limit = c.file_limit;
		if (c.sticky) {
			write_file(dir / "padded.exe", "an older copy");
			ASSERT_EQ(chmod((dir / "padded.exe").c_str(), 0666), 0);
			ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
			opt.uid = nobody;
		}
		const std::set<std::string> before = list_dir(dir.path);
		run_result r = run_vellox(dir.path, {"game.exe"}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, 255);
		EXPECT_TRUE(ends_with(r.out, pad_question + "ERROR: Can't write padded.exe\n"))
			<< r.out;
		EXPECT_EQ(list_dir(dir.path), before);
		EXPECT_EQ(read_file(dir / "game.exe"), img);
		if (c.sticky) {
			EXPECT_EQ(read_file(dir / "padded.exe"), "an older copy");
		}
	}
}

// The named temporary file is its owner's alone while the copy is
// written into it, since the file it replaces may refuse others, and it
// gets its final mode only once it is complete: seen at the copy's first
// read of the input, which is held there.
TEST(Faults, NamedTemporaryFileIsTheOwnersAloneWhileWritten)
{
	if (is_windows_binary() ||
	    (std::getenv("VELLOX_LAUNCHER") && *std::getenv("VELLOX_LAUNCHER")))
		GTEST_SKIP() << "runs the build's own POSIX binary";
	if (geteuid() != 0)
		GTEST_SKIP() << "holds the copy's read with fanotify, as root";
	const struct {
		const char *what;
		unsigned input_mode;
		int older_mode; // of an older padded.exe; -1 for none
		bool in_place;
		int umask;
		unsigned mode; // the copy's in the end
	} cases[] = {
		{"a new copy", 0644, -1, false, 0, 0666},
		{"a new copy, umask 027", 0644, -1, false, 027, 0640},
		{"over an older copy", 0644, 0664, false, 022, 0664},
		{"in place of a 0600 input", 0600, -1, true, 0, 0600},
	};
	const std::string img = make_image(300000, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		write_file(dir / "game.exe", img);
		ASSERT_EQ(chmod((dir / "game.exe").c_str(), c.input_mode), 0);
		if (c.older_mode >= 0) {
			write_file(dir / "padded.exe", "an older copy");
			ASSERT_EQ(chmod((dir / "padded.exe").c_str(),
					static_cast<mode_t>(c.older_mode)),
				  0);
		}
		std::set<unsigned> seen;
		int hidden = 0;
		act_at_read at(dir / "game.exe", [&] {
			for (const auto &n : list_dir(dir.path)) {
				struct stat st;
				if (n[0] == '.' && stat((dir / n).c_str(), &st) == 0) {
					hidden++;
					seen.insert(st.st_mode & 07777);
				}
			}
		});
		if (at.fan < 0)
			GTEST_SKIP() << "no fanotify here";
		run_options opt("y\n");
		opt.bin = VELLOX_NAMED_TEMP_BIN;
		opt.umask = c.umask;
		opt.answer_after = "? ";
		opt.before_answer = [&] { at.armed = true; };
		std::vector<std::string> args = {"game.exe"};
		if (c.in_place)
			args.insert(args.begin(), "-i");
		run_result r = run_vellox(dir.path, args, opt);
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(hidden, 1);
		EXPECT_EQ(seen, (std::set<unsigned>{0600}));
		const std::string copy = dir / (c.in_place ? "game.exe" : "padded.exe");
		EXPECT_TRUE(read_file(copy) == padded_copy(img));
		struct stat st;
		ASSERT_EQ(stat(copy.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, c.mode);
		EXPECT_EQ(list_dir(dir.path).size(), c.in_place ? 1u : 2u);
	}
}

// Calls of the C library that fail in ways no real file makes them fail
// on demand, through a library preloaded into the run: a stream that
// cannot be made for the open input; writes that write nothing, for
// ever, after an interruption or not; a write that writes only part of
// what it was given; and a C library whose access check
// knows no descriptor, which must fall back to the name without taking a
// file nobody may write for writable. Each failure is an error, never a
// crash or a run that loops.
TEST(Faults, FailingLibraryCalls)
{
	if (is_windows_binary() ||
	    (std::getenv("VELLOX_LAUNCHER") && *std::getenv("VELLOX_LAUNCHER")))
		GTEST_SKIP() << "preloads a library into a POSIX binary run directly";
	const std::string banner = "vellox v0.02 by the vellox authors <vellox@example.org>\n\n";
	const std::string older = "an older copy";
	enum class there { nothing, older, read_only }; // padded.exe before the run
	const struct {
		const char *shim;
		there before;
		std::string tail; // the output's end
		bool made;        // padded.exe is the whole copy, status 0
	} cases[] = {
		{"fdopen", there::nothing, banner + "ERROR: Can't open game.exe\n", false},
		{"write-zero", there::nothing, pad_question + "ERROR: Can't write padded.exe\n",
		 false},
		{"write-eintr-zero", there::nothing,
		 pad_question + "ERROR: Can't write padded.exe\n", false},
		{"pwrite-zero", there::nothing, pad_question + "ERROR: Can't write padded.exe\n",
		 false},
		{"pwrite-eintr-zero", there::nothing,
		 pad_question + "ERROR: Can't write padded.exe\n", false},
		// The rest of the header is written behind the 10 bytes that went.
		{"pwrite-short", there::nothing, pad_question, true},
		{"faccessat-enosys", there::older, pad_question, true},
		{"faccessat-enosys", there::read_only,
		 pad_question + "ERROR: Can't write padded.exe\n", false},
	};
	const char *asan = std::getenv("ASAN_OPTIONS");
	const std::string asan_options =
		"ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) +
		"verify_asan_link_order=0";
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.shim) +
			     (c.before == there::read_only ? ", read-only" : ""));
		if (c.before == there::read_only && geteuid() != 0) {
			std::printf("skipped without root: %s on a read-only file\n", c.shim);
			continue;
		}
		scratch_dir dir;
		const std::string img = make_image(300000, 0);
		write_file(dir / "game.exe", img);
		std::set<std::string> names{"game.exe"};
		run_options opt("y\n");
		if (c.before != there::nothing) {
			write_file(dir / "padded.exe", older);
			names.insert("padded.exe");
		}
		if (c.before == there::read_only) {
			// Root may write it; nobody may not, as the check must find.
			ASSERT_EQ(chmod((dir / "padded.exe").c_str(), 0444), 0);
			ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
			opt.uid = 65534;
		}
		opt.timeout_seconds = 60;
		opt.wrapper = {"env", std::string("LD_PRELOAD=") + VELLOX_FAULT_SHIM,
			       std::string("VELLOX_SHIM=") + c.shim, asan_options};
		run_result r = run_vellox(dir.path, {"game.exe"}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, c.made ? 0 : 255);
		EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
		if (c.made)
			names.insert("padded.exe");
		EXPECT_EQ(list_dir(dir.path), names);
		EXPECT_EQ(read_file(dir / "game.exe"), img);
		if (c.made) {
			EXPECT_TRUE(read_file(dir / "padded.exe") == padded_copy(img));
		} else if (c.before != there::nothing) {
			EXPECT_EQ(read_file(dir / "padded.exe"), older);
		}
	}
}

// A disk that is full for every copy of a run on several files: each
// copy is refused with the disk's own reason and discarded with every
// descriptor it opened, so that under a limit of nine descriptors the
// sixth file is still opened and refused for the same reason, not for
// want of descriptors.
TEST(Faults, FullDiskForEveryFileOfARunLeaksNoDescriptor)
{
	if (is_windows_binary() ||
	    (std::getenv("VELLOX_LAUNCHER") && *std::getenv("VELLOX_LAUNCHER")))
		GTEST_SKIP() << "preloads a library into a POSIX binary run directly";
	scratch_dir dir;
	std::vector<std::string> args = {"-q", "-i", "-y"};
	std::string want;
	std::vector<std::string> images;
	for (int i = 1; i <= 6; i++) {
		const std::string name = "g" + std::to_string(i) + ".exe";
		images.push_back(make_image(10000 + static_cast<std::size_t>(i), 0));
		write_file(dir / name, images.back());
		args.push_back(name);
		// Under -q -y a repair shows nothing until it fails; then the
		// fault it could not mend.
		want += name + ": WARNING: EXE size " + std::to_string(10000 + i) +
			" is not a multiple of 2048 (" + std::to_string(240 - i) +
			" bytes short of 10240) [size-not-sectors]\n" + name +
			": ERROR: Can't write " + name + ": No space left on device [error]\n";
	}
	const char *asan = std::getenv("ASAN_OPTIONS");
	run_options opt;
	opt.timeout_seconds = 60;
	opt.wrapper = {"env",
		       std::string("LD_PRELOAD=") + VELLOX_FAULT_SHIM,
		       "VELLOX_SHIM=enospc",
		       "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) +
			       "verify_asan_link_order=0",
		       "sh",
		       "-c",
		       "ulimit -n 9 && exec \"$0\" \"$@\""};
	run_result r = run_vellox(dir.path, args, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, want);
	std::set<std::string> names;
	for (int i = 1; i <= 6; i++) {
		const std::string name = "g" + std::to_string(i) + ".exe";
		names.insert(name);
		EXPECT_EQ(read_file(dir / name), images[static_cast<std::size_t>(i - 1)]);
	}
	EXPECT_EQ(list_dir(dir.path), names);
}

} // namespace
