// The junit form: the JUnit XML report that Jenkins and GitLab read as
// test results. One testsuite for the run, one testcase a file (named as
// the text form names it, the classname "vellox"): a file that fails
// has one failure, its message the count, its text the file's findings
// as text lines; a file that could not be checked has an error; a
// refused command line is an error testcase named "vellox". Notes are
// the testcase's system-out. Every name and text is escaped as the text
// form escapes it, then for XML; a character XML 1.0 can't hold at all
// becomes U+FFFD.
#include "escape.h"
#include "formats.h"
#include "rules.h"

namespace {

// XML character data or an attribute's value, from text that
// escaped_text has made free of control characters.
std::string xml(const std::string &s)
{
	std::string out;
	for (std::size_t i = 0; i < s.size(); i++) {
		const unsigned char c = static_cast<unsigned char>(s[i]);
		switch (c) {
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '"':
			out += "&quot;";
			break;
		case '\'':
			out += "&apos;";
			break;
		default:
			// U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML
			// characters; C0 controls but tab, LF and CR neither.
			if (c == 0xef && i + 2 < s.size() &&
			    static_cast<unsigned char>(s[i + 1]) == 0xbf &&
			    (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xbe) {
				out += "\xef\xbf\xbd";
				i += 2;
			} else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
				out += "\xef\xbf\xbd";
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	return out;
}

std::string attribute(const char *name, const std::string &value)
{
	return std::string(" ") + name + "=\"" + xml(value) + "\"";
}

std::string count(const char *name, std::size_t n)
{
	return std::string(" ") + name + "=\"" + std::to_string(n) + "\"";
}

} // namespace

std::string junit_log(const std::vector<file_report> &files, const finding *refused)
{
	std::size_t failures = 0, errors = refused ? 1 : 0;
	for (const file_report &r : files) {
		if (!r.verdict.checked)
			errors++;
		else if (r.verdict.failed)
			failures++;
	}
	const std::size_t tests = files.size() + (refused ? 1 : 0);
	std::string totals =
		count("tests", tests) + count("failures", failures) + count("errors", errors);
	std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
			  attribute("name", "vellox") + totals + ">\n<testsuite" +
			  attribute("name", "vellox") + totals + count("skipped", 0) + ">\n";
	for (const file_report &r : files) {
		out += "<testcase" + attribute("name", text_name(r.verdict.file)) +
		       attribute("classname", "vellox") + ">\n";
		std::string failing, notes;
		std::size_t n = 0;
		for (const finding &f : r.findings) {
			if (shown_level(f) == severity::warning) {
				failing += text_line(f);
				n++;
			} else {
				notes += text_line(f);
			}
		}
		if (!r.verdict.checked)
			out += "<error" + attribute("message", escaped_text(r.verdict.error.text)) +
			       attribute("type", rule_of(r.verdict.error.rule).id) + ">" +
			       xml(text_line(r.verdict.error)) + "</error>\n";
		else if (n > 0)
			out += "<failure" +
			       attribute("message",
					 std::to_string(n) + (n == 1 ? " finding fails it"
								     : " findings fail it")) +
			       attribute("type", "warning") + ">" + xml(failing) + "</failure>\n";
		if (!notes.empty())
			out += "<system-out>" + xml(notes) + "</system-out>\n";
		out += "</testcase>\n";
	}
	if (refused)
		out += "<testcase" + attribute("name", "vellox") +
		       attribute("classname", "vellox") + "><error" +
		       attribute("message", escaped_text(refused->text)) +
		       attribute("type", "error") + ">" + xml(escaped_text(refused->text)) +
		       "</error></testcase>\n";
	return out + "</testsuite>\n</testsuites>\n";
}
