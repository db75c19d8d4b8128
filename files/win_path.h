// How a name is handed to the wide Windows file calls. Plain string
// code with no system calls, so that any system can compile and test it;
// only the Windows build uses it. Names are UTF-8.
#ifndef VELLOX_WIN_PATH_H
#define VELLOX_WIN_PATH_H

#include <cstddef>
#include <string>
#include <vector>

// Windows' limit on a path that is not in the \\?\ form, the final NUL
// included, in UTF-16 units.
constexpr std::size_t windows_max_path = 260;

// What the longest file made beside a name adds to it: the moved-aside
// ".NAME.PID.M.TAG.old" is the name, two dots, a process id of up to 10
// digits, a dot, a number of up to 3 digits, a dot, a tag of 16 hex
// digits and ".old".
constexpr std::size_t beside_room = 37;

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

// The name an open file is moved aside to while its copy takes its name,
// the last part only: ".NAME.PID.M.TAG.old", where NAME is base (the
// last part of the file's name), PID the process moving it and M a
// number that makes the name free. TAG is a check of folded (base in the
// upper case Windows compares names in), PID and M, so that the file can
// be told from any other with certainty, and in any case the name is
// typed in. NAME is shortened, never inside a character, so that the
// whole has at most 255 bytes, and so at most 255 UTF-16 units.
std::string moved_aside_name(const std::string &base, const std::string &folded, unsigned long pid,
			     unsigned m);

// What a name part made by moved_aside_name holds.
struct moved_aside_parts {
	unsigned long pid = 0; // the process that moved the file aside
	std::string kept;      // NAME, in the case it was written in
	bool whole = false;    // NAME is all of the name, not shortened
};

// Whether found, a name part as a folder lists it, is one that
// moved_aside_name made for a name that folds to folded; folded_found is
// found in the same upper case. Any other name, however alike, is not.
bool parse_moved_aside(const std::string &found, const std::string &folded_found,
		       const std::string &folded, moved_aside_parts &parts);

// Whether the last part of name is a device name that Windows reserves in
// every folder: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (the
// superscript digits too), alone or before an extension, in any case and
// with trailing spaces, and CONIN$ and CONOUT$. A plain name of that kind
// opens the device; in the \\?\ form it would be a file of that name.
bool is_reserved_name(const std::string &name);

// Whether a part of name behind its drive, share or device has a ':',
// which makes it a stream of a file ("game.exe:extra", "game.exe::$DATA").
// The drive behind GLOBALROOT ("\\?\GLOBALROOT\??\C:\x") is a device.
bool names_stream(const std::string &name);

// Whether name is in a form that hands it to the system's own names as
// it is: \\?\, \\.\ or \??\. There no device name is reserved:
// "\\?\C:\dir\nul.exe" is the file of that name.
bool is_device_form(const std::string &name);

// Why name can name no file on Windows, or nullptr: a part behind its
// drive, share or device holds a character that no Windows name may
// hold (< > " | ? * or a control character), or the name ends in a
// separator, which names a folder. A ':' is a stream (names_stream).
const char *invalid_name_reason(const std::string &name);

// The name of file, a name relative to the folder of the file named
// beside as Windows reads names: file itself where it is absolute
// ("X:\\...", "\\\\server\\share\\..."), or names a drive
// ("X:game.bin"); on beside's drive, or share, where it is rooted
// ("\\game.bin"); else in beside's folder, which for a name on a drive
// without a folder ("d:game.cue") is that drive's working folder ("d:").
std::string name_beside(const std::string &beside, const std::string &file);

// Whether name lies in the folder of named pipes (\\.\pipe\ or
// \\?\pipe\, also through GLOBALROOT), where any open connects to the
// pipe's server.
bool is_pipe_name(const std::string &name);

// Wildcards, which a Windows program expands itself: neither cmd.exe nor
// PowerShell does.

// For each argument of a Windows command line, in the order the C
// runtime and CommandLineToArgvW split it (the program name first),
// whether any '"' stood in it: a quoted argument is taken as typed.
std::vector<bool> quoted_arguments(const std::string &command_line);

// The length of the \\?\ or \\.\ (or \??\) prefix that s begins with,
// whose '?' is no wildcard; 0 for none.
std::size_t device_prefix_length(const std::string &s);

// Whether s holds a * or a ? behind such a prefix.
bool has_wildcard(const std::string &s);

// Whether name, one part of a path, matches pattern, one part as well:
// '*' stands for any run of characters, none included, '?' for any one
// character (a whole UTF-8 sequence), everything else for itself as it
// is (the caller folds case). A name that begins with '.' is matched
// only by a pattern that does, as a POSIX shell has it.
bool wildcard_match(const std::string &pattern, const std::string &name);

#endif
