// The printers of findings, one file a form: each turns records into the
// text of that form, whole lines, and leaves the writing to the program.
//   text   (text_format.cpp)   NAME: LEVEL: TEXT [rule], as compilers print
//   json   (json_format.cpp)   JSON Lines, a finding or a file an object
//   sarif  (sarif_format.cpp)  one SARIF 2.1.0 log for the run
//   github (github_format.cpp) GitHub Actions workflow commands
//   gitlab (gitlab_format.cpp) GitLab's Code Quality report for the run
//   junit  (junit_format.cpp)  JUnit XML for the run, a testcase a file
#ifndef VELLOX_FORMATS_H
#define VELLOX_FORMATS_H

#include "finding.h"

#include <string>
#include <vector>

enum class output_format { text, json, sarif, github, gitlab, junit };

// The form named name ("text", "json", "sarif", "github", "gitlab" or
// "junit"), or false.
bool format_named(const std::string &name, output_format &form);

// "ERROR", "WARNING", "NOTE"; the same in lower case, as JSON and SARIF
// name the levels; the level a finding is shown at, a note for one
// ignored.
const char *level_name(severity level);
const char *level_id(severity level);
severity shown_level(const finding &f);

// How the run on one file ended.
struct file_verdict {
	std::string file;
	bool checked = true; // false: an error ended the run on it, and error says which
	bool judged = true;  // false: the run was no --check, and gives no verdict
	unsigned failed = 0; // findings that fail it
	finding error;       // when not checked
};

// text: the NAME field, "FILE" or "FILE(MEMBER)", each part shown as
// shown_name shows it; the line of a finding, line end included.
std::string text_name(const std::string &file, const std::string &member = "");
// With colour, the level is set in the terminal's colour for it.
std::string text_line(const finding &f, bool colour = false);

// json: one object, line end included.
std::string json_finding(const finding &f);
std::string json_file(const file_verdict &v);
std::string json_run(int status, unsigned files, const finding *error);

// github: one workflow command, line end included.
std::string github_line(const finding &f);

// A finding's fingerprint (fingerprint.cpp): 16 hex digits from its rule,
// file, member and occurrence, the number of findings of that rule in
// that file and member before it; occurrences gives it for each of a
// list, in its order.
std::string fingerprint(const finding &f, unsigned occurrence);
std::vector<unsigned> occurrences(const std::vector<finding> &found);

// sarif: the whole log, the results in the order found (but those
// ignored), the errors as notifications of the one invocation, which
// ended with exit_status.
// windows: file names are Windows names ('\' between folders).
std::string sarif_log(const std::vector<finding> &results, const std::vector<finding> &errors,
		      int exit_status, const char *version, bool windows);

// gitlab: the whole report, every finding (but those ignored) and every
// error an issue, in the order found.
std::string gitlab_log(const std::vector<finding> &found);

// junit: the whole report; a file's verdict with the findings shown for
// it; refused, the command line's error, or nullptr.
struct file_report {
	file_verdict verdict;
	std::vector<finding> findings;
};
std::string junit_log(const std::vector<file_report> &files, const finding *refused);

// --list-rules and --explain: a rule's line in the text form, its
// object in the json form, and all it says (line ends included).
std::string rule_line(const rule_info &r);
std::string rule_json(const rule_info &r);
std::string rule_explained(const rule_info &r);

#endif
