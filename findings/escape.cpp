#include "escape.h"

#include <cstdint>
#include <cstdio>

namespace {

const char digits[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at s[i], and its code
// point in cp; 0 where the byte starts none.
std::size_t utf8_at(const std::string &s, std::size_t i, std::uint32_t &cp)
{
	// cp is left unset or half built where 0 is returned, so callers must test the length before
	// they look at it.
	const unsigned char c = static_cast<unsigned char>(s[i]);
	std::size_t n;
	std::uint32_t min;
	if (c < 0x80) {
		cp = c;
		// Lead bytes 0xc0, 0xc1 and 0xf5 up are left out: they could only begin overlong forms or
		// code points past U+10FFFF.
		return 1;
	} else if (c >= 0xc2 && c <= 0xdf) {
		n = 2, cp = c & 0x1f, min = 0x80;
	} else if (c >= 0xe0 && c <= 0xef) {
		n = 3, cp = c & 0x0f, min = 0x800;
	} else if (c >= 0xf0 && c <= 0xf4) {
		n = 4, cp = c & 0x07, min = 0x10000;
	} else {
		return 0;
	}
	if (i + n > s.size())
		return 0;
	for (std::size_t k = 1; k < n; k++) {
		const unsigned char d = static_cast<unsigned char>(s[i + k]);
		if ((d & 0xc0) != 0x80)
			return 0;
		// Six bits from each further byte: e2 80 a8 goes 0x2, 0x80, 0x2028.
		cp = cp << 6 | (d & 0x3f);
	}
	// The lead byte alone does not rule these out: e0 80 80 decodes to 0, below its min of 0x800,
	// ed a0 80 to the surrogate 0xd800, and f4 90 80 80 to 0x110000.
	if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
		return 0;
	return n;
}

// Characters that end a line, move the cursor or reorder text where a
// terminal, an editor or a log viewer shows them: C0, DEL, C1, the line
// and paragraph separators and Unicode's bidirectional controls (its
// Bidi_Control property: the marks, embeddings, overrides and isolates).
bool unsafe(std::uint32_t cp)
{
	return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
	       cp == 0x200f || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) ||
	       (cp >= 0x2066 && cp <= 0x2069);
}

void put_hex(std::string &out, unsigned char c)
{
	out += "\\x";
	out += digits[c >> 4];
	out += digits[c & 15];
}

// One byte or character that needs an escape, as "\n", "\r", "\t" or
// "\xHH" a byte.
void put_escape(std::string &out, const std::string &s, std::size_t i, std::size_t n)
{
	// A multi-byte character never matches a case here, as its lead byte is not ASCII; U+0085
	// comes out as "\xc2\x85".
	switch (s[i]) {
	case '\n':
		out += "\\n";
		return;
	case '\r':
		out += "\\r";
		return;
	case '\t':
		out += "\\t";
		return;
	default:
		for (std::size_t k = 0; k < n; k++)
			put_hex(out, static_cast<unsigned char>(s[i + k]));
	}
}

// Takes code points up to 0xffff only, as there is no four-byte branch; U+FFFD becomes ef bf bd.
void put_utf8(std::string &out, std::uint32_t cp)
{
	if (cp < 0x80) {
		out += static_cast<char>(cp);
	} else if (cp < 0x800) {
		out += static_cast<char>(0xc0 | cp >> 6);
		out += static_cast<char>(0x80 | (cp & 0x3f));
	} else {
		out += static_cast<char>(0xe0 | cp >> 12);
		out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
		out += static_cast<char>(0x80 | (cp & 0x3f));
	}
}

const std::uint32_t replacement = 0xfffd;

bool printable_ascii(char c)
{
	// Holds whether char is signed or not: a byte from 0x80 up is either negative or above 0x7f.
	return c >= 0x20 && c < 0x7f;
}

// Whether s holds, from i, a mark a CI runner reads as the start of a
// command anywhere in a line: "##[" (GitHub's and Azure's log commands)
// or "##vso[" (Azure's).
bool command_mark(const std::string &s, std::size_t i)
{
	return s.compare(i, 3, "##[") == 0 || s.compare(i, 6, "##vso[") == 0;
}

} // namespace

bool is_utf8(const std::string &s)
{
	std::uint32_t cp;
	for (std::size_t i = 0, n; i < s.size(); i += n)
		if ((n = utf8_at(s, i, cp)) == 0)
			return false;
	return true;
}

std::string hex_bytes(const std::string &s)
{
	std::string out;
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

bool needs_quotes(const std::string &name, bool windows)
{
	// "::" and "##[" start the commands a CI runner reads in its log:
	// a name that holds one could make a text line a command.
	if (name.empty() || name.find("::") != std::string::npos ||
	    name.find("##[") != std::string::npos || name.find("##vso[") != std::string::npos)
		return true;
	// A Windows path's "(USA)" or "(x86)" is left bare when the line
	// stays one reading: pairs, none inside another, and no ')' at the
	// end, where it would read as the parentheses around a member.
	bool open = false;
	std::uint32_t cp;
	for (std::size_t i = 0, n; i < name.size(); i += n) {
		n = utf8_at(name, i, cp);
		if (n == 0 || unsafe(cp) || cp == '"' ||
		    (cp == ':' && i + 1 < name.size() && name[i + 1] == ' '))
			return true;
		if (cp == '(' || cp == ')') {
			if (!windows || open == (cp == '(') || i + 1 == name.size())
				return true;
			open = cp == '(';
		}
	}
	return open;
}

std::string quoted_name(const std::string &name)
{
	std::string out = "\"";
	std::uint32_t cp;
	for (std::size_t i = 0, n; i < name.size(); i += n) {
		n = utf8_at(name, i, cp);
		if (n == 0) {
			n = 1;
			put_hex(out, static_cast<unsigned char>(name[i]));
		} else if (unsafe(cp)) {
			put_escape(out, name, i, n);
		} else if (cp == '\\') {
			out += "\\\\";
		} else if (cp == '"' || (cp == ' ' && i > 0 && name[i - 1] == ':') ||
			   (i == 0 && name.compare(0, 2, "::") == 0) || command_mark(name, i)) {
			// Quoting alone would leave a leading "::" or a "##[" whole.
			put_hex(out, static_cast<unsigned char>(cp));
		} else {
			out.append(name, i, n);
		}
	}
	return out + "\"";
}

std::string shown_name(const std::string &name, bool windows)
{
	return needs_quotes(name, windows) ? quoted_name(name) : name;
}

std::string escaped_text(const std::string &text)
{
	// Most texts are printable ASCII through and through, and go as they
	// are; the rest from the first byte that is not.
	// A "##[" from a name or a disc gets its first '#' as an escape.
	std::size_t plain = 0;
	while (plain < text.size() && printable_ascii(text[plain]) && !command_mark(text, plain))
		plain++;
	if (plain == text.size())
		return text;
	std::string out(text, 0, plain);
	std::uint32_t cp;
	for (std::size_t i = plain, n; i < text.size(); i += n) {
		if (command_mark(text, i)) {
			n = 1;
			put_hex(out, '#');
			continue;
		}
		if (printable_ascii(text[i])) {
			n = 1;
			while (i + n < text.size() && printable_ascii(text[i + n]) &&
			       !command_mark(text, i + n))
				n++;
			out.append(text, i, n);
			continue;
		}
		n = utf8_at(text, i, cp);
		if (n == 0) {
			n = 1;
			put_hex(out, static_cast<unsigned char>(text[i]));
		} else if (unsafe(cp)) {
			put_escape(out, text, i, n);
		} else {
			out.append(text, i, n);
		}
	}
	return out;
}

std::string json_string(const std::string &s)
{
	std::string out = "\"";
	std::uint32_t cp;
	for (std::size_t i = 0, n; i < s.size(); i += n) {
		n = utf8_at(s, i, cp);
		if (n == 0) {
			n = 1;
			put_utf8(out, replacement);
			continue;
		}
		switch (cp) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			// A "##[" in a JSON line is one a runner would read.
			if (unsafe(cp) || command_mark(s, i)) {
				char buf[16];
				std::snprintf(buf, sizeof buf, "\\u%04x",
					      static_cast<unsigned>(cp));
				out += buf;
			} else {
				out.append(s, i, n);
			}
		}
	}
	return out + "\"";
}

namespace {

std::string github_escaped(const std::string &s, bool property)
{
	std::string out;
	std::uint32_t cp;
	for (std::size_t i = 0, n; i < s.size(); i += n) {
		n = utf8_at(s, i, cp);
		if (n == 0) {
			n = 1;
			put_utf8(out, replacement);
			continue;
		}
		switch (cp) {
		case '%':
			out += "%25";
			break;
		case '\r':
			out += "%0D";
			break;
		case '\n':
			out += "%0A";
			break;
		case ':':
			out += property ? "%3A" : ":";
			break;
		case ',':
			out += property ? "%2C" : ",";
			break;
		case '#':
			// A command's mark has no escape in a workflow command.
			if (command_mark(s, i))
				put_utf8(out, replacement);
			else
				out += '#';
			break;
		default:
			// No escape of GitHub's gives back another control
			// character; one left raw could steer the log's terminal.
			if (cp != '\t' && unsafe(cp))
				put_utf8(out, replacement);
			else
				out.append(s, i, n);
		}
	}
	return out;
}

bool unreserved(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

std::string github_data(const std::string &s)
{
	return github_escaped(s, false);
}

std::string github_property(const std::string &s)
{
	return github_escaped(s, true);
}

std::string uri_reference(const std::string &name, bool windows)
{
	std::string path = name;
	if (windows) {
		// The system's own forms name the same files as the plain ones:
		// \\?\UNC\server\share is \\server\share, \\?\C:\ and \\.\C:\ are C:\.
		for (char &c : path)
			if (c == '\\')
				c = '/';
		for (const char *prefix : {"//?/", "//./", "/\?\?/"})
			if (path.compare(0, 4, prefix) == 0) {
				if (path.compare(4, 4, "UNC/") == 0 ||
				    path.compare(4, 4, "unc/") == 0)
					path = "/" + path.substr(7);
				else if (path.size() >= 6 && path[5] == ':')
					path = path.substr(4);
				break;
			}
		if (path.size() >= 2 && path[1] == ':' && path[0] >= 'a' && path[0] <= 'z')
			path[0] = static_cast<char>(path[0] - 'a' + 'A');
	}
	std::string out;
	std::size_t from = 0;
	const bool drive =
		windows && path.size() >= 2 && path[1] == ':' &&
		((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
	if (drive) {
		// "C:/x" is file:///C:/x; the drive's colon stays.
		out = "file:///";
		out += path.substr(0, 2);
		from = 2;
	} else if (windows && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
		// A UNC name, //server/share/x, is file://server/share/x.
		out = "file:";
	} else if (!path.empty() && path[0] == '/') {
		// On POSIX "//x" is "/x": one slash, so that no host is read.
		out = "file://";
		while (from + 1 < path.size() && path[from + 1] == '/')
			from++;
	}
	for (std::size_t i = from; i < path.size(); i++) {
		const unsigned char c = static_cast<unsigned char>(path[i]);
		if (unreserved(c) || c == '/') {
			out += static_cast<char>(c);
		} else {
			out += '%';
			out += static_cast<char>(digits[c >> 4] - ('a' <= digits[c >> 4] ? 32 : 0));
			out += static_cast<char>(digits[c & 15] - ('a' <= digits[c & 15] ? 32 : 0));
		}
	}
	return out;
}
