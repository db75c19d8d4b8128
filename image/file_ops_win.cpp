// The file operations on Windows, through the C runtime's descriptors
// and the Win32 calls under them.
#include "file_ops.h"
#include "file_ops_platform.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

const char path_separators[] = "/\\";

long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at)
{
	if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0)
		return -1;
	return _read(fd, buf, static_cast<unsigned>(len));
}

void copy_in_kernel(int, std::uint64_t &, int, std::uint64_t &, copy_method) {}

int open_new(const char *path)
{
	return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

unsigned long process_id()
{
	return GetCurrentProcessId();
}

std::FILE *open_input(const char *name)
{
	// FILE_SHARE_DELETE lets replace_file move this file aside and delete
	// it while it is still open here, which is how a copy replaces its
	// own input.
	HANDLE h = CreateFileA(name, GENERIC_READ,
			       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return nullptr;
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		return nullptr;
	}
	std::FILE *f = _fdopen(fd, "rb");
	if (!f)
		_close(fd);
	return f;
}

bool is_directory(std::FILE *f)
{
	struct _stat64 st;
	return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR);
}

bool is_seekable(std::FILE *f)
{
	return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) == FILE_TYPE_DISK;
}

bool file_length(std::FILE *f, std::uint64_t &length)
{
	if (!is_seekable(f))
		return false;
	if (_fseeki64(f, 0, SEEK_END) != 0)
		return false;
	long long pos = _ftelli64(f);
	if (pos < 0)
		return false;
	length = static_cast<std::uint64_t>(pos);
	return true;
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

bool close_file(int fd)
{
	return _close(fd) == 0;
}

bool replace_file(const char *temp, const char *name)
{
	if (MoveFileExA(temp, name, MOVEFILE_REPLACE_EXISTING))
		return true;
	// Windows refuses to replace a file that is open, even one opened to
	// allow it, as the input is. Such a file can still be renamed: move
	// it aside, put the copy in its place, and delete the old one, which
	// goes once its last reader closes it.
	DWORD attrs = GetFileAttributesA(name);
	if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
		return false;
	std::string aside = std::string(temp) + ".old";
	if (!MoveFileExA(name, aside.c_str(), 0))
		return false;
	if (!MoveFileExA(temp, name, 0)) {
		MoveFileExA(aside.c_str(), name, 0);
		return false;
	}
	DeleteFileA(aside.c_str());
	return true;
}

void remove_file(const char *name)
{
	_unlink(name);
}

int stream_fd(std::FILE *f)
{
	return _fileno(f);
}
