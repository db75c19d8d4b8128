// The gitlab form: GitLab's Code Quality report, one JSON array for the
// run, each finding (and each file that could not be checked) an issue
//   {"description":T,"check_name":R,"fingerprint":F,"severity":S,
//    "location":{"path":P,"lines":{"begin":N}}}
// as GitLab documents the report: severity "major" for a warning,
// "info" for a note, "critical" for an error; the path relative, '/'
// between folders; the line a cue sheet's, else 1; the fingerprint the
// sarif form's, from the rule, the file, the member and the occurrence,
// so that GitLab matches an issue across runs however its fault moves.
// An ignored finding is no issue, nor a refused command line's error,
// which names no file. A file on a disc is named at the start of the
// description.
#include "escape.h"
#include "formats.h"
#include "rules.h"

namespace {

const char *severity_of(const finding &f)
{
	switch (shown_level(f)) {
	case severity::error:
		return "critical";
	case severity::warning:
		return "major";
	case severity::note:
		break;
	}
	return "info";
}

std::string issue_of(const finding &f, unsigned occurrence)
{
	std::string text = f.text;
	if (!f.member.empty())
		text = shown_name(f.member) + ": " + text;
	const unsigned line = f.member.empty() && f.place.line ? f.place.line : 1;
	return "{\"description\":" + json_string(text) + ",\"check_name\":\"" + rule_of(f.rule).id +
	       "\",\"fingerprint\":\"" + fingerprint(f, occurrence) + "\",\"severity\":\"" +
	       severity_of(f) + "\",\"location\":{\"path\":" + json_string(f.file) +
	       ",\"lines\":{\"begin\":" + std::to_string(line) + "}}}";
}

} // namespace

std::string gitlab_log(const std::vector<finding> &found)
{
	std::vector<finding> shown;
	// A refused command line names no file, which an issue must: its
	// error is on standard error alone.
	for (const finding &f : found)
		if (!f.ignored && !f.file.empty())
			shown.push_back(f);
	const std::vector<unsigned> occurrence = occurrences(shown);
	std::string out = "[";
	for (std::size_t i = 0; i < shown.size(); i++)
		out += (i ? ",\n" : "\n") + issue_of(shown[i], occurrence[i]);
	return out + (shown.empty() ? "]\n" : "\n]\n");
}
