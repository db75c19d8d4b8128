// The stages of one vellox run and the state they share.
#ifndef VELLOX_H
#define VELLOX_H

#include "exe_check.h"
#include "exe_image.h"
#include "finding.h"
#include "formats.h"
#include "load_check.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>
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
	bool correct = false;            // --correct: a disc's sectors corrected by their ECC first
	const char *output = nullptr;    // -o NAME: the copy's name instead of the usual one
	std::uint32_t ram = console_ram; // --ram: bytes of RAM the loader checks assume
	output_format format = output_format::text; // --format: how findings are printed
	std::vector<rule_id> ignored;               // --ignore: rules that fail nothing
	// For an ELF file written as a PS-X EXE: --stack and --gp, the
	// header's s_addr and gp0 where given. --region, "america", "europe"
	// or "japan", empty for none: that EXE's region marker, and a mended
	// disc's licence text.
	std::optional<std::uint32_t> stack, gp;
	std::string region;
	std::vector<const char *> files; // the file names, in the order given
	bool several = false;            // more than one file: each report says whose it is
	std::string error;               // why the command line is refused, if it is

	// --list-rules, --explain RULE: the rule table, or one rule, and
	// nothing else.
	bool list_rules = false;
	const rule_info *explain = nullptr;

	// --color: the levels of the text form in colour always, never, or
	// where the stream is a terminal and NO_COLOR is unset or empty.
	enum class colour { automatic, always, never } color = colour::automatic;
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
	bool cut_fails = false;         // and that finding, not ignored, fails the check
	std::string elf_copy;           // an ELF's EXE's usual name: the input's, ending in .exe
	std::uint32_t padding = 0;      // the zeros at the input's text's end (zero_padding)
	unsigned findings = 0;          // problems found; --check's status
	// The findings printed for this file, each once, by shown_key.
	std::unordered_set<std::string> shown;
	// For a file signed "SCE EXE" (checked as a PS-X EXE): the finding
	// that says so, shown behind the header report.
	std::vector<finding> signature;
};

// How a run on one file ended early: die throws it once its line is out,
// and main catches it around that file's run, so that the next file
// still gets its own. error is the finding that says why.
struct run_failed {
	finding error;
};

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
// Print the rule table (--list-rules) or one rule (--explain) in the
// run's form and end the process, as help does.
[[noreturn]] void list_rules(const run_options &opt, int failed = -1);
[[noreturn]] void explain_rule(const run_options &opt, int failed = -1);
// The header report; id is the signature the file carries.
void show_header(const exe_header &header, const char *id = "PS-X EXE");

// Asks prompt until the answer is yes or no; answers are read two
// characters a try, the first one counting. End of input counts as no.
// With echo, each answer read is written behind its question, with a
// line end, as a terminal would have shown it typed.
bool ask_yes_no(const char *prompt, unsigned char &answer, std::FILE *in = stdin,
		std::FILE *out = stdout, bool echo = false);

// Whether a stage writes its copy: always with --yes (the answer shown
// as if typed), else as ask_yes_no answers prompt.
bool confirm(run_state &run, const std::string &prompt);

// One WARNING line for each file an interrupted replacement of name left
// under a moved-aside name (moved_aside_files), which stays.
void warn_left_overs(run_state &run, const char *name, const std::vector<std::string> &left);

void pad_exe(run_state &run);
void fix_exe(run_state &run);
// With -o, for a file that needs no repair: the copy, byte for byte.
void copy_exe(run_state &run);
// The note of such a copy, written to -o's name.
void show_unchanged_copy(run_state &run);

// Ends the write of a stage's copy, name, as write_image or write_bytes
// returned r with copy: the copy is the run's, or the run on this file
// ends with the error. fault is what the copy mends (see repair.cpp).
void settle_copy(const char *name, run_state &run, write_result r, const image_copy &copy,
		 const std::optional<finding> &fault);

// With options, an input that is an ELF file by its first bytes (true),
// else the input rewound and false.
bool elf_input(run_state &run);
// Writes the ELF input as a PS-X EXE once its checks pass and the
// question is answered, the checks of the result included; a check that
// fails ends the run on this file with nothing written.
void convert_elf(run_state &run);

// The output of a run with options (report.cpp). Every line leaves in
// one write, so that runs in parallel never splice each other's lines:
// standard output is written in pieces of whole lines, each at most what
// a pipe takes whole, and to a terminal line by line.
void start_output(const run_options &opt);
// Writes line, whole lines, to out, after what stdout holds; standard
// error at once.
void put_line(const std::string &line, std::FILE *out = stdout);
// Writes out what standard output holds; with options, every other
// output (the banner, a report, a question) is followed by it.
void flush_output();
// Whether the run prints the banner, the header report and the other
// lines for people: the text form without -q.
bool reports(const run_options &opt);
// Where questions go: standard output in the text form, standard error
// in the others, whose standard output is for machines.
std::FILE *prompt_stream(const run_options &opt);

// Shows a finding about file (the input, or a copy) in the run's form,
// once: a rule the run ignores is shown as a note, and under -q notes
// are not shown. Returns whether it fails the file (a warning not
// ignored), also when it was shown before.
bool show_finding(run_state &run, finding f, const char *file);
// The same for each; how many fail.
unsigned show_findings(run_state &run, std::vector<finding> found, const char *file);
// Ends the run on this file with the error: printed in the text form (on
// standard error) and the github form at once, kept for the others.
[[noreturn]] void fail(const run_state &run, finding error);
// After a file's run: its verdict, in the json form; error is why it
// could not be checked, or nullptr.
void end_file(const run_state &run, const finding *error);
// After the last file: the sarif log, or the json form's last line,
// for a run that ends with status; error is why the command line was
// refused, or nullptr.
void end_run(const run_options &opt, int status, const finding *error);

// With --check, or options that repair: when the open input is a disc
// image by its content, its mend (mend_disc_image) where asked, and the
// --check of the disc, the boot EXE's included, with run.findings set to
// what it found, and true; else the input rewound for the file's own run,
// and false. A disc that can't be checked whole ends the run on this
// file through die.
bool check_disc_image(run_state &run);

#endif
