// The github form: one workflow command a finding, as GitHub Actions
// reads them from a step's output and shows them as annotations:
//   ::warning file=F,line=N,title=vellox RULE::TEXT
// ::error for an error, ::notice for a note (and an ignored finding).
// line only for a line of the file itself (a cue sheet's); a file on a
// disc is annotated on the image, its name at the start of the message.
// Values are escaped as the runner unescapes them (escape.h).
#include "escape.h"
#include "formats.h"
#include "rules.h"

std::string github_line(const finding &f)
{
	const char *command = "";
	switch (shown_level(f)) {
	case severity::error:
		command = "error";
		break;
	case severity::warning:
		command = "warning";
		break;
	case severity::note:
		command = "notice";
		break;
	}
	std::string props;
	if (!f.file.empty())
		props += "file=" + github_property(f.file) + ",";
	if (f.member.empty() && f.place.line != 0)
		props += "line=" + std::to_string(f.place.line) + ",";
	props += std::string("title=vellox ") + rule_of(f.rule).id;
	std::string text = f.text;
	if (!f.member.empty())
		text = shown_name(f.member) + ": " + text;
	if (f.ignored)
		text += " (ignored)";
	return std::string("::") + command + " " + props + "::" + github_data(escaped_text(text)) +
	       "\n";
}
