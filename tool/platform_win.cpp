// On Windows the command line is UTF-16 and the console has a code page
// of its own; the program works in UTF-8 throughout.
#include "file_ops.h"
#include "platform.h"
#include "win_path.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace {

UINT saved_output_cp = 0;

void restore_console()
{
	SetConsoleOutputCP(saved_output_cp);
}

std::string narrow(const wchar_t *w)
{
	int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
	if (n <= 1)
		return std::string();
	std::string s(static_cast<std::size_t>(n), '\0');
	WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
	s.resize(static_cast<std::size_t>(n - 1));
	return s;
}

std::wstring widen(const char *s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
	if (n <= 1)
		return std::wstring();
	std::wstring w(static_cast<std::size_t>(n), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], n);
	w.resize(static_cast<std::size_t>(n - 1));
	return w;
}

// Writes w to the console out; how many units it took.
std::size_t write_console(HANDLE out, const std::wstring &w)
{
	std::size_t done = 0;
	while (done < w.size()) {
		DWORD want = static_cast<DWORD>(w.size() - done < 16384 ? w.size() - done : 16384);
		DWORD n = 0;
		if (!WriteConsoleW(out, w.data() + done, want, &n, nullptr) || n == 0)
			break;
		done += n;
	}
	return done;
}

bool separator(char c)
{
	return c == '\\' || c == '/';
}

// Whether the name's meaning rests on a working folder a report can't
// give: "d:x.exe", "\\x.exe", or any name with a ".." part.
bool needs_full(const std::string &name)
{
	if (name.size() >= 2 && name[1] == ':' && (name.size() == 2 || !separator(name[2])))
		return true;
	if (!name.empty() && separator(name[0]) && (name.size() == 1 || !separator(name[1])))
		return true;
	for (std::size_t i = 0; i + 1 < name.size(); i++)
		if (name[i] == '.' && name[i + 1] == '.' && (i == 0 || separator(name[i - 1])) &&
		    (i + 2 == name.size() || separator(name[i + 2])))
			return true;
	return false;
}

std::string full_name(const std::string &name)
{
	const std::wstring w = widen(name.c_str());
	DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
	if (n == 0)
		return name;
	std::wstring full(n, L'\0');
	n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
	if (n == 0 || n >= full.size())
		return name;
	full.resize(n);
	return narrow(full.c_str());
}

char folded(char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c == '/' ? '\\' : c;
}

} // namespace

void lock_stream(std::FILE *, bool) {}

std::string report_name(const std::string &name)
{
	const std::string full = needs_full(name) ? full_name(name) : name;
	DWORD n = GetCurrentDirectoryW(0, nullptr);
	std::wstring w(n, L'\0');
	n = n == 0 ? 0 : GetCurrentDirectoryW(n, &w[0]);
	if (n == 0 || n >= w.size())
		return full;
	w.resize(n);
	std::string cwd = narrow(w.c_str());
	if (cwd.empty() || !separator(cwd.back()))
		cwd += '\\';
	// Windows compares names without case; ASCII's is enough to tell a
	// name inside the folder.
	if (full.size() <= cwd.size())
		return full;
	for (std::size_t i = 0; i < cwd.size(); i++)
		if (folded(full[i]) != folded(cwd[i]))
			return full;
	return full.substr(cwd.size());
}

namespace {

// Writes s to a file or pipe with the line ends text mode writes (LF as
// CR LF), in one write: text mode itself writes a long line in pieces of
// about 2 KiB, between which another run's lines can land. Where a write
// fails, the rest goes through the runtime, which keeps the error for
// finish_output to see.
void write_whole(std::FILE *out, const char *s)
{
	std::string bytes;
	for (const char *p = s; *p; p++) {
		if (*p == '\n')
			bytes += '\r';
		bytes += *p;
	}
	std::fflush(out);
	const int fd = _fileno(out);
	const int mode = _setmode(fd, _O_BINARY);
	if (mode == -1) {
		std::fputs(s, out);
		return;
	}
	std::size_t done = 0;
	while (done < bytes.size()) {
		const int n =
			_write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
		if (n <= 0)
			break;
		done += static_cast<std::size_t>(n);
	}
	_setmode(fd, mode);
	if (done < bytes.size()) {
		// The first character of s not yet written.
		const char *rest = s;
		for (std::size_t k = 0; *rest && k + (*rest == '\n' ? 2 : 1) <= done; rest++)
			k += *rest == '\n' ? 2 : 1;
		std::fputs(rest, out);
	}
}

} // namespace

void put_text(const char *s, std::FILE *out)
{
	HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
	DWORD mode = 0;
	if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
		write_whole(out, s);
		return;
	}
	std::fflush(out);
	// The line ends the C runtime's text mode would write.
	std::wstring w;
	for (wchar_t c : widen(s)) {
		if (c == L'\n')
			w += L'\r';
		w += c;
	}
	// Where the console takes none of it, the bytes go out through the
	// runtime instead; nothing is written twice.
	if (!w.empty() && write_console(console, w) == 0)
		std::fputs(s, out);
}

namespace {

bool is_console(std::FILE *f)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
	DWORD mode = 0;
	return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

} // namespace

bool output_is_terminal()
{
	return is_console(stdout);
}

bool input_is_terminal()
{
	return is_console(stdin);
}

bool shows_colour(std::FILE *out)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
	DWORD mode = 0;
	if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode))
		return false;
	return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
	       SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void setup_console()
{
	// Only a console window has a code page to set; the user's own is put
	// back when the run ends. Files and pipes get the UTF-8 bytes as they
	// are.
	saved_output_cp = GetConsoleOutputCP();
	if (saved_output_cp != 0 && saved_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
		std::atexit(restore_console);
}

std::vector<std::string> command_line(int argc, char **argv)
{
	int n = 0;
	wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
	if (!w)
		return std::vector<std::string>(argv, argv + argc);
	std::vector<std::string> args;
	for (int i = 0; i < n; i++)
		args.push_back(narrow(w[i]));
	LocalFree(w);
	return args;
}

const bool expands_wildcards = true;

std::vector<std::string> expand_wildcards(const std::vector<std::string> &args,
					  const std::vector<const char *> &operands,
					  std::vector<std::string> &unmatched)
{
	// Which arguments were quoted, from the command line as it was typed.
	// Where its split does not come out as args did, nothing is expanded.
	const std::vector<bool> quoted = quoted_arguments(narrow(GetCommandLineW()));
	if (quoted.size() != args.size())
		return args;
	std::vector<std::string> out;
	std::size_t next = 0; // the next operand to look for; they come in order
	for (std::size_t i = 0; i < args.size(); i++) {
		const bool operand = next < operands.size() && operands[next] == args[i].c_str();
		if (operand)
			next++;
		if (!operand || quoted[i] || !has_wildcard(args[i])) {
			out.push_back(args[i]);
			continue;
		}
		const std::vector<std::string> names = matching_names(args[i]);
		if (names.empty()) {
			out.push_back(args[i]);
			unmatched.push_back(args[i]);
		}
		for (const std::string &name : names)
			out.push_back(name[0] == '-' ? ".\\" + name : name);
	}
	return out;
}
