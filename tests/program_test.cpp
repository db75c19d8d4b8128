// The vellox program as a user meets it: the built binary run in a fresh
// directory with scripted answers, its whole output, exit status and the
// files it leaves compared with what they must be.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds the expected text of a run from shared strings and small formatting functions, then holds
// real processes against it. Two tables at namespace scope drive the broad tests: run_cases for a
// file name alone with typed answers, option_cases for command lines with options. A row of either
// goes one way: an image is made and written to a scratch directory, the program runs there,
// expect_output compares text and status, and the directory's listing and bytes are compared with
// what the row names. The strings must stay above the tables, since objects at namespace scope are
// initialised in order of definition and the tables copy from them.
const std::string banner = "vellox v0.02 by the vellox authors <vellox@example.org>\n\n";
// Printed after the banner when a command line without options does not name exactly one file: no
// argument, two names, or a name beside "--". That is no error there, so the tests pair it with
// status 0. Once an option is given, a missing name is a refused line instead, with status 255, or
// 2 under --check.
const std::string usage_text = "Usage: vellox <filename>\n\n"
			       "\t<filename>\ta PS-X EXE file\n\n"
			       "\tdisplays EXE header\n"
			       "\toffers to correct a wrong t_size\n"
			       "\toffers to pad to 2048-byte boundary\n\n";
// --help's own usage text, before its options.
const std::string help_usage_text =
	"Usage: vellox [OPTION]... FILE...\n\n"
	"\tshows each PS-X EXE FILE's header, checks it, offers repaired copies;\n"
	"\twith --check, checks disc images (.cue, .bin, .iso) as the console boots\n\n";
// Compared byte for byte behind help_usage_text, so a change to an option's wording, tabs or line
// breaks in the program needs the same change here. The text also states the status scheme that
// option_cases relies on: with --check, 0 for no problem, 1 for a problem, 2 for a file that can't
// be checked.
const std::string options_text =
	"Options, before or after the file names (\"--\" ends them):\n"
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
	"on standard error; -q prints only what fails.\n";
// The wording for a command line without options. With options the same finding is one line that
// names the file, the sizes and the rule, as sector_3856 has it, so the two forms can't be swapped
// in an expected text.
const std::string pad_warning = "WARNING: EXE size is not a multiple of 2048!\n";
// No line end follows a question, because the program waits on the same line. Answers from a pipe
// are not echoed in a run without options, so the next warning follows the question directly. With
// options the answer is printed, and the expected texts add "y\n" or "n\n" themselves.
const std::string pad_question = "Write a padded EXE (to padded.exe) ? ";
// The counterpart of pad_question for the second stage, which corrects t_size in a file that keeps
// its length. Both questions name the default copies, so rows that use -o or -i spell out their
// own question with the other name.
const std::string fix_question = "Write a corrected EXE (to fixed.exe) ? ";
const std::string short_warning =
	"WARNING: EXE is shorter than its 2048-byte header; only padding can repair it\n";

// Eight lower-case digits with leading zeros, the form of the program's header values: 1808 gives
// "0x00000710". Prefix, digits and the closing null take 11 bytes, so the 16-byte buffer holds any
// 32-bit value.
std::string hex(std::uint32_t v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "0x%08x", v);
	return buf;
}

// The warning of the size stage in a run without options. body_size is the file's length less the
// 2048-byte header, so a file of 6144 bytes with t_size 2048 is fix_warning(0x800, 0x1000). The
// values are unsigned 32-bit numbers: a file of exactly 4 GiB gives 0xfffff800.
std::string fix_warning(std::uint32_t t_size, std::uint32_t body_size)
{
	return "WARNING: EXE header t_size does not match filesize-2048\n"
	       "EXE header:\t " +
	       hex(t_size) +
	       " bytes\n"
	       "filesize-2048:\t " +
	       hex(body_size) + " bytes\n";
}

// Works out the header report from the image's own bytes, so a case that changes a header word
// needs no second edit in its expected text. The image must hold at least 56 bytes, the end of the
// last word read. The first line is fixed text: an image with another signature needs its own, as
// the "SCE EXE" row of option_cases does by cutting these first 12 characters off.
std::string report(const std::string &img)
{
	// The order is that of the words in the header, four bytes apart from offset 8: pc0 is at 16,
	// t_addr at 24, t_size at 28, b_addr at 40, b_size at 44. The offsets in the tables' lists of
	// changed words are these.
	static const char *const labels[] = {"text",   "data",   "pc0",    "gp0",
					     "t_addr", "t_size", "d_addr", "d_size",
					     "b_addr", "b_size", "s_addr", "s_size"};
	std::string r = "id\tPS-X EXE\n";
	// Twelve labels and twelve words: the last, s_size, starts at 8 + 4 * 11 = 52 and ends at byte
	// 56. That is why a 55-byte file counts as truncated while a 56-byte one gets its report and
	// the padding question.
	for (std::size_t i = 0; i < 12; i++)
		r += std::string(labels[i]) + "\t" + hex(word_at(img, 8 + 4 * i)) + "\n";
	return r + "\n";
}

// The three checks don't stop the test, so one failing run shows its timeout, text and status
// together. Callers pass the text unconverted: console_text is applied here, and an expected text
// that had been through it already would be converted twice.
void expect_output(const run_result &r, const std::string &want, int status)
{
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.out, console_text(want));
	EXPECT_EQ(r.status, status);
}

// The expected output is written out in full instead of being joined from banner and report, so a
// mistake shared by those helpers and the program still shows here. The input is an example file
// from the source tree, not an image made by the harness.
TEST(Program, SampleFileGolden)
{
	scratch_dir dir;
	const std::string sample = read_file(VELLOX_SOURCE_DIR "/examples/short.exe");
	write_file(dir / "short.exe", sample);
	run_result r = run_vellox(dir.path, {"short.exe"}, {"y\n"});
	expect_output(r,
		      "vellox v0.02 by the vellox authors <vellox@example.org>\n"
		      "\n"
		      "id\tPS-X EXE\n"
		      "text\t0x00000000\n"
		      "data\t0x00000000\n"
		      "pc0\t0x80010000\n"
		      "gp0\t0x00000000\n"
		      "t_addr\t0x80010000\n"
		      "t_size\t0x00000710\n"
		      "d_addr\t0x00000000\n"
		      "d_size\t0x00000000\n"
		      "b_addr\t0x00000000\n"
		      "b_size\t0x00000000\n"
		      "s_addr\t0x801ffff0\n"
		      "s_size\t0x00000000\n"
		      "\n"
		      "WARNING: EXE size is not a multiple of 2048!\n"
		      "Write a padded EXE (to padded.exe) ? ",
		      0);
	// The sample has 3856 bytes, a 2048-byte header and 0x710 bytes of text, so the copy gets 240
	// zero bytes to reach 4096. Its t_size becomes 4096 - 2048 = 0x800.
	const std::string padded = read_file(dir / "padded.exe");
	// Must stop the test on a wrong size: substr throws when its start lies past the end of the
	// string, so the comparisons below need a copy of at least the sample's length.
	ASSERT_EQ(padded.size(), 4096u);
	EXPECT_EQ(word_at(padded, 28), 0x800u);
	// The bytes on both sides of t_size, which fills 28 to 31, must be the input's. Together with
	// the check of the word itself and of the zero tail, every byte of the copy is accounted for.
	EXPECT_EQ(padded.substr(0, 28), sample.substr(0, 28));
	EXPECT_EQ(padded.substr(32, sample.size() - 32), sample.substr(32));
	EXPECT_EQ(padded.substr(sample.size()), std::string(240, '\0'));
	// The input is compared too, since padding must go into a copy and leave the file it was made
	// from as it was.
	EXPECT_EQ(read_file(dir / "short.exe"), sample);
}

// What a run leaves beside its input. One value is enough for a row because a run writes at most
// one copy: a yes to padding ends the questions, and the size stage is reached only when padding
// was not needed or was declined.
enum class writes { nothing, padded, fixed };

// One run with a single file name and no option. There is no status field because these rows all
// end with 0, a declined question and the end of input included.
struct run_case {
	const char *what;
	// Length of the whole file, header included. It decides the first stage: a length that is not
	// a multiple of 2048 brings the padding question. One below 2048 brings short_warning instead
	// of the size question after a no, unless t_size is length - 2048 wrapped to 32 bits, as
	// 0xffffffff is for 2047.
	std::size_t length;
	std::uint32_t t_size;
	// The whole of standard input for the run. When it is used up, a further question meets the
	// end of input, which counts as no and adds a line end to the output.
	std::string answers;
	std::string after_report; // expected output behind the report
	writes result;
};

// Answers are consumed in pairs of characters, which explains the odd rows. "\ny\nyy\n" is read as
// "\n" "y", then "\n" "y", then "y" "\n": the first characters are two line ends and a y, so the
// question appears three times. In "n\n\nxy\n" the padding stage takes "n\n", and the size stage
// takes "\nx", which is unclear, then "y\n", so its question appears twice. Keep the pairs in mind
// when adding answers with a blank line or a whole word.
const run_case run_cases[] = {
	{"consistent", 4096, 2048, "", "", writes::nothing},
	{"one sector, t_size 0", 2048, 0, "", "", writes::nothing},
	{"short, yes", 3856, 1808, "y\n", pad_warning + pad_question, writes::padded},
	{"short, no: size stage silent", 3856, 1808, "n\n", pad_warning + pad_question,
	 writes::nothing},
	{"short with wrong t_size, yes: size stage silent", 3856, 0, "y\n",
	 pad_warning + pad_question, writes::padded},
	{"short with wrong t_size, no and no", 3856, 0, "n\nn\n",
	 pad_warning + pad_question + fix_warning(0, 1808) + fix_question, writes::nothing},
	{"short with wrong t_size, no then yes", 3856, 0, "n\ny\n",
	 pad_warning + pad_question + fix_warning(0, 1808) + fix_question, writes::fixed},
	{"whole sectors, t_size one sector short, yes", 6144, 2048, "Y\n",
	 fix_warning(0x800, 0x1000) + fix_question, writes::fixed},
	{"whole sectors, wrong t_size, no", 6144, 2048, "N\n",
	 fix_warning(0x800, 0x1000) + fix_question, writes::nothing},
	{"one byte over a sector", 2049, 1, "y\n", pad_warning + pad_question, writes::padded},
	{"600 bytes padded", 600, 0, "y\n", pad_warning + pad_question, writes::padded},
	// Shorter than the header: no t_size fits, so only padding is offered.
	{"600 bytes, padding declined", 600, 0, "n\ny\n",
	 pad_warning + pad_question + short_warning, writes::nothing},
	{"56 bytes, padding declined", 56, 5, "n\ny\n", pad_warning + pad_question + short_warning,
	 writes::nothing},
	{"2047 bytes, padding declined", 2047, 5, "n\ny\n",
	 pad_warning + pad_question + short_warning, writes::nothing},
	{"2047 bytes, t_size as wrapped, padding declined", 2047, 0xffffffffu, "n\n",
	 pad_warning + pad_question, writes::nothing},
	{"top bit set in t_size", 4096, 0x80000000u, "n\n",
	 fix_warning(0x80000000u, 0x800) + fix_question, writes::nothing},
	// Answers are read two characters a try and the first one counts.
	{"other letter repeats the question", 3856, 1808, "q\ny\n",
	 pad_warning + pad_question + pad_question, writes::padded},
	{"yes counts as y", 3856, 1808, "yes\n", pad_warning + pad_question, writes::padded},
	{"empty line puts the reads out of step", 3856, 1808, "\ny\nyy\n",
	 pad_warning + pad_question + pad_question + pad_question, writes::padded},
	{"y and CR LF", 3856, 1808, "y\r\n", pad_warning + pad_question, writes::padded},
	{"reset between stages: no then empty line then yes", 6044, 0, "n\n\nxy\n",
	 pad_warning + pad_question + fix_warning(0, 6044 - 2048) + fix_question + fix_question,
	 writes::fixed},
	// "no" leaves its line end unread; the size question takes it, asks
	// again and then meets the end of input.
	{"no leaves the line end for the next question", 3856, 0, "no\n",
	 pad_warning + pad_question + fix_warning(0, 1808) + fix_question + fix_question + "\n",
	 writes::nothing},
	// End of input counts as no and ends the prompt's line.
	{"end of input at the padding question", 3856, 0, "",
	 pad_warning + pad_question + "\n" + fix_warning(0, 1808) + fix_question + "\n",
	 writes::nothing},
	{"end of input at the size question", 3856, 0, "n\n",
	 pad_warning + pad_question + fix_warning(0, 1808) + fix_question + "\n", writes::nothing},
	{"end of input after an unclear answer", 3856, 1808, "q",
	 pad_warning + pad_question + pad_question + "\n", writes::nothing},
	// One whole sector is no shorter than the header: its t_size is fixed.
	{"one sector, wrong t_size, yes", 2048, 5, "y\n", fix_warning(5, 0) + fix_question,
	 writes::fixed},
};

// Runs the rows of run_cases through both stages. The listing is compared as an exact set, so a
// copy nobody agreed to, or a temporary file left behind, fails a row just as a missing copy does.
TEST(Program, StagesQuestionsAndCopies)
{
	for (const auto &c : run_cases) {
		// Adds the row's name to a failure's message; without it the shared checks below would not
		// tell which row failed.
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		const std::string img = make_image(c.length, c.t_size);
		write_file(dir / "game.exe", img);
		run_result r = run_vellox(dir.path, {"game.exe"}, {c.answers});
		// The report comes from the image as written, before any question, so a wrong t_size is
		// shown with its wrong value and a corrected one never appears in this output.
		expect_output(r, banner + report(img) + c.after_report, 0);
		// Holds for a yes as well as for a no: without --in-place the repaired data goes to
		// another name and the input keeps its bytes.
		EXPECT_EQ(read_file(dir / "game.exe"), img);
		switch (c.result) {
		case writes::nothing:
			EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe"}));
			break;
		case writes::padded:
			EXPECT_EQ(list_dir(dir.path),
				  (std::set<std::string>{"game.exe", "padded.exe"}));
			// The expected copy is worked out from the input image, not stored, so rows with other
			// lengths need no data of their own. A 600-byte input must come out as one whole
			// sector here.
			EXPECT_EQ(read_file(dir / "padded.exe"), padded_copy(img));
			break;
		case writes::fixed:
			EXPECT_EQ(list_dir(dir.path),
				  (std::set<std::string>{"game.exe", "fixed.exe"}));
			EXPECT_EQ(read_file(dir / "fixed.exe"), fixed_copy(img));
			break;
		}
	}
}

TEST(Program, UsageAndErrorExits)
{
	// The name is 304 characters long, past the 255 that common file systems take for one name, so
	// it can't be opened. The error must still repeat it in full, which a fixed-size message
	// buffer would not manage.
	const std::string long_name = std::string(300, 'n') + ".exe";
	// Rows that end before any question. Usage texts go with status 0 and the errors with 255. The
	// signature is judged before the length: seven bytes are "Not a PS-X EXE file", while the
	// eight bytes of the signature alone are a "Truncated PS-X EXE header". In the ELF row the
	// literal is split after "\x7f" because E is a hexadecimal digit and would otherwise be read
	// as part of the escape.
	struct {
		const char *what;
		std::vector<std::string> args;
		std::string file_bytes; // written as "in.exe" when not empty
		std::string out;
		int status;
	} cases[] = {
		{"no argument", {}, "", banner + usage_text, 0},
		{"--help", {"--help"}, "", banner + help_usage_text + options_text, 0},
		{"-h", {"-h"}, "", banner + help_usage_text + options_text, 0},
		{"--version", {"--version"}, "", banner.substr(0, banner.size() - 1), 0},
		{"--help with a file",
		 {"--help", "in.exe"},
		 make_image(4096, 2048),
		 banner + help_usage_text + options_text,
		 0},
		{"two arguments",
		 {"in.exe", "in.exe"},
		 make_image(4096, 2048),
		 banner + usage_text,
		 0},
		{"a file and --", {"in.exe", "--"}, make_image(4096, 2048), banner + usage_text, 0},
		{"-- and two files",
		 {"--", "in.exe", "in.exe"},
		 make_image(4096, 2048),
		 banner + usage_text,
		 0},
		{"missing file",
		 {"nosuch.exe"},
		 "",
		 banner + "ERROR: Can't open nosuch.exe\n",
		 255},
		{"long missing name",
		 {long_name},
		 "",
		 banner + "ERROR: Can't open " + long_name + "\n",
		 255},
		{"directory", {"."}, "", banner + "ERROR: Can't open .\n", 255},
		{"text file",
		 {"in.exe"},
		 "hello, world\nthis is text\n",
		 banner + "ERROR: Not a PS-X EXE file\n",
		 255},
		{"lower-case signature",
		 {"in.exe"},
		 "ps-x exe" + make_image(4096, 2048).substr(8),
		 banner + "ERROR: Not a PS-X EXE file\n",
		 255},
		{"an ELF file",
		 {"in.exe"},
		 "\x7f"
		 "ELF" + make_image(4096, 2048).substr(4),
		 banner + "ERROR: Not a PS-X EXE file\n",
		 255},
		{"signed SCE EXE",
		 {"in.exe"},
		 "SCE EXE" + make_image(4096, 2048).substr(7),
		 banner + "ERROR: Not a PS-X EXE file\n",
		 255},
		{"seven bytes",
		 {"in.exe"},
		 "PS-X EX",
		 banner + "ERROR: Not a PS-X EXE file\n",
		 255},
		{"signature only",
		 {"in.exe"},
		 "PS-X EXE",
		 banner + "ERROR: Truncated PS-X EXE header\n",
		 255},
		{"55 bytes",
		 {"in.exe"},
		 make_image(55, 0),
		 banner + "ERROR: Truncated PS-X EXE header\n",
		 255},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		// Rows with no bytes get no file, and the listing below must then be empty. An input file
		// of zero length therefore can't be expressed in this table.
		if (!c.file_bytes.empty())
			write_file(dir / "in.exe", c.file_bytes);
		// Two yeses wait on standard input although no row expects a question. If the program went
		// on to a repair by mistake, it would find its answer and leave a copy that the listing
		// then shows.
		run_result r = run_vellox(dir.path, c.args, {"y\ny\n"});
		expect_output(r, c.out, c.status);
		std::set<std::string> want;
		if (!c.file_bytes.empty())
			want.insert("in.exe");
		// With the usage and error exits nothing may be created, so the directory holds the input,
		// if the row had one, and no more.
		EXPECT_EQ(list_dir(dir.path), want);
	}
}

// The rule reference the program carries (there is no man page on
// Windows): --list-rules a line a rule, in the man page's order, the
// level the usual one of its levels there; --explain one rule whole; both
// with nothing else, and no file; an unknown rule refused.
TEST(Program, RuleReference)
{
	scratch_dir dir;
	const std::string page = read_file(VELLOX_SOURCE_DIR "/doc/vellox.1");
	// The match starts at the line end before the heading. The search for the next section starts
	// one character later, since otherwise it would find this same heading and the section would
	// come out empty. If RULES were the last section, the count would run past the end and substr
	// would stop there.
	const std::size_t from = page.find("\n.SH RULES\n");
	const std::string rules = page.substr(from, page.find("\n.SH ", from + 1) - from);
	// The man page's ids and usual levels, in its order.
	std::vector<std::pair<std::string, std::string>> listed;
	// Takes the rules from the man page itself, so the page and the program's list are checked
	// against each other without a third list here. A rule's entry is recognised by a line with
	// .BR and a quote, so the RULES section must not use that form for something else.
	for (std::size_t at = rules.find(".BR \""); at != std::string::npos;
	     at = rules.find(".BR \"", at + 1)) {
		std::string id;
		// The id starts five characters on, behind .BR, the space and the opening quote.
		// Backslashes are dropped because a man page may write a hyphen as "\-":
		// size\-not\-sectors becomes size-not-sectors, the form the program prints.
		for (std::size_t i = at + 5; rules[i] != '"'; i++)
			if (rules[i] != '\\')
				id += rules[i];
		// The level is the text from behind " (" to the first comma or closing bracket, so
		// "(warning, note)" gives "warning". That first word is taken as the rule's usual level,
		// and --list-rules must show the same.
		const std::size_t open = rules.find(" (", at) + 2;
		listed.push_back({id, rules.substr(open, rules.find_first_of(",)", open) - open)});
	}
	// Guards against a comparison of nothing with nothing: if the page's layout changed and the
	// loop above found no entry, a program that listed no rule would otherwise pass.
	ASSERT_GT(listed.size(), 60u);
	run_result r = run_vellox(dir.path, {"--list-rules"});
	EXPECT_EQ(r.status, 0);
	std::istringstream lines(r.out);
	std::size_t n = 0;
	// n is both the index of the expected rule and the number of lines read, and it must survive
	// the loop for the count check below. That one catches a list that is too short, the assertion
	// inside the loop one that is too long.
	for (std::string line; std::getline(lines, line); n++) {
		// Has to stop the test, because the next line uses n as an index into listed.
		ASSERT_LT(n, listed.size()) << line;
		const auto &want = listed[n];
		// The space after the id is part of the comparison, so an id that merely begins with the
		// expected one does not pass.
		EXPECT_EQ(line.substr(0, want.first.size() + 1), want.first + " ") << line;
		// Two spaces before the level and one behind it pin it to its own column; the same word in
		// the middle of the summary, after a single space, does not match.
		EXPECT_NE(line.find("  " + want.second + " "), std::string::npos) << line;
	}
	EXPECT_EQ(n, listed.size());
	// One line is compared in full, with its column widths, as a sample of the layout. The loop
	// above looks only at ids and levels.
	EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
		  console_text("size-not-sectors        warning  A PS-X EXE fills whole 2048-byte "
			       "CD sectors: its length is a multiple of 2048.\n"));
	// The json form: one object a rule.
	r = run_vellox(dir.path, {"--list-rules", "--format", "json"});
	EXPECT_EQ(r.status, 0);
	// Only the first object is compared in full, here with the fields type, id, level, levels,
	// summary, description, refuses, mend and source in that order. For the others the count of
	// lines below is the check, which works because an object takes one line.
	EXPECT_EQ(
		r.out.substr(0, r.out.find('\n') + 1),
		console_text(
			"{\"type\":\"rule\",\"id\":\"size-not-sectors\",\"level\":\"warning\","
			"\"levels\":[\"warning\",\"note\"],\"summary\":\"A PS-X EXE fills whole "
			"2048-byte CD sectors: its length is a multiple of 2048.\",\"description\":"
			"\"A PS-X EXE fills whole 2048-byte CD sectors: its length is a multiple "
			"of "
			"2048. A copy a repair padded says so in a note.\",\"refuses\":\"No loader "
			"is named: the check is of the file's own format, read from a CD in whole "
			"sectors.\",\"mend\":\"vellox -y pads a copy with zero bytes to the next "
			"multiple of 2048 and sets t_size to match (padded.exe, or the name -o "
			"gives); on a disc image, it makes the boot EXE's directory record whole "
			"sectors.\",\"source\":\"The PS-X EXE layout: a 2048-byte header, then the "
			"text, in whole CD sectors.\"}\n"));
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(listed.size()));

	// The complete answer for one rule: the id with its level, the summary and description, then
	// who refuses, the mend and the source, with an empty line between the parts. It is printed
	// without a banner, with or without -q.
	const std::string edc =
		"sector-edc (warning)\n"
		"Every raw sector's EDC matches its data. The EDC of Mode 1 and Form 1 sectors, "
		"and "
		"of Form 2 sectors where it is not zero (zero means none).\n\n"
		"Who refuses: The retail BIOS of every region and a PS2 in PS1 mode: a console's "
		"drive reports such sectors unreadable; emulators mostly read them all the "
		"same.\n\n"
		"Mend: vellox -y makes the EDC and ECC again for the data as it is, in a copy; "
		"with --correct it first takes the bytes the ECC gives back, where damage, not a "
		"patch, made the EDC wrong.\n\n"
		"Source: psx-spx (CD-ROM format); ECMA-130.\n";
	// "error" can be explained although it is not a rule, while option_cases expects
	// --ignore=error to be refused as unknown. The statuses follow the rest of the program: 255
	// for a refused command line, but 2 once -c is among the options.
	const struct {
		std::vector<std::string> args;
		std::string out;
		int status;
	} cases[] = {
		{{"--explain", "sector-edc"}, edc, 0},
		{{"--explain=sector-edc", "-q"}, edc, 0},
		{{"--explain", "error"},
		 "error (error)\nThe file could not be checked. Not a rule: the file could not be "
		 "opened, read or checked as a whole, or the command line was refused. The file "
		 "gets "
		 "no verdict, and --check ends with status 2.\n\nWho refuses: No loader: vellox "
		 "itself could not judge the file.\n\nMend: Mend what the message says: the name, "
		 "the permissions, the medium or the command line.\n\nSource: The system's reason, "
		 "where there is one, ends the message.\n",
		 0},
		{{"--explain", "sector-edcx"},
		 banner + "vellox: ERROR: Unknown rule \"sector-edcx\" for --explain [error]\n",
		 255},
		{{"--explain"},
		 banner + "vellox: ERROR: Option --explain needs a value [error]\n",
		 255},
		{{"-c", "--list-rules", "in.exe"},
		 banner + "vellox: ERROR: --list-rules checks no file: give it without --check and "
			  "file names [error]\n",
		 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		expect_output(run_vellox(dir.path, c.args), c.out, c.status);
	}
	// One directory serves all the runs of this test, so a file written by any of them shows up
	// here. The in.exe of the last row was not created either: the command line is refused before
	// a file matters.
	EXPECT_TRUE(list_dir(dir.path).empty());
}

// t_size 0xfffff800 describes a file of exactly 4 GiB; nothing describes
// a larger one, and its copy would come out truncated. Sparse files keep
// the test small on disk.
TEST(Program, AcceptsFilesUpTo4GiB)
{
	// The shift must be done in a type wider than 32 bits. Cut to 32 bits, 4 GiB would look like 0
	// and one byte more like 1, which is the kind of mistake the lengths below would expose in the
	// program.
	const std::uintmax_t four_gib = std::uintmax_t{1} << 32;
	const std::string img = make_image(4096, 0);
	// 4 GiB is a whole number of sectors, so there is no padding question. The body is 0x100000000
	// - 0x800 = 0xfffff800 bytes, which still fits t_size, and the end of input declines the
	// correction.
	const std::string accepted =
		report(img) + fix_warning(0, 0xfffff800u) + fix_question + "\n";
	// The refusal comes after the report and in place of both stages. The two lengths above 4 GiB
	// are not whole sectors, yet no padding warning may appear for them.
	const std::string refused =
		report(img) + "ERROR: game.exe is larger than 4 GiB, too large for a PS-X EXE\n";
	struct {
		std::uintmax_t length;
		std::string after_banner;
		int status;
	} cases[] = {
		{four_gib, accepted, 0},
		{four_gib + 1, refused, 255},
		{four_gib + 3, refused, 255},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.length);
		scratch_dir dir;
		write_file(dir / "game.exe", img);
		// Growing the file leaves a hole that reads as zero bytes, so the header written before
		// stays and no 4 GiB reach the disk.
		std::filesystem::resize_file(dir / "game.exe", c.length);
		// No answer: the question, if any, counts as no.
		run_result r = run_vellox(dir.path, {"game.exe"}, {""});
		expect_output(r, banner + c.after_banner, c.status);
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe"}));
	}
}

// An input named like the copy is read whole before it is replaced, and
// an existing copy is replaced without a question.
TEST(Program, ReplacesFilesOfTheCopysName)
{
	// The lengths choose the stage. 300000 is not a multiple of 2048 and is padded to 301056,
	// which is 147 sectors. A file of 301056 bytes with t_size 0 goes straight to the correction.
	// The first two rows write over their own input, the others over an older file.
	struct {
		const char *input;
		std::size_t length;
		std::uint32_t t_size;
		std::string answers;
		const char *copy;
	} cases[] = {
		{"padded.exe", 300000, 0, "y\n", "padded.exe"},
		{"fixed.exe", 301056, 0, "y\n", "fixed.exe"},
		{"game.exe", 300000, 0, "y\n", "padded.exe"},
		{"game.exe", 301056, 0, "y\n", "fixed.exe"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.input) + " -> " + c.copy);
		scratch_dir dir;
		const std::string img = make_image(c.length, c.t_size);
		write_file(dir / c.input, img);
		// Skipped when input and copy share a name, since it would overwrite the image the run is
		// about to read.
		if (std::string(c.input) != c.copy)
			write_file(dir / c.copy, "an older copy");
		run_result r = run_vellox(dir.path, {c.input}, {c.answers});
		EXPECT_EQ(r.status, 0);
		const bool pad = std::string(c.copy) == "padded.exe";
		// For the rows that replace their own input this also shows that the data was taken before
		// the name changed hands: 300000 bytes are far more than one small read, so a copy that
		// truncated its source first would differ.
		EXPECT_EQ(read_file(dir / c.copy), pad ? padded_copy(img) : fixed_copy(img));
		// A set drops the duplicate, so a row whose copy takes the input's name expects one file
		// and the other rows two.
		std::set<std::string> want{c.input, c.copy};
		EXPECT_EQ(list_dir(dir.path), want);
	}
}

TEST(Program, WriteFailureIsReportedAndLeavesNothing)
{
	for (const char *copy : {"padded.exe", "fixed.exe"}) {
		SCOPED_TRACE(copy);
		scratch_dir dir;
		const bool pad = std::string(copy) == "padded.exe";
		// 3856 bytes lead to the padding question and 4096 bytes with t_size 0 to the correction,
		// so the same failure is met in both stages.
		const std::string img = make_image(pad ? 3856 : 4096, 0);
		write_file(dir / "game.exe", img);
		// A non-empty directory of the copy's name cannot be replaced.
		std::filesystem::create_directory(dir / copy);
		write_file(dir / copy + "/keep", "keep");
		run_result r = run_vellox(dir.path, {"game.exe"}, {"y\n"});
		// In the padding case t_size is wrong as well, but the expected text ends with the error:
		// a write that fails ends the run with 255, and the size question is not asked afterwards.
		std::string want =
			banner + report(img) +
			(pad ? pad_warning + pad_question : fix_warning(0, 2048) + fix_question) +
			"ERROR: Can't write " + copy + "\n";
		expect_output(r, want, 255);
		EXPECT_EQ(read_file(dir / "game.exe"), img);
		// Besides the input only the directory that blocked the name may remain, so a partly
		// written or temporary file fails the test. The file inside it is checked next.
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe", copy}));
		EXPECT_EQ(read_file(dir / copy + "/keep"), "keep");
	}
}

// Names in any script, beyond the BMP, past 260 characters and, on POSIX,
// not UTF-8 at all: each opens, and its padded copy is right.
TEST(Program, EveryFileNameOpens)
{
	// Used to build a path longer than 260 characters from parts that are each valid names: five
	// folders of 52 characters, slash included, and a file name of 44. In "./--help" the leading
	// "./" makes a file name of what would otherwise be an option.
	const std::string folder(50, 'f');
	std::vector<std::string> names = {
		"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.exe", // Japanese
		"\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0.exe",     // Cyrillic
		"\xf0\x9f\x8e\xae game.exe",                // beyond the BMP
		folder + "1/" + folder + "2/" + folder + "3/" + folder + "4/" + folder + "5/" +
			std::string(40, 'g') + ".exe", // 300 characters
		"./--help",
	};
	if (!is_windows_binary())
		names.push_back("\xff\xfe.exe"); // not UTF-8: names are bytes here
	const std::string img = make_image(3856, 1808);
	for (const std::string &name : names) {
		SCOPED_TRACE(name);
		scratch_dir dir;
		// Creates the folders of the long name. For a plain name the parent is the scratch
		// directory itself, and create_directories accepts one that exists.
		std::filesystem::create_directories(
			std::filesystem::path(dir / name).parent_path());
		write_file(dir / name, img);
		run_result r = run_vellox(dir.path, {name}, {"y\n"});
		expect_output(r, banner + report(img) + pad_warning + pad_question, 0);
		// The copy is expected in the directory the program was started in, not beside the input,
		// also for the file that lies five folders down.
		EXPECT_EQ(read_file(dir / "padded.exe"), padded_copy(img));
		EXPECT_EQ(read_file(dir / name), img);
	}
	// A missing name is echoed as typed, in UTF-8.
	scratch_dir dir;
	// Opening fails here, so the name has to come back through the error message: the bytes given
	// as an argument must be the bytes printed.
	const std::string missing = "\xe3\x81\xaa\xe3\x81\x84.exe";
	run_result r = run_vellox(dir.path, {missing}, {""});
	expect_output(r, banner + "ERROR: Can't open " + missing + "\n", 255);
}

// The question must be on screen before the tool waits for its answer,
// also when standard output is a pipe.
TEST(Program, QuestionIsShownBeforeTheAnswerIsRead)
{
	scratch_dir dir;
	write_file(dir / "game.exe", make_image(3856, 1808));
	// The test holds both pipes itself so that it can keep the answer back until the question has
	// been read. in carries the answer to the child, out its output; index 0 is the reading end
	// and index 1 the writing end.
	int in[2], out[2];
	ASSERT_EQ(pipe(in), 0);
	ASSERT_EQ(pipe(out), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// The child leaves through _exit, here and after a failed execvp, so that it does not
		// flush the test program's buffers a second time or run its exit handlers. The two codes,
		// 126 and 127, differ from 0 and fail the status check at the end.
		if (chdir(dir.path.c_str()) != 0)
			_exit(126);
		dup2(in[0], 0);
		dup2(out[1], 1);
		// The child must give up its writing end of the answer pipe. While it kept that open
		// itself, it could not see the end of input after the parent closes its own.
		close(in[1]);
		close(out[0]);
		// words has to live until execvp, because argv only points into its strings. The list ends
		// with a null pointer, as execvp requires.
		std::vector<std::string> words = vellox_command({"game.exe"});
		std::vector<char *> argv;
		for (auto &w : words)
			argv.push_back(&w[0]);
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	close(in[0]);
	// Without this the parent would hold a writing end of the output pipe, and the loop that reads
	// to the end of output would wait for ever.
	close(out[1]);
	std::string seen;
	char buf[4096];
	// Output from a pipe may arrive in pieces, with the question split between two reads, so the
	// pieces are joined and the whole is searched again.
	while (seen.find(pad_question) == std::string::npos) {
		pollfd p{out[0], POLLIN, 0};
		// A program that kept its question in a buffer would now wait for an answer while the test
		// waits for the question. The limit of 120000 ms turns that deadlock into a failure.
		ASSERT_EQ(poll(&p, 1, 120000), 1) << "no question after 120 s; seen: " << seen;
		ssize_t n = read(out[0], buf, sizeof buf);
		// A result of 0 is the end of output: the program ended, or closed its output, without
		// asking.
		ASSERT_GT(n, 0) << seen;
		seen.append(buf, static_cast<std::size_t>(n));
	}
	ASSERT_EQ(write(in[1], "n\n", 2), 2);
	close(in[1]);
	// Reads on to the end before waiting for the process, so that the child can't be stuck on a
	// full pipe while the parent sits in waitpid.
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		seen.append(buf, static_cast<std::size_t>(n));
	close(out[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	// After a no with a correct t_size nothing more is printed, so the question is the last thing
	// seen. The subtraction can't wrap, since the loop above ended only once the question was in
	// the text.
	EXPECT_EQ(seen.substr(seen.size() - pad_question.size()), pad_question);
}

// How much comes before a row's own text. banner_and_report is the usual head, banner goes with
// refused command lines, and nothing with -q or with outputs such as --version that stand alone.
enum class shows { banner_and_report, banner, nothing };
// The expected bytes of a file after the run, worked out from the row's own image: the image as it
// was, or its padded or corrected copy. A row with "game.exe" as padded is one where --in-place
// replaced the input.
enum class holds { input, padded, fixed };

// One run with options. The image is made from length and t_size, then single words are changed,
// so a row states just what differs from a header that passes --check.
struct option_case {
	const char *what;
	std::vector<std::string> args;
	std::size_t length;
	std::uint32_t t_size;
	// Pairs of byte offset and new value. 16 is pc0, 24 is t_addr, 40 is b_addr and 44 is b_size;
	// 0 and 4 are the two halves of the signature.
	std::vector<std::pair<std::size_t, std::uint32_t>> words; // changed words of the input
	std::string answers;
	shows head;
	std::string after; // the output behind the banner and report
	int status;
	// Must be complete, since the listing is compared as an exact set. A name with a slash lies in
	// one of the folders the test makes, such as "out/game.exe", and the empty folders themselves
	// need not be listed.
	std::vector<std::pair<std::string, holds>> files; // every file left, and what it holds
	// The name the image is stored under. args has to name it separately, so the two can differ in
	// spelling: "./--verbose" in args reaches the file "--verbose".
	std::string input = "game.exe";
	// Shows that -y does not depend on standard input. It is a separate case from no_stdin, where
	// the next file opened may get descriptor 0 and a test for "greater than 0" would take that
	// for a failure.
	bool close_stdin = false;
	bool no_stdin = false; // descriptor 0 closed, as "<&-" leaves it
	// What a Windows build prints instead of after, where its own name
	// rules refuse a name, with their reason, before the system would.
	std::string windows_after = "";
};

// Findings and errors with options: one line each, naming the file, the
// rule last.
std::string warn(const std::string &text, const std::string &rule,
		 const std::string &name = "game.exe")
{
	// The name is that of the file judged, which is not always the input: with -y and --check it
	// is the copy, so those rows pass "padded.exe" or "x.exe".
	return name + ": WARNING: " + text + " [" + rule + "]\n";
}

// For lines that report a change made or a finding that was ignored. They don't affect the status,
// and under -q they are not printed, which is why quiet rows with a successful repair expect an
// empty text.
std::string note(const std::string &text, const std::string &rule,
		 const std::string &name = "game.exe")
{
	return name + ": NOTE: " + text + " [" + rule + "]\n";
}

// Takes the name without a default, because an error may concern a file other than the usual
// input, such as ".". The tag is the fixed word "error", not the id of a rule; the errors for an
// ELF file carry ids of their own and are written out in full in the table.
std::string error(const std::string &text, const std::string &name)
{
	return name + ": ERROR: " + text + " [error]\n";
}

// An error in the command line belongs to no file, so the program's own name stands where a file's
// name would.
std::string refused(const std::string &text)
{
	return error(text, "vellox");
}

// 3856 is one sector and 1808 bytes, and the next multiple of 2048 is 4096, 240 bytes on. The line
// names game.exe, so rows with another file name build their own with warn.
const std::string sector_3856 = warn(
	"EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)", "size-not-sectors");
// 6144 - 2048 = 4096 = 0x1000, while the header says 0x800. The length is a multiple of 2048, so
// this finding stands without one about sectors.
const std::string t_size_6144 = warn(
	"EXE header t_size 0x00000800 does not match filesize-2048 0x00001000: Mednafen refuses it",
	"t-size-mismatch");
// The end of the note that a written copy gets. Padding also sets t_size, from 0x710 to 4096 -
// 2048 = 0x800, and the note names both changes. Rows whose t_size starts at another value write
// the note out themselves.
const std::string padded_3856 = "240 zero bytes added, t_size 0x00000710 -> 0x00000800";
// The text would end at 0x801ffc00 + 0x800 = 0x80200400, which is 0x400 bytes past the end of 2
// MiB at 0x80200000. With --ram 8 the same image passes.
const std::string text_warning_2mib =
	warn("text at t_addr 0x801ffc00, t_size 0x00000800 bytes, does not fit in 2 MiB of "
	     "RAM above its first 64 KiB: the BIOS loads it past the RAM",
	     "text-outside-ram");
// The text covers 0x80010000 up to, but not including, 0x80010800, and 0x80020000 lies behind it.
// No repair changes pc0, so this finding is used to show that a check after -y still fails.
const std::string entry_warning =
	warn("pc0 0x80020000 is not inside the text at t_addr 0x80010000, t_size 0x00000800 bytes: "
	     "the BIOS jumps to what is not the program",
	     "entry-outside-text");

// clang-format off
const option_case option_cases[] = {
	// --check: reports, asks nothing, writes nothing; the status says.
	{"check, good file", {"--check", "game.exe"}, 4096, 2048, {}, "",
	 shows::banner_and_report, "", 0, {{"game.exe", holds::input}}},
	{"quiet check, good file", {"-q", "--check", "game.exe"}, 4096, 2048, {}, "",
	 shows::nothing, "", 0, {{"game.exe", holds::input}}},
	{"check, not whole sectors", {"-q", "-c", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::nothing, sector_3856, 1, {{"game.exe", holds::input}}},
	{"check, wrong t_size", {"-q", "-c", "game.exe"}, 6144, 2048, {}, "y\n",
	 shows::nothing, t_size_6144, 1, {{"game.exe", holds::input}}},
	{"check shows both rules and an empty text", {"-c", "game.exe"}, 3856, 0, {}, "y\ny\n",
	 shows::banner_and_report, sector_3856 +
	 warn("EXE header t_size 0x00000000 does not match filesize-2048 0x00000710: Mednafen refuses it", "t-size-mismatch") +
	 warn("pc0 0x80010000 is not inside the text at t_addr 0x80010000, t_size 0x00000000 bytes: the BIOS jumps to what is not the program", "entry-outside-text"),
	 1, {{"game.exe", holds::input}}},
	{"check, shorter than the header", {"-q", "-c", "game.exe"}, 600, 0x400, {}, "",
	 shows::nothing, warn("EXE size 600 is not a multiple of 2048 (1448 bytes short of 2048)", "size-not-sectors") +
	 warn("EXE size 600 is shorter than its 2048-byte header; only padding can repair it", "shorter-than-header") +
	 warn("EXE ends before its text: t_size 0x00000400 announces 1024 bytes behind the header, the file holds 0", "text-cut-short"),
	 1, {{"game.exe", holds::input}}},
	{"check, text cut short", {"-q", "-c", "game.exe"}, 2048 + 0x80, 0x1080, {}, "",
	 shows::nothing, warn("EXE size 2176 is not a multiple of 2048 (1920 bytes short of 4096)", "size-not-sectors") +
	 warn("EXE header t_size 0x00001080 does not match filesize-2048 0x00000080: Mednafen refuses it", "t-size-mismatch") +
	 warn("EXE ends before its text: t_size 0x00001080 announces 4224 bytes behind the header, the file holds 128", "text-cut-short"),
	 1, {{"game.exe", holds::input}}},
	{"check, text one byte short", {"-q", "-c", "game.exe"}, 4096, 2049, {}, "",
	 shows::nothing, warn("EXE header t_size 0x00000801 does not match filesize-2048 0x00000800: Mednafen refuses it", "t-size-mismatch") +
	 warn("EXE ends before its text: t_size 0x00000801 announces 2049 bytes behind the header, the file holds 2048", "text-cut-short"),
	 1, {{"game.exe", holds::input}}},
	{"check, entry point behind the text", {"-q", "-c", "game.exe"}, 4096, 2048, {{16, 0x80010800}}, "",
	 shows::nothing, warn("pc0 0x80010800 is not inside the text at t_addr 0x80010000, t_size 0x00000800 bytes: the BIOS jumps to what is not the program", "entry-outside-text"),
	 1, {{"game.exe", holds::input}}},
	{"check, entry point not a whole word", {"-q", "-c", "game.exe"}, 4096, 2048, {{16, 0x80010006}}, "",
	 shows::nothing, warn("pc0 0x80010006 is not a multiple of 4: the BIOS's jump there faults", "entry-unaligned"), 1, {{"game.exe", holds::input}}},
	{"check, bss", {"-q", "-c", "game.exe"}, 4096, 2048, {{40, 0x80010801}, {44, 0x00300000}}, "",
	 shows::nothing, warn("b_addr 0x80010801 is not a multiple of 4: the BIOS zero-fills whole words", "bss-addr-unaligned") +
	 warn("bss at b_addr 0x80010801, b_size 0x00300000 bytes, does not fit in 2 MiB of RAM: the BIOS's zero fill runs past the RAM", "bss-outside-ram"),
	 1, {{"game.exe", holds::input}}},
	{"check, bss over the BIOS area and the text", {"-q", "-c", "game.exe"}, 4096, 2048,
	 {{40, 0x8000f000}, {44, 0x2000}}, "", shows::nothing,
	 warn("bss at b_addr 0x8000f000, b_size 0x00002000 bytes, reaches into the first 64 KiB of RAM, which the BIOS uses: its zero fill wipes the BIOS's own data", "bss-in-bios-area") +
	 warn("bss at b_addr 0x8000f000, b_size 0x00002000 bytes, overlaps the text at t_addr 0x80010000, t_size 0x00000800 bytes: the BIOS's zero fill wipes the text just loaded", "bss-over-text"),
	 1, {{"game.exe", holds::input}}},
	{"check, entry in another window of the text's RAM", {"-q", "-c", "game.exe"}, 4096, 2048,
	 {{16, 0x80010000}, {24, 0x00010000}}, "", shows::nothing, "", 0, {{"game.exe", holds::input}}},
	{"check, text not at a whole word", {"-q", "-c", "game.exe"}, 4096, 2048,
	 {{16, 0x80010004}, {24, 0x80010002}}, "", shows::nothing,
	 warn("t_addr 0x80010002 is not a multiple of 4: the BIOS's CD-ROM DMA writes whole words and lands the text shifted", "text-unaligned"), 1, {{"game.exe", holds::input}}},
	{"check, text past 2 MiB", {"-q", "-c", "game.exe"}, 4096, 2048, {{16, 0x801ffc00}, {24, 0x801ffc00}}, "",
	 shows::nothing, text_warning_2mib, 1, {{"game.exe", holds::input}}},
	{"check, the same text in 8 MiB", {"-q", "-c", "--ram", "8", "game.exe"}, 4096, 2048,
	 {{16, 0x801ffc00}, {24, 0x801ffc00}}, "", shows::nothing, "", 0, {{"game.exe", holds::input}}},
	{"check, --ram=2 is the default", {"-qc", "--ram=2", "game.exe"}, 4096, 2048,
	 {{16, 0x801ffc00}, {24, 0x801ffc00}}, "", shows::nothing, text_warning_2mib, 1, {{"game.exe", holds::input}}},
	// --yes: standard input is never read; the answer and the change are
	// shown, not the fault it mends, and under -q nothing of a repair that
	// passes.
	{"yes pads", {"-y", "game.exe"}, 3856, 1808, {}, "n\n",
	 shows::banner_and_report, pad_question + "y\n" + note("wrote padded.exe: " + padded_3856, "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"padded.exe", holds::padded}}},
	{"yes pads, quiet", {"-q", "-y", "game.exe"}, 3856, 1808, {}, "n\n",
	 shows::nothing, "", 0, {{"game.exe", holds::input}, {"padded.exe", holds::padded}}},
	{"yes with standard input closed", {"--yes", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, pad_question + "y\n" + note("wrote padded.exe: " + padded_3856, "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"padded.exe", holds::padded}}, "game.exe", true},
	// The input then opens as descriptor 0, which is no failure.
	{"yes with descriptor 0 closed", {"-y", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, pad_question + "y\n" + note("wrote padded.exe: " + padded_3856, "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"padded.exe", holds::padded}}, "game.exe", false, true},
	{"yes fixes", {"-y", "game.exe"}, 6144, 2048, {}, "",
	 shows::banner_and_report, fix_question + "y\n" +
	 note("wrote fixed.exe: t_size 0x00000800 -> 0x00001000", "t-size-mismatch"), 0,
	 {{"game.exe", holds::input}, {"fixed.exe", holds::fixed}}},
	{"yes pads a wrong t_size and asks no more", {"-y", "game.exe"}, 3856, 0, {}, "",
	 shows::banner_and_report, pad_question + "y\n" +
	 note("wrote padded.exe: 240 zero bytes added, t_size 0x00000000 -> 0x00000800", "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"padded.exe", holds::padded}}},
	// A t_size that stays what it was is no change.
	{"yes pads a file shorter than its header", {"-y", "game.exe"}, 600, 0, {}, "",
	 shows::banner_and_report, pad_question + "y\n" +
	 note("wrote padded.exe: 1448 zero bytes added", "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"padded.exe", holds::padded}}},
	{"yes on a good file does nothing", {"-q", "-y", "game.exe"}, 4096, 2048, {}, "",
	 shows::nothing, "", 0, {{"game.exe", holds::input}}},
	{"yes shows the cut of a text cut short", {"-q", "-y", "game.exe"}, 4096, 0x1000, {}, "",
	 shows::nothing, warn("EXE ends before its text: t_size 0x00001000 announces 4096 bytes behind the header, the file holds 2048", "text-cut-short"),
	 0, {{"game.exe", holds::input}, {"fixed.exe", holds::fixed}}},
	// --output and --in-place: where the copy goes, named in the question.
	{"output keeps the file's own name", {"-y", "-o", "game.ps-exe", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, "Write a padded EXE (to game.ps-exe) ? y\n" +
	 note("wrote game.ps-exe: " + padded_3856, "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"game.ps-exe", holds::padded}}},
	{"output into another folder, answered", {"-q", "--output=out/game.exe", "game.exe"}, 6144, 2048, {}, "y\n",
	 shows::nothing, t_size_6144 + "Write a corrected EXE (to out/game.exe) ? y\n", 0,
	 {{"game.exe", holds::input}, {"out/game.exe", holds::fixed}}},
	{"output into a one-letter folder", {"-y", "-o", "d/game.exe", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, "Write a padded EXE (to d/game.exe) ? y\n" +
	 note("wrote d/game.exe: " + padded_3856, "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"d/game.exe", holds::padded}}},
	// -o leaves its file, also where nothing needed repair: a build's
	// rule that names it as its target then has it.
	{"output of a sound file: an exact copy", {"-q", "-y", "-o", "game.ps-exe", "game.exe"}, 4096, 2048, {}, "",
	 shows::nothing, "", 0, {{"game.exe", holds::input}, {"game.ps-exe", holds::input}}},
	{"output of a sound file, not quiet", {"-o", "game.ps-exe", "game.exe"}, 4096, 2048, {}, "n\n",
	 shows::banner_and_report, note("wrote game.ps-exe: unchanged (nothing needed repair)", "copy-unchanged"), 0,
	 {{"game.exe", holds::input}, {"game.ps-exe", holds::input}}},
	{"output of a sound file into a folder", {"-q", "-o", "out/game.exe", "game.exe"}, 4096, 2048, {}, "",
	 shows::nothing, "", 0, {{"game.exe", holds::input}, {"out/game.exe", holds::input}}},
	{"output and check of a sound file: the copy is checked", {"-q", "-c", "-o", "x.exe", "game.exe"}, 4096, 2048,
	 {{16, 0x80020000}}, "", shows::nothing,
	 warn("pc0 0x80020000 is not inside the text at t_addr 0x80010000, t_size 0x00000800 bytes: the BIOS jumps to what is not the program", "entry-outside-text", "x.exe"),
	 1, {{"game.exe", holds::input}, {"x.exe", holds::input}}},
	// A typed yes gets the note -y gives, and the piped answer ends
	// the question's line.
	{"output, a typed yes", {"-o", "game.ps-exe", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::banner_and_report, sector_3856 + "Write a padded EXE (to game.ps-exe) ? y\n" +
	 note("wrote game.ps-exe: " + padded_3856, "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"game.ps-exe", holds::padded}}},
	{"a typed answer that asks again", {"-q", "game.exe"}, 3856, 1808, {}, "x\nyes\n",
	 shows::nothing, sector_3856 + pad_question + "x\n" + pad_question + "y\n", 0,
	 {{"game.exe", holds::input}, {"padded.exe", holds::padded}}},
	{"output attached to -o, declined", {"-q", "-onew.exe", "game.exe"}, 3856, 1808, {}, "n\n",
	 shows::nothing, sector_3856 + "Write a padded EXE (to new.exe) ? n\n", 0, {{"game.exe", holds::input}}},
	{"in place pads", {"-y", "-i", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, "Write a padded EXE (to game.exe) ? y\n" +
	 note("wrote game.exe: " + padded_3856, "size-not-sectors"), 0, {{"game.exe", holds::padded}}},
	{"in place fixes", {"--quiet", "--in-place", "game.exe"}, 6144, 2048, {}, "y\n",
	 shows::nothing, t_size_6144 + "Write a corrected EXE (to game.exe) ? y\n", 0,
	 {{"game.exe", holds::fixed}}},
	// Repair, then check the copy written: 0 only when it passes.
	{"yes, in place, check: an unpadded file", {"-q", "-y", "-i", "--check", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, "", 0, {{"game.exe", holds::padded}}},
	{"yes, in place, check: an unpadded file, not quiet", {"-y", "-i", "--check", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, "Write a padded EXE (to game.exe) ? y\n" +
	 note("wrote game.exe: " + padded_3856, "size-not-sectors"), 0, {{"game.exe", holds::padded}}},
	{"yes, in place, check: a text cut short stays a finding", {"-q", "-y", "-i", "-c", "game.exe"},
	 2048 + 0x80, 0x1080, {}, "", shows::nothing,
	 warn("EXE ends before its text: t_size 0x00001080 announces 4224 bytes behind the header, the file holds 128", "text-cut-short"), 1,
	 {{"game.exe", holds::padded}}},
	{"yes, in place, check: a text cut short, ignored, fails nothing", {"-q", "-y", "-i", "-c", "--ignore=text-cut-short", "game.exe"},
	 2048 + 0x80, 0x1080, {}, "", shows::nothing, "", 0, {{"game.exe", holds::padded}}},
	{"yes, in place, check: an entry point outside the text", {"-q", "-y", "-i", "--check", "game.exe"},
	 3856, 1808, {{16, 0x80020000}}, "", shows::nothing, entry_warning, 1, {{"game.exe", holds::padded}}},
	{"yes and check: the copy's findings name the copy", {"-q", "-y", "--check", "game.exe"},
	 3856, 1808, {{16, 0x80020000}}, "", shows::nothing,
	 warn("pc0 0x80020000 is not inside the text at t_addr 0x80010000, t_size 0x00000800 bytes: the BIOS jumps to what is not the program", "entry-outside-text", "padded.exe"),
	 1, {{"game.exe", holds::input}, {"padded.exe", holds::padded}}},
	{"yes and check: a file with nothing to repair is checked", {"-q", "-y", "-c", "game.exe"},
	 4096, 2048, {{16, 0x80020000}}, "", shows::nothing, entry_warning, 1, {{"game.exe", holds::input}}},
	{"in place and check, answered", {"-ci", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::banner_and_report, sector_3856 + "Write a padded EXE (to game.exe) ? y\n" +
	 note("wrote game.exe: " + padded_3856, "size-not-sectors"), 0, {{"game.exe", holds::padded}}},
	// Each finding once, though the input is checked after its question.
	{"output and check, declined: the input is checked", {"-c", "-o", "x.exe", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, sector_3856 + "Write a padded EXE (to x.exe) ? \n", 1,
	 {{"game.exe", holds::input}}},
	// A copy not written mends nothing: the fault stays said, though -y
	// had kept it back for the note of the change.
	{"check, the copy can't be written", {"-q", "-y", "-c", "-o", "out", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, sector_3856 + error("Can't write out: Is a directory", "game.exe"), 2,
	 {{"game.exe", holds::input}}},
	{"check, the corrected copy can't be written", {"-q", "-y", "-c", "-o", "out", "game.exe"}, 6144, 2048, {}, "",
	 shows::nothing, t_size_6144 + error("Can't write out: Is a directory", "game.exe"), 2,
	 {{"game.exe", holds::input}}},
	{"the copy can't be written, asked", {"-q", "-o", "out", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::nothing, sector_3856 + "Write a padded EXE (to out) ? y\n" + error("Can't write out: Is a directory", "game.exe"), 255,
	 {{"game.exe", holds::input}}},
	{"the copy named as a folder, with a slash", {"-q", "-y", "-o", "d/", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, sector_3856 + error("Can't write d/: Is a directory", "game.exe"), 255,
	 {{"game.exe", holds::input}}, "game.exe", false, false,
	 error("Can't write d/ (a name that ends in a '\\' or '/' names a folder, not a file)", "game.exe")},
	{"check, a directory", {"-q", "-c", "."}, 4096, 2048, {}, "",
	 shows::nothing, error("Can't open .: Is a directory", "."), 2, {{"game.exe", holds::input}}},
	{"check, not a PS-X EXE", {"-q", "-c", "game.exe"}, 4096, 2048, {{0, 0x4f4c4c45}}, "",
	 shows::nothing, error("Not a PS-X EXE file", "game.exe"), 2, {{"game.exe", holds::input}}},
	// --ignore: the finding stays, as a note, and fails nothing; -q hides
	// notes.
	{"ignore a rule", {"-c", "--ignore=size-not-sectors", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner_and_report, note("EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096) (ignored)",
	 "size-not-sectors"), 0, {{"game.exe", holds::input}}},
	{"ignore a rule, quiet", {"-q", "-c", "--ignore", "entry-outside-text,size-not-sectors", "game.exe"},
	 3856, 1808, {{16, 0x80020000}}, "", shows::nothing, "", 0, {{"game.exe", holds::input}}},
	{"ignore one rule of two", {"-q", "-c", "--ignore=entry-outside-text", "game.exe"},
	 3856, 1808, {{16, 0x80020000}}, "", shows::nothing, sector_3856, 1, {{"game.exe", holds::input}}},
	{"ignore an unknown rule", {"-q", "-c", "--ignore=size-not-sectors,nosuch", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("Unknown rule \"nosuch\" for --ignore"), 2, {{"game.exe", holds::input}}},
	{"ignore errors: no rule", {"-q", "-c", "--ignore=error", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("Unknown rule \"error\" for --ignore"), 2, {{"game.exe", holds::input}}},
	{"an unknown form", {"-q", "-c", "--format=xml", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("--format takes text, json, sarif, github, gitlab or junit, not xml"), 2, {{"game.exe", holds::input}}},
	// What is no PS-X EXE: under --check alone, said what it is.
	{"check, signed SCE EXE: its header is checked too", {"-q", "-c", "game.exe"}, 3856, 1808,
	 {{0, 0x20454353}, {4, 0x00455845}}, "", shows::nothing,
	 warn("signature \"SCE EXE\", not \"PS-X EXE\": pcsxr's and Mednafen's direct loaders refuse it, "
	 "the BIOS boots it from a disc", "sce-signature") + sector_3856, 1, {{"game.exe", holds::input}}},
	{"check, signed SCE EXE, with its report", {"-c", "game.exe"}, 4096, 2048,
	 {{0, 0x20454353}, {4, 0x00455845}}, "", shows::banner,
	 "id\tSCE EXE\n" + report(loadable_image(4096, 2048)).substr(12) + warn("signature \"SCE EXE\", not \"PS-X EXE\": pcsxr's and Mednafen's direct loaders refuse it, "
	 "the BIOS boots it from a disc", "sce-signature"), 1, {{"game.exe", holds::input}}},
	{"repair, signed SCE EXE: no PS-X EXE", {"-q", "-y", "-c", "game.exe"}, 3856, 1808,
	 {{0, 0x20454353}, {4, 0x00455845}}, "", shows::nothing, error("Not a PS-X EXE file", "game.exe"), 2,
	 {{"game.exe", holds::input}}},
	{"check, an ELF file", {"-q", "-c", "game.exe"}, 4096, 2048, {{0, 0x464c457f}}, "", shows::nothing,
	 "game.exe: ERROR: an ELF file, not a PS-X EXE: convert it first [elf-file]\n", 2,
	 {{"game.exe", holds::input}}},
	// With any other option an ELF file is written as a PS-X EXE, once
	// it is one the console runs.
	{"an ELF file without check", {"-q", "-y", "game.exe"}, 4096, 2048, {{0, 0x464c457f}}, "", shows::nothing,
	 "game.exe: ERROR: an ELF file of class 32 and byte order 69, not the 32-bit little-endian MIPS "
	 "executable the console runs [elf-target]\n", 255, {{"game.exe", holds::input}}},
	// Where the options end.
	{"-- ends the options", {"--", "--check"}, 4096, 2048, {}, "",
	 shows::banner_and_report, "", 0, {{"--check", holds::input}}, "--check"},
	{"a lone - is a file name", {"-q", "-"}, 3856, 1808, {}, "y\n",
	 shows::nothing, warn("EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)", "size-not-sectors", "-") +
	 pad_question + "y\n", 0,
	 {{"-", holds::input}, {"padded.exe", holds::padded}}, "-"},
	{"./ reaches a file named like an option", {"-q", "./--verbose"}, 3856, 1808, {}, "y\n",
	 shows::nothing, warn("EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)", "size-not-sectors", "./--verbose") +
	 pad_question + "y\n", 0, {{"--verbose", holds::input}, {"padded.exe", holds::padded}}, "--verbose"},
	{"options after the file name are taken", {"game.exe", "-y"}, 3856, 1808, {}, "",
	 shows::banner_and_report, pad_question + "y\n" + note("wrote padded.exe: " + padded_3856, "size-not-sectors"), 0,
	 {{"game.exe", holds::input}, {"padded.exe", holds::padded}}},
	{"check after the file name", {"game.exe", "-q", "--check"}, 3856, 1808, {}, "",
	 shows::nothing, sector_3856, 1, {{"game.exe", holds::input}}},
	{"options around the file name", {"game.exe", "-y", "-i"}, 3856, 1808, {}, "",
	 shows::banner_and_report, "Write a padded EXE (to game.exe) ? y\n" +
	 note("wrote game.exe: " + padded_3856, "size-not-sectors"), 0, {{"game.exe", holds::padded}}},
	{"after --, an option's name is a file's", {"-q", "--check", "--", "-y"}, 3856, 1808, {}, "",
	 shows::nothing, warn("EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)", "size-not-sectors", "-y"), 1,
	 {{"-y", holds::input}}, "-y"},
	{"long options shortened", {"--qui", "--y", "--out=game.ps-exe", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, "", 0,
	 {{"game.exe", holds::input}, {"game.ps-exe", holds::padded}}},
	{"--ch is --check", {"-q", "--ch", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, sector_3856, 1, {{"game.exe", holds::input}}},
	{"no file", {"-y"}, 3856, 1808, {}, "",
	 shows::banner, refused("No file name given"), 255, {{"game.exe", holds::input}}},
	{"no file, quiet", {"-q"}, 3856, 1808, {}, "",
	 shows::nothing, refused("No file name given"), 255, {{"game.exe", holds::input}}},
	{"no file, with check", {"-q", "--check"}, 3856, 1808, {}, "",
	 shows::nothing, refused("No file name given"), 2, {{"game.exe", holds::input}}},
	{"version", {"-q", "--version"}, 3856, 1808, {}, "",
	 shows::nothing, banner.substr(0, banner.size() - 1), 0, {{"game.exe", holds::input}}},
	{"version after a file", {"game.exe", "--version"}, 3856, 1808, {}, "",
	 shows::nothing, banner.substr(0, banner.size() - 1), 0, {{"game.exe", holds::input}}},
	// A build's gate never passes a file it did not check.
	{"version with check and a file", {"-q", "--check", "--version", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("--version checks no file: give it without --check and file names"), 2,
	 {{"game.exe", holds::input}}},
	{"help with check and a file", {"game.exe", "-c", "-h"}, 3856, 1808, {}, "",
	 shows::banner, refused("--help checks no file: give it without --check and file names"), 2,
	 {{"game.exe", holds::input}}},
	{"help with check and no file", {"-q", "--check", "--help"}, 3856, 1808, {}, "",
	 shows::nothing, help_usage_text + options_text, 0, {{"game.exe", holds::input}}},
	// Refused command lines: one line, status 255 (2 with --check), nothing written.
	{"unknown short option", {"-x", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::banner, refused("Unknown option -x"), 255, {{"game.exe", holds::input}}},
	{"unknown long option", {"--verbose", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::banner, refused("Unknown option --verbose"), 255, {{"game.exe", holds::input}}},
	{"unknown option in a bundle", {"-yx", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::banner, refused("Unknown option -x"), 255, {{"game.exe", holds::input}}},
	{"unknown option with check", {"-q", "-c", "--verbose=1", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("Unknown option --verbose"), 2, {{"game.exe", holds::input}}},
	{"an error beside --version", {"-x", "--version"}, 3856, 1808, {}, "",
	 shows::banner, refused("Unknown option -x"), 255, {{"game.exe", holds::input}}},
	{"an error beside --help", {"--help", "--ram=3", "-c"}, 3856, 1808, {}, "",
	 shows::banner, refused("--ram takes 2 or 8 (MiB), not 3"), 2, {{"game.exe", holds::input}}},
	{"output with in place", {"-y", "-i", "-o", "x.exe", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner, refused("--output and --in-place can't be used together"), 255, {{"game.exe", holds::input}}},
	{"output without a name", {"-y", "-o"}, 3856, 1808, {}, "",
	 shows::banner, refused("Option -o needs a value"), 255, {{"game.exe", holds::input}}},
	{"output with an empty name", {"-y", "--output=", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner, refused("Option --output needs a value"), 255, {{"game.exe", holds::input}}},
	// An empty word names the option it was given to.
	{"output given an empty word", {"-y", "--output", "", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner, refused("Option --output needs a value"), 255, {{"game.exe", holds::input}}},
	{"-o given an empty word", {"-y", "-o", "", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner, refused("Option -o needs a value"), 255, {{"game.exe", holds::input}}},
	{"output shortened, without a name", {"game.exe", "--outp"}, 3856, 1808, {}, "",
	 shows::banner, refused("Option --output needs a value"), 255, {{"game.exe", holds::input}}},
	{"ram other than 2 or 8", {"-c", "--ram", "4", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner, refused("--ram takes 2 or 8 (MiB), not 4"), 2, {{"game.exe", holds::input}}},
	{"flag with a value", {"--check=yes", "game.exe"}, 3856, 1808, {}, "",
	 shows::banner, refused("Option --check takes no value"), 2, {{"game.exe", holds::input}}},
	{"shortened flag with a value", {"-q", "--in=yes", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("Option --in-place takes no value"), 255, {{"game.exe", holds::input}}},
	{"output for two files", {"-q", "-y", "-o", "x.exe", "game.exe", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("--output names one copy, but 2 files were given"), 255, {{"game.exe", holds::input}}},
	{"two files repaired, not in place", {"-q", "-y", "game.exe", "game.exe"}, 3856, 1808, {}, "",
	 shows::nothing, refused("Several files are repaired only with --in-place: each copy would take "
	 "the name padded.exe or fixed.exe"), 255, {{"game.exe", holds::input}}},
	{"two files asked about, not in place", {"-q", "game.exe", "game.exe"}, 3856, 1808, {}, "y\n",
	 shows::nothing, refused("Several files are repaired only with --in-place: each copy would take "
	 "the name padded.exe or fixed.exe"), 255, {{"game.exe", holds::input}}},
};
// clang-format on

TEST(Program, OptionsForBuildsAndCI)
{
	// Folders beside the input for the copies; a one-letter one, whose
	// name must not be taken for the root.
	const std::string folders[] = {"out", "d"};
	// The status depends on --check as well as on the outcome: a file or command line that can't
	// be handled gives 2 with it and 255 without it, and a finding gives 1 only with it. Without
	// --check a declined repair ends with 0. When adding a row, choose the status by that rule
	// first, then the head.
	for (const auto &c : option_cases) {
		SCOPED_TRACE(c.what);
		// A descriptor is a POSIX matter.
		if (c.no_stdin && is_windows_binary())
			continue;
		scratch_dir dir;
		// loadable_image is used here because the addresses must pass the loader checks too: with
		// 4096 bytes and t_size 2048 it brings no finding under --check, so whatever a row expects
		// comes from the row's own changes.
		std::string img = loadable_image(c.length, c.t_size);
		// Words go in with the lowest byte first. 0x464c457f is 7f 45 4c 46, the ELF mark over the
		// first four signature bytes. Bytes 4 and 5 stay the space and the E of "PS-X EXE", which
		// is why that row's error speaks of class 32 and byte order 69. 0x20454353 and 0x00455845
		// spell "SCE EXE" with a zero byte behind it.
		for (const auto &w : c.words)
			set_word(img, w.first, w.second);
		write_file(dir / c.input, img);
		// Made for every row, so an unexpected copy inside a folder is noticed as well. The folder
		// "out" also serves as a name that can't be written as a file in the rows that expect "Is
		// a directory".
		for (const std::string &f : folders)
			std::filesystem::create_directory(dir / f);
		run_options opt(c.answers);
		opt.close_stdin = c.close_stdin;
		opt.no_stdin = c.no_stdin;
		run_result r = run_vellox(dir.path, c.args, opt);
		// The report is made after the words were changed, since the program shows the header as
		// the file has it.
		std::string head = c.head == shows::nothing  ? ""
				   : c.head == shows::banner ? banner
							     : banner + report(img);
		expect_output(r,
			      head + (is_windows_binary() && !c.windows_after.empty()
					      ? c.windows_after
					      : c.after),
			      c.status);

		// Begins with the two folders, because list_dir shows them beside the files.
		std::set<std::string> want(std::begin(folders), std::end(folders));
		// The expected contents of the folders, by folder name. A name is split at its first
		// slash: "out/game.exe" adds "game.exe" under "out" and nothing to the top level.
		std::map<std::string, std::set<std::string>> want_in;
		for (const auto &f : c.files) {
			const std::string &name = f.first;
			const std::size_t slash = name.find('/');
			if (slash != std::string::npos)
				want_in[name.substr(0, slash)].insert(name.substr(slash + 1));
			else
				want.insert(name);
			// Both copies are worked out from the changed image, so a word such as a wrong pc0 has
			// to be carried over into the copy unchanged.
			const std::string bytes = f.second == holds::input    ? img
						  : f.second == holds::padded ? padded_copy(img)
									      : fixed_copy(img);
			EXPECT_EQ(read_file(dir / name), bytes) << name;
		}
		EXPECT_EQ(list_dir(dir.path), want);
		// Asking the map for a folder without an entry adds an empty set, so a folder that no row
		// entry names has to be empty.
		for (const std::string &f : folders)
			EXPECT_EQ(list_dir(dir / f), want_in[f]) << f;
	}
}

// Each loader check that fails is one warning, whatever its words: a
// header with one fault gets one line, and status 1.
TEST(Program, OneWarningForEachLoaderFault)
{
	// The values are chosen to break one check and pass the rest. In the first row pc0 moves with
	// t_addr and so stays inside the text. 0x80010800 is the first address behind the text, and
	// 0x80010002 is inside it but not a multiple of 4. A bss at 0x80100000 of 0x100004 bytes ends
	// 4 bytes past 2 MiB, with address and size still whole words.
	const struct {
		const char *what;
		std::vector<std::pair<std::size_t, std::uint32_t>> words; // changed words
	} cases[] = {
		{"text past the end of RAM", {{16, 0x801ffc00}, {24, 0x801ffc00}}},
		{"entry point behind the text", {{16, 0x80010800}}},
		{"entry point not a whole word", {{16, 0x80010002}}},
		{"bss address not a whole word", {{40, 0x80010802}, {44, 0x1000}}},
		{"bss size not a whole word", {{40, 0x80010800}, {44, 0x1001}}},
		{"bss past the end of RAM", {{40, 0x80100000}, {44, 0x100004}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		std::string img = loadable_image(4096, 2048);
		for (const auto &w : c.words)
			set_word(img, w.first, w.second);
		write_file(dir / "game.exe", img);
		run_result r = run_vellox(dir.path, {"-q", "-c", "game.exe"}, {""});
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, 1);
		std::size_t warnings = 0;
		// Counts the label, not the wording, so the messages may be rewritten without touching
		// this test. at++ steps past the start of a match; without it the same one would be found
		// again for ever.
		for (std::size_t at = 0; (at = r.out.find("WARNING: ", at)) != std::string::npos;
		     at++)
			warnings++;
		EXPECT_EQ(warnings, 1u) << r.out;
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe"}));
	}
}

// Several files: each is a run of its own, in the order given; with
// --check the status is the worst of them, 2 for a file that could not
// be checked, and a file that can't be checked stops none of the others.
TEST(Program, SeveralFilesEachARunOfItsOwn)
{
	// A fault that no repair mends, so the file fails the check before and after --in-place and is
	// not rewritten: its length and t_size are right.
	std::string bad = loadable_image(4096, 2048);
	set_word(bad, 16, 0x80020000); // pc0 outside the text
	// Every case gets all five files, also the ones its command line does not name, so a run that
	// touched a file it was not given would show. Looking a name up with at() throws on a misspelt
	// one, where [] would quietly add an empty entry.
	const std::map<std::string, std::string> inputs = {
		{"good.exe", loadable_image(4096, 2048)},
		{"short.exe", loadable_image(3856, 1808)},
		{"other.exe", loadable_image(3856, 1808)},
		{"bad.exe", bad},
		{"text.exe", "hello, world\n"},
	};
	const std::string short_line =
		warn("EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)",
		     "size-not-sectors", "short.exe");
	const std::string bad_line = warn("pc0 0x80020000 is not inside the text at t_addr "
					  "0x80010000, t_size 0x00000800 bytes: the BIOS jumps "
					  "to what is not the program",
					  "entry-outside-text", "bad.exe");
	const std::string missing_line =
		error("Can't open nosuch.exe: No such file or directory", "nosuch.exe");
	// In out, the lines stand in the order of the files on the command line, errors among
	// findings, because standard error is collected with standard output here. The reports are
	// headed by the file's name, which a run on a single file does not do. With "y\nn\n" the first
	// file takes the yes and the second the no from one standard input.
	struct {
		const char *what;
		std::vector<std::string> args;
		std::string answers;
		std::string out;
		int status;
		// Names outside this set must keep their bytes, including a file that was asked about and
		// declined and one with a finding that no repair mends.
		std::set<std::string> padded; // the inputs replaced by their padded copies
	} cases[] = {
		{"check, all good", {"-q", "-c", "good.exe", "good.exe"}, "", "", 0, {}},
		{"check, a finding in one",
		 {"-q", "-c", "short.exe", "good.exe"},
		 "",
		 short_line,
		 1,
		 {}},
		{"check, a missing file among good and bad ones: the others still checked",
		 {"-q", "--check", "good.exe", "nosuch.exe", "short.exe", "text.exe", "bad.exe"},
		 "",
		 missing_line + short_line + error("Not a PS-X EXE file", "text.exe") + bad_line,
		 2,
		 {}},
		{"check, each report says whose it is",
		 {"good.exe", "-c", "short.exe"},
		 "",
		 banner + "good.exe:\n" + report(inputs.at("good.exe")) + "short.exe:\n" +
			 report(inputs.at("short.exe")) + short_line,
		 1,
		 {}},
		{"without check, an error stops none of the others",
		 {"-y", "-i", "nosuch.exe", "short.exe"},
		 "",
		 banner + missing_line + "short.exe:\n" + report(inputs.at("short.exe")) +
			 "Write a padded EXE (to short.exe) ? y\n" +
			 note("wrote short.exe: " + padded_3856, "size-not-sectors", "short.exe"),
		 255,
		 {"short.exe"}},
		{"repaired in place, then each checked",
		 {"-q", "-y", "-i", "-c", "short.exe", "bad.exe", "good.exe"},
		 "",
		 bad_line,
		 1,
		 {"short.exe"}},
		{"each file its own questions",
		 {"-q", "-i", "short.exe", "other.exe"},
		 "y\nn\n",
		 short_line + "Write a padded EXE (to short.exe) ? y\n" +
			 warn("EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)",
			      "size-not-sectors", "other.exe") +
			 "Write a padded EXE (to other.exe) ? n\n",
		 0,
		 {"short.exe"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		for (const auto &f : inputs)
			write_file(dir / f.first, f.second);
		run_result r = run_vellox(dir.path, c.args, {c.answers});
		expect_output(r, c.out, c.status);
		std::set<std::string> want;
		for (const auto &f : inputs) {
			want.insert(f.first);
			// Reads the file back for each of the inputs, whether or not the case repaired it, and
			// adds its name to the message, since the trace above names only the case.
			EXPECT_EQ(read_file(dir / f.first),
				  c.padded.count(f.first) ? padded_copy(f.second) : f.second)
				<< f.first;
		}
		EXPECT_EQ(list_dir(dir.path), want);
	}
}

// A cue sheet whose data file can't be read: its own findings are said
// before the error that ends the run on it, as every disc's are.
TEST(Program, CueSheetFindingsBeforeItsDataFilesError)
{
	// The end that both warnings share; the word complained about goes in front. Each sheet has
	// one lower-case word, "file" in the first and "binary" in the second, so one warning is
	// expected from each.
	const std::string keyword_case =
		"on line 1 is not in capitals: pcsxr refuses it; write the "
		"cue sheet's commands and types in capitals";
	const struct {
		const char *what;
		std::string cue;
		std::string out;
	} cases[] = {
		{"data file missing", "file \"nothere.bin\" BINARY\n  TRACK 01 MODE2/2352\n",
		 warn("\"file\" " + keyword_case, "cue-keyword-case", "game.cue") +
			 error("Can't open nothere.bin, the cue sheet's FILE: No such file or "
			       "directory",
			       "game.cue")},
		{"data file a folder", "FILE \"d\" binary\n  TRACK 01 MODE2/2352\n",
		 warn("\"binary\" " + keyword_case, "cue-keyword-case", "game.cue") +
			 error("Can't open d, the cue sheet's FILE: Is a directory", "game.cue")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		// Made for both cases but used by the second, where the sheet names it as the data file:
		// the name exists and still can't be read as a file, which gives another reason in the
		// error than a missing one.
		std::filesystem::create_directory(dir / "d");
		write_file(dir / "game.cue", c.cue);
		// Status 2 outranks the finding: a warning alone would give 1, but the disc could not be
		// checked as a whole.
		expect_output(run_vellox(dir.path, {"-q", "--check", "game.cue"}), c.out, 2);
	}
}

// With options, errors go to standard error and everything else to
// standard output; without, all of it to standard output, as ever.
TEST(Program, ErrorsOnStandardError)
{
	scratch_dir dir;
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	run_options opt;
	// Keeps the two streams apart in r.out and r.err. The other tests compare them joined, so a
	// line sent to the wrong stream would pass there and is caught here.
	opt.separate_stderr = true;
	run_result r = run_vellox(dir.path, {"-q", "--check", "nosuch.exe", "short.exe"}, opt);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, console_text(warn("EXE size 3856 is not a multiple of 2048 (240 bytes "
					   "short of 4096)",
					   "size-not-sectors", "short.exe")));
	EXPECT_EQ(r.err, console_text(error("Can't open nosuch.exe: No such file or directory",
					    "nosuch.exe")));
	// -q silences the banner, so standard output must be empty although the command line was
	// refused. The refusal is an error and is still printed.
	r = run_vellox(dir.path, {"-q", "--bad"}, opt);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, console_text(refused("Unknown option --bad")));
	// Without an option the old form is kept: the error follows the banner on standard output,
	// without a file name in front, without the system's reason and without a tag.
	r = run_vellox(dir.path, {"nosuch.exe"}, opt);
	EXPECT_EQ(r.out, console_text(banner + "ERROR: Can't open nosuch.exe\n"));
	EXPECT_EQ(r.err, "");
}

// A report that never reached its reader is no pass: with --check, a
// standard output that can't be written is status 2.
TEST(Program, CheckWithUnwritableOutputIsStatus2)
{
	// /dev/full is a device on which every write fails as if the disk were full. Not every system
	// has it, so its absence skips the test and does not fail it.
	if (!file_exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full here";
	scratch_dir dir;
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	run_options opt;
	opt.stdout_file = "/dev/full";
	// The file has a finding, which would give status 1 by itself. The lost report has to raise
	// that to 2.
	EXPECT_EQ(run_vellox(dir.path, {"-q", "--check", "short.exe"}, opt).status, 2);
	// After this repair the copy passes the check, so the status would be 0 with a working output.
	// The 2 can come only from the output that could not be written.
	EXPECT_EQ(run_vellox(dir.path, {"short.exe", "-y", "-i", "-c"}, opt).status, 2);
	// The repair itself stands: the file was replaced although the report of it was lost. The
	// later runs therefore find a padded short.exe.
	EXPECT_EQ(read_file(dir / "short.exe"), padded_copy(loadable_image(3856, 1808)));
	// The help and the version too: under --check, 255 is never a status.
	EXPECT_EQ(run_vellox(dir.path, {"--check", "--help"}, opt).status, 2);
	EXPECT_EQ(run_vellox(dir.path, {"--version", "-c", "short.exe"}, opt).status, 2);
}

// xargs gives up on a command that ends with 255 but goes on past 1 and
// 2: every file of the list is checked, and xargs reports the failure.
TEST(Program, XargsGoesOnPastAFileThatCantBeChecked)
{
	// getenv gives a null pointer when the variable is not set, so that is tested before the first
	// character is read. An empty value counts as no launcher.
	const char *launcher = std::getenv("VELLOX_LAUNCHER");
	if (launcher && *launcher)
		GTEST_SKIP() << "xargs runs the binary itself, not through a launcher";
	if (access("/usr/bin/xargs", X_OK) != 0)
		GTEST_SKIP() << "no /usr/bin/xargs here";
	scratch_dir dir;
	write_file(dir / "good.exe", loadable_image(4096, 2048));
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	// The names are standard input for xargs, not answers for vellox. The missing file stands in
	// the middle, so the line about short.exe proves that xargs went on after the failure.
	run_options opt("good.exe\nnosuch.exe\nshort.exe\n");
	// Replaces the program that run_vellox starts. The vellox command then becomes part of the
	// arguments, and xargs adds a file name behind it.
	opt.bin = "/usr/bin/xargs";
	// One name for each command, so there are three vellox runs with a status each. With all three
	// names in one command, vellox would go through the list itself and xargs would have nothing
	// to go on past.
	std::vector<std::string> args = {"-n1"};
	for (const std::string &w : vellox_command({"-q", "--check"}))
		args.push_back(w);
	run_result r = run_vellox(dir.path, args, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.out,
		  error("Can't open nosuch.exe: No such file or directory", "nosuch.exe") +
			  warn("EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)",
			       "size-not-sectors", "short.exe"));
	EXPECT_EQ(r.status, 123); // some command ended with 1 to 125
}

// --in-place follows a link to the input, as every copy's name is
// followed: the file behind it is replaced and the link stays.
TEST(Program, InPlaceThroughALink)
{
	if (is_windows_binary())
		GTEST_SKIP() << "symbolic links are a POSIX test";
	scratch_dir dir;
	const std::string img = loadable_image(3856, 1808);
	std::filesystem::create_directory(dir / "real");
	write_file(dir / "real/game.exe", img);
	// The target is relative and is resolved from the folder of the link, so it points to
	// real/game.exe inside the scratch directory wherever that lies.
	std::filesystem::create_symlink("real/game.exe", dir / "link.exe");
	run_result r = run_vellox(dir.path, {"-y", "-i", "link.exe"}, {""});
	expect_output(
		r,
		banner + report(img) + "Write a padded EXE (to link.exe) ? y\n" +
			note("wrote link.exe: " + padded_3856, "size-not-sectors", "link.exe"),
		0);
	// A copy renamed onto the link's own name would turn the link into a plain file and leave
	// real/game.exe as it was. The output, in contrast, names the link, as the user typed it.
	EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.exe"));
	EXPECT_EQ(read_file(dir / "real/game.exe"), padded_copy(img));
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"link.exe", "real"}));
	// The folder behind the link is where a copy would be prepared if it is made beside its
	// target, so a file left there would otherwise go unseen.
	EXPECT_EQ(list_dir(dir / "real"), (std::set<std::string>{"game.exe"}));
}

// A copy larger than one in-kernel call moves (1 GiB) takes several; here
// the last of them is a single byte, the input's last, which must land
// once and in its place. The input's blocks are allocated, not written:
// cheap to make, and with no holes, so the copy is one run of data and
// not a few small ones between holes.
TEST(Program, CopyLargerThanOneGiB)
{
	// 1073741824, so the file is one byte longer than 1 GiB. A copy done in steps of 1 GiB needs a
	// second step for the final byte.
	const std::uint64_t last = std::uint64_t{1} << 30; // offset of the last byte
	const std::string head = make_image(4096, 0);
	scratch_dir dir;
	write_file(dir / "game.exe", head);
	{
		int fd = open((dir / "game.exe").c_str(), O_WRONLY);
		ASSERT_GE(fd, 0);
		// Mode 0 extends the file to last + 1 bytes. The 4096 bytes already there stay, and the
		// new blocks read as zeros. The results are kept in variables so that the descriptor is
		// closed before an assertion can leave the test.
		const bool allocated = fallocate(fd, 0, 0, static_cast<off_t>(last + 1)) == 0;
		const bool put = pwrite(fd, "V", 1, static_cast<off_t>(last)) == 1;
		close(fd);
		ASSERT_TRUE(allocated) << "the scratch folder's file system cannot allocate blocks";
		ASSERT_TRUE(put);
	}
	run_options opt("y\n");
	// Allows ten minutes, since copying more than 1 GiB can be slow on a busy machine.
	opt.timeout_seconds = 600;
	run_result r = run_vellox(dir.path, {"game.exe"}, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.status, 0);
	const std::string copy = dir / "padded.exe";
	// The input is one byte over a whole number of sectors, so 2047 zero bytes are added: 1 GiB +
	// 1 + 2047 = last + 2048.
	ASSERT_EQ(std::filesystem::file_size(copy), last + 2048);
	std::ifstream in(copy, std::ios::binary);
	std::string got(4096, '\0');
	in.read(&got[0], 4096);
	std::string want = head;
	// t_size is the copy's length less the header, last + 2048 - 2048, which is 0x40000000. Apart
	// from that word, the first 4096 bytes must be the input's.
	set_word(want, 28, static_cast<std::uint32_t>(last));
	EXPECT_EQ(got, want);
	// Starts 8 bytes before the last input byte and reads to the end of the copy. A byte written
	// twice or one place off would move the "V" or show a second one, and a lost one would leave
	// zeros.
	in.seekg(static_cast<std::streamoff>(last - 8));
	got.assign(8 + 2048, '\0');
	in.read(&got[0], static_cast<std::streamsize>(got.size()));
	EXPECT_EQ(got, std::string(8, '\0') + "V" + std::string(2047, '\0'));
}

// Runs at once repairing to one name, half of them sound files and half
// with an entry point outside the text, which the copy keeps: with -o
// x.exe, and with -y alone, all writing padded.exe in one folder as
// "xargs -P" starts them. Each run's status is the check of the copy it
// wrote itself, never of another run's that took the name meanwhile.
TEST(Program, ConcurrentRepairsEachCheckTheirOwnCopy)
{
	// Under Wine fewer at once: each one is a Windows process to start.
	const bool wine = is_windows_binary();
	const int runs = wine ? 8 : 40, rounds = wine ? 1 : 3;
	// The logs get a directory of their own, because the number of files in dir is checked after
	// the runs and the logs would be counted.
	scratch_dir dir, logs;
	const std::string good = loadable_image(3856, 1808);
	std::string bad = good;
	set_word(bad, 16, 0x80020000); // pc0 outside the text
	// Odd numbers get the image with the wrong entry point, even numbers the sound one. The
	// expected status below is derived from the same i % 2.
	for (int i = 0; i < runs; i++)
		write_file(dir / ("in" + std::to_string(i) + ".exe"), i % 2 ? bad : good);
	const std::vector<std::vector<std::string>> forms = {{"-q", "-y", "-o", "x.exe", "--check"},
							     {"-q", "-y", "--check"}};
	for (int round = 0; round < rounds; round++) {
		for (const auto &form : forms) {
			// The form with -o has five words and the other three, so the length tells which name
			// the runs write to. A new form needs this line looked at again.
			const std::string copy = form.size() > 3 ? "x.exe" : "padded.exe";
			SCOPED_TRACE("round " + std::to_string(round) + ", writing " + copy);
			std::vector<int> pids;
			// All runs are started before the first is waited for; waiting inside this loop would
			// run them one after another and the race for the name would not happen.
			for (int i = 0; i < runs; i++) {
				std::vector<std::string> args = form;
				args.push_back("in" + std::to_string(i) + ".exe");
				run_options opt;
				opt.stdout_file = logs / std::to_string(i);
				// The same log names serve every form and round, so they are emptied before a
				// start and a failure does not show the text of an earlier run.
				write_file(opt.stdout_file, "");
				opt.stderr_file = logs / (std::to_string(i) + ".err");
				write_file(opt.stderr_file, "");
				pids.push_back(start_vellox(dir.path, args, opt));
			}
			for (int i = 0; i < runs; i++) {
				// Waits in the order of starting, which need not be the order of finishing. Each
				// process is waited for before the directory is looked at.
				const int status = wait_vellox(pids[static_cast<std::size_t>(i)]);
				// Its ERROR lines are on standard error.
				const std::string log =
					read_file(logs / std::to_string(i)) +
					read_file(logs / (std::to_string(i) + ".err"));
				// On Windows a copy that meets another run's replacement
				// of the name midway may fail to be written; it says so.
				if (wine && status == 2 &&
				    log.find(": ERROR: Can't write " + copy) != std::string::npos)
					continue;
				// 0 for a sound input and 1 for one whose entry point lies outside the text. A run
				// that read the shared name again after another had replaced it would get the
				// other kind's status in some of the rounds.
				EXPECT_EQ(status, i % 2)
					<< "run " << i << (i % 2 ? " (bad)" : " (good)")
					<< " printed:\n"
					<< log;
			}
			// Whichever run came last, the name must hold one complete copy and not a mixture.
			// Which of the two it is depends on timing, so both are accepted.
			const std::string last = read_file(dir / copy);
			EXPECT_TRUE(last == padded_copy(good) || last == padded_copy(bad));
			// Removed before the files are counted, so that only the inputs should be left, and so
			// that the next form starts without a file of that name.
			std::filesystem::remove(dir / copy);
			// (Under Wine, runs that replace one name at once can leave an
			// old file moved aside beside it: a matter of the replacement,
			// not of the check, and not judged here.)
			if (!wine) {
				EXPECT_EQ(list_dir(dir.path).size(), static_cast<std::size_t>(runs))
					<< testing::PrintToString(list_dir(dir.path));
			}
			// Clears away files whose names begin with a dot, so that remains of this form don't
			// gather in the directory for the next one. list_dir returned its names as a set of
			// its own, so removing files during the loop does not disturb it.
			for (const std::string &n : list_dir(dir.path))
				if (n[0] == '.')
					std::filesystem::remove(dir / n);
			// Stops after the first form that failed; further rounds would add many more messages
			// about the same race.
			if (HasFailure())
				return;
		}
	}
}

// A copy's name that leads to the file this run's own output goes to
// ("-o /dev/stdout >> out.exe") is refused: a copy takes a name by a
// rename, the output would go on into the old file, and the check could
// only have read that one. The file keeps what it held, and the gate
// fails.
TEST(Program, CopyOntoTheRunsOwnOutputIsRefused)
{
	if (is_windows_binary())
		GTEST_SKIP() << "/dev/stdout is a POSIX name";
	scratch_dir dir;
	std::string bad = loadable_image(3856, 1808);
	set_word(bad, 16, 0x80020000); // pc0 outside the text
	write_file(dir / "bad.exe", bad);
	// A padded sound image, which would pass the check. If the program checked this old file and
	// not its own copy of bad.exe, the result would be a pass, so the status of 2 tells the two
	// apart.
	const std::string before = padded_copy(loadable_image(3856, 1808));
	write_file(dir / "out.exe", before);
	run_options opt;
	// A shell is needed for the ">>" redirection. The word after the script becomes $0, which is
	// how the path of vellox gets in without quoting it into the script, and exec puts vellox in
	// the shell's place so that the status is its own.
	opt.bin = "/bin/sh";
	run_result r =
		run_vellox(dir.path,
			   {"-c", "exec \"$0\" -q -y -o /dev/stdout --check bad.exe >>out.exe",
			    vellox_command({})[0]},
			   opt);
	EXPECT_EQ(r.status, 2);
	const std::string now = read_file(dir / "out.exe");
	// Compares the beginning only: the shell opened the file for appending, so text the run prints
	// may stand behind the old content, but the old bytes must still be there.
	EXPECT_EQ(now.substr(0, before.size()), before);
	// Standard output goes into out.exe, so what r.out holds is the error from standard error. The
	// search asks for the reason and the tag and leaves open what stands before and after them.
	EXPECT_NE(r.out.find("Can't write /dev/stdout: it is the file this run's own output goes "
			     "to, which a copy taking its name would leave behind [error]\n"),
		  std::string::npos)
		<< r.out;
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"bad.exe", "out.exe"}));
}

} // namespace
