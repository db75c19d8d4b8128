// Every system call a run makes on files may fail. One clean run of each
// scenario is traced with strace; then the scenario is run once more for
// each of those calls, with one fault injected into that call alone, and
// every run must end well: by itself, with the copy exactly right when it
// reports success, and otherwise with one "ERROR: " line, the copy's name
// holding the old file or the whole new copy, nothing else left and the
// input untouched. Then the fallbacks for what a system may lack: the
// same injections, made where a kernel or file system would refuse.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool have_strace()
{
	return std::system("strace -V >/dev/null 2>&1") == 0;
}

// Every test here traces the build's own POSIX binary; CI has strace and
// sets VELLOX_REQUIRE_STRACE=1, so that there a missing one fails.
class Sweep : public testing::Test {
      protected:
	void SetUp() override
	{
		const char *launcher = std::getenv("VELLOX_LAUNCHER");
		if (is_windows_binary() || (launcher && *launcher))
			GTEST_SKIP() << "traces a POSIX binary run directly";
		if (have_strace())
			return;
		const char *required = std::getenv("VELLOX_REQUIRE_STRACE");
		if (required && std::strcmp(required, "1") == 0)
			FAIL() << "VELLOX_REQUIRE_STRACE=1, but there is no strace here";
		GTEST_SKIP() << "no strace here (Debian package strace)";
	}
};

// The words that run a command under strace with the given arguments.
// LeakSanitizer cannot work under a tracer, so a sanitized build is told
// to leave it out.
std::vector<std::string> under_strace(const std::vector<std::string> &strace_args)
{
	const char *asan = std::getenv("ASAN_OPTIONS");
	std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
	std::vector<std::string> words = {"env", "ASAN_OPTIONS=" + options + "detect_leaks=0",
					  "strace", "-f", "-qq"};
	words.insert(words.end(), strace_args.begin(), strace_args.end());
	return words;
}

struct traced_call {
	std::string name; // as strace names it, which is how inject= takes it
	unsigned nth;     // the how-manieth call of that name in the process
	std::string line; // the whole line, to tell calls apart by their arguments
};

// The calls in a trace written by strace -f -o, in order.
std::vector<traced_call> read_trace(const std::string &path)
{
	std::vector<traced_call> calls;
	std::map<std::string, unsigned> seen;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);) {
		std::size_t at = line.find_first_not_of("0123456789 ");
		std::size_t open = line.find('(', at);
		if (at == std::string::npos || open == std::string::npos)
			continue;
		const std::string name = line.substr(at, open - at);
		if (name.empty() ||
		    name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
			    std::string::npos)
			continue; // "+++ exited", "--- SIGCHLD" and the like
		calls.push_back({name, ++seen[name], line});
	}
	return calls;
}

// The calls from the program's open of its input on: before it, the
// dynamic loader and a sanitizer's start-up run, whose faults are not the
// program's to handle. Memory mappings are no file calls, even where
// strace counts them among the descriptor ones.
std::vector<traced_call> program_calls(const std::vector<traced_call> &all,
				       const std::string &input)
{
	std::vector<traced_call> calls;
	bool started = false;
	for (const traced_call &c : all) {
		started = started || ((c.name == "openat" || c.name == "open") &&
				      c.line.find("\"" + input + "\"") != std::string::npos);
		if (started && c.name != "mmap")
			calls.push_back(c);
	}
	return calls;
}

// The faults each call gets: an I/O error for all; a full disk and
// nothing written for those that write; an interruption and nothing read
// for those that read.
std::vector<std::string> faults_for(const std::string &name)
{
	static const std::set<std::string> writes = {"write",   "writev",          "pwrite64",
						     "pwritev", "copy_file_range", "sendfile"};
	static const std::set<std::string> reads = {"read", "readv", "pread64", "preadv"};
	std::vector<std::string> faults = {"error=EIO"};
	if (writes.count(name)) {
		faults.push_back("error=ENOSPC");
		faults.push_back("retval=0");
	}
	if (reads.count(name)) {
		faults.push_back("error=EINTR");
		faults.push_back("retval=0");
	}
	return faults;
}

// Whether the call writes to standard output, after whose failure no
// line can be expected there.
bool writes_stdout(const traced_call &c)
{
	return (c.name == "write" || c.name == "writev") &&
	       c.line.compare(c.line.find('('), 4, "(1, ") == 0;
}

// Runs every job, several at a time.
void run_in_parallel(const std::vector<std::function<void()>> &jobs)
{
	std::atomic<std::size_t> next{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++)
		threads.emplace_back([&] {
			for (std::size_t i; (i = next++) < jobs.size();)
				jobs[i]();
		});
	for (std::thread &t : threads)
		t.join();
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::size_t at = 0;
	while (at < text.size()) {
		std::size_t end = text.find('\n', at);
		end = end == std::string::npos ? text.size() : end + 1;
		lines.push_back(text.substr(at, end - at));
		at = end;
	}
	return lines;
}

const char input_name[] = "game.exe";

// The output of a run that failed: everything the clean run printed up to
// some point, then one "ERROR: " line, the last.
void expect_one_error_line(const std::string &out, const std::string &clean_out)
{
	const std::vector<std::string> lines = lines_of(out);
	const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
		return l.find("ERROR: ") != std::string::npos;
	});
	EXPECT_EQ(errors, 1) << out;
	if (lines.empty())
		return;
	EXPECT_NE(lines.back().find("ERROR: "), std::string::npos) << out;
	EXPECT_TRUE(ends_with(lines.back(), "\n")) << out;
	std::string before = out.substr(0, out.size() - lines.back().size());
	// Right before the error, a warning the clean run (under -y) did not
	// print: the fault a copy that was not written leaves in the input.
	if (lines.size() >= 2) {
		const std::string &last = lines[lines.size() - 2];
		if (last.find(": WARNING: ") != std::string::npos &&
		    clean_out.find(last) == std::string::npos)
			before.erase(before.size() - last.size());
	}
	// The error may follow a question on its line; with options it names
	// its file first.
	const std::string error_line = lines.back();
	std::string lead = before + error_line.substr(0, error_line.find("ERROR: "));
	const std::string tag = std::string(input_name) + ": ";
	if (ends_with(lead, tag))
		lead.erase(lead.size() - tag.size());
	EXPECT_EQ(clean_out.compare(0, lead.size(), lead), 0) << out;
}

struct scenario {
	const char *what;
	std::vector<std::string> args;
	const char *copy; // the copy's name; nullptr where nothing is written
	bool older;       // an older copy is there before the run
	int status;       // the clean run's
	int error_status; // a failed run's
};

const std::string older_copy = "an older copy";

const scenario scenarios[] = {
	{"pad into a new name", {"-q", "-y", input_name}, "padded.exe", false, 0, 255},
	{"pad over an older copy", {"-q", "-y", input_name}, "padded.exe", true, 0, 255},
	{"pad in place", {"-q", "-y", "-i", input_name}, input_name, false, 0, 255},
	{"check", {"-q", "-c", input_name}, nullptr, false, 1, 2},
};

// The folder as a run of the scenario finds it. The older copy has an
// extended attribute, where the file system takes one, so that the
// calls that carry it over are swept too.
void set_up(const scenario &s, const std::string &dir, const std::string &img)
{
	write_file(dir + "/" + input_name, img);
	if (s.older) {
		const std::string copy = dir + "/" + s.copy;
		write_file(copy, older_copy);
		setxattr(copy.c_str(), "user.vellox", "kept", 4, 0);
	}
}

// What the folder may hold after a run: the input, untouched unless it is
// the copy's name; the copy's name with the old file (or nothing) or the
// whole new copy, and only the new copy after a run that succeeded.
void expect_folder(const scenario &s, const std::string &dir, const std::string &img,
		   bool succeeded)
{
	const std::string new_copy = padded_copy(img);
	std::set<std::string> want{input_name};
	if (s.copy && std::string(s.copy) != input_name) {
		EXPECT_EQ(read_file(dir + "/" + input_name), img);
		const std::string copy = dir + "/" + s.copy;
		if (file_exists(copy)) {
			want.insert(s.copy);
			const std::string got = read_file(copy);
			if (succeeded || !s.older)
				EXPECT_TRUE(got == new_copy) << s.copy << " is no whole copy";
			else
				EXPECT_TRUE(got == new_copy || got == older_copy)
					<< s.copy << " is neither the old file nor the whole copy";
		} else {
			EXPECT_FALSE(succeeded || s.older) << s.copy << " is gone";
		}
	} else {
		const std::string got = read_file(dir + "/" + input_name);
		if (s.copy && succeeded)
			EXPECT_TRUE(got == new_copy) << "the input is not its whole copy";
		else if (s.copy)
			EXPECT_TRUE(got == new_copy || got == img)
				<< "the input is neither itself nor its whole copy";
		else
			EXPECT_TRUE(got == img) << "the input changed";
	}
	EXPECT_EQ(list_dir(dir), want);
}

TEST_F(Sweep, OneFaultInEachFileCall)
{
	const std::string img = make_image(10000, 0);
	for (const scenario &s : scenarios) {
		SCOPED_TRACE(s.what);
		scratch_dir trace_dir, dir;
		set_up(s, dir.path, img);
		run_options opt;
		opt.wrapper = under_strace({"-o", trace_dir / "trace", "-e", "trace=%file,%desc"});
		const run_result clean = run_vellox(dir.path, s.args, opt);
		ASSERT_FALSE(clean.timed_out);
		ASSERT_EQ(clean.status, s.status) << clean.out;
		expect_folder(s, dir.path, img, true);
		const std::vector<traced_call> calls =
			program_calls(read_trace(trace_dir / "trace"), input_name);
		ASSERT_FALSE(calls.empty()) << "the trace shows no open of " << input_name;

		std::vector<std::function<void()>> jobs;
		for (const traced_call &c : calls) {
			for (const std::string &fault : faults_for(c.name)) {
				jobs.push_back([&s, &img, &clean, c, fault] {
					SCOPED_TRACE(std::string(s.what) + ": " + fault +
						     " in call " + std::to_string(c.nth) + " of " +
						     c.name + ", " + c.line);
					scratch_dir dir;
					set_up(s, dir.path, img);
					run_options opt;
					opt.timeout_seconds = 60;
					opt.wrapper = under_strace(
						{"-o", "/dev/null", "-e", "trace=" + c.name, "-e",
						 "inject=" + c.name + ":" + fault +
							 ":when=" + std::to_string(c.nth)});
					const run_result r = run_vellox(dir.path, s.args, opt);
					EXPECT_FALSE(r.timed_out);
					const bool succeeded = r.status == s.status;
					if (succeeded) {
						EXPECT_EQ(r.out, clean.out);
					} else {
						EXPECT_EQ(r.status, s.error_status) << r.out;
						if (!writes_stdout(c))
							expect_one_error_line(r.out, clean.out);
					}
					expect_folder(s, dir.path, img, succeeded);
				});
			}
		}
		run_in_parallel(jobs);
		std::printf("%s: %zu calls, %zu runs\n", s.what, calls.size(), jobs.size());
	}
}

// The first invocation number of call, from the program's first call on,
// whose line holds marker, in a trace of the run opt sets up (without
// its file-size limit); 0 if none.
unsigned find_call(const std::string &dir, const std::vector<std::string> &args, run_options opt,
		   const std::string &call, const std::string &marker)
{
	scratch_dir trace_dir;
	// The tracer may run as another user, and its trace must not meet the
	// run's file-size limit; the calls up to any the case looks for come
	// before the copy's writes, which alone that limit stops.
	chmod(trace_dir.path.c_str(), 0777);
	opt.file_limit = -1;
	opt.wrapper = under_strace({"-o", trace_dir / "trace", "-e", "trace=%file,%desc," + call});
	run_vellox(dir, args, opt);
	for (const traced_call &c : program_calls(read_trace(trace_dir / "trace"), input_name))
		if (c.name == call && c.line.find(marker) != std::string::npos)
			return c.nth;
	return 0;
}

std::string attr_of(const std::string &path)
{
	char buf[64];
	ssize_t n = getxattr(path.c_str(), "user.vellox", buf, sizeof buf);
	return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// What padded.exe is before a run.
enum class before {
	nothing,
	file,      // an older copy
	attribute, // an older copy with an extended attribute
	read_only, // an older copy nobody may write, with the folder open to all
	link,      // a dangling link to disc/new.exe
	taken,     // an older copy, and every hidden name the run would try
};

struct system_case {
	const char *what;
	before there;
	const char *call;   // the call that fails
	const char *marker; // only its first invocation whose line holds this; every one if ""
	const char *fault;
	bool made; // the copy is made, else refused with nothing changed
	long long file_limit = -1;
	bool named = false; // the build that uses the named temporary file
};

// The process id the runs that find every hidden name taken are given.
const char taken_pid[] = "4242";

// clang-format off
const system_case system_cases[] = {
	{"no unnamed files: a new name", before::nothing, "openat", "O_TMPFILE", "error=EOPNOTSUPP", true},
	{"no unnamed files: over an older copy", before::file, "openat", "O_TMPFILE", "error=EOPNOTSUPP", true},
	{"no unnamed files, and the copy fails", before::file, "openat", "O_TMPFILE", "error=EOPNOTSUPP", false, 5000},
	// A kernel without faccessat2: glibc reports the call on a descriptor
	// as EINVAL (fault_test preloads a C library that says ENOSYS).
	{"no access check of a descriptor", before::file, "faccessat2", "AT_EMPTY_PATH", "error=ENOSYS", true},
	{"no access check of a descriptor: a read-only file", before::read_only, "faccessat2", "AT_EMPTY_PATH", "error=ENOSYS", false},
	{"no rename that keeps the target: through a dangling link", before::link, "renameat2", "", "error=EINVAL", true},
	{"no rename that keeps the target: through a dangling link, and the copy fails", before::link, "renameat2", "", "error=EINVAL", false, 5000},
	{"no /proc: a new name", before::nothing, "linkat", "/proc/self/fd/", "error=ENOENT", true},
	{"no /proc: over an older copy", before::file, "linkat", "/proc/self/fd/", "error=ENOENT", true},
	{"no /proc: the attributes read by descriptor", before::attribute, "listxattr", "", "error=ENOENT", true},
	{"the attribute list grows while it is read", before::attribute, "listxattr", "user.vellox", "error=ERANGE", true},
	{"every hidden name taken", before::taken, "getpid", "", "retval=4242", false},
	{"every hidden name taken: named temporary file", before::taken, "getpid", "", "retval=4242", false, -1, true},
	{"the header write writes nothing, every time", before::nothing, "pwrite64", "", "retval=0", false},
};
// clang-format on

// Makes the folder a case starts in; false where the file system takes
// no extended attributes and the case needs one.
bool set_up(const system_case &c, const std::string &dir, const std::string &img)
{
	const std::string copy = dir + "/padded.exe";
	write_file(dir + "/" + input_name, img);
	switch (c.there) {
	case before::nothing:
		break;
	case before::file:
	case before::read_only:
	case before::taken:
		write_file(copy, older_copy);
		break;
	case before::attribute:
		write_file(copy, older_copy);
		if (setxattr(copy.c_str(), "user.vellox", "kept", 4, 0) != 0)
			return false;
		break;
	case before::link:
		std::filesystem::create_directory(dir + "/disc");
		if (symlink("disc/new.exe", copy.c_str()) != 0)
			throw std::runtime_error("symlink failed");
		break;
	}
	if (c.there == before::read_only &&
	    (chmod(copy.c_str(), 0444) != 0 || chmod(dir.c_str(), 0777) != 0))
		throw std::runtime_error("chmod failed");
	if (c.there == before::taken)
		for (int n = 0; n < 1000; n++)
			write_file(dir + "/.padded.exe." + taken_pid + "." + std::to_string(n),
				   std::to_string(n));
	return true;
}

// The fallbacks for what a kernel or file system may lack, and the calls
// that fail in ways no real fault makes here on demand: each works,
// leaves nothing behind, and never reports a copy that was not made.
TEST_F(Sweep, WhatTheSystemMayLack)
{
	const std::string img = make_image(10000, 0);
	const std::string want = padded_copy(img);
	// Without options, so that the lines are the plain ones.
	const std::vector<std::string> args = {input_name};
	const std::string question = "Write a padded EXE (to padded.exe) ? ";
	for (const system_case &c : system_cases) {
		SCOPED_TRACE(c.what);
		if (c.there == before::read_only && geteuid() != 0) {
			std::printf("skipped without root: %s\n", c.what);
			continue;
		}
		if (c.named && std::getenv("VELLOX_BIN"))
			continue;
		run_options opt("y\n");
		opt.file_limit = c.file_limit;
		if (c.named)
			opt.bin = VELLOX_NAMED_TEMP_BIN;
		if (c.there == before::read_only)
			opt.uid = 65534;
		scratch_dir dir;
		if (!set_up(c, dir.path, img)) {
			std::printf("skipped, no extended attributes here: %s\n", c.what);
			continue;
		}
		// The invocation to fail, found in a run of the same case.
		std::string when;
		if (*c.marker) {
			scratch_dir traced;
			set_up(c, traced.path, img);
			const unsigned nth = find_call(traced.path, args, opt, c.call, c.marker);
			ASSERT_GT(nth, 0u) << "no " << c.call << " with " << c.marker;
			when = ":when=" + std::to_string(nth);
		}
		const std::string copy = dir / "padded.exe";
		const std::set<std::string> names = list_dir(dir.path);
		opt.timeout_seconds = 60;
		opt.wrapper =
			under_strace({"-o", "/dev/null", "-e", std::string("trace=") + c.call, "-e",
				      std::string("inject=") + c.call + ":" + c.fault + when});
		const run_result r = run_vellox(dir.path, args, opt);
		EXPECT_FALSE(r.timed_out);
		if (c.made) {
			EXPECT_EQ(r.status, 0) << r.out;
			EXPECT_TRUE(ends_with(r.out, question)) << r.out;
			const std::string target =
				c.there == before::link ? dir / "disc/new.exe" : copy;
			EXPECT_TRUE(read_file(target) == want) << "no whole copy";
			std::set<std::string> now = names;
			now.insert("padded.exe");
			EXPECT_EQ(list_dir(dir.path), now);
			if (c.there == before::link) {
				EXPECT_EQ(list_dir(dir / "disc"), std::set<std::string>{"new.exe"});
			}
			if (c.there == before::attribute) {
				EXPECT_EQ(attr_of(copy), "kept");
			}
		} else {
			EXPECT_EQ(r.status, 255);
			EXPECT_TRUE(ends_with(r.out, question + "ERROR: Can't write padded.exe\n"))
				<< r.out;
			EXPECT_EQ(list_dir(dir.path), names);
			if (c.there == before::link) {
				EXPECT_EQ(list_dir(dir / "disc"), std::set<std::string>{});
			} else if (c.there != before::nothing) {
				EXPECT_EQ(read_file(copy), older_copy);
			}
			if (c.there == before::taken)
				for (int n = 0; n < 1000; n++) {
					EXPECT_EQ(read_file(dir / ".padded.exe." + taken_pid + "." +
							    std::to_string(n)),
						  std::to_string(n));
				}
		}
		EXPECT_EQ(read_file(dir / input_name), img);
	}
}

// The program's calls in a trace of the run opt sets up, with the
// strace arguments given first (injected faults).
std::vector<traced_call> trace_run(const std::string &dir, const std::vector<std::string> &args,
				   run_options opt, const std::vector<std::string> &first = {})
{
	scratch_dir trace_dir;
	std::vector<std::string> strace_args = first;
	for (const std::string &a : {std::string("-o"), trace_dir / "trace", std::string("-e"),
				     std::string("trace=%file,%desc,%process")})
		strace_args.push_back(a);
	opt.wrapper = under_strace(strace_args);
	run_vellox(dir, args, opt);
	return program_calls(read_trace(trace_dir / "trace"), input_name);
}

// The descriptor a traced call returned, or -1.
int returned_fd(const traced_call &c)
{
	const std::size_t eq = c.line.rfind(") = ");
	return eq == std::string::npos ? -1 : std::atoi(c.line.c_str() + eq + 4);
}

// The first look at the descriptor that the first call holding opened
// returned: the invocation number of that fstat, 0 if there is none.
unsigned fstat_after_open(const std::vector<traced_call> &calls, const std::string &opened)
{
	int fd = -1;
	for (const traced_call &c : calls) {
		if (fd < 0 && c.name == "openat" && c.line.find(opened) != std::string::npos)
			fd = returned_fd(c);
		else if (fd >= 0 && c.name == "newfstatat" &&
			 c.line.find("newfstatat(" + std::to_string(fd) + ", \"\"") !=
				 std::string::npos)
			return c.nth;
	}
	return 0;
}

// The last look at the input before the copy is linked to its name or
// renamed onto it.
unsigned last_input_fstat(const std::vector<traced_call> &calls)
{
	// The input's descriptor: the trace starts at its open.
	const std::string input =
		calls.empty() ? std::string()
			      : "newfstatat(" + std::to_string(returned_fd(calls[0])) + ", \"\"";
	unsigned last = 0;
	for (const traced_call &c : calls) {
		if (c.name == "linkat" || c.name == "renameat" || c.name == "renameat2")
			break;
		if (c.name == "newfstatat" && c.line.find(input) != std::string::npos)
			last = c.nth;
	}
	return last;
}

// Faults whose run must say exactly what went wrong: a failed look at
// the input is a read error, never a change the input did not make; a
// failed look at the file a copy replaces takes no attributes from
// anything else and closes no descriptor the run did not open; a failed
// look at the file the named temporary copy learns its mode from leaves
// that file behind.
TEST_F(Sweep, FaultsThatSayWhatFailed)
{
	const std::string img = make_image(10000, 0);
	const std::string question = "Write a padded EXE (to padded.exe) ? ";
	// The calls that fail, besides the fstat the case picks.
	const std::vector<std::string> no_proc = {"-e", "inject=listxattr:error=ENOENT"};
	const struct {
		const char *what;
		std::vector<std::string> args;
		bool older;                    // an older padded.exe with an extended attribute
		bool named;                    // the build that uses the named temporary file
		std::vector<std::string> also; // strace arguments for the other faults
		unsigned (*pick)(const std::vector<traced_call> &);
		int status;
		std::string tail; // the output's end
	} cases[] = {
		{"the input's last look before the copy is named fails",
		 {input_name},
		 false,
		 false,
		 {},
		 last_input_fstat,
		 255,
		 question + "ERROR: Can't read game.exe\n"},
		{"the same, with an option",
		 {"-q", input_name},
		 false,
		 false,
		 {},
		 last_input_fstat,
		 255,
		 question +
			 "y\ngame.exe: ERROR: Can't read game.exe: Input/output error [error]\n"},
		{"the input's last look before it is replaced fails",
		 {"-q", "-i", input_name},
		 false,
		 false,
		 {},
		 last_input_fstat,
		 255,
		 "Write a padded EXE (to game.exe) ? y\ngame.exe: ERROR: Can't read game.exe: "
		 "Input/output error [error]\n"},
		{"no /proc, and the look at the replaced file fails",
		 {input_name},
		 true,
		 false,
		 no_proc,
		 [](const std::vector<traced_call> &calls) {
			 return fstat_after_open(calls,
						 "\"padded.exe\", O_RDONLY|O_NOCTTY|O_NONBLOCK|"
						 "O_NOFOLLOW");
		 },
		 0,
		 question},
		{"named temporary file: the look at the file that learns the mode fails",
		 {input_name},
		 false,
		 true,
		 {},
		 [](const std::vector<traced_call> &calls) {
			 return fstat_after_open(calls, "O_RDONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0666");
		 },
		 255,
		 question + "ERROR: Can't write padded.exe\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.named && std::getenv("VELLOX_BIN"))
			continue;
		run_options opt("y\n");
		if (c.named)
			opt.bin = VELLOX_NAMED_TEMP_BIN;
		auto set_up = [&](const std::string &dir) {
			write_file(dir + "/" + input_name, img);
			setxattr((dir + "/" + input_name).c_str(), "user.input", "input", 5, 0);
			if (c.older) {
				write_file(dir + "/padded.exe", older_copy);
				setxattr((dir + "/padded.exe").c_str(), "user.vellox", "kept", 4,
					 0);
			}
		};
		unsigned nth;
		{
			scratch_dir traced;
			set_up(traced.path);
			nth = c.pick(trace_run(traced.path, c.args, opt, c.also));
		}
		ASSERT_GT(nth, 0u) << "the trace shows no such call";
		scratch_dir dir, trace_dir;
		set_up(dir.path);
		std::vector<std::string> strace_args = c.also;
		for (const std::string &a :
		     {std::string("-e"), "inject=newfstatat:error=EIO:when=" + std::to_string(nth),
		      std::string("-o"), trace_dir / "trace", std::string("-e"),
		      std::string("trace=%file,%desc")})
			strace_args.push_back(a);
		opt.timeout_seconds = 60;
		opt.wrapper = under_strace(strace_args);
		const run_result r = run_vellox(dir.path, c.args, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, c.status) << r.out;
		EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
		const bool in_place = std::find(c.args.begin(), c.args.end(), "-i") != c.args.end();
		std::set<std::string> names{input_name};
		if (c.status == 0 || c.older)
			names.insert("padded.exe");
		EXPECT_EQ(list_dir(dir.path), names);
		if (!in_place || c.status != 0) {
			EXPECT_EQ(read_file(dir / input_name), img);
		}
		if (c.status == 0) {
			EXPECT_TRUE(read_file(dir / "padded.exe") == padded_copy(img));
			// Nothing could be read from the file it replaced, and
			// nothing else gives it attributes.
			EXPECT_EQ(attr_of(dir / "padded.exe"), "");
			char buf[64];
			EXPECT_LT(getxattr((dir / "padded.exe").c_str(), "user.input", buf,
					   sizeof buf),
				  0);
		} else if (c.older) {
			EXPECT_EQ(read_file(dir / "padded.exe"), older_copy);
		}
		for (const traced_call &call : read_trace(trace_dir / "trace")) {
			EXPECT_EQ(call.line.find(" close(0)"), std::string::npos) << call.line;
			if (c.older) {
				EXPECT_NE(call.name, "flistxattr") << call.line;
				EXPECT_NE(call.name, "fgetxattr") << call.line;
			}
		}
	}
}

} // namespace
