// How a name is handed to the wide Windows file calls. Plain string
// code with no system calls, so that any system can compile and test it;
// only the Windows build uses it. Names are UTF-8.
#ifndef VELLOX_WIN_PATH_H
#define VELLOX_WIN_PATH_H

#include <cstddef>
#include <string>

// Windows' limit on a path that is not in the \\?\ form, the final NUL
// included, in UTF-16 units.
constexpr std::size_t windows_max_path = 260;

// What the longest file made beside a name adds to it: ".NAME.PID.N.old"
// is the name, two dots, a process id of up to 10 digits, a dot, a
// number of up to 3 digits and ".old".
constexpr std::size_t beside_room = 20;

// The length of a UTF-8 string in UTF-16 units, as Windows counts it.
std::size_t utf16_length(const std::string &s);

// The full path of name as Windows forms it: on top of working_dir (the
// working folder of name's drive) where it is relative, with "/" read as
// "\", runs of separators as one, "." and ".." resolved (never above the
// drive, the share or the device), and the trailing dots and spaces of
// the last part dropped. A name in the \\?\ form comes back as it is.
std::string full_path(const std::string &name, const std::string &working_dir);

// The name for the wide calls: as typed while the name, its full path
// and every file made beside it stay within the limit; past it, the full
// path in the \\?\ form (\\?\UNC\ for a share), which has no limit. A
// name in the \\?\ form is used as typed, and so is one in the \\.\ form
// while it is short; a long one takes the \\?\ form, which reaches the
// same file without the limit.
std::string system_name(const std::string &name, const std::string &working_dir);

#endif
