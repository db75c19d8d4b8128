// Opening and measuring the input, and the reads and writes under every
// copy, on Windows, through the C runtime's descriptors.
#include "file_ops.h"
#include "file_ops_platform.h"
#include "file_ops_win.h"
#include "win_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

HANDLE os_handle(int fd)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

input_status open_input(const char *name, std::FILE *&input, const char **kind)
{
	// A device is refused before it is opened for reading, and so is a
	// plain name that Windows reserves for a device even where its long
	// form would reach a file. In the \\?\ and \\.\ forms the name
	// means the file ("\\?\C:\dir\nul.exe"), judged as any other.
	if ((!is_device_form(name) && is_reserved_name(name)) || is_device(name)) {
		if (kind)
			*kind = is_pipe_name(name) ? "a named pipe" : "a device";
		return input_status::not_a_file;
	}
	// FILE_SHARE_DELETE lets a copy replace this file by a rename while it
	// is still open here, which is how a copy replaces its own input.
	const std::wstring path = system_path(name);
	HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
			       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		fail_with_last_error(path);
		return input_status::cannot_open;
	}
	if (GetFileType(h) != FILE_TYPE_DISK) {
		CloseHandle(h);
		if (kind)
			*kind = "a device";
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

// The file is opened without FILE_FLAG_SEQUENTIAL_SCAN, which only an
// open can ask for: the system's own read-ahead stands.
void advise_sequential(std::FILE *) {}

bool write_all(int fd, const void *buf, std::size_t len)
{
	// Written through the handle, not _write, so that a failure's errno
	// comes from the system's own error, which the C runtime maps to
	// EINVAL where it knows no better.
	const char *p = static_cast<const char *>(buf);
	HANDLE h = os_handle(fd);
	while (len > 0) {
		DWORD want = len < (1u << 30) ? static_cast<DWORD>(len) : 1u << 30;
		DWORD n = 0;
		if (!WriteFile(h, p, want, &n, nullptr))
			return fail_with_last_error();
		if (n == 0) {
			errno = 0; // nothing written, and no error said why
			return false;
		}
		p += n;
		len -= n;
	}
	return true;
}

bool write_at(int fd, const void *buf, std::size_t len, std::uint64_t at)
{
	return _lseeki64(fd, static_cast<long long>(at), SEEK_SET) >= 0 && write_all(fd, buf, len);
}

// The native call for a read at its own offset, which threads may do at
// once on one file (a seek then a read would move one position they
// share). ReadFile takes the offset only in an OVERLAPPED, and with one
// it asks for a completion packet for every read, bound to a port or
// not: under Wine a request to its server each time.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PVOID apc, PVOID apc_context,
				     PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
				     PLARGE_INTEGER offset, PULONG key);
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at)
{
	IO_STATUS_BLOCK io{};
	LARGE_INTEGER where;
	where.QuadPart = static_cast<LONGLONG>(at);
	const ULONG want = static_cast<ULONG>(std::min<std::size_t>(len, 1u << 30));
	const NTSTATUS status = NtReadFile(os_handle(fd), nullptr, nullptr, nullptr, &io, buf, want,
					   &where, nullptr);
	if (status == static_cast<NTSTATUS>(0xC0000011L)) // STATUS_END_OF_FILE
		return 0;
	if (status < 0) {
		errno = errno_of(RtlNtStatusToDosError(status));
		return -1;
	}
	return static_cast<long long>(io.Information);
}

void copy_in_kernel(int, std::uint64_t &, int, std::uint64_t &, copy_method) {}
