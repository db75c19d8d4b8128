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
	bool check = false;              // -c: report every problem; after a repair, of the copy
	bool yes = false;                // -y: answer yes without reading standard input
	bool quiet = false;              // -q: no banner, no header report
	bool in_place = false;           // -i: the copy replaces the input itself
	bool help = false;               // -h, --help
	bool version = false;            // --version
	bool lines = false;              // an option was given: findings as "NAME: LEVEL: TEXT"
	bool boot_only = false;          // --boot-only: of a disc, only what the BIOS reads to boot
	const char *output = nullptr;    // -o NAME: the copy's name instead of the usual one
	std::uint32_t ram = console_ram; // --ram: bytes of RAM the loader checks assume
	std::vector<const char *> files; // the file names, in the order given
	bool several = false;            // more than one file: each report says whose it is
	std::string error;               // why the command line is refused, if it is
};

// Reads the command line with getopt_long, GNU style: options and file
// names in any order, short options bundled (-qy), values as the next
// argument or attached (-oNAME, --output=NAME), long options shortened
// to any unambiguous prefix, and "--" ends the options. A refused command
// line, or a number of files the options can't take, sets error.
run_options parse_options(const std::vector<std::string> &args);

// Whether a run with these options may write a copy: anything but
// --check on its own.
bool repairs(const run_options &opt);

// Everything that lives for the run on one file.
struct run_state {
	const char *name = nullptr;  // the input's name as typed; none before the first file
	std::FILE *input = nullptr;  // open for binary reading until the end
	std::uint64_t length = 0;    // the input length as measured
	exe_header header{};         // the words as read; t_size may be repaired
	std::uint32_t body_size = 0; // input length - 2048, in 32-bit arithmetic
	std::uint32_t pad_len = 0;   // 1 to 2048; 2048 means already whole sectors
	unsigned char answer = 'Z';  // the last answer read
	run_options opt;
	const char *copy = nullptr;     // the copy written, if one was
	std::FILE *copy_file = nullptr; // under --check, that copy, open for reading
	bool cut_shown = false;         // the input's text was found truncated and said so
	unsigned findings = 0;          // problems found; --check's status
};

// How a run on one file ended early: die throws it once its line is out,
// and main catches it around that file's run, so that the next file
// still gets its own.
struct run_failed {};

// Prints the message as the run's one error line and ends the run on
// this file: "ERROR: MESSAGE" without options, else "NAME: ERROR:
// MESSAGE" (NAME the input, or "vellox" for the command line), with the
// system's reason for err (an errno value; 0 for none) behind it. Every
// condition that ends a run goes through here.
[[noreturn]] void die(const run_state &run, int err, const char *fmt, ...)
#ifdef __GNUC__
	__attribute__((format(printf, 3, 4)))
#endif
	;

// The text printf would print.
std::string format_text(const char *fmt, ...)
#ifdef __GNUC__
	__attribute__((format(printf, 1, 2)))
#endif
	;

// The exit status of a run that would end with status: failed instead
// when standard output could not be written, since a report that never
// reached its reader is no success.
int finish_output(int status, int failed = -1);

void print_banner();
// Print the usage text, the usage text and the options, or the version
// line, and end the process: with status 0, or failed when standard
// output could not be written (see finish_output).
[[noreturn]] void usage();
[[noreturn]] void help(int failed = -1);
[[noreturn]] void version(int failed = -1);
void show_header(const exe_header &header);

// Asks prompt until the answer is yes or no; answers are read two
// characters a try, the first one counting. End of input counts as no.
bool ask_yes_no(const char *prompt, unsigned char &answer, std::FILE *in = stdin,
		std::FILE *out = stdout);

// Whether a stage writes its copy: always with --yes (the answer shown
// as if typed), else as ask_yes_no answers prompt.
bool confirm(run_state &run, const std::string &prompt);

// One WARNING line for each file an interrupted replacement of name left
// under a moved-aside name (moved_aside_files), which stays.
void warn_left_overs(const run_state &run, const char *name, const std::vector<std::string> &left);

void pad_exe(run_state &run);
void fix_exe(run_state &run);

// The findings, each printed as one line "PREFIX: LEVEL: TEXT" through
// put_text on standard output, LEVEL one of ERROR, WARNING and NOTE.
void put_finding(const std::string &prefix, const char *level, const std::string &text);
// Each rule of the format, printed when it fails: whether it did. A
// length not a multiple of 2048; a t_size other than length - 2048, or a
// file shorter than its header; a t_size that announces more text than
// the file holds.
bool sector_finding(const std::string &prefix, std::uint64_t length);
bool t_size_finding(const std::string &prefix, std::uint32_t t_size, std::uint64_t length);
bool cut_finding(const std::string &prefix, std::uint32_t t_size, std::uint64_t length);
// What a loader with ram bytes of RAM would refuse; how many lines.
unsigned loader_findings(const std::string &prefix, const exe_header &header, std::uint32_t ram);

// The whole --check of one PS-X EXE: the rules of the format for a file
// of length bytes (the header first), then the loader checks for a
// machine with ram bytes of RAM. Each finding is one line beginning with
// prefix (a file's name, or "IMAGE: FILE" for a file on a disc); returns
// how many it printed.
unsigned check_exe(const std::string &prefix, const exe_header &header, std::uint64_t length,
		   std::uint32_t ram);

// With --check: when the open input is a disc image by its content, the
// --check of the disc, the boot EXE's included, with run.findings set to
// what it found, and true; else the input rewound for the file's own run,
// and false. A disc that can't be checked whole, and an image with -y,
// -o or -i, end the run on this file through die.
bool check_disc_image(run_state &run);

#endif
