// Names on Windows: UTF-8 as the program holds them, UTF-16 as the wide
// calls take them, made full paths and put in the \\?\ form where long.
#include "file_ops.h"
#include "file_ops_platform.h"
#include "file_ops_win.h"
#include "win_path.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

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

int errno_of(DWORD e, const std::wstring &path)
{
	switch (e) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
		return ENOENT;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION: {
		// A folder is refused as access denied, or as shared badly.
		const DWORD attributes =
			path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
		if (attributes != INVALID_FILE_ATTRIBUTES &&
		    (attributes & FILE_ATTRIBUTE_DIRECTORY))
			return EISDIR;
		// Held open by another program that does not share what the
		// call needs.
		return e == ERROR_SHARING_VIOLATION ? EBUSY : EACCES;
	}
	case ERROR_LOCK_VIOLATION:
		return EBUSY;
	case ERROR_WRITE_PROTECT:
		return EROFS;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_FILE_TOO_LARGE:
		return EFBIG;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		return EEXIST;
	case ERROR_FILENAME_EXCED_RANGE:
		return ENAMETOOLONG;
	case ERROR_TOO_MANY_OPEN_FILES:
		return EMFILE;
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
		return ENOMEM;
	case ERROR_IO_DEVICE:
	case ERROR_CRC:
		return EIO;
	default:
		// ERROR_GEN_FAILURE among them, which says only that the call
		// failed (Wine gives it for a write past the file-size limit).
		return 0;
	}
}

bool fail_with_last_error(const std::wstring &path)
{
	errno = errno_of(GetLastError(), path);
	return false;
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

namespace {

struct listed {
	std::string name, folded;
	bool folder;
};

// The names in folder (as typed, with its separator; empty for the
// working folder) that part matches, sorted; folders only with
// folders_only.
std::vector<listed> matches_in(const std::string &folder, const std::string &part,
			       bool folders_only)
{
	std::vector<listed> found;
	const std::string pattern = fold_name(part);
	WIN32_FIND_DATAW data;
	HANDLE find = FindFirstFileW(system_path(folder + "*").c_str(), &data);
	if (find == INVALID_HANDLE_VALUE)
		return found;
	do {
		listed l{narrow(data.cFileName), "",
			 (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
		if (l.name == "." || l.name == ".." || (folders_only && !l.folder))
			continue;
		l.folded = fold_name(l.name);
		if (wildcard_match(pattern, l.folded))
			found.push_back(l);
	} while (FindNextFileW(find, &data));
	FindClose(find);
	std::sort(found.begin(), found.end(), [](const listed &a, const listed &b) {
		return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
	});
	return found;
}

} // namespace

std::vector<std::string> matching_names(const std::string &pattern)
{
	// The names so far, each as typed up to the part looked at next; a
	// \\?\ or \\.\ prefix is no part to match.
	const std::size_t prefix = device_prefix_length(pattern);
	std::vector<std::string> found{pattern.substr(0, prefix)};
	bool literal_tail = false; // parts without wildcards behind the last one
	for (std::size_t at = prefix; !found.empty();) {
		const std::size_t end = pattern.find_first_of(path_separators, at);
		const bool last = end == std::string::npos;
		std::string part = pattern.substr(at, last ? std::string::npos : end - at);
		const std::string separator = last ? "" : pattern.substr(end, 1);
		if (!has_wildcard(part)) {
			for (std::string &f : found)
				f += part + separator;
			literal_tail = true;
		} else {
			// "d:*.exe": the drive, on top of its working folder, is no part
			// to match.
			std::string drive;
			if (at == prefix && part.size() >= 2 && part[1] == ':') {
				drive = part.substr(0, 2);
				part = part.substr(2);
			}
			std::vector<std::string> next;
			for (const std::string &f : found)
				for (const listed &l : matches_in(f + drive, part, !last))
					next.push_back(f + drive + l.name + separator);
			found.swap(next);
			literal_tail = false;
		}
		if (last)
			break;
		at = end + 1;
	}
	// Parts typed in full behind the last wildcard name files that must be
	// there.
	if (literal_tail && !found.empty()) {
		std::vector<std::string> there;
		for (const std::string &f : found)
			if (GetFileAttributesW(system_path(f).c_str()) != INVALID_FILE_ATTRIBUTES)
				there.push_back(f);
		found.swap(there);
	}
	return found;
}
