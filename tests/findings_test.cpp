// The escaping of every form on its own: which names the text form shows
// bare and how it quotes the rest, JSON strings, GitHub's escapes as its
// documentation gives them, and file names as SARIF's URI references.
#include "escape.h"
#include "finding.h"
#include "formats.h"
#include "rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// What printf's %b makes of a quoted name's inside: the escapes quoted_name
// writes, and nothing else.
std::string unescaped(const std::string &q)
{
	std::string out;
	for (std::size_t i = 1; i + 1 < q.size(); i++) {
		if (q[i] != '\\') {
			out += q[i];
			continue;
		}
		const char e = q[++i];
		if (e == 'n')
			out += '\n';
		else if (e == 'r')
			out += '\r';
		else if (e == 't')
			out += '\t';
		else if (e == '\\')
			out += '\\';
		else if (e == 'x') {
			out += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
			i += 2;
		} else
			ADD_FAILURE() << "unknown escape in " << q;
	}
	return out;
}

TEST(Escape, NamesShownBareOrQuoted)
{
	const struct {
		std::string name, shown;
	} cases[] = {
		{"game.exe", "game.exe"},
		{"build/game.exe", "build/game.exe"},
		{"C:\\build\\game.exe", "C:\\build\\game.exe"}, // a backslash alone needs none
		{"d:out.exe", "d:out.exe"},
		{"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.exe",
		 "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.exe"},
		{"", "\"\""},
		{"a\nb.exe", "\"a\\nb.exe\""},
		{"x.exe: ERROR: y", "\"x.exe:\\x20ERROR:\\x20y\""},
		{"t\tab.exe", "\"t\\tab.exe\""},
		{"\xff\xfe.exe", "\"\\xff\\xfe.exe\""},
		{"game (USA).cue", "\"game (USA).cue\""},
		{"q\"uote\\.exe", "\"q\\x22uote\\\\.exe\""},
		{"e\x1b[31m.exe", "\"e\\x1b[31m.exe\""},
		{"del\x7f", "\"del\\x7f\""},
		{"c1\xc2\x85.exe", "\"c1\\xc2\\x85.exe\""},              // NEL
		{"ls\xe2\x80\xa8.exe", "\"ls\\xe2\\x80\\xa8.exe\""},     // U+2028
		{"bidi\xe2\x80\xae.exe", "\"bidi\\xe2\\x80\\xae.exe\""}, // U+202E
		{"overlong\xc0\xaf", "\"overlong\\xc0\\xaf\""},
		{"surrogate\xed\xa0\x80", "\"surrogate\\xed\\xa0\\x80\""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(shown_name(c.name), c.shown);
		if (needs_quotes(c.name)) {
			EXPECT_EQ(unescaped(c.shown), c.name);
			// No quoted name holds a line end, a ": " or a stray byte.
			EXPECT_EQ(c.shown.find('\n'), std::string::npos);
			EXPECT_EQ(c.shown.find(": "), std::string::npos);
			EXPECT_TRUE(is_utf8(c.shown));
		}
	}
}

TEST(Escape, TextLinesOneLineEach)
{
	finding f;
	f.rule = rule_id::exe_sectors;
	f.file = "a\nb.exe: WARNING: fake";
	f.member = "SYSTEM.CNF";
	f.text = "name \xff in\r\nthe text";
	EXPECT_EQ(text_line(f), "\"a\\nb.exe:\\x20WARNING:\\x20fake\"(SYSTEM.CNF): WARNING: name "
				"\\xff in\\r\\nthe text [size-not-sectors]\n");
	f.member = "";
	f.file = "game.exe";
	f.text = "EXE size 3856";
	f.ignored = true;
	EXPECT_EQ(text_line(f), "game.exe: NOTE: EXE size 3856 (ignored) [size-not-sectors]\n");
}

TEST(Escape, JsonStrings)
{
	EXPECT_EQ(json_string("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
	EXPECT_EQ(json_string("\xff.exe"), "\"\xef\xbf\xbd.exe\"");
	EXPECT_EQ(json_string("\xe2\x80\xa8"), "\"\\u2028\"");
	EXPECT_EQ(json_string("\xe3\x82\xb2"), "\"\xe3\x82\xb2\"");
	EXPECT_EQ(hex_bytes("\xff\xfe."), "fffe2e");
}

// GitHub's workflow commands: '%', CR and LF are escaped in a command's
// message as %25, %0D and %0A, and in a property also ':' and ',' as
// %3A and %2C.
TEST(Escape, GithubAsDocumented)
{
	EXPECT_EQ(github_data("100% a\r\nb: c, d"), "100%25 a%0D%0Ab: c, d");
	EXPECT_EQ(github_property("100% a\r\nb: c, d"), "100%25 a%0D%0Ab%3A c%2C d");
	EXPECT_EQ(github_property("%0A"), "%250A"); // the escape itself is escaped
	finding f;
	f.level = severity::note;
	f.rule = rule_id::licence;
	f.file = "x.cue";
	f.member = "SYSTEM.CNF";
	f.place.line = 3;
	f.text = "line\nend";
	// No line of the image for a file on it; the file on it in the message.
	EXPECT_EQ(github_line(f),
		  "::notice file=x.cue,title=vellox licence::SYSTEM.CNF: line\\nend\n");
	f.member = "";
	f.level = severity::error;
	EXPECT_EQ(github_line(f), "::error file=x.cue,line=3,title=vellox licence::line\\nend\n");
}

TEST(Escape, UriReferences)
{
	const struct {
		std::string name;
		bool windows;
		std::string uri;
	} cases[] = {
		{"game.exe", false, "game.exe"},
		{"sub/game (USA).cue", false, "sub/game%20%28USA%29.cue"},
		{"a:b.exe", false, "a%3Ab.exe"}, // no scheme "a:"
		{"/abs/x#1?.exe", false, "file:///abs/x%231%3F.exe"},
		{"\xff%.exe", false, "%FF%25.exe"},
		{"build\\game.exe", true, "build/game.exe"},
		{"C:\\b\\game.exe", true, "file:///C:/b/game.exe"},
		{"\\\\server\\share\\x.exe", true, "file://server/share/x.exe"},
		{"build\\game.exe", false, "build%5Cgame.exe"},
		// RFC 8089: the drive upper-case, a share as the host, and the
		// system's own forms as the names they stand for.
		{"c:\\b\\game.exe", true, "file:///C:/b/game.exe"},
		{"\\\\?\\Z:\\a b\\x.exe", true, "file:///Z:/a%20b/x.exe"},
		{"\\\\.\\c:\\x.exe", true, "file:///C:/x.exe"},
		{"\\\\?\\UNC\\server\\share\\x.exe", true, "file://server/share/x.exe"},
		{"//?/UNC/server/share/x.exe", true, "file://server/share/x.exe"},
		{"\\\\server\\share\\d\\x.exe", true, "file://server/share/d/x.exe"},
		{"//?/Z:/x.exe", false, "file:///%3F/Z%3A/x.exe"},
		// The prefix taken off once: what it leaves is a share on a
		// server named ".", not a device name again.
		{"\\\\?\\UNC\\.\\c:\\x.exe", true, "file://./c%3A/x.exe"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(uri_reference(c.name, c.windows), c.uri) << c.name;
}

} // namespace

namespace {

// roff of a text: a hyphen that starts an option or a word, or stands
// in an id, as "\-", and a backslash as "\e".
std::string roff(const std::string &text, bool id = false)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		const bool dash = c == '-' && (id || i == 0 || text[i - 1] == ' ' ||
					       text[i - 1] == '-' || text[i - 1] == '(' ||
					       (i + 1 < text.size() && text[i + 1] == '-'));
		out += dash        ? std::string("\\-")
		       : c == '\\' ? std::string("\\e")
				   : std::string(1, c);
	}
	return out;
}

// The man page's entry of a rule, as the table gives it.
std::string man_entry(const rule_info &r)
{
	return ".TP\n.BR \"" + roff(r.id, true) + "\" \" (" + r.levels + ")\"\n" +
	       roff(full_description(r)) + "\n.br\nWho refuses: " + roff(r.refuses) +
	       "\n.br\nMend: " + roff(r.mend) + "\n.br\nSource: " + roff(r.source) + "\n";
}

// The man page's RULES are the table's, each rule as man_entry writes
// it, in the table's order, and "error" last: a rule added to the table
// and not documented fails here, and so does a text changed in one place
// only. On a difference the section as it should be is in the build
// folder, to be pasted into the page.
TEST(Rules, TheManPageSaysWhatTheTableSays)
{
	std::ifstream in(VELLOX_SOURCE_DIR "/doc/vellox.1", std::ios::binary);
	ASSERT_TRUE(in) << "doc/vellox.1";
	const std::string page((std::istreambuf_iterator<char>(in)),
			       std::istreambuf_iterator<char>());
	const std::size_t from = page.find("\n.SH RULES\n");
	ASSERT_NE(from, std::string::npos);
	const std::size_t first = page.find("\n.TP\n", from);
	const std::size_t end = page.find("\n.SH ", from + 1);
	ASSERT_LT(first, end);
	const std::string entries = page.substr(first + 1, end - first);
	std::size_t n = 0;
	const rule_info *rules = all_rules(n);
	ASSERT_GT(n, 0u);
	std::string want;
	for (std::size_t i = 0; i < n; i++) {
		want += man_entry(rules[i]);
		EXPECT_EQ(find_rule(rules[i].id), &rules[i]) << rules[i].id;
	}
	want += man_entry(rule_of(rule_id::none));
	if (entries != want)
		std::ofstream("rules-section.roff", std::ios::binary) << want;
	EXPECT_EQ(entries, want) << "the section as the table gives it: rules-section.roff";
}

} // namespace
