// Names on Windows: UTF-8 as the program holds them, UTF-16 as the wide
// calls take them, made full paths and put in the \\?\ form where long.
#include "file_ops_platform.h"
#include "file_ops_win.h"
#include "win_path.h"

#include <string>

#include <windows.h>

const char path_separators[] = "/\\";

unsigned long process_id()
{
	return GetCurrentProcessId();
}

std::wstring widen(const std::string &s)
{
	if (s.empty())
		return std::wstring();
	int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
	std::wstring w(static_cast<std::size_t>(n), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
	return w;
}

std::string narrow(const std::wstring &w)
{
	if (w.empty())
		return std::string();
	int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
				    nullptr, nullptr);
	std::string s(static_cast<std::size_t>(n), '\0');
	WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
			    nullptr);
	return s;
}

namespace {

std::wstring current_dir()
{
	DWORD n = GetCurrentDirectoryW(0, nullptr);
	std::wstring w(n, L'\0');
	n = n == 0 ? 0 : GetCurrentDirectoryW(n, &w[0]);
	w.resize(n < w.size() ? n : 0);
	return w;
}

} // namespace

// The folder a relative name starts from: the working folder, or for
// "D:name" the one the system keeps for drive D.
std::string working_dir(const std::string &name)
{
	if (name.size() >= 2 && name[1] == ':' &&
	    (name.size() == 2 || (name[2] != '\\' && name[2] != '/'))) {
		const wchar_t drive[] = {static_cast<wchar_t>(name[0]), L':', L'\0'};
		DWORD n = GetFullPathNameW(drive, 0, nullptr, nullptr);
		std::wstring w(n, L'\0');
		n = n == 0 ? 0 : GetFullPathNameW(drive, n, &w[0], nullptr);
		if (n > 0 && n < w.size()) {
			w.resize(n);
			return narrow(w);
		}
	}
	return narrow(current_dir());
}

std::wstring system_path(const std::string &name)
{
	return widen(system_name(name, working_dir(name)));
}

std::string fold_name(const std::string &name)
{
	const std::wstring w = widen(name);
	if (w.empty())
		return name;
	const int len = static_cast<int>(w.size());
	int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), len, nullptr, 0,
			      nullptr, nullptr, 0);
	if (n <= 0)
		return name;
	std::wstring up(static_cast<std::size_t>(n), L'\0');
	n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), len, &up[0], n, nullptr,
			  nullptr, 0);
	return n > 0 ? narrow(up) : name;
}

bool is_device(const std::string &name)
{
	if (is_pipe_name(name))
		return true;
	// With no access asked for, the open reaches the device's attributes
	// only, never its data: nothing is connected or consumed.
	HANDLE h = CreateFileW(system_path(name).c_str(), 0,
			       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	const bool device = GetFileType(h) != FILE_TYPE_DISK;
	CloseHandle(h);
	return device;
}
