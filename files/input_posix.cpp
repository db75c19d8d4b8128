// Opening and measuring the input, and the reads and writes under every
// copy, on Linux and the other POSIX systems.
#include "file_ops.h"
#include "file_ops_platform.h"
#include "file_ops_posix.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens an input by name, accepts it only if it is a regular file, and records its device, inode,
// size and modification time beside its descriptor and name. That record lives in one list for the
// whole process, which open_input fills and opened_input later checks against a fresh fstat. The
// remaining functions work on bare descriptors or streams: they measure, read, write and close,
// and the read and write calls start again when a signal interrupts them.
const char path_separators[] = "/";

unsigned long process_id()
{
	return static_cast<unsigned long>(getpid());
}

namespace {

input_mark mark_from(const struct stat &st)
{
	input_mark m;
	m.dev = static_cast<std::uint64_t>(st.st_dev);
	m.ino = static_cast<std::uint64_t>(st.st_ino);
	m.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
	m.mtime_s = st.st_mtimespec.tv_sec;
	m.mtime_ns = st.st_mtimespec.tv_nsec;
#else
	m.mtime_s = st.st_mtim.tv_sec;
	m.mtime_ns = st.st_mtim.tv_nsec;
#endif
	return m;
}

// The inputs open_input has opened, by descriptor. The tool closes them
// with fclose, so an entry may outlive its file: its descriptor's file
// tells (an open descriptor's device and inode never change).
struct opened {
	int fd;
	input_mark mark;
	std::string name;
};
std::vector<opened> &opened_inputs()
{
	static std::vector<opened> inputs;
	return inputs;
}

void remember_input(int fd, const struct stat &st, const char *name)
{
	// A descriptor number that comes back after a close overwrites its old entry, so the list
	// holds at most one entry per number and opened_input cannot meet a stale one first.
	for (opened &o : opened_inputs())
		if (o.fd == fd) {
			o = opened{fd, mark_from(st), name};
			return;
		}
	opened_inputs().push_back(opened{fd, mark_from(st), name});
}

} // namespace

bool mark_of(int fd, input_mark &m)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return false;
	m = mark_from(st);
	return true;
}

bool same_mark(const input_mark &a, const input_mark &b)
{
	return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_s == b.mtime_s &&
	       a.mtime_ns == b.mtime_ns;
}

const char *kind_of(const struct stat &st)
{
	if (S_ISFIFO(st.st_mode))
		return "a FIFO";
	if (S_ISCHR(st.st_mode))
		return "a character device";
	if (S_ISBLK(st.st_mode))
		return "a block device";
	if (S_ISSOCK(st.st_mode))
		return "a socket";
	if (S_ISDIR(st.st_mode))
		return "a folder";
	return "something else";
}

bool opened_input(int fd, input_mark &m, std::string &name)
{
	input_mark now;
	if (!mark_of(fd, now))
		return false;
	// Only device and inode are compared, so a file that has since grown or been rewritten still
	// matches. The mark handed out is the one taken at open time, which same_mark can compare with
	// a new mark_of to show such a change.
	for (const opened &o : opened_inputs())
		if (o.fd == fd && o.mark.dev == now.dev && o.mark.ino == now.ino) {
			m = o.mark;
			name = o.name;
			return true;
		}
	return false;
}

input_status open_input(const char *name, std::FILE *&input, const char **kind)
{
	// O_NONBLOCK: a FIFO without a writer would otherwise hold the open
	// forever. It is cleared again once the file is known to be regular.
	int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return input_status::cannot_open;
	struct stat st;
	input_status s = input_status::ok;
	if (fstat(fd, &st) != 0)
		s = input_status::cannot_open;
	else if (S_ISDIR(st.st_mode)) {
		// A read-only open of a folder succeeds, so no call has set errno by this point.
		s = input_status::cannot_open;
		errno = EISDIR; // the reason a caller shows
	} else if (!S_ISREG(st.st_mode)) {
		s = input_status::not_a_file;
		if (kind)
			*kind = kind_of(st);
	} else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
		s = input_status::cannot_open;
	else if (!(input = fdopen(fd, "rb")))
		s = input_status::cannot_open;
	// On success the stream owns the descriptor, and fclose on it closes both. On every failure
	// here no stream exists, so the descriptor is closed directly.
	if (s != input_status::ok)
		close(fd);
	else
		remember_input(fd, st, name);
	return s;
}

bool file_length(std::FILE *f, std::uint64_t &length)
{
	// The stream is left at its end, so a caller must seek back before reading from it.
	if (fseeko(f, 0, SEEK_END) != 0)
		return false;
	off_t pos = ftello(f);
	if (pos < 0)
		return false;
	length = static_cast<std::uint64_t>(pos);
	return true;
}

int stream_fd(std::FILE *f)
{
	return fileno(f);
}

void advise_sequential(std::FILE *f)
{
#ifdef POSIX_FADV_SEQUENTIAL
	// Advice only: a refusal changes nothing.
	(void)posix_fadvise(fileno(f), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
	(void)f;
#endif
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
		// A write may take less than asked: with 10 bytes to go and 4 taken, p moves on 4 and 6
		// remain for the next round.
		p += n;
		len -= static_cast<std::size_t>(n);
	}
	return true;
}

bool write_at(int fd, const void *buf, std::size_t len, std::uint64_t at)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
		// Unlike write_all, pwrite leaves the descriptor's file position where it was.
		ssize_t n = pwrite(fd, p, len, static_cast<off_t>(at));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		at += static_cast<std::uint64_t>(n);
		len -= static_cast<std::size_t>(n);
	}
	return true;
}

long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at)
{
	ssize_t n;
	do
		n = pread(fd, buf, len, static_cast<off_t>(at));
	while (n < 0 && errno == EINTR);
	return n;
}
void close_fd(int &fd)
{
	if (fd >= 0)
		close(fd);
	// With -1 stored, a second call on the same variable does nothing, rather than closing a file
	// that has since been given the number.
	fd = -1;
}

#ifdef __linux__
std::string proc_fd_path(int fd)
{
	return "/proc/self/fd/" + std::to_string(fd);
}
#endif

bool same_file(const struct stat &a, const struct stat &b)
{
	// Inode numbers are unique only within one device, so both must agree.
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
