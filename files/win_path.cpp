#include "win_path.h"

#include <cstdint>
#include <vector>

namespace {

bool is_separator(char c)
{
	return c == '\\' || c == '/';
}

// \\?\ (and the \??\ it stands for) passes the rest to the system
// untouched: no separator is turned, nothing resolved, no limit.
bool is_verbatim(const std::string &s)
{
	return s.size() >= 4 && s[0] == '\\' && (s[1] == '\\' || s[1] == '?') && s[2] == '?' &&
	       s[3] == '\\';
}

bool is_letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool same_letters(const std::string &a, const char *b)
{
	std::size_t i = 0;
	for (; i < a.size() && b[i]; i++)
		if ((a[i] | 0x20) != (b[i] | 0x20))
			return false;
	return i == a.size() && !b[i];
}

struct path_parts {
	std::string root;               // "C:", "\\server\share", "\\.\C:"; empty if relative
	bool rooted = false;            // begins with a separator but names no drive or share
	bool drive_relative = false;    // "C:name": on top of that drive's working folder
	std::vector<std::string> parts; // what follows the root, as typed
	bool trailing = false;          // ends in a separator
};

std::vector<std::string> split(const std::string &s, std::size_t from)
{
	std::vector<std::string> parts;
	std::string part;
	for (std::size_t i = from; i < s.size(); i++) {
		if (is_separator(s[i])) {
			parts.push_back(part);
			part.clear();
		} else {
			part += s[i];
		}
	}
	parts.push_back(part);
	return parts;
}

// Moves the first n non-empty parts onto the root, each behind a "\".
void take_into_root(path_parts &p, std::size_t n)
{
	std::size_t i = 0;
	while (n > 0 && i < p.parts.size()) {
		if (!p.parts[i].empty()) {
			p.root +=
				(p.root.empty() || p.root.back() == '\\' ? "" : "\\") + p.parts[i];
			n--;
		}
		i++;
	}
	p.parts.erase(p.parts.begin(), p.parts.begin() + static_cast<std::ptrdiff_t>(i));
}

// The non-empty parts of p from the first on, as far as there are.
std::vector<std::string> leading_parts(const path_parts &p, std::size_t n)
{
	std::vector<std::string> lead;
	for (std::size_t i = 0; i < p.parts.size() && lead.size() < n; i++)
		if (!p.parts[i].empty())
			lead.push_back(p.parts[i]);
	return lead;
}

// How many of the leading parts of a device path name its device: a
// drive or a volume; UNC with its server and share; and behind
// GLOBALROOT, the system's own names: "??" (or GLOBAL??, DosDevices) and
// then one of those, or Device and a device's name, for the network's
// (Mup, LanmanRedirector) with its server and share.
std::size_t device_parts(const path_parts &p)
{
	const std::vector<std::string> lead = leading_parts(p, 4);
	auto is = [&](std::size_t i, const char *name) {
		return i < lead.size() && same_letters(lead[i], name);
	};
	if (!is(0, "GLOBALROOT"))
		return is(0, "UNC") ? 3 : 1;
	if (is(1, "??") || is(1, "GLOBAL??") || is(1, "DosDevices"))
		return 2 + (is(2, "UNC") ? 3 : 1);
	if (is(1, "Device"))
		return is(2, "Mup") || is(2, "LanmanRedirector") ? 5 : 3;
	return 2;
}

path_parts parse(const std::string &s)
{
	path_parts p;
	p.trailing = !s.empty() && is_separator(s.back());
	// \??\ is the system's own prefix that \\?\ stands for.
	const bool nt_prefix =
		s.size() >= 4 && s[0] == '\\' && s[1] == '?' && s[2] == '?' && s[3] == '\\';
	if (nt_prefix || (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1]))) {
		if (nt_prefix || (s.size() >= 3 && (s[2] == '.' || s[2] == '?') &&
				  (s.size() == 3 || is_separator(s[3])))) {
			// A device path: the device (a drive, a volume, UNC with
			// its server and share, or one of the system's names) is
			// the root.
			p.root = nt_prefix ? std::string("\\??\\")
					   : std::string("\\\\") + s[2] + "\\";
			p.parts = split(s, 4);
			take_into_root(p, device_parts(p));
		} else {
			p.root = "\\\\";
			p.parts = split(s, 2);
			take_into_root(p, 2);
		}
	} else if (s.size() >= 2 && is_letter(s[0]) && s[1] == ':') {
		p.root = s.substr(0, 2);
		p.drive_relative = s.size() == 2 || !is_separator(s[2]);
		p.parts = split(s, 2);
	} else {
		p.rooted = !s.empty() && is_separator(s[0]);
		p.parts = split(s, 0);
	}
	return p;
}

// The lower-case letter of a root "C:", "\\.\C:" or "\\?\C:"; 0 for
// any other root.
char drive_letter(const std::string &root)
{
	std::size_t at = root.size() == 2 ? 0 : root.size() == 6 ? 4 : root.size();
	if (at + 2 != root.size() || !is_letter(root[at]) || root[at + 1] != ':')
		return 0;
	return static_cast<char>(root[at] | 0x20);
}

// Resolves parts onto the resolved list to: empty parts and "." go,
// ".." takes the last part off (never the root).
void resolve(const std::vector<std::string> &parts, std::vector<std::string> &to)
{
	for (const auto &part : parts) {
		if (part.empty() || part == ".")
			continue;
		if (part == "..") {
			if (!to.empty())
				to.pop_back();
			continue;
		}
		to.push_back(part);
	}
}

} // namespace

std::size_t utf16_length(const std::string &s)
{
	std::size_t n = 0;
	for (unsigned char c : s) {
		if ((c & 0xc0) != 0x80)
			n++; // the first byte of a character
		if (c >= 0xf0)
			n++; // outside the basic plane: a surrogate pair
	}
	return n;
}

std::string full_path(const std::string &name, const std::string &working_dir)
{
	if (is_verbatim(name))
		return name;
	path_parts p = parse(name);
	std::vector<std::string> parts;
	std::string root = p.root;
	if (p.root.empty()) {
		// Relative: on top of the working folder, or only on its root.
		path_parts base = parse(working_dir);
		root = base.root;
		if (!p.rooted)
			resolve(base.parts, parts);
	} else if (p.drive_relative) {
		// On top of the drive's own working folder, where it is that one.
		path_parts base = parse(working_dir);
		if (drive_letter(base.root) == (p.root[0] | 0x20)) {
			root = base.root;
			resolve(base.parts, parts);
		}
	}
	resolve(p.parts, parts);
	// Windows drops trailing dots and spaces from the last part, so
	// "game.exe." is "game.exe".
	if (!p.trailing && !parts.empty()) {
		std::string &last = parts.back();
		while (!last.empty() && (last.back() == '.' || last.back() == ' '))
			last.pop_back();
		if (last.empty())
			parts.pop_back();
	}
	std::string full = root;
	for (const auto &part : parts)
		full += "\\" + part;
	if (parts.empty() || p.trailing)
		full += "\\";
	return full;
}

std::string system_name(const std::string &name, const std::string &working_dir)
{
	if (name.empty() || is_verbatim(name))
		return name;
	const std::string full = full_path(name, working_dir);
	if (utf16_length(name) + beside_room < windows_max_path &&
	    utf16_length(full) + beside_room < windows_max_path)
		return name;
	if (is_verbatim(full))
		return full;
	if (full.compare(0, 4, "\\\\.\\") == 0)
		return "\\\\?\\" + full.substr(4);
	if (full.compare(0, 2, "\\\\") == 0)
		return "\\\\?\\UNC\\" + full.substr(2);
	return "\\\\?\\" + full;
}

namespace {

// The longest name part Windows takes, in UTF-16 units; a part of as many
// bytes fits it whatever the script, and fits the Unix file systems under
// Wine as well.
constexpr std::size_t name_max = 255;

// The first len bytes of s, or fewer so as not to end inside a character.
std::string cut_to(const std::string &s, std::size_t len)
{
	if (len >= s.size())
		return s;
	while (len > 0 && (static_cast<unsigned char>(s[len]) & 0xc0) == 0x80)
		len--;
	return s.substr(0, len);
}

// 64-bit FNV-1a of the name, process and number, as 16 hex digits.
std::string aside_tag(const std::string &folded, unsigned long pid, unsigned m)
{
	const std::string text = "vellox moved aside\n" + folded + "\n" + std::to_string(pid) +
				 "." + std::to_string(m);
	std::uint64_t h = 0xcbf29ce484222325u;
	for (unsigned char c : text) {
		h ^= c;
		h *= 0x100000001b3u;
	}
	static const char hex[] = "0123456789abcdef";
	std::string tag(16, '0');
	for (int i = 15; i >= 0; i--, h >>= 4)
		tag[static_cast<std::size_t>(i)] = hex[h & 0xf];
	return tag;
}

std::string ascii_upper(std::string s)
{
	for (char &c : s)
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
	return s;
}

// The last part of name: behind its last separator, or its drive.
std::string last_part(const std::string &name)
{
	std::size_t cut = name.find_last_of("\\/");
	std::size_t from = cut == std::string::npos ? 0 : cut + 1;
	if (from == 0 && name.size() >= 2 && is_letter(name[0]) && name[1] == ':')
		from = 2;
	return name.substr(from);
}

} // namespace

std::string moved_aside_name(const std::string &base, const std::string &folded, unsigned long pid,
			     unsigned m)
{
	const std::string tail = "." + std::to_string(pid) + "." + std::to_string(m) + "." +
				 aside_tag(folded, pid, m) + ".old";
	return "." + cut_to(base, name_max - 1 - tail.size()) + tail;
}

bool parse_moved_aside(const std::string &found, const std::string &folded_found,
		       const std::string &folded, moved_aside_parts &parts)
{
	// ".NAME.PID.M.TAG.OLD" in upper case: the tag, then the two numbers
	// as the name was made with them, counted from the end.
	const std::string &f = folded_found;
	if (f.size() < 1 + 1 + 2 + 2 + 17 + 4 || f[0] != '.' ||
	    f.compare(f.size() - 4, 4, ".OLD") != 0)
		return false;
	std::size_t end = f.size() - 4 - 17; // the dot before the tag
	if (f[end] != '.')
		return false;
	std::size_t numbers[2];
	for (std::size_t &at : numbers) {
		std::size_t dot = f.rfind('.', end - 1);
		if (dot == std::string::npos || dot == 0 || end - dot < 2 || end - dot > 11)
			return false;
		at = dot;
		end = dot;
	}
	const std::string m_text = f.substr(numbers[0] + 1, f.size() - 21 - numbers[0] - 1);
	const std::string pid_text = f.substr(numbers[1] + 1, numbers[0] - numbers[1] - 1);
	for (const std::string *t : {&m_text, &pid_text})
		if (t->find_first_not_of("0123456789") != std::string::npos || t->size() > 10 ||
		    ((*t)[0] == '0' && t->size() > 1))
			return false;
	const unsigned long long pid = std::stoull(pid_text), m = std::stoull(m_text);
	if (pid > 0xffffffffu || m > 999)
		return false;
	// The whole name as it would be made for folded, to the byte: the
	// tag, and the name shortened just so.
	const std::string want = moved_aside_name(folded, folded, static_cast<unsigned long>(pid),
						  static_cast<unsigned>(m));
	if (ascii_upper(want) != f)
		return false;
	// The tail is ASCII, as long in found as in folded_found.
	const std::size_t tail = f.size() - numbers[1];
	if (found.size() <= tail + 1)
		return false;
	parts.pid = static_cast<unsigned long>(pid);
	parts.kept = found.substr(1, found.size() - tail - 1);
	parts.whole = numbers[1] - 1 == folded.size();
	return true;
}

bool is_reserved_name(const std::string &name)
{
	std::string part = last_part(name);
	// Windows drops trailing dots and spaces, then looks at what comes
	// before the extension (or a stream), without its trailing spaces.
	while (!part.empty() && (part.back() == '.' || part.back() == ' '))
		part.pop_back();
	const std::string whole = ascii_upper(part);
	if (whole == "CONIN$" || whole == "CONOUT$")
		return true;
	std::string stem = whole.substr(0, whole.find_first_of(".:"));
	while (!stem.empty() && stem.back() == ' ')
		stem.pop_back();
	if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
		return true;
	if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)
		return false;
	const std::string digit = stem.substr(3);
	// 1 to 9, and the superscript one, two and three.
	return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" ||
	       digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

bool names_stream(const std::string &name)
{
	const path_parts p = parse(name);
	for (const auto &part : p.parts)
		if (part.find(':') != std::string::npos)
			return true;
	return false;
}

bool is_device_form(const std::string &name)
{
	const path_parts p = parse(name);
	return p.root.size() >= 4 && p.root[3] == '\\' && (p.root[2] == '.' || p.root[2] == '?');
}

bool is_pipe_name(const std::string &name)
{
	if (!is_device_form(name))
		return false;
	const std::string device = parse(name).root.substr(4);
	for (const char *pipes : {"pipe", "GLOBALROOT\\??\\pipe", "GLOBALROOT\\GLOBAL??\\pipe",
				  "GLOBALROOT\\DosDevices\\pipe", "GLOBALROOT\\Device\\NamedPipe"})
		if (same_letters(device, pipes))
			return true;
	return false;
}

const char *invalid_name_reason(const std::string &name)
{
	const path_parts p = parse(name);
	for (const auto &part : p.parts)
		for (unsigned char c : part) {
			switch (c) {
			case '<':
				return "a '<' is not allowed in a Windows file name";
			case '>':
				return "a '>' is not allowed in a Windows file name";
			case '"':
				return "a '\"' is not allowed in a Windows file name";
			case '|':
				return "a '|' is not allowed in a Windows file name";
			case '?':
				return "a '?' is not allowed in a Windows file name";
			case '*':
				return "a '*' is not allowed in a Windows file name";
			default:
				if (c < 0x20)
					return "a control character is not allowed in a Windows "
					       "file "
					       "name";
			}
		}
	if (p.trailing)
		return "a name that ends in a '\\' or '/' names a folder, not a file";
	return nullptr;
}

std::vector<bool> quoted_arguments(const std::string &command_line)
{
	std::vector<bool> quoted;
	std::size_t i = 0;
	const std::size_t n = command_line.size();
	auto blank = [&](std::size_t at) {
		return at < n && (command_line[at] == ' ' || command_line[at] == '\t');
	};
	// The program name ends at the next quote where it begins with one,
	// else at the first blank; backslashes are plain characters there.
	if (i < n && command_line[i] == '"') {
		std::size_t end = command_line.find('"', 1);
		i = end == std::string::npos ? n : end + 1;
		while (i < n && !blank(i))
			i++;
		quoted.push_back(true);
	} else {
		while (i < n && !blank(i))
			i++;
		quoted.push_back(false);
	}
	for (;;) {
		while (blank(i))
			i++;
		if (i >= n)
			break;
		bool in_quotes = false, any = false;
		while (i < n && (in_quotes || !blank(i))) {
			std::size_t slashes = 0;
			while (i < n && command_line[i] == '\\') {
				slashes++;
				i++;
			}
			if (i < n && command_line[i] == '"') {
				any = true;
				// An even run of backslashes before a quote: the quote
				// opens or closes; an odd one: it is a plain '"'. Inside
				// quotes, "" is a plain '"' and the quotes go on.
				if (slashes % 2 == 0) {
					if (in_quotes && i + 1 < n && command_line[i + 1] == '"')
						i++;
					else
						in_quotes = !in_quotes;
				}
				i++;
			} else if (slashes == 0) {
				i++;
			}
		}
		quoted.push_back(any);
	}
	return quoted;
}

std::size_t device_prefix_length(const std::string &s)
{
	if (s.size() >= 4 && is_separator(s[0]) && is_separator(s[3]) &&
	    ((is_separator(s[1]) && (s[2] == '?' || s[2] == '.')) || (s[1] == '?' && s[2] == '?')))
		return 4;
	return 0;
}

bool has_wildcard(const std::string &s)
{
	return s.find_first_of("*?", device_prefix_length(s)) != std::string::npos;
}

namespace {

// The length of the UTF-8 character that begins at s[at].
std::size_t char_length(const std::string &s, std::size_t at)
{
	std::size_t len = 1;
	while (at + len < s.size() && (static_cast<unsigned char>(s[at + len]) & 0xc0) == 0x80)
		len++;
	return len;
}

} // namespace

bool wildcard_match(const std::string &pattern, const std::string &name)
{
	if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.'))
		return false;
	// Greedy, going back to the last '*' on a mismatch: linear in the
	// name for each '*', with no recursion.
	std::size_t p = 0, s = 0, star = std::string::npos, resume = 0;
	while (s < name.size()) {
		if (p < pattern.size() && pattern[p] == '*') {
			star = p++;
			resume = s;
		} else if (p < pattern.size() && pattern[p] == '?') {
			p++;
			s += char_length(name, s);
		} else if (p < pattern.size() && pattern[p] == name[s]) {
			p++;
			s++;
		} else if (star != std::string::npos) {
			p = star + 1;
			resume += char_length(name, resume);
			s = resume;
		} else {
			return false;
		}
	}
	while (p < pattern.size() && pattern[p] == '*')
		p++;
	return p == pattern.size();
}

namespace {

bool separator(char c)
{
	return c == '\\' || c == '/';
}

bool has_drive(const std::string &name)
{
	return name.size() >= 2 && name[1] == ':' &&
	       ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

} // namespace

std::string name_beside(const std::string &beside, const std::string &file)
{
	if (has_drive(file) || (file.size() >= 2 && separator(file[0]) && separator(file[1])))
		return file;
	if (!file.empty() && separator(file[0])) {
		// Rooted: on beside's drive, or its share.
		if (has_drive(beside))
			return beside.substr(0, 2) + file;
		if (beside.size() >= 2 && separator(beside[0]) && separator(beside[1])) {
			// \\server\share: the share's root is behind its fourth
			// separator.
			std::size_t at = 2;
			for (int part = 0; part < 2 && at != std::string::npos; part++) {
				at = beside.find_first_of("/\\", at);
				if (at != std::string::npos && part == 0)
					at++;
			}
			return (at == std::string::npos ? beside : beside.substr(0, at)) + file;
		}
		return file;
	}
	const std::size_t slash = beside.find_last_of("/\\");
	if (slash != std::string::npos)
		return beside.substr(0, slash + 1) + file;
	return has_drive(beside) ? beside.substr(0, 2) + file : file;
}
