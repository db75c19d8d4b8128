#include "win_path.h"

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

path_parts parse(const std::string &s)
{
	path_parts p;
	p.trailing = !s.empty() && is_separator(s.back());
	if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
		if (s.size() >= 3 && (s[2] == '.' || s[2] == '?') &&
		    (s.size() == 3 || is_separator(s[3]))) {
			// A device path: the device (a drive, a volume, or UNC with
			// its server and share) is the root.
			p.root = std::string("\\\\") + s[2] + "\\";
			p.parts = split(s, 4);
			std::size_t first = 0;
			while (first < p.parts.size() && p.parts[first].empty())
				first++;
			bool unc = first < p.parts.size() && same_letters(p.parts[first], "UNC");
			take_into_root(p, unc ? 3 : 1);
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
