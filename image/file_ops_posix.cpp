// The file operations on Linux and the other POSIX systems.
#include "file_ops.h"
#include "file_ops_platform.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

const char path_separators[] = "/";

long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at)
{
	ssize_t n;
	do
		n = pread(fd, buf, len, static_cast<off_t>(at));
	while (n < 0 && errno == EINTR);
	return n;
}

#ifdef __linux__
namespace {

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

} // namespace

void copy_in_kernel(int in_fd, std::uint64_t &from, int out_fd, std::uint64_t &count,
		    copy_method how)
{
	if (how == copy_method::in_kernel)
		drain(from, count, [&](std::size_t want) {
			loff_t off = static_cast<loff_t>(from);
			return copy_file_range(in_fd, &off, out_fd, nullptr, want, 0);
		});
	drain(from, count, [&](std::size_t want) {
		off_t off = static_cast<off_t>(from);
		return sendfile(out_fd, in_fd, &off, want);
	});
}
#else
// No in-kernel copy here: the block loop does it all.
void copy_in_kernel(int, std::uint64_t &, int, std::uint64_t &, copy_method) {}
#endif

// O_EXCL makes the file ours alone, and mode 0666 lets the umask give the
// copy the same rights a plain create would.
int open_new(const char *path)
{
	return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

unsigned long process_id()
{
	return static_cast<unsigned long>(getpid());
}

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
