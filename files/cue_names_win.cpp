// The file a cue sheet names, on Windows: its bytes read as UTF-8, or in
// the ANSI code page where they are not UTF-8 (as editors save a cue
// sheet there), then placed beside the cue as Windows reads names.
#include "escape.h"
#include "file_ops.h"
#include "file_ops_win.h"
#include "win_path.h"

#include <windows.h>

namespace {

// The bytes in the ANSI code page, as UTF-8.
std::string from_ansi(const std::string &s)
{
	const int n =
		MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
	if (n <= 0)
		return s;
	std::wstring w(static_cast<std::size_t>(n), L'\0');
	MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
	return narrow(w);
}

} // namespace

std::string cue_file_name(const std::string &cue, const std::string &file)
{
	return name_beside(cue, is_utf8(file) ? file : from_ansi(file));
}
