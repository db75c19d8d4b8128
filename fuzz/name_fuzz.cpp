// Any bytes as a Windows name, through the plain rules the Windows build
// names files by: the full path and the name for the wide calls (on top
// of a working folder given behind the first NUL), the device, stream and
// pipe checks, the characters no Windows name may hold, as a command line
// split for its quotes and as a wildcard pattern matched against the
// working folder's bytes, and as a folder's entry read as a moved-aside
// name. Each
// must return; a moved-aside name made for it must fit 255 bytes (so 255
// UTF-16 units, for the valid UTF-8 that names are), and be read back for
// that name alone.
#include "win_path.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string upper(std::string s)
{
	for (char &c : s)
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
	return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string s(reinterpret_cast<const char *>(data), size);
	const std::size_t cut = s.find('\0');
	const std::string name = s.substr(0, cut);
	const std::string dir = cut == std::string::npos ? "C:\\work" : s.substr(cut + 1);
	full_path(name, dir);
	system_name(name, dir);
	is_reserved_name(name);
	names_stream(name);
	is_pipe_name(name);
	invalid_name_reason(name);
	// The command line split for its quotes gives at least the program's
	// name; a name matches itself, and "*" matches every name but one
	// that begins with a dot; a pattern, whatever it holds, returns.
	if (quoted_arguments(s).empty())
		std::abort();
	if (!has_wildcard(name) && !wildcard_match(name, name))
		std::abort();
	if (wildcard_match("*", dir) != (dir.empty() || dir[0] != '.'))
		std::abort();
	wildcard_match(name, dir);
	moved_aside_parts parts;
	parse_moved_aside(name, upper(name), upper(dir), parts);

	const std::string aside = moved_aside_name(name, upper(name), 4000000000u, 7);
	if (aside.size() > 255)
		std::abort();
	const bool read_back = parse_moved_aside(aside, upper(aside), upper(name), parts);
	// Only a name cut to nothing (all of it continuation bytes) is lost:
	// the rest is the dot in front and 34 bytes behind.
	if (read_back != (aside.size() > 1 + 34) ||
	    (read_back &&
	     (parts.pid != 4000000000u || name.compare(0, parts.kept.size(), parts.kept) != 0)))
		std::abort();
	if (read_back && parse_moved_aside(aside, upper(aside), upper(name) + "x", parts))
		std::abort();
	return 0;
}
