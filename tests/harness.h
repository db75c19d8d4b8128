// Shared pieces of the tests: scratch directories, sample images and a
// runner for the built vellox binary.
#ifndef VELLOX_TEST_HARNESS_H
#define VELLOX_TEST_HARNESS_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A fresh directory under the system's temporary folder (or under base),
// removed with everything in it when the object goes.
struct scratch_dir {
	scratch_dir();
	explicit scratch_dir(const std::string &base);
	~scratch_dir();
	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;
	std::string path;
	std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
// The names in a directory, without "." and "..".
std::set<std::string> list_dir(const std::string &path);

// A PS-X EXE image of the given length with the given t_size. The other
// words and every byte from offset 56 on are a pattern that differs from
// byte to byte, so a misplaced or lost byte shows.
std::string make_image(std::size_t length, std::uint32_t t_size);

// The same with the words a loader looks at set so that it takes the
// image: the text at 0x80010000, the entry point at its start, no
// zero-filled area.
std::string loadable_image(std::size_t length, std::uint32_t t_size);

std::uint32_t word_at(const std::string &bytes, std::size_t offset);

// What vellox must make of an image: padded with zeros to a whole sector
// (none when it is one already), or of the same length, each with t_size
// set to its length less 2048.
std::string padded_copy(std::string img);
std::string fixed_copy(std::string img);

bool ends_with(const std::string &s, const std::string &tail);
void set_word(std::string &bytes, std::size_t offset, std::uint32_t value);

struct run_options {
	run_options() = default;
	run_options(std::string answers) : input(std::move(answers)) {}
	std::string input;         // fed to standard input, then closed
	bool close_stdin = false;  // start with standard input unreadable
	bool no_stdin = false;     // start with descriptor 0 closed, as "<&-" leaves it
	long long file_limit = -1; // RLIMIT_FSIZE in bytes, -1 for none
	std::string stdout_file;   // send standard output here instead of back
	std::string stderr_file;   // for start_vellox: send standard error here
	// Standard error comes back in run_result.err, not in out with
	// standard output in the order written.
	bool separate_stderr = false;
	int uid = -1; // run as this user (and group), not as ourselves
	// Only a hang may reach it: well beyond what a run takes on a loaded
	// two-core machine, under Wine too.
	int timeout_seconds = 120;
	std::vector<int> groups;     // with uid: the user's supplementary groups
	int umask = -1;              // the file mode creation mask, -1 for ours
	bool hangup_ignored = false; // start with SIGHUP ignored, as nohup does
	std::string bin;             // run this binary instead of the one under test
	// Words run in front of the command, such as a tracer or "env" with
	// settings: the binary under test is their last argument but its own.
	std::vector<std::string> wrapper;
	// When set, standard input is held back until standard output ends
	// with this text (a question); then before_answer, if any, is called
	// and input is written.
	std::string answer_after;
	std::function<void()> before_answer;
};

struct run_result {
	std::string out; // everything written to standard output, and to standard error
	std::string err; // with separate_stderr: what was written to standard error
	int status = -1; // exit status as the shell sees it, or -signal
	bool timed_out = false;
};

// Runs vellox with args in directory dir. The binary is the one built
// here unless VELLOX_BIN names another; VELLOX_LAUNCHER, when set, is a
// command (words split at blanks) that the binary is run through.
run_result run_vellox(const std::string &dir, const std::vector<std::string> &args,
		      const run_options &opt = {});

// Starts vellox as run_vellox does, with answers on standard input and
// standard output discarded, and returns at once with its process id.
// bin, when given, is the binary to run instead of the one under test.
int start_vellox(const std::string &dir, const std::vector<std::string> &args,
		 const std::string &answers, const std::string &bin = "");
// The same, set up as opt says (its timeout and answer_after play no part).
int start_vellox(const std::string &dir, const std::vector<std::string> &args,
		 const run_options &opt);

// Waits for a process started by start_vellox: its status as run_result
// gives it.
int wait_vellox(int pid);

// The text the binary prints for text written with "\n" line ends: the
// same, or with "\r\n" where VELLOX_CRLF=1 says the binary is a Windows
// one.
std::string console_text(const std::string &text);

// Whether VELLOX_CRLF=1 says the binary under test is a Windows one.
bool is_windows_binary();

// The mednafen to run: VELLOX_MEDNAFEN where set, else Debian's, else "".
std::string find_mednafen();

// The command line that runs the binary under test with args: the
// launcher's words, the binary's absolute path, then args.
std::vector<std::string> vellox_command(const std::vector<std::string> &args,
					const std::string &bin = "");

#endif
