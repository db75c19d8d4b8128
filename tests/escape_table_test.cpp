// Each class of byte and code point at its boundary against every
// consumer's escaping: the text form's NAME and TEXT, JSON strings,
// SARIF's URI references and GitHub's data and properties. Every row is
// also read back as its consumer does (Python's codecs.escape_decode, the
// man page's recipe for a quoted name; json.loads; URI percent-decoding;
// the runner's undoing of GitHub's escapes), which must give the bytes
// back, or where a form cannot carry them, U+FFFD in their place.
#include "escape.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct escape_row {
	const char *what;
	std::string in;
	std::string name;     // shown_name: the text form's NAME
	std::string text;     // escaped_text: the text form's TEXT
	std::string json;     // json_string
	std::string uri;      // uri_reference, a relative POSIX name
	std::string data;     // github_data
	std::string property; // github_property
};

const escape_row rows[] = {
	{"NUL", std::string(1, '\0'), "\"\\x00\"", "\\x00", "\"\\u0000\"", "%00", "\xef\xbf\xbd",
	 "\xef\xbf\xbd"},
	{"SOH", "\x01", "\"\\x01\"", "\\x01", "\"\\u0001\"", "%01", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"tab", "\t", "\"\\t\"", "\\t", "\"\\t\"", "%09", "\t", "\t"},
	{"LF", "\n", "\"\\n\"", "\\n", "\"\\n\"", "%0A", "%0A", "%0A"},
	{"CR", "\r", "\"\\r\"", "\\r", "\"\\r\"", "%0D", "%0D", "%0D"},
	{"ESC", "\x1b", "\"\\x1b\"", "\\x1b", "\"\\u001b\"", "%1B", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"US, C0's last", "\x1f", "\"\\x1f\"", "\\x1f", "\"\\u001f\"", "%1F", "\xef\xbf\xbd",
	 "\xef\xbf\xbd"},
	{"space", "a b", "a b", "a b", "\"a b\"", "a%20b", "a b", "a b"},
	{"tilde, ASCII's last printable", "~", "~", "~", "\"~\"", "~", "~", "~"},
	{"DEL", "\x7f", "\"\\x7f\"", "\\x7f", "\"\\u007f\"", "%7F", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+0080, two bytes' first and C1's first", "\xc2\x80", "\"\\xc2\\x80\"", "\\xc2\\x80",
	 "\"\\u0080\"", "%C2%80", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"NEL", "\xc2\x85", "\"\\xc2\\x85\"", "\\xc2\\x85", "\"\\u0085\"", "%C2%85", "\xef\xbf\xbd",
	 "\xef\xbf\xbd"},
	{"CSI", "\xc2\x9b", "\"\\xc2\\x9b\"", "\\xc2\\x9b", "\"\\u009b\"", "%C2%9B", "\xef\xbf\xbd",
	 "\xef\xbf\xbd"},
	{"U+009F, C1's last", "\xc2\x9f", "\"\\xc2\\x9f\"", "\\xc2\\x9f", "\"\\u009f\"", "%C2%9F",
	 "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+00A0", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\"", "%C2%A0", "\xc2\xa0",
	 "\xc2\xa0"},
	{"U+07FF, two bytes' last", "\xdf\xbf", "\xdf\xbf", "\xdf\xbf", "\"\xdf\xbf\"", "%DF%BF",
	 "\xdf\xbf", "\xdf\xbf"},
	{"U+0800, three bytes' first", "\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80",
	 "\"\xe0\xa0\x80\"", "%E0%A0%80", "\xe0\xa0\x80", "\xe0\xa0\x80"},
	{"U+0905", "\xe0\xa4\x85", "\xe0\xa4\x85", "\xe0\xa4\x85", "\"\xe0\xa4\x85\"", "%E0%A4%85",
	 "\xe0\xa4\x85", "\xe0\xa4\x85"},
	{"U+061C ALM", "\xd8\x9c", "\"\\xd8\\x9c\"", "\\xd8\\x9c", "\"\\u061c\"", "%D8%9C",
	 "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+200E LRM", "\xe2\x80\x8e", "\"\\xe2\\x80\\x8e\"", "\\xe2\\x80\\x8e", "\"\\u200e\"",
	 "%E2%80%8E", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+200F RLM", "\xe2\x80\x8f", "\"\\xe2\\x80\\x8f\"", "\\xe2\\x80\\x8f", "\"\\u200f\"",
	 "%E2%80%8F", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+2027", "\xe2\x80\xa7", "\xe2\x80\xa7", "\xe2\x80\xa7", "\"\xe2\x80\xa7\"", "%E2%80%A7",
	 "\xe2\x80\xa7", "\xe2\x80\xa7"},
	{"U+2028", "\xe2\x80\xa8", "\"\\xe2\\x80\\xa8\"", "\\xe2\\x80\\xa8", "\"\\u2028\"",
	 "%E2%80%A8", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+2029", "\xe2\x80\xa9", "\"\\xe2\\x80\\xa9\"", "\\xe2\\x80\\xa9", "\"\\u2029\"",
	 "%E2%80%A9", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+202A LRE", "\xe2\x80\xaa", "\"\\xe2\\x80\\xaa\"", "\\xe2\\x80\\xaa", "\"\\u202a\"",
	 "%E2%80%AA", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+202E RLO", "\xe2\x80\xae", "\"\\xe2\\x80\\xae\"", "\\xe2\\x80\\xae", "\"\\u202e\"",
	 "%E2%80%AE", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+202F", "\xe2\x80\xaf", "\xe2\x80\xaf", "\xe2\x80\xaf", "\"\xe2\x80\xaf\"", "%E2%80%AF",
	 "\xe2\x80\xaf", "\xe2\x80\xaf"},
	{"U+2065", "\xe2\x81\xa5", "\xe2\x81\xa5", "\xe2\x81\xa5", "\"\xe2\x81\xa5\"", "%E2%81%A5",
	 "\xe2\x81\xa5", "\xe2\x81\xa5"},
	{"U+2066 LRI", "\xe2\x81\xa6", "\"\\xe2\\x81\\xa6\"", "\\xe2\\x81\\xa6", "\"\\u2066\"",
	 "%E2%81%A6", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+2069 PDI", "\xe2\x81\xa9", "\"\\xe2\\x81\\xa9\"", "\\xe2\\x81\\xa9", "\"\\u2069\"",
	 "%E2%81%A9", "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"U+206A", "\xe2\x81\xaa", "\xe2\x81\xaa", "\xe2\x81\xaa", "\"\xe2\x81\xaa\"", "%E2%81%AA",
	 "\xe2\x81\xaa", "\xe2\x81\xaa"},
	{"U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf", "\"\xed\x9f\xbf\"", "%ED%9F%BF",
	 "\xed\x9f\xbf", "\xed\x9f\xbf"},
	{"U+D800", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "\\xed\\xa0\\x80",
	 "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "%ED%A0%80",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
	{"U+DFFF", "\xed\xbf\xbf", "\"\\xed\\xbf\\xbf\"", "\\xed\\xbf\\xbf",
	 "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "%ED%BF%BF",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
	{"U+E000", "\xee\x80\x80", "\xee\x80\x80", "\xee\x80\x80", "\"\xee\x80\x80\"", "%EE%80%80",
	 "\xee\x80\x80", "\xee\x80\x80"},
	{"U+FF21", "\xef\xbc\xa1", "\xef\xbc\xa1", "\xef\xbc\xa1", "\"\xef\xbc\xa1\"", "%EF%BC%A1",
	 "\xef\xbc\xa1", "\xef\xbc\xa1"},
	{"U+FFFF", "\xef\xbf\xbf", "\xef\xbf\xbf", "\xef\xbf\xbf", "\"\xef\xbf\xbf\"", "%EF%BF%BF",
	 "\xef\xbf\xbf", "\xef\xbf\xbf"},
	{"U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80",
	 "\"\xf0\x90\x80\x80\"", "%F0%90%80%80", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
	{"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf",
	 "\"\xf4\x8f\xbf\xbf\"", "%F4%8F%BF%BF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
	{"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\"", "\\xf4\\x90\\x80\\x80",
	 "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "%F4%90%80%80",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
	{"overlong /", "\xc0\xaf", "\"\\xc0\\xaf\"", "\\xc0\\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"",
	 "%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
	{"overlong U+007F", "\xc1\xbf", "\"\\xc1\\xbf\"", "\\xc1\\xbf",
	 "\"\xef\xbf\xbd\xef\xbf\xbd\"", "%C1%BF", "\xef\xbf\xbd\xef\xbf\xbd",
	 "\xef\xbf\xbd\xef\xbf\xbd"},
	{"overlong U+07FF", "\xe0\x9f\xbf", "\"\\xe0\\x9f\\xbf\"", "\\xe0\\x9f\\xbf",
	 "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "%E0%9F%BF",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
	{"overlong U+FFFF", "\xf0\x8f\xbf\xbf", "\"\\xf0\\x8f\\xbf\\xbf\"", "\\xf0\\x8f\\xbf\\xbf",
	 "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "%F0%8F%BF%BF",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
	{"lone continuation", "\x80", "\"\\x80\"", "\\x80", "\"\xef\xbf\xbd\"", "%80",
	 "\xef\xbf\xbd", "\xef\xbf\xbd"},
	{"cut short", "\xe2\x80", "\"\\xe2\\x80\"", "\\xe2\\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\"",
	 "%E2%80", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
	{"F5", "\xf5\x80\x80\x80", "\"\\xf5\\x80\\x80\\x80\"", "\\xf5\\x80\\x80\\x80",
	 "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "%F5%80%80%80",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
	 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
	{"FF", "\xff", "\"\\xff\"", "\\xff", "\"\xef\xbf\xbd\"", "%FF", "\xef\xbf\xbd",
	 "\xef\xbf\xbd"},
	{"colon-blank", "c: d", "\"c:\\x20d\"", "c: d", "\"c: d\"", "c%3A%20d", "c: d", "c%3A d"},
	{"colon at end", "c:", "c:", "c:", "\"c:\"", "c%3A", "c:", "c%3A"},
	{"colon-tab", "c:\td", "\"c:\\td\"", "c:\\td", "\"c:\\td\"", "c%3A%09d", "c:\td",
	 "c%3A\td"},
	{"double quote", "a\"b", "\"a\\x22b\"", "a\"b", "\"a\\\"b\"", "a%22b", "a\"b", "a\"b"},
	{"apostrophe", "a'b", "a'b", "a'b", "\"a'b\"", "a%27b", "a'b", "a'b"},
	{"parentheses", "a(b)", "\"a(b)\"", "a(b)", "\"a(b)\"", "a%28b%29", "a(b)", "a(b)"},
	{"backslash", "a\\b", "a\\b", "a\\b", "\"a\\\\b\"", "a%5Cb", "a\\b", "a\\b"},
	{"two colons", "a::b", "\"a::b\"", "a::b", "\"a::b\"", "a%3A%3Ab", "a::b", "a%3A%3Ab"},
	// Quoting alone leaves a leading "::" and a "##[" whole: their first
	// character is an escape.
	{"leading two colons", "::error::x", "\"\\x3a:error::x\"", "::error::x", "\"::error::x\"",
	 "%3A%3Aerror%3A%3Ax", "::error::x", "%3A%3Aerror%3A%3Ax"},
	{"hash bracket", "##[group]x", "\"\\x23#[group]x\"", "\\x23#[group]x",
	 "\"\\u0023#[group]x\"", "%23%23%5Bgroup%5Dx", "\xef\xbf\xbd#[group]x",
	 "\xef\xbf\xbd#[group]x"},
	{"azure's mark", "a##vso[x]", "\"a\\x23#vso[x]\"", "a\\x23#vso[x]", "\"a\\u0023#vso[x]\"",
	 "a%23%23vso%5Bx%5D", "a\xef\xbf\xbd#vso[x]", "a\xef\xbf\xbd#vso[x]"},
	{"percent", "100%", "100%", "100%", "\"100%\"", "100%25", "100%25", "100%25"},
	{"comma", "a,b", "a,b", "a,b", "\"a,b\"", "a%2Cb", "a,b", "a%2Cb"},
	{"blank before two colons", "  ::x", "\"  ::x\"", "  ::x", "\"  ::x\"", "%20%20%3A%3Ax",
	 "  ::x", "  %3A%3Ax"},
};

TEST(EscapeTable, EveryClassInEveryForm)
{
	for (const escape_row &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(shown_name(r.in), r.name);
		EXPECT_EQ(escaped_text(r.in), r.text);
		EXPECT_EQ(json_string(r.in), r.json);
		EXPECT_EQ(uri_reference(r.in, false), r.uri);
		EXPECT_EQ(github_data(r.in), r.data);
		EXPECT_EQ(github_property(r.in), r.property);
		// Nothing any form writes splits its line or is not UTF-8 (the
		// URI is ASCII).
		for (const std::string *out : {&r.name, &r.text, &r.json, &r.data, &r.property}) {
			EXPECT_EQ(out->find_first_of("\r\n"), std::string::npos) << *out;
			EXPECT_TRUE(is_utf8(*out)) << *out;
		}
		// A bare name holds nothing a reader of a line could take for
		// its end or for another field.
		if (r.name == r.in) {
			EXPECT_EQ(r.in.find(": "), std::string::npos);
		}
	}
}

// A Windows name starts with a drive only where a letter comes before
// its colon, which a URI gives in capitals: the bytes around 'A'-'Z' and 'a'-'z' are a relative
// name's.
TEST(EscapeTable, WindowsDrivesAreLettersOnly)
{
	const struct {
		std::string name, uri;
	} cases[] = {
		{"@:\\x.exe", "%40%3A/x.exe"},
		{"A:\\x.exe", "file:///A:/x.exe"},
		{"Z:\\x.exe", "file:///Z:/x.exe"},
		{"[:\\x.exe", "%5B%3A/x.exe"},
		{"_:\\x.exe", "_%3A/x.exe"},
		{"`:\\x.exe", "%60%3A/x.exe"},
		{"a:\\x.exe", "file:///A:/x.exe"},
		{"z:\\x.exe", "file:///Z:/x.exe"},
		{"{:\\x.exe", "%7B%3A/x.exe"},
		{"a:", "file:///A:"},
		{"a", "a"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(uri_reference(c.name, true), c.uri) << c.name;
}

// Where a form has no escape for a character: each that is not UTF-8 a
// byte at a time, and in GitHub's commands every unsafe one but the tab,
// become U+FFFD; the rest comes back as it was.
std::string with_replacements(const std::string &s, bool unsafe_too)
{
	std::string out;
	for (std::size_t i = 0; i < s.size();) {
		std::size_t n = 1;
		while (n <= 4 && i + n <= s.size() && !is_utf8(s.substr(i, n)))
			n++;
		if (n > 4 || i + n > s.size()) {
			out += "\xef\xbf\xbd";
			i++;
			continue;
		}
		const std::string ch = s.substr(i, n);
		// Those github_data replaces: the unsafe ones are just those
		// escaped_text writes as an escape, and a command mark's first '#'.
		const bool mark = s.compare(i, 3, "##[") == 0 || s.compare(i, 6, "##vso[") == 0;
		if (unsafe_too && ch != "\t" && ch != "\r" && ch != "\n" &&
		    (escaped_text(ch) != ch || mark))
			out += "\xef\xbf\xbd";
		else
			out += ch;
		i += n;
	}
	return out;
}

TEST(EscapeTable, EveryRowReadBack)
{
	if (access("/usr/bin/python3", X_OK) != 0)
		GTEST_SKIP() << "no python3 here";
	scratch_dir dir;
	// One line a row: the name's inside or its bare form, the JSON, the
	// URI, the data and the property, each in hexadecimal.
	std::string in;
	for (const escape_row &r : rows) {
		const bool quoted = r.name != r.in;
		in += std::string(quoted ? "q " : "b ") +
		      hex_bytes(quoted ? r.name.substr(1, r.name.size() - 2) : r.name) + " " +
		      hex_bytes(r.json) + " " + hex_bytes(r.uri) + " " + hex_bytes(r.data) + " " +
		      hex_bytes(r.property) + "\n";
	}
	write_file(dir / "rows.txt", in);
	const std::string script =
		"import codecs, json, sys, urllib.parse\n"
		"def gh(s, prop):\n"
		"    s = s.replace('%0D', '\\r').replace('%0A', '\\n')\n"
		"    if prop:\n"
		"        s = s.replace('%3A', ':').replace('%2C', ',')\n"
		"    return s.replace('%25', '%')\n"
		"for line in open(sys.argv[1]):\n"
		"    kind, name, js, uri, data, prop = line.split()\n"
		"    name = bytes.fromhex(name)\n"
		"    if kind == 'q':\n"
		"        name = codecs.escape_decode(name)[0]\n"
		"    js = json.loads(bytes.fromhex(js).decode('utf-8')).encode('utf-8')\n"
		"    uri = urllib.parse.unquote_to_bytes(bytes.fromhex(uri).decode('ascii'))\n"
		"    data = gh(bytes.fromhex(data).decode('utf-8'), False).encode('utf-8')\n"
		"    prop = gh(bytes.fromhex(prop).decode('utf-8'), True).encode('utf-8')\n"
		"    print(name.hex(), js.hex(), uri.hex(), data.hex(), prop.hex())\n";
	write_file(dir / "read_back.py", script);
	const std::string cmd = "/usr/bin/python3 " + dir / "read_back.py" + " " +
				dir / "rows.txt" + " >" + dir / "back.txt";
	ASSERT_EQ(std::system(cmd.c_str()), 0);
	std::istringstream back(read_file(dir / "back.txt"));
	for (const escape_row &r : rows) {
		SCOPED_TRACE(r.what);
		std::string name, js, uri, data, prop;
		ASSERT_TRUE(back >> name >> js >> uri >> data >> prop);
		EXPECT_EQ(name, hex_bytes(r.in)) << "the text form's name";
		EXPECT_EQ(js, hex_bytes(with_replacements(r.in, false))) << "JSON";
		EXPECT_EQ(uri, hex_bytes(r.in)) << "the SARIF URI";
		EXPECT_EQ(data, hex_bytes(with_replacements(r.in, true))) << "GitHub's data";
		EXPECT_EQ(prop, hex_bytes(with_replacements(r.in, true))) << "a GitHub property";
	}
}

// A file's name in the Windows build, where '\' is the separator: a
// path's parentheses stand bare in pairs, but where they could be read
// as a member's (a ')' at the end), are no pairs, or the name holds what
// any name is quoted for.
const struct {
	const char *what;
	std::string in, name;
} windows_rows[] = {
	{"a folder and a file with a region", "PS1\\Game (USA)\\Game (USA).cue",
	 "PS1\\Game (USA)\\Game (USA).cue"},
	{"program files", "C:\\Program Files (x86)\\Games\\x.exe",
	 "C:\\Program Files (x86)\\Games\\x.exe"},
	{"a share", "\\\\server\\share\\Game (Europe) (Disc 1).cue",
	 "\\\\server\\share\\Game (Europe) (Disc 1).cue"},
	{"the long form", "\\\\?\\C:\\Games (old)\\x.bin", "\\\\?\\C:\\Games (old)\\x.bin"},
	{"blanks, no parentheses", "D:\\My Games\\x.exe", "D:\\My Games\\x.exe"},
	{"a ')' at the end", "Game (USA)", "\"Game (USA)\""},
	{"a '(' at the end", "Game (", "\"Game (\""},
	{"one inside another", "a (b (c)) d.cue", "\"a (b (c)) d.cue\""},
	{"a '(' left open", "a (b.cue", "\"a (b.cue\""},
	{"a ')' before any '('", "a) (b.cue", "\"a) (b.cue\""},
	{"two colons", "C:\\g (1)\\::error::y.exe", "\"C:\\\\g (1)\\\\::error::y.exe\""},
	{"leading two colons", "::error (x)::y.exe", "\"\\x3a:error (x)::y.exe\""},
	{"hash bracket", "C:\\g (1)\\x##[warning]y.exe",
	 "\"C:\\\\g (1)\\\\x\\x23#[warning]y.exe\""},
	{"colon blank", "C:\\g (1)\\a: b.exe", "\"C:\\\\g (1)\\\\a:\\x20b.exe\""},
	{"LF", "C:\\g (1)\\a\nb.exe", "\"C:\\\\g (1)\\\\a\\nb.exe\""},
	{"right-to-left override",
	 "C:\\g (1)\\\xe2\x80\xae"
	 "exe.txt",
	 "\"C:\\\\g (1)\\\\\\xe2\\x80\\xaeexe.txt\""},
	{"not UTF-8", "C:\\g (1)\\\xff.exe", "\"C:\\\\g (1)\\\\\\xff.exe\""},
	{"quote", "C:\\g (1)\\a\"b.exe", "\"C:\\\\g (1)\\\\a\\x22b.exe\""},
};

TEST(EscapeTable, WindowsNames)
{
	for (const auto &r : windows_rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(shown_name(r.in, true), r.name);
		// Elsewhere a parenthesis is always quoted, as it is in a
		// member's name.
		if (r.in.find_first_of("()") != std::string::npos) {
			EXPECT_TRUE(needs_quotes(r.in, false));
		}
		EXPECT_EQ(shown_name(r.in, false),
			  needs_quotes(r.in, false) ? quoted_name(r.in) : r.in);
	}
}

// Every Windows row read back from a line, alone and with a member bare
// and quoted, by the man page's own expression: the file and the member
// come back whole, and a text with parentheses and ": " of its own does
// not move the split.
TEST(EscapeTable, WindowsNamesReadBackByTheManPage)
{
	if (access("/usr/bin/python3", X_OK) != 0)
		GTEST_SKIP() << "no python3 here";
	scratch_dir dir;
	const std::string members[] = {"", "SYSTEM.CNF", "A (1).EXE"};
	std::string lines;
	for (const auto &r : windows_rows)
		for (const std::string &m : members)
			lines += r.name + (m.empty() ? "" : "(" + shown_name(m) + ")") +
				 ": WARNING: x) (y): NOTE: z [rule-id]\n";
	write_file(dir / "lines.txt", lines);
	const std::string script =
		"import codecs, re, sys\n"
		"page = open(sys.argv[1], encoding='utf-8').read().split('\\n')\n"
		"expr = next(l for l in page if l.startswith('^(?P<file>')).replace('\\\\e', "
		"'\\\\')\n"
		"def name(f):\n"
		"    b = f.encode('utf-8', 'surrogateescape')\n"
		"    return codecs.escape_decode(b[1:-1])[0] if f.startswith('\"') else b\n"
		"for line in open(sys.argv[2], encoding='utf-8', errors='surrogateescape'):\n"
		"    m = re.match(expr, line.rstrip('\\n'))\n"
		"    print(name(m['file']).hex(), name(m['member'] or '').hex() or '-', "
		"m['level'],\n"
		"          m['rule'])\n";
	write_file(dir / "read_back.py", script);
	const std::string cmd = "/usr/bin/python3 " + dir / "read_back.py" +
				" " VELLOX_SOURCE_DIR "/doc/vellox.1 " + dir / "lines.txt" + " >" +
				dir / "back.txt";
	ASSERT_EQ(std::system(cmd.c_str()), 0);
	std::istringstream back(read_file(dir / "back.txt"));
	for (const auto &r : windows_rows)
		for (const std::string &m : members) {
			SCOPED_TRACE(std::string(r.what) + " with member " + m);
			std::string file, member, level, rule;
			ASSERT_TRUE(back >> file >> member >> level >> rule);
			EXPECT_EQ(file, hex_bytes(r.in));
			EXPECT_EQ(member, m.empty() ? "-" : hex_bytes(m));
			EXPECT_EQ(level, "WARNING");
			EXPECT_EQ(rule, "rule-id");
		}
}

} // namespace
