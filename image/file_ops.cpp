#include "file_ops.h"

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace {

// Large enough that a copy costs a handful of system calls per megabyte,
// small enough that memory stays flat whatever the input size.
constexpr std::size_t block_size = 256 * 1024;

#ifdef _WIN32
long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at)
{
	if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0)
		return -1;
	return _read(fd, buf, static_cast<unsigned>(len));
}
#else
long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at)
{
	ssize_t n;
	do
		n = pread(fd, buf, len, static_cast<off_t>(at));
	while (n < 0 && errno == EINTR);
	return n;
}
#endif

#ifdef __linux__
// Calls step(bytes wanted) for as long as it moves bytes, keeping from and
// count up to date.
template <class Step> void drain(std::uint64_t &from, std::uint64_t &count, Step step)
{
	constexpr std::uint64_t chunk = 1u << 30;
	while (count > 0) {
		ssize_t n = step(static_cast<std::size_t>(count < chunk ? count : chunk));
		if (n <= 0)
			return;
		from += static_cast<std::uint64_t>(n);
		count -= static_cast<std::uint64_t>(n);
	}
}
#endif

// Moves what it can through the kernel; stops at the first refusal,
// error or end of input and leaves the rest to the block loop, which
// tells those cases apart.
void copy_in_kernel(int in_fd, std::uint64_t &from, int out_fd, std::uint64_t &count,
		    copy_method how)
{
#ifdef __linux__
	if (how == copy_method::in_kernel)
		drain(from, count, [&](std::size_t want) {
			loff_t off = static_cast<loff_t>(from);
			return copy_file_range(in_fd, &off, out_fd, nullptr, want, 0);
		});
	drain(from, count, [&](std::size_t want) {
		off_t off = static_cast<off_t>(from);
		return sendfile(out_fd, in_fd, &off, want);
	});
#else
	(void)in_fd;
	(void)from;
	(void)out_fd;
	(void)count;
	(void)how;
#endif
}

// ".NAME.PID.N" beside NAME, in the same directory, so that the final
// rename never crosses file systems.
std::string temp_name(const char *name, unsigned long pid, unsigned n)
{
	std::string path(name);
#ifdef _WIN32
	std::size_t cut = path.find_last_of("/\\");
#else
	std::size_t cut = path.find_last_of('/');
#endif
	std::size_t base = cut == std::string::npos ? 0 : cut + 1;
	return path.substr(0, base) + "." + path.substr(base) + "." + std::to_string(pid) + "." +
	       std::to_string(n);
}

copy_status copy_blocks(int in_fd, std::uint64_t from, int out_fd, std::uint64_t count)
{
	if (count == 0)
		return copy_status::ok;
	std::size_t size = count < block_size ? count : block_size;
	std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
	while (count > 0) {
		std::size_t want = count < size ? count : size;
		long long n = read_at(in_fd, buf.get(), want, from);
		if (n < 0)
			return copy_status::read_error;
		if (n == 0)
			return copy_status::short_input;
		if (!write_all(out_fd, buf.get(), static_cast<std::size_t>(n)))
			return copy_status::write_error;
		from += static_cast<std::uint64_t>(n);
		count -= static_cast<std::uint64_t>(n);
	}
	return copy_status::ok;
}

} // namespace

copy_status copy_range(int in_fd, std::uint64_t from, int out_fd, std::uint64_t count,
		       copy_method how)
{
	if (how != copy_method::blocks)
		copy_in_kernel(in_fd, from, out_fd, count, how);
	return copy_blocks(in_fd, from, out_fd, count);
}

#ifdef _WIN32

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

namespace {

// Creates path for writing, failing if it exists.
int open_new(const char *path)
{
	return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

unsigned long process_id()
{
	return GetCurrentProcessId();
}

} // namespace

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

#else

std::FILE *open_input(const char *name)
{
	return std::fopen(name, "rb");
}

bool is_directory(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_seekable(std::FILE *f)
{
	return lseek(fileno(f), 0, SEEK_CUR) >= 0;
}

bool file_length(std::FILE *f, std::uint64_t &length)
{
	if (fseeko(f, 0, SEEK_END) != 0)
		return false;
	off_t pos = ftello(f);
	if (pos < 0)
		return false;
	length = static_cast<std::uint64_t>(pos);
	return true;
}

namespace {

// Creates path for writing, failing if it exists. O_EXCL makes the file
// ours alone, and mode 0666 lets the umask give the copy the same rights
// a plain create would.
int open_new(const char *path)
{
	return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

unsigned long process_id()
{
	return static_cast<unsigned long>(getpid());
}

} // namespace

bool write_all(int fd, const void *buf, std::size_t len)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
		ssize_t n = write(fd, p, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		len -= static_cast<std::size_t>(n);
	}
	return true;
}

bool close_file(int fd)
{
	return close(fd) == 0;
}

bool replace_file(const char *temp, const char *name)
{
	return std::rename(temp, name) == 0;
}

void remove_file(const char *name)
{
	unlink(name);
}

int stream_fd(std::FILE *f)
{
	return fileno(f);
}

#endif

int create_temp(const char *name, std::string &temp)
{
	for (unsigned n = 0; n < 1000; n++) {
		temp = temp_name(name, process_id(), n);
		int fd = open_new(temp.c_str());
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}
