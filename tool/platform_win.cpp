// On Windows the command line is UTF-16 and the console has a code page
// of its own; the program works in UTF-8 throughout.
#include "platform.h"

#include <cstdlib>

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

} // namespace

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
