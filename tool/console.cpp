#include "escape.h"
#include "platform.h"
#include "vellox.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

std::string vformat(const char *fmt, va_list ap)
{
	va_list again;
	va_copy(again, ap);
	int n = std::vsnprintf(nullptr, 0, fmt, ap);
	std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
	std::vsnprintf(&text[0], text.size() + 1, fmt, again);
	va_end(again);
	return text;
}

} // namespace

std::string format_text(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	return text;
}

void die(const run_state &run, int err, const char *fmt, ...)
{
	// Formed whole first: the message may hold a name, which goes to a
	// console through put_text so that it shows as typed in any script.
	va_list ap;
	va_start(ap, fmt);
	std::string msg = vformat(fmt, ap);
	va_end(ap);
	if (!run.opt.lines) {
		put_text(("ERROR: " + msg + "\n").c_str());
		throw run_failed{};
	}
	if (err != 0)
		msg += std::string(": ") + std::strerror(err);
	finding error;
	error.text = msg;
	fail(run, error);
}

namespace {

const char version_line[] = "vellox v0.02 by the vellox authors <vellox@example.org>\n";

} // namespace

int finish_output(int status, int failed)
{
	// Under the lock other runs take, as every write of a line is: a
	// short write between the pieces of a long one would splice it.
	lock_stream(stdout, true);
	const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
	lock_stream(stdout, false);
	return written ? status : failed;
}

void print_banner()
{
	std::fputs(version_line, stdout);
	std::fputs("\n", stdout);
}

void version(int failed)
{
	std::fputs(version_line, stdout);
	std::exit(finish_output(0, failed));
}

void list_rules(const run_options &opt, int failed)
{
	const bool json = opt.format == output_format::json;
	std::size_t n = 0;
	const rule_info *rules = all_rules(n);
	for (std::size_t i = 0; i < n; i++)
		put_line(json ? rule_json(rules[i]) : rule_line(rules[i]));
	const rule_info &error = rule_of(rule_id::none);
	put_line(json ? rule_json(error) : rule_line(error));
	std::exit(finish_output(0, failed));
}

void explain_rule(const run_options &opt, int failed)
{
	const bool json = opt.format == output_format::json;
	put_line(json ? rule_json(*opt.explain) : rule_explained(*opt.explain));
	std::exit(finish_output(0, failed));
}

namespace {

void print_usage()
{
	std::fputs("Usage: vellox <filename>\n\n", stdout);
	std::fputs("\t<filename>\ta PS-X EXE file\n\n", stdout);
	std::fputs("\tdisplays EXE header\n", stdout);
	std::fputs("\toffers to correct a wrong t_size\n", stdout);
	std::fputs("\toffers to pad to 2048-byte boundary\n\n", stdout);
}

} // namespace

void usage()
{
	print_usage();
	std::exit(finish_output(0));
}

void help(int failed)
{
	std::fputs("Usage: vellox [OPTION]... FILE...\n\n"
		   "\tshows each PS-X EXE FILE's header, checks it, offers repaired copies;\n"
		   "\twith --check, checks disc images (.cue, .bin, .iso) as the console boots\n\n",
		   stdout);
	std::fputs("Options, before or after the file names (\"--\" ends them):\n"
		   "\t-c, --check\tshow every problem, also what loaders refuse; ask and\n"
		   "\t\t\twrite nothing, or with -y, -o or -i check the copy written;\n"
		   "\t\t\tstatus 0 if none, 1 if any, 2 if a file can't be checked\n"
		   "\t-y, --yes\tanswer yes to every question and show what changed\n"
		   "\t-o, --output NAME\twrite the copy to NAME, repaired or as it is (one file)\n"
		   "\t-i, --in-place\treplace each file itself with its repaired copy\n"
		   "\t-q, --quiet\tprint only what fails: no banner, report or note\n"
		   "\t--ram MIB\tRAM for the --check loader checks: 2 (default) or 8\n"
		   "\t--boot-only\tof a disc image, --check only what the BIOS reads to boot\n"
		   "\t--correct\tmending a disc, take the bytes its ECC gives back first\n"
		   "\t--format FORM\tfindings as text (default), json, sarif, github,\n"
		   "\t\t\tgitlab or junit\n"
		   "\t--ignore RULE[,RULE...]\ta finding of RULE is a note and fails nothing\n"
		   "\t--stack ADDR\tan ELF's EXE: s_addr ADDR (default 0x801ffff0)\n"
		   "\t--gp ADDR\tan ELF's EXE: gp0 ADDR instead of its _gp symbol's\n"
		   "\t--region REGION\tamerica, europe or japan: an ELF's EXE's marker,\n"
		   "\t\t\ta mended disc's licence text\n"
		   "\t--list-rules\tthe rules: id, level and what each demands\n"
		   "\t--explain RULE\twhat RULE checks, who refuses, the mend, the source\n"
		   "\t--color WHEN\tlevels in colour: auto (at a terminal, unless NO_COLOR),\n"
		   "\t\t\talways or never\n"
		   "\t-h, --help\tthis text\n"
		   "\t--version\tthe version line\n"
		   "With options, vellox takes one or more files, each a run of its own,\n"
		   "and prints each finding as one line: FILE: LEVEL: TEXT [RULE], errors\n"
		   "on standard error; -q prints only what fails.\n",
		   stdout);
	std::exit(finish_output(0, failed));
}

void show_header(const exe_header &header, const char *id)
{
	static const char *const labels[exe_header::words] = {
		"text",   "data",   "pc0",    "gp0",    "t_addr", "t_size",
		"d_addr", "d_size", "b_addr", "b_size", "s_addr", "s_size",
	};
	std::printf("id\t%s\n", id);
	for (std::size_t i = 0; i < exe_header::words; i++)
		std::printf("%s\t0x%.8lx\n", labels[i], static_cast<unsigned long>(header.word[i]));
	std::fputs("\n", stdout);
}

namespace {

unsigned char fold_case(unsigned char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

} // namespace

bool ask_yes_no(const char *prompt, unsigned char &answer, std::FILE *in, std::FILE *out, bool echo)
{
	while (answer != 'Y' && answer != 'N') {
		// The prompt may name the copy's file, given on the command line.
		put_text(prompt, out);
		std::fflush(out);
		int c = std::getc(in);
		if (c == EOF) {
			// Nobody is left to answer: take it as no, and end the
			// prompt's line so what follows starts on a fresh one.
			std::fputs("\n", out);
			answer = 'N';
			break;
		}
		std::getc(in); // normally the line end behind the answer
		answer = fold_case(static_cast<unsigned char>(c));
		if (echo) {
			// Only a printable answer is shown; any other byte could
			// steer the terminal the log is read on.
			const char typed[] = {c >= 0x21 && c < 0x7f ? static_cast<char>(c) : '\0',
					      '\n', '\0'};
			std::fputs(typed[0] ? typed : "\n", out);
		}
	}
	return answer == 'Y';
}

bool confirm(run_state &run, const std::string &prompt)
{
	if (!run.opt.lines)
		return ask_yes_no(prompt.c_str(), run.answer);
	// With options the copy's name in it is escaped as every name is.
	const std::string shown = escaped_text(prompt);
	std::FILE *out = prompt_stream(run.opt);
	if (run.opt.yes) {
		// Shown as if typed, so a build log tells what was done; -q
		// shows only what fails.
		if (!run.opt.quiet)
			put_line(shown + "y\n", out);
		run.answer = 'Y';
		return true;
	}
	flush_output();
	// A piped answer shows nowhere: it is written behind the question,
	// so that the question's line is ended as a typed one is.
	return ask_yes_no(shown.c_str(), run.answer, stdin, out, !input_is_terminal());
}
