// A run ended by a signal at any moment of a large copy must leave the
// input and either no copy, the older copy unchanged or the complete new
// one: nothing else, hidden files included.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::size_t input_length = 256 * 1024 * 1024 - 240;
const std::size_t padded_length = 256 * 1024 * 1024;
const std::string older = "an older copy";

// Whether path holds the input (at in_path) padded: the same bytes but
// t_size, then zeros up to a whole sector. Streamed, to keep memory flat.
bool is_padded_copy(const std::string &path, const std::string &in_path)
{
	std::ifstream a(path, std::ios::binary), b(in_path, std::ios::binary);
	std::vector<char> x(1 << 20), y(1 << 20);
	bool first = true;
	while (b) {
		b.read(y.data(), static_cast<std::streamsize>(y.size()));
		std::size_t n = static_cast<std::size_t>(b.gcount());
		a.read(x.data(), static_cast<std::streamsize>(n));
		if (static_cast<std::size_t>(a.gcount()) != n)
			return false;
		if (first && n >= 32) {
			std::string head(x.data(), 32);
			if (word_at(head, 28) != padded_length - 2048)
				return false;
			std::memcpy(&y[28], &x[28], 4);
		}
		first = false;
		if (std::memcmp(x.data(), y.data(), n) != 0)
			return false;
	}
	std::string tail((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
	return tail == std::string(padded_length - input_length, '\0');
}

// ".padded.exe.PID.N": the hidden name a copy is made under.
bool is_hidden_copy_name(const std::string &name)
{
	const std::string prefix = ".padded.exe.";
	if (name.compare(0, prefix.size(), prefix) != 0)
		return false;
	const std::string rest = name.substr(prefix.size());
	const std::size_t dot = rest.find('.');
	auto digits = [](const std::string &t) {
		return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
	};
	return dot != std::string::npos && digits(rest.substr(0, dot)) &&
	       digits(rest.substr(dot + 1));
}

struct signal_case {
	int sig;
	const char *name;
};

// Starts runs of bin on a large input and ends each after a delay spread
// over a whole run, with each signal in turn, over each kind of name in
// turn.
void interrupt_runs(const std::string &bin, const std::vector<signal_case> &signals, int per_signal)
{
	scratch_dir dir;
	const std::string img = make_image(input_length, 0);
	write_file(dir / "game.exe", img);

	// How long one whole run takes here.
	auto t0 = std::chrono::steady_clock::now();
	ASSERT_EQ(wait_vellox(start_vellox(dir.path, {"game.exe"}, "y\n", bin)), 0);
	const double whole =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	ASSERT_TRUE(is_padded_copy(dir / "padded.exe", dir / "game.exe"));

	// What the copy's name is before each run: nothing, an older copy,
	// an older copy with a second hard link, or a dangling link.
	enum { none, older_copy, linked_copy, dangling };
	const char *const what[] = {"", ", older copy in place", ", older copy with a second link",
				    ", dangling link"};
	std::filesystem::create_directory(dir / "disc");
	std::mt19937 rng(4711);
	int broken = 0, stray = 0, known = 0, runs = 0;
	for (const auto &s : signals) {
		for (int i = 0; i < per_signal; i++) {
			// Links are followed on POSIX only.
			const int kind = i % (is_windows_binary() ? 3 : 4);
			const bool with_older = kind == older_copy || kind == linked_copy;
			std::remove((dir / "padded.exe").c_str());
			if (with_older)
				write_file(dir / "padded.exe", older);
			if (kind == linked_copy) {
				ASSERT_EQ(link((dir / "padded.exe").c_str(),
					       (dir / "also.exe").c_str()),
					  0);
			}
			if (kind == dangling) {
				ASSERT_EQ(symlink("disc/boot.exe", (dir / "padded.exe").c_str()),
					  0);
			}
			const double at = whole *
					  (i + std::uniform_real_distribution<>(0, 1)(rng)) /
					  per_signal;
			SCOPED_TRACE(std::string(s.name) + " after " + std::to_string(at) + " s" +
				     what[kind]);
			int pid = start_vellox(dir.path, {"game.exe"}, "y\n", bin);
			std::this_thread::sleep_for(std::chrono::duration<double>(at));
			kill(pid, s.sig);
			int status = wait_vellox(pid);
			EXPECT_TRUE(status == 0 || status == -s.sig) << status;
			runs++;

			// Under Wine the handles of a killed process are closed by the
			// wineserver once it notices the death, a moment after the
			// process is gone (longer when the wineserver is busy with many
			// other runs); Windows closes them before.
			auto hidden_left = [&] {
				for (const auto &n : list_dir(dir.path))
					if (n[0] == '.')
						return true;
				return false;
			};
			const auto give_up =
				std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (is_windows_binary() && hidden_left() &&
			       std::chrono::steady_clock::now() < give_up)
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			std::set<std::string> names = list_dir(dir.path);
			names.erase("game.exe");
			names.erase("disc");
			// An older copy may be replaced by the new one, never lost;
			// its other name keeps it whole.
			if (with_older && !names.count("padded.exe")) {
				broken++;
				ADD_FAILURE() << "the older copy is lost";
			}
			if (kind == linked_copy && names.erase("also.exe") &&
			    read_file(dir / "also.exe") != older) {
				broken++;
				ADD_FAILURE() << "the older copy's other name changed";
			}
			// The link's target is there whole, or not at all.
			std::set<std::string> in_disc = list_dir(dir / "disc");
			if (kind == dangling && names.erase("padded.exe") &&
			    in_disc.erase("boot.exe")) {
				bool whole_copy =
					is_padded_copy(dir / "disc/boot.exe", dir / "game.exe");
				if (!whole_copy)
					broken++;
				EXPECT_TRUE(whole_copy);
			}
			if (names.erase("padded.exe")) {
				const std::string p = dir / "padded.exe";
				bool whole_copy = is_padded_copy(p, dir / "game.exe");
				bool old_copy = with_older &&
						std::filesystem::file_size(p) == older.size() &&
						read_file(p) == older;
				if (!whole_copy && !old_copy)
					broken++;
				EXPECT_TRUE(whole_copy || old_copy);
			}
			// On Windows a process terminated outright in the one call
			// between creating its hidden copy and marking it for
			// deletion, or between unmarking and renaming it, leaves that
			// copy, empty or complete; that much is known and said.
			// Anything else is a stray.
			if (is_windows_binary() && s.sig == SIGKILL) {
				for (auto it = names.begin(); it != names.end();) {
					const std::string p = dir / *it;
					if (is_hidden_copy_name(*it) &&
					    (std::filesystem::file_size(p) == 0 ||
					     is_padded_copy(p, dir / "game.exe"))) {
						known++;
						std::remove(p.c_str());
						it = names.erase(it);
					} else {
						++it;
					}
				}
			}
			stray += static_cast<int>(names.size() + in_disc.size());
			for (const auto &n : names)
				ADD_FAILURE() << "left behind: " << n << ", "
					      << std::filesystem::file_size(dir / n) << " bytes";
			for (const auto &n : in_disc)
				ADD_FAILURE() << "left behind: disc/" << n << ", "
					      << std::filesystem::file_size(dir / ("disc/" + n))
					      << " bytes";
			for (const auto &n : names)
				std::remove((dir / n).c_str());
			for (const auto &n : in_disc)
				std::remove((dir / ("disc/" + n)).c_str());
			std::remove((dir / "also.exe").c_str());
			std::remove((dir / "disc/boot.exe").c_str());
		}
	}
	EXPECT_EQ(read_file(dir / "game.exe"), img);
	std::printf("%d interrupted runs (a whole run: %.0f ms): %d stray files, %d broken copies, "
		    "%d copies left in the moment between two calls\n",
		    runs, whole * 1000, stray, broken, known);
}

#ifndef VELLOX_NAMED_TEMP_BIN
TEST(Interrupt, UnnamedCopyLeavesNothingBehind)
{
	// A Windows binary under Wine is the very process started here, and
	// SIGKILL ends it as being terminated would; the console's own events
	// cannot be sent to it from here.
	if (is_windows_binary()) {
		interrupt_runs("", {{SIGKILL, "SIGKILL"}}, 10);
		return;
	}
	interrupt_runs("",
		       {{SIGINT, "SIGINT"},
			{SIGTERM, "SIGTERM"},
			{SIGHUP, "SIGHUP"},
			{SIGKILL, "SIGKILL"}},
		       10);
}

#else
// Built a second time, against the build of vellox that is forced to
// the named temporary file: it is removed by every signal that can be
// caught and would end the run, the quit key, timers and CPU limits
// among them. SIGKILL cannot be caught, and would leave it.
TEST(Interrupt, NamedCopyIsRemovedOnCatchableSignals)
{
	// SIGQUIT's and SIGXCPU's default action writes a core file too.
	struct rlimit no_core {};
	ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
	interrupt_runs(VELLOX_NAMED_TEMP_BIN,
		       {{SIGINT, "SIGINT"},
			{SIGTERM, "SIGTERM"},
			{SIGHUP, "SIGHUP"},
			{SIGPIPE, "SIGPIPE"},
			{SIGQUIT, "SIGQUIT"},
			{SIGUSR1, "SIGUSR1"},
			{SIGUSR2, "SIGUSR2"},
			{SIGALRM, "SIGALRM"},
			{SIGVTALRM, "SIGVTALRM"},
			{SIGPROF, "SIGPROF"},
			{SIGXCPU, "SIGXCPU"},
			{SIGRTMIN, "SIGRTMIN"}},
		       5);
}

// A signal ignored when the run starts (SIGHUP under nohup, or any
// other a parent ignores) stays ignored: the handler that removes the
// named temporary file must not take its place. The signal is sent
// throughout the run, and the copy is made.
TEST(Interrupt, SignalIgnoredAtTheStartStaysIgnored)
{
	scratch_dir dir;
	const std::size_t length = 32 * 1024 * 1024 - 240;
	const std::string img = make_image(length, 0);
	write_file(dir / "game.exe", img);
	const struct {
		int sig;
		const char *name;
	} cases[] = {{SIGHUP, "SIGHUP"},
		     {SIGQUIT, "SIGQUIT"},
		     {SIGUSR1, "SIGUSR1"},
		     {SIGALRM, "SIGALRM"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::remove((dir / "padded.exe").c_str());
		// The child inherits this from the fork on, and keeps it through
		// exec; the harness puts SIGHUP back unless told.
		signal(c.sig, SIG_IGN);
		run_options opt("y\n");
		opt.bin = VELLOX_NAMED_TEMP_BIN;
		opt.hangup_ignored = c.sig == SIGHUP;
		const int pid = start_vellox(dir.path, {"game.exe"}, opt);
		int sent = 0, st = 0;
		while (waitpid(pid, &st, WNOHANG) == 0) {
			kill(pid, c.sig);
			sent++;
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		signal(c.sig, SIG_DFL);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
			<< "after " << sent
			<< " signals: " << (WIFSIGNALED(st) ? "killed by signal " : "status ")
			<< (WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st));
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe", "padded.exe"}));
		EXPECT_TRUE(read_file(dir / "padded.exe") == padded_copy(img));
	}
}

#endif

} // namespace
