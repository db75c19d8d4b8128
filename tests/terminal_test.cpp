// What a run shows a person at a terminal and never a pipe: the levels in
// colour and a closing line of a check. Each run here has a pseudo
// terminal for its standard input, output and error, as a shell's would.
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct terminal_run {
	std::string out; // what the terminal got, its CR LF line ends as "\n"
	int status = -1;
};

// env: NAME=VALUE to set, or NAME alone to unset, before vellox starts.
terminal_run run_at_terminal(const std::string &dir, const std::vector<std::string> &args,
			     const std::vector<std::string> &env = {})
{
	terminal_run r;
	int master = -1;
	const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
	if (pid < 0)
		return r;
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		setenv("TERM", "xterm", 1);
		unsetenv("NO_COLOR");
		for (const std::string &e : env) {
			const std::size_t eq = e.find('=');
			if (eq == std::string::npos)
				unsetenv(e.c_str());
			else
				setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
		}
		std::vector<std::string> words = vellox_command(args);
		std::vector<char *> argv;
		for (auto &w : words)
			argv.push_back(&w[0]);
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	char buf[4096];
	for (;;) {
		pollfd p{master, POLLIN, 0};
		if (poll(&p, 1, 120000) != 1)
			break;
		const ssize_t n = read(master, buf, sizeof buf);
		// Linux ends a terminal whose last user has gone with EIO.
		if (n <= 0)
			break;
		r.out.append(buf, static_cast<std::size_t>(n));
	}
	close(master);
	int st = 0;
	waitpid(pid, &st, 0);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	for (std::size_t at; (at = r.out.find("\r\n")) != std::string::npos;)
		r.out.erase(at, 1);
	return r;
}

// The last n lines of out.
std::string last_lines(const std::string &out, std::size_t n)
{
	std::size_t from = out.size();
	for (std::size_t i = 0; i < n && from > 0; i++) {
		// The line end before the line that ends at from.
		const std::size_t nl = from >= 2 ? out.rfind('\n', from - 2) : std::string::npos;
		from = nl == std::string::npos ? 0 : nl + 1;
	}
	return out.substr(from);
}

const std::string red = "\033[1;31m", yellow = "\033[1;33m", cyan = "\033[1;36m",
		  green = "\033[1;32m", reset = "\033[0m";

const std::string sector_text =
	"EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096) [size-not-sectors]\n";
const std::string missing_text = "Can't open nosuch.exe: No such file or directory [error]\n";

TEST(Terminal, ColourAndTheClosingLine)
{
	if (is_windows_binary())
		GTEST_SKIP() << "a pseudo terminal is no Windows console";
	scratch_dir dir;
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	write_file(dir / "good.exe", loadable_image(4096, 2048));
	const std::vector<std::string> three = {"--check", "good.exe", "short.exe", "nosuch.exe"};
	const struct {
		const char *what;
		std::vector<std::string> args;
		std::vector<std::string> env;
		std::size_t lines; // how many lines the end is
		std::string end;
		int status;
	} cases[] = {
		{"a check, some failing",
		 three,
		 {},
		 3,
		 "short.exe: " + yellow + "WARNING" + reset + ": " + sector_text +
			 "nosuch.exe: " + red + "ERROR" + reset + ": " + missing_text +
			 "3 files checked, " + red + "2 failed" + reset + ": 1 error, 1 warning\n",
		 2},
		{"every file passed",
		 {"--check", "good.exe", "good.exe"},
		 {},
		 1,
		 green + "All checks passed" + reset + " (2 files)\n",
		 0},
		{"an ignored finding is a note that passes",
		 {"--check", "--ignore=size-not-sectors", "short.exe"},
		 {},
		 2,
		 "short.exe: " + cyan + "NOTE" + reset + ": " +
			 sector_text.substr(0, sector_text.size() - 20) +
			 " (ignored) [size-not-sectors]\n" + green + "All checks passed" + reset +
			 " (1 file, 1 note)\n",
		 0},
		{"NO_COLOR",
		 three,
		 {"NO_COLOR=1"},
		 3,
		 "short.exe: WARNING: " + sector_text + "nosuch.exe: ERROR: " + missing_text +
			 "3 files checked, 2 failed: 1 error, 1 warning\n",
		 2},
		// Empty is as if unset.
		{"NO_COLOR empty",
		 {"--check", "good.exe"},
		 {"NO_COLOR="},
		 1,
		 green + "All checks passed" + reset + " (1 file)\n",
		 0},
		{"NO_COLOR, but always",
		 {"--color=always", "--check", "good.exe"},
		 {"NO_COLOR=1"},
		 1,
		 green + "All checks passed" + reset + " (1 file)\n",
		 0},
		{"never",
		 {"--color=never", "--check", "short.exe"},
		 {},
		 2,
		 "short.exe: WARNING: " + sector_text + "1 file checked, 1 failed: 1 warning\n",
		 1},
		{"a dumb terminal",
		 {"--check", "short.exe"},
		 {"TERM=dumb"},
		 2,
		 "short.exe: WARNING: " + sector_text + "1 file checked, 1 failed: 1 warning\n",
		 1},
		// -q prints only what fails: colour, but no closing line.
		{"quiet",
		 {"-q", "--check", "short.exe", "good.exe"},
		 {},
		 1,
		 "short.exe: " + yellow + "WARNING" + reset + ": " + sector_text,
		 1},
		{"quiet, all passed", {"-q", "--check", "good.exe"}, {}, 0, "", 0},
		// No check, no verdict to sum up.
		{"a repair",
		 {"-y", "-o", "x.exe", "short.exe"},
		 {},
		 2,
		 "Write a padded EXE (to x.exe) ? y\nshort.exe: " + cyan + "NOTE" + reset +
			 ": wrote x.exe: 240 zero bytes added, t_size 0x00000710 -> 0x00000800 "
			 "[size-not-sectors]\n",
		 0},
		{"json",
		 {"--check", "--format=json", "good.exe"},
		 {},
		 1,
		 "{\"type\":\"run\",\"status\":0,\"files\":1}\n",
		 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const terminal_run r = run_at_terminal(dir.path, c.args, c.env);
		EXPECT_EQ(r.status, c.status) << r.out;
		EXPECT_EQ(last_lines(r.out, c.lines), c.end) << r.out;
		if (c.lines == 0) {
			EXPECT_EQ(r.out, "");
		}
	}
}

// A pipe gets records alone, whatever the terminal would have shown;
// --color=always colours them all the same.
TEST(Terminal, NoneOfItInAPipe)
{
	scratch_dir dir;
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	write_file(dir / "good.exe", loadable_image(4096, 2048));
	run_result r = run_vellox(dir.path, {"-q", "--check", "short.exe", "good.exe"});
	EXPECT_EQ(r.out, console_text("short.exe: WARNING: " + sector_text));
	EXPECT_EQ(r.status, 1);
	r = run_vellox(dir.path, {"--check", "good.exe"});
	EXPECT_EQ(r.out.find("passed"), std::string::npos) << r.out;
	EXPECT_EQ(r.status, 0);
	r = run_vellox(dir.path, {"-q", "--check", "--color=always", "short.exe"});
	EXPECT_EQ(r.out,
		  console_text("short.exe: " + yellow + "WARNING" + reset + ": " + sector_text));
	r = run_vellox(dir.path, {"-q", "--check", "--color=sometimes", "short.exe"});
	EXPECT_EQ(r.out, console_text("vellox: ERROR: --color takes auto, always or never, not "
				      "sometimes [error]\n"));
	EXPECT_EQ(r.status, 2);
}

// Without options the output is the same at a terminal as in a pipe,
// byte for byte.
TEST(Terminal, ThePlainRunIsTheSameAtATerminal)
{
	if (is_windows_binary())
		GTEST_SKIP() << "a pseudo terminal is no Windows console";
	scratch_dir dir;
	write_file(dir / "good.exe", loadable_image(4096, 2048));
	// Files whose run asks nothing, since nobody answers at this terminal.
	for (const char *name : {"good.exe", "nosuch.exe"}) {
		SCOPED_TRACE(name);
		const run_result piped = run_vellox(dir.path, {name});
		const terminal_run seen = run_at_terminal(dir.path, {name});
		EXPECT_EQ(seen.out, piped.out);
		EXPECT_EQ(seen.status, piped.status);
	}
}

} // namespace
