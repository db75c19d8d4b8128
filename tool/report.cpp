// How a run with options shows what it finds: each finding once, in the
// form --format chose, every line in one write. The text and github
// forms print a finding as it is made; json adds each file's verdict
// behind its findings and a last line for the run; sarif keeps them all
// for the one log it prints at the end.
#include "escape.h"
#include "formats.h"
#include "platform.h"
#include "rules.h"
#include "vellox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The version, as the version line gives it.
const char version_number[] = "0.02";

// What the sarif log is made of, and how many files the run took.
std::vector<finding> sarif_results, sarif_errors;
// What the gitlab form's report is made of; the junit form's files, the
// last one's findings gathered as they are shown.
std::vector<finding> gitlab_issues;
std::vector<file_report> junit_files;
std::vector<finding> junit_findings;
unsigned files_done = 0;

// Standard output's buffer: large enough for any line vellox prints,
// names of the longest path included, so that a line never leaves in
// two writes.
char line_buffer[1 << 16];
// What one write to standard output holds at most: whole lines up to
// what a pipe takes in one piece (PIPE_BUF on Linux), so that the lines
// of runs writing to one pipe never splice, at one write for many lines.
// To a terminal each line goes at once.
const std::size_t write_limit = 4096;
std::size_t pending = 0; // bytes put_line left in the buffer
bool each_line = false;

// In the text form: whether each stream's levels are in colour, and, for
// the summary a run at a terminal ends with, what it showed.
bool colour_out = false, colour_err = false, summary = false;
unsigned files_failed = 0;
unsigned shown_levels[3] = {};

bool in_colour(const run_options &opt, std::FILE *out)
{
	if (opt.format != output_format::text || opt.color == run_options::colour::never)
		return false;
	if (opt.color == run_options::colour::always)
		return true;
	const char *no_color = std::getenv("NO_COLOR");
	return !(no_color && *no_color) && shows_colour(out);
}

std::string counted(unsigned n, const char *one, const char *more)
{
	return std::to_string(n) + " " + (n == 1 ? one : more);
}

// "2 files checked, 1 failed: 1 error, 3 warnings", or the one line of a
// run where every file passed.
std::string summary_line()
{
	static const char *const names[][2] = {
		{"error", "errors"}, {"warning", "warnings"}, {"note", "notes"}};
	std::string levels;
	for (int i = 0; i < 3; i++)
		if (shown_levels[i])
			levels += (levels.empty() ? "" : ", ") +
				  counted(shown_levels[i], names[i][0], names[i][1]);
	const std::string files = counted(files_done, "file", "files");
	const bool colour = colour_out;
	if (files_failed == 0)
		return std::string(colour ? "\033[1;32m" : "") + "All checks passed" +
		       (colour ? "\033[0m" : "") + " (" + files + (levels.empty() ? "" : ", ") +
		       levels + ")\n";
	return files + " checked, " + (colour ? "\033[1;31m" : "") + std::to_string(files_failed) +
	       " failed" + (colour ? "\033[0m" : "") + (levels.empty() ? "" : ": " + levels) + "\n";
}

// What makes a finding the same as one shown before: its rule, file,
// member and text. Kept in a hash set, so a file's findings are shown in
// time linear in their number.
std::string shown_key(const finding &f)
{
	std::string key = rule_of(f.rule).id;
	for (const std::string *part : {&f.file, &f.member, &f.text}) {
		key += '\0';
		key += *part;
	}
	return key;
}

#ifdef _WIN32
const bool windows = true;
#else
const bool windows = false;
#endif

// The finding with its names as CI reports give them (report_name), and
// for the github form with '/' between folders, as the runner matches
// them to the repository's files.
finding for_report(finding f, bool slashes)
{
	for (std::string *name : {&f.file, &f.data_file}) {
		*name = report_name(*name);
		if (slashes && windows)
			for (char &c : *name)
				if (c == '\\')
					c = '/';
	}
	return f;
}

void print(const run_options &opt, finding f)
{
	switch (opt.format) {
	case output_format::text:
		shown_levels[static_cast<int>(shown_level(f))]++;
		put_line(text_line(f, colour_out));
		break;
	case output_format::json:
		put_line(json_finding(f));
		break;
	case output_format::github:
		put_line(github_line(for_report(std::move(f), true)));
		break;
	case output_format::sarif:
		sarif_results.push_back(for_report(std::move(f), false));
		break;
	case output_format::gitlab:
		gitlab_issues.push_back(for_report(std::move(f), true));
		break;
	case output_format::junit:
		junit_findings.push_back(std::move(f));
		break;
	}
}

} // namespace

void start_output(const run_options &opt)
{
	if (!opt.lines)
		return;
	std::setvbuf(stdout, line_buffer, _IOFBF, sizeof line_buffer);
	each_line = output_is_terminal();
	colour_out = in_colour(opt, stdout);
	colour_err = in_colour(opt, stderr);
	// For people at a terminal: a check's tally at the end.
	summary = each_line && opt.check && reports(opt);
}

void flush_output()
{
	lock_stream(stdout, true);
	std::fflush(stdout);
	lock_stream(stdout, false);
	pending = 0;
}

void put_line(const std::string &line, std::FILE *out)
{
	if (out != stdout || line.size() > write_limit) {
		// Beyond what a pipe keeps whole, the line leaves under the lock
		// that runs writing to the same pipe share.
		flush_output();
		lock_stream(out, true);
		put_text(line.c_str(), out);
		std::fflush(out);
		lock_stream(out, false);
		return;
	}
	if (pending + line.size() > write_limit)
		flush_output();
	put_text(line.c_str(), out);
	pending += line.size();
	if (each_line || pending >= write_limit)
		flush_output();
}

bool reports(const run_options &opt)
{
	return !opt.quiet && opt.format == output_format::text;
}

std::FILE *prompt_stream(const run_options &opt)
{
	return opt.format == output_format::text ? stdout : stderr;
}

bool show_finding(run_state &run, finding f, const char *file)
{
	f.file = file;
	const std::vector<rule_id> &ignored = run.opt.ignored;
	if (f.level == severity::warning &&
	    std::find(ignored.begin(), ignored.end(), f.rule) != ignored.end())
		f.ignored = true;
	const bool fails = f.level == severity::warning && !f.ignored;
	if (!run.shown.insert(shown_key(f)).second)
		return fails;
	if (!run.opt.quiet || shown_level(f) != severity::note)
		print(run.opt, std::move(f));
	return fails;
}

unsigned show_findings(run_state &run, std::vector<finding> found, const char *file)
{
	unsigned n = 0;
	for (finding &f : found)
		n += show_finding(run, std::move(f), file);
	return n;
}

void fail(const run_state &run, finding error)
{
	error.level = severity::error;
	error.file = run.name ? run.name : "";
	// Every form's error is a line on standard error, for the person who
	// reads the log; the machine forms keep their record of it besides.
	// The command line's own errors name the program.
	finding shown = error;
	if (!run.name)
		shown.file = "vellox";
	shown_levels[static_cast<int>(severity::error)]++;
	put_line(text_line(shown, colour_err), stderr);
	switch (run.opt.format) {
	case output_format::github:
		put_line(github_line(for_report(error, true)));
		break;
	case output_format::sarif:
		sarif_errors.push_back(for_report(error, false));
		break;
	case output_format::gitlab:
		gitlab_issues.push_back(for_report(error, true));
		break;
	case output_format::text:
	case output_format::json:
	case output_format::junit:
		break;
	}
	throw run_failed{std::move(error)};
}

void end_file(const run_state &run, const finding *error)
{
	files_done++;
	if (error || run.findings > 0)
		files_failed++;
	if (run.opt.format != output_format::json && run.opt.format != output_format::junit)
		return;
	file_verdict v;
	v.file = run.name;
	v.checked = !error;
	v.judged = run.opt.check;
	v.failed = run.findings;
	if (error)
		v.error = *error;
	// After a repair --check judges the copy: the verdict is the copy's,
	// and the input's is that it was not judged.
	std::vector<file_verdict> verdicts;
	if (run.copy && run.opt.check && !error) {
		file_verdict input = v;
		input.judged = false;
		input.failed = 0;
		verdicts.push_back(input);
		v.file = run.copy;
	}
	verdicts.push_back(v);
	if (run.opt.format == output_format::junit) {
		for (std::size_t i = 0; i + 1 < verdicts.size(); i++)
			junit_files.push_back({verdicts[i], {}});
		junit_files.push_back({v, std::move(junit_findings)});
		junit_findings.clear();
		return;
	}
	for (const file_verdict &each : verdicts)
		put_line(json_file(each));
}

void end_run(const run_options &opt, int status, const finding *error)
{
	switch (opt.format) {
	case output_format::json:
		put_line(json_run(status, files_done, error));
		break;
	case output_format::sarif: {
		// A refused command line's error is among sarif_errors already:
		// fail put it there.
		put_line(sarif_log(sarif_results, sarif_errors, status, version_number, windows));
		break;
	}
	case output_format::text:
		// Not for a refused command line, which checked nothing.
		if (summary && !error)
			put_line(summary_line());
		break;
	case output_format::gitlab:
		// A refused command line's error is among the issues already.
		put_line(gitlab_log(gitlab_issues));
		break;
	case output_format::junit:
		put_line(junit_log(junit_files, error));
		break;
	case output_format::github:
		break;
	}
}
