// The text form: "NAME: LEVEL: TEXT [rule]", one line a finding, NAME the
// file as named or "IMAGE(MEMBER)" for a file on a disc, as binutils name
// a member of an archive. Every line matches (in Python's syntax)
//   ^(?P<file>"(?:[^"\\]|\\.)*"|(?:[^"()]|\([^"()]*\))*?[^"()])(?:\((?P<member>"(?:[^"\\]|\\.)*"|[^"()]+?)\))?:
//   (?P<level>ERROR|WARNING|NOTE): (?P<text>.*) \[(?P<rule>[a-z0-9-]+)\]$
// (one line, a blank between the two halves), since a name that could be
// mistaken for more is quoted (escape.h) and a bare one holds no ": ".
// A file's bare name holds parentheses only in the Windows build, where
// they are pairs and never its end.
#include "escape.h"
#include "formats.h"
#include "rules.h"

bool format_named(const std::string &name, output_format &form)
{
	static const struct {
		const char *name;
		output_format form;
	} forms[] = {
		{"text", output_format::text},     {"json", output_format::json},
		{"sarif", output_format::sarif},   {"github", output_format::github},
		{"gitlab", output_format::gitlab}, {"junit", output_format::junit},
	};
	for (const auto &f : forms)
		if (name == f.name) {
			form = f.form;
			return true;
		}
	return false;
}

namespace {

// Each level's name, by severity's order: as the text form prints it,
// and as JSON and SARIF name it.
const char *const level_names[][2] = {
	{"ERROR", "error"},
	{"WARNING", "warning"},
	{"NOTE", "note"},
};

#ifdef _WIN32
const bool windows_names = true;
#else
const bool windows_names = false;
#endif

} // namespace

const char *level_name(severity level)
{
	return level_names[static_cast<int>(level)][0];
}

const char *level_id(severity level)
{
	return level_names[static_cast<int>(level)][1];
}

severity shown_level(const finding &f)
{
	return f.ignored ? severity::note : f.level;
}

std::string text_name(const std::string &file, const std::string &member)
{
	// A member's name is the disc's, with '/' between its folders.
	if (member.empty())
		return shown_name(file, windows_names);
	return shown_name(file, windows_names) + "(" + shown_name(member) + ")";
}

std::string text_line(const finding &f, bool colour)
{
	// Bold red, bold yellow and bold cyan, by severity's order.
	static const char *const colours[] = {"\033[1;31m", "\033[1;33m", "\033[1;36m"};
	std::string line = text_name(f.file, f.member);
	line.reserve(line.size() + f.text.size() + 48);
	line += ": ";
	if (colour)
		line += colours[static_cast<int>(shown_level(f))];
	line += level_name(shown_level(f));
	if (colour)
		line += "\033[0m";
	line += ": ";
	line += escaped_text(f.text);
	if (f.ignored)
		line += " (ignored)";
	line += " [";
	line += rule_of(f.rule).id;
	line += "]\n";
	return line;
}
