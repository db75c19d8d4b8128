// The file operations on Windows, through the C runtime's descriptors
// and the wide-character Win32 calls under them. Names arrive as UTF-8.
#include "file_ops.h"
#include "file_ops_platform.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

const char path_separators[] = "/\\";

unsigned long process_id()
{
	return GetCurrentProcessId();
}

namespace {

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

// The name as the wide calls take it. A path that would pass MAX_PATH
// is made absolute and given the \\?\ prefix, which lifts the limit
// without the manifest setting (that one also needs a registry switch
// on the user's machine).
std::wstring system_path(const std::string &name)
{
	std::wstring w = widen(name);
	if (w.size() < MAX_PATH - 12 || w.compare(0, 4, L"\\\\?\\") == 0)
		return w;
	DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
	if (n == 0)
		return w;
	std::wstring full(n, L'\0');
	n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
	full.resize(n);
	if (full.compare(0, 2, L"\\\\") == 0)
		return L"\\\\?\\UNC\\" + full.substr(2);
	return L"\\\\?\\" + full;
}

HANDLE os_handle(int fd)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Marks an open file for deletion when its last handle closes, or
// unmarks it. A run that ends at any moment before the unmarking,
// however it ends, leaves nothing behind.
bool mark_for_deletion(HANDLE h, bool on)
{
	FILE_DISPOSITION_INFO info;
	info.DeleteFile = on ? TRUE : FALSE;
	return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

bool same_file(HANDLE a, HANDLE b)
{
	BY_HANDLE_FILE_INFORMATION x, y;
	return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
	       x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
	       x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The file an open handle refers to, links resolved; name when the
// system cannot say.
std::string final_path(HANDLE h, const char *name)
{
	DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
	if (n == 0)
		return name;
	std::wstring w(n, L'\0');
	n = GetFinalPathNameByHandleW(h, &w[0], n, FILE_NAME_NORMALIZED);
	if (n == 0 || n >= w.size())
		return name;
	w.resize(n);
	return narrow(w);
}

// Renames the open file h onto the name base in its own folder, replacing
// any file there, while it is still open, so that no moment passes in
// which the copy is neither marked for deletion nor named.
bool rename_open_file(HANDLE h, const std::string &path)
{
	std::size_t cut = path.find_last_of(path_separators);
	std::wstring base = widen(cut == std::string::npos ? path : path.substr(cut + 1));
	const std::size_t bytes = base.size() * sizeof(wchar_t);
	std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
	auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buf.data());
	info->ReplaceIfExists = TRUE;
	info->RootDirectory = nullptr;
	info->FileNameLength = static_cast<DWORD>(bytes);
	std::memcpy(info->FileName, base.data(), bytes);
	return SetFileInformationByHandle(h, FileRenameInfo, info,
					  static_cast<DWORD>(buf.size())) != 0;
}

// Renames temp onto name, replacing any file of that name.
bool replace_file(const std::string &temp, const std::string &name)
{
	std::wstring t = system_path(temp), n = system_path(name);
	if (MoveFileExW(t.c_str(), n.c_str(), MOVEFILE_REPLACE_EXISTING))
		return true;
	// Windows refuses to replace a file that is open, even one opened to
	// allow it, as the input is. Such a file can still be renamed: move
	// it aside, put the copy in its place, and delete the old one, which
	// goes once its last reader closes it.
	DWORD attrs = GetFileAttributesW(n.c_str());
	if (attrs == INVALID_FILE_ATTRIBUTES ||
	    (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
		return false;
	std::wstring aside = t + L".old";
	if (!MoveFileExW(n.c_str(), aside.c_str(), 0))
		return false;
	if (!MoveFileExW(t.c_str(), n.c_str(), 0)) {
		MoveFileExW(aside.c_str(), n.c_str(), 0);
		return false;
	}
	if (DeleteFileW(aside.c_str()))
		return true;
	// The old file must not stay behind under its hidden name: put
	// everything back as it was and report the failure.
	if (MoveFileExW(n.c_str(), t.c_str(), 0))
		MoveFileExW(aside.c_str(), n.c_str(), 0);
	return false;
}

} // namespace

input_status open_input(const char *name, std::FILE *&input)
{
	// FILE_SHARE_DELETE lets replace_file move this file aside and delete
	// it while it is still open here, which is how a copy replaces its
	// own input.
	HANDLE h = CreateFileW(system_path(name).c_str(), GENERIC_READ,
			       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return input_status::cannot_open;
	if (GetFileType(h) != FILE_TYPE_DISK) {
		CloseHandle(h);
		return input_status::not_a_file;
	}
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		return input_status::cannot_open;
	}
	input = _fdopen(fd, "rb");
	if (!input) {
		_close(fd);
		return input_status::cannot_open;
	}
	return input_status::ok;
}

bool file_length(std::FILE *f, std::uint64_t &length)
{
	if (_fseeki64(f, 0, SEEK_END) != 0)
		return false;
	long long pos = _ftelli64(f);
	if (pos < 0)
		return false;
	length = static_cast<std::uint64_t>(pos);
	return true;
}

int stream_fd(std::FILE *f)
{
	return _fileno(f);
}

bool write_all(int fd, const void *buf, std::size_t len)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
		unsigned want = len < (1u << 30) ? static_cast<unsigned>(len) : 1u << 30;
		int n = _write(fd, p, want);
		if (n <= 0)
			return false;
		p += n;
		len -= static_cast<std::size_t>(n);
	}
	return true;
}

bool write_at(int fd, const void *buf, std::size_t len, std::uint64_t at)
{
	return _lseeki64(fd, static_cast<long long>(at), SEEK_SET) >= 0 && write_all(fd, buf, len);
}

long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at)
{
	if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0)
		return -1;
	return _read(fd, buf, static_cast<unsigned>(len));
}

void copy_in_kernel(int, std::uint64_t &, int, std::uint64_t &, copy_method) {}

bool open_output(const char *name, int input_fd, output_file &out)
{
	out = output_file{};
	out.path = name;
	// The name is opened for writing as a plain open would, to learn
	// whether the copy may replace it: a read-only file, a directory or
	// a file this user may not write is refused before anything moves.
	HANDLE t = CreateFileW(system_path(name).c_str(), GENERIC_WRITE,
			       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (t != INVALID_HANDLE_VALUE) {
		// Windows itself refuses to open a read-only file for writing;
		// the attribute is tested as well, for those with the right to
		// open it anyway.
		BY_HANDLE_FILE_INFORMATION info;
		bool writable = GetFileType(t) == FILE_TYPE_DISK &&
				GetFileInformationByHandle(t, &info) &&
				!(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
		out.path = final_path(t, name);
		out.flush = same_file(t, os_handle(input_fd));
		CloseHandle(t);
		if (!writable)
			return false;
	} else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
		return false;
	}

	HANDLE h = INVALID_HANDLE_VALUE;
	bool made = try_hidden_names(out.path, out.temp, [&](const std::string &temp) {
		h = CreateFileW(system_path(temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
				FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
				FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h != INVALID_HANDLE_VALUE)
			return true;
		DWORD e = GetLastError();
		errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
		return false;
	});
	if (!made) {
		out.temp.clear();
		return false;
	}
	// Where the file system cannot mark it, the named file is removed on
	// every failure this process sees, as on other systems.
	if (output_temp == temp_kind::unnamed)
		out.delete_pending = mark_for_deletion(h, true);
	out.fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
	if (out.fd < 0) {
		CloseHandle(h);
		out.temp.clear();
		return false;
	}
	return true;
}

bool commit_output(output_file &out)
{
	HANDLE h = os_handle(out.fd);
	bool ok = (!out.flush || FlushFileBuffers(h)) &&
		  (!out.delete_pending || mark_for_deletion(h, false));
	// The copy takes its name by its handle, where Windows lets it: not
	// over the open input, which only the move-aside below can replace.
	bool named = ok && !out.flush && rename_open_file(h, out.path);
	// Closing a file whose mark could not be taken off removes it.
	ok = _close(out.fd) == 0 && ok;
	out.fd = -1;
	out.delete_pending = false;
	if (named) {
		out.temp.clear();
		return ok;
	}
	ok = ok && replace_file(out.temp, out.path);
	if (!ok) {
		discard_output(out);
		return false;
	}
	out.temp.clear();
	return true;
}

void discard_output(output_file &out)
{
	if (out.fd >= 0)
		_close(out.fd);
	// A file still marked for deletion went with its handle.
	if (!out.temp.empty() && !out.delete_pending)
		DeleteFileW(system_path(out.temp).c_str());
	out = output_file{};
}
