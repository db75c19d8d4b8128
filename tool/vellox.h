// The stages of one vellox run and the state they share.
#ifndef VELLOX_H
#define VELLOX_H

#include "exe_image.h"
#include "load_check.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the options ask for. Without any, a run asks its questions on the
// console and writes "padded.exe" or "fixed.exe".
struct run_options {
	bool check = false;              // -c: report every problem, ask and write nothing
	bool yes = false;                // -y: answer yes without reading standard input
	bool quiet = false;              // -q: no banner, no header report
	bool in_place = false;           // -i: the copy replaces the input itself
	bool help = false;               // -h, --help
	bool version = false;            // --version
	const char *output = nullptr;    // -o NAME: the copy's name instead of the usual one
	std::uint32_t ram = console_ram; // --ram: bytes of RAM the loader checks assume
	std::vector<const char *> files; // what follows the options
	std::string error;               // why the command line is refused, if it is
};

// Reads the options in front of the file name, GNU style: short ones may
// be bundled (-qy), values follow as the next argument or attached (-oNAME,
// --output=NAME), and "--" ends them. The first argument that is not an
// option ends them too; it and everything behind it are file names.
run_options parse_options(const std::vector<std::string> &args);

// Everything that lives for the whole run.
struct run_state {
	const char *name = nullptr;  // the input's name as typed
	std::FILE *input = nullptr;  // open for binary reading until the end
	std::uint64_t length = 0;    // the input's length as measured
	exe_header header{};         // the words as read; t_size may be repaired
	std::uint32_t body_size = 0; // input length - 2048, in 32-bit arithmetic
	std::uint32_t pad_len = 0;   // 1 to 2048; 2048 means already whole sectors
	unsigned char answer = 'Z';  // the last answer read
	run_options opt;
	unsigned findings = 0; // problems reported; --check's status
};

// Prints "ERROR: ", the message and a line end, and ends the run with
// status -1. Every fatal condition goes through here.
[[noreturn]] void die(const char *fmt, ...)
#ifdef __GNUC__
	__attribute__((format(printf, 1, 2)))
#endif
	;

// The exit status of a run that would end with status: -1 instead when
// standard output could not be written, since a report that never
// reached its reader is no success.
int finish_output(int status);

void print_banner();
// Print the usage text, the usage text and the options, or the version
// line, and end the run.
[[noreturn]] void usage();
[[noreturn]] void help();
[[noreturn]] void version();
void show_header(const exe_header &header);

// Asks prompt until the answer is yes or no; answers are read two
// characters a try, the first one counting. End of input counts as no.
bool ask_yes_no(const char *prompt, unsigned char &answer, std::FILE *in = stdin,
		std::FILE *out = stdout);

// Whether a stage writes its copy: never with --check, always with --yes
// (the answer shown as if typed), else as ask_yes_no answers prompt.
bool confirm(run_state &run, const std::string &prompt);

// One WARNING line for each file an interrupted replacement of name left
// under a moved-aside name (moved_aside_files), which stays.
void warn_left_overs(const char *name, const std::vector<std::string> &left);

void pad_exe(run_state &run);
void fix_exe(run_state &run);
// What a loader would refuse beyond the two size rules; for --check.
void check_loading(run_state &run);

#endif
