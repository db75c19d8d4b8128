// How the lines of a run leave: whole lines in as few writes as the
// pipe takes in one piece (4096 bytes), and a line longer than that in
// one write of its own, as strace sees the writes to standard output.
// Needs strace; skipped without it unless VELLOX_REQUIRE_STRACE=1.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Whether the binary under test is this build's own, which strace can
// trace; the Windows one runs under Wine.
bool own_binary()
{
	const char *launcher = std::getenv("VELLOX_LAUNCHER");
	return !is_windows_binary() && !(launcher && *launcher);
}

bool have_strace()
{
	return std::system("strace -V >/dev/null 2>&1") == 0;
}

bool strace_required()
{
	const char *need = std::getenv("VELLOX_REQUIRE_STRACE");
	return need && std::strcmp(need, "1") == 0;
}

// Skips the test unless strace can trace the binary under test; a
// missing strace fails it where VELLOX_REQUIRE_STRACE=1.
#define NEED_TRACED_BINARY()                                                                       \
	do {                                                                                       \
		if (!own_binary())                                                                 \
			GTEST_SKIP() << "traces this build's own POSIX binary";                    \
		if (!have_strace()) {                                                              \
			if (strace_required())                                                     \
				FAIL() << "VELLOX_REQUIRE_STRACE=1, but there is no strace here";  \
			GTEST_SKIP() << "no strace here (Debian package strace)";                  \
		}                                                                                  \
	} while (0)

// The byte counts of the writes to standard output in a trace of
// strace -e trace=write.
std::vector<std::size_t> stdout_writes(const std::string &trace)
{
	std::vector<std::size_t> sizes;
	std::istringstream s(trace);
	for (std::string l; std::getline(s, l);) {
		if (l.rfind("write(1,", 0) != 0)
			continue;
		const std::size_t eq = l.rfind("= ");
		if (eq != std::string::npos)
			sizes.push_back(std::stoul(l.substr(eq + 2)));
	}
	return sizes;
}

run_result traced(const scratch_dir &dir, const std::vector<std::string> &args)
{
	run_options opt;
	opt.separate_stderr = true;
	// LeakSanitizer can't run under a tracer and would end an ASan
	// build's run with status 1.
	opt.wrapper = {"env",    "ASAN_OPTIONS=detect_leaks=0",
		       "strace", "-qq",
		       "-e",     "trace=write",
		       "-e",     "signal=none",
		       "-o",     dir / "trace"};
	return run_vellox(dir.path, args, opt);
}

TEST(Writes, ManyLinesInFewWritesEachOfWholeLines)
{
	NEED_TRACED_BINARY();
	scratch_dir dir;
	std::vector<std::string> args = {"-q", "--check"};
	const std::string img = loadable_image(3856, 1808);
	for (int i = 0; i < 200; i++) {
		const std::string name = "file-" + std::to_string(i) + ".exe";
		write_file(dir / name, img);
		args.push_back(name);
	}
	const run_result r = traced(dir, args);
	EXPECT_EQ(r.status, 1);
	const std::vector<std::size_t> sizes = stdout_writes(read_file(dir / "trace"));
	std::size_t total = 0;
	for (std::size_t n : sizes) {
		EXPECT_LE(n, 4096u);
		total += n;
	}
	EXPECT_EQ(total, r.out.size());
	// A write ends where a line does.
	std::size_t at = 0;
	for (std::size_t n : sizes) {
		at += n;
		EXPECT_EQ(r.out[at - 1], '\n') << "a write of " << n << " bytes ends inside a line";
	}
	// Lines of about 100 bytes fill each write but the last to within a
	// line of 4096 bytes.
	const std::size_t longest = 120;
	EXPECT_LE(sizes.size(), total / (4096 - longest) + 1) << sizes.size() << " writes";
}

TEST(Writes, ALineOverHalfTheBufferInOneWrite)
{
	NEED_TRACED_BINARY();
	scratch_dir dir;
	// A name too long to open, its bytes no UTF-8: the JSON error line
	// holds it three times over, about 40 KB.
	const std::string name(5000, '\xff');
	const run_result r = traced(dir, {"--format=json", "--check", name});
	EXPECT_EQ(r.status, 2);
	const std::vector<std::size_t> sizes = stdout_writes(read_file(dir / "trace"));
	ASSERT_FALSE(sizes.empty());
	const std::size_t first_line = r.out.find('\n') + 1;
	EXPECT_GT(first_line, std::size_t{1} << 15) << "the line is shorter than it was meant";
	EXPECT_EQ(sizes[0], first_line) << "the first line left in pieces";
}

// At a terminal a line leaves as soon as it is made: a write of its own.
TEST(Writes, AtATerminalEachLineInAWriteOfItsOwn)
{
	NEED_TRACED_BINARY();
	if (std::system("script -V >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "no script here (Debian package bsdutils) for a pseudo terminal";
	scratch_dir dir;
	std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=write -e "
			      "signal=none -o trace";
	for (const std::string &w : vellox_command({"-q", "--check", "a.exe", "b.exe", "c.exe"}))
		command += " " + w;
	for (const char *name : {"a.exe", "b.exe", "c.exe"})
		write_file(dir / name, loadable_image(3856, 1808));
	// script gives the run a pseudo terminal for its standard output.
	const std::string shell =
		"cd '" + dir.path + "' && script -qec '" + command + "' /dev/null >seen </dev/null";
	EXPECT_NE(std::system(shell.c_str()), -1);
	const std::vector<std::size_t> sizes = stdout_writes(read_file(dir / "trace"));
	EXPECT_EQ(sizes.size(), 3u) << read_file(dir / "seen");
}

} // namespace
