// The file operations on Linux and the other POSIX systems.
#include "file_ops.h"
#include "file_ops_platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

const char path_separators[] = "/";

unsigned long process_id()
{
	return static_cast<unsigned long>(getpid());
}

input_status open_input(const char *name, std::FILE *&input)
{
	// O_NONBLOCK: a FIFO without a writer would otherwise hold the open
	// forever. It is cleared again once the file is known to be regular.
	int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return input_status::cannot_open;
	struct stat st;
	input_status s = input_status::ok;
	if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
		s = input_status::cannot_open;
	else if (!S_ISREG(st.st_mode))
		s = input_status::not_a_file;
	else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
		s = input_status::cannot_open;
	else if (!(input = fdopen(fd, "rb")))
		s = input_status::cannot_open;
	if (s != input_status::ok)
		close(fd);
	return s;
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

int stream_fd(std::FILE *f)
{
	return fileno(f);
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

bool write_at(int fd, const void *buf, std::size_t len, std::uint64_t at)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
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
	// On XFS and btrfs, copy_file_range shares the blocks instead of
	// copying them when the range starts block-aligned and runs to the
	// input's end, as a whole image from offset 0 does.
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

namespace {

// The named temporary file, when one is in use, for the signal handler
// to remove: prepared before the file exists, so the handler only calls
// unlink.
char cleanup_path[PATH_MAX];
volatile std::sig_atomic_t cleanup_armed = 0;
const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_temp_and_die(int sig)
{
	if (cleanup_armed)
		unlink(cleanup_path);
	// Die of the same signal, so the exit status still shows it.
	signal(sig, SIG_DFL);
	raise(sig);
}

// Installs the handler once, for the signals not already ignored (a run
// under nohup keeps ignoring SIGHUP).
void install_cleanup()
{
	static bool installed = false;
	if (installed)
		return;
	installed = true;
	for (int sig : cleanup_signals) {
		struct sigaction sa {};
		struct sigaction old {};
		sa.sa_handler = remove_temp_and_die;
		sigemptyset(&sa.sa_mask);
		if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
			sigaction(sig, &old, nullptr);
	}
}

// Holds off the cleanup signals while files are named, so that none of
// them can leave a half-done step (a hidden link without its rename, an
// armed handler for a name that is no longer the temporary file's).
struct signals_held {
	sigset_t old;
	signals_held()
	{
		sigset_t set;
		sigemptyset(&set);
		for (int sig : cleanup_signals)
			sigaddset(&set, sig);
		sigprocmask(SIG_BLOCK, &set, &old);
	}
	~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

std::string directory_of(const std::string &path)
{
	std::size_t cut = path.find_last_of('/');
	if (cut == std::string::npos)
		return ".";
	return cut == 0 ? "/" : path.substr(0, cut);
}

#ifdef __linux__
// The name under which Linux shows an open descriptor's file.
std::string proc_fd_path(int fd)
{
	return "/proc/self/fd/" + std::to_string(fd);
}
#endif

// The file an open descriptor refers to, links resolved by the open that
// made it; name when the system cannot say.
std::string final_path(int fd, const char *name)
{
#ifdef __linux__
	char buf[PATH_MAX];
	ssize_t n = readlink(proc_fd_path(fd).c_str(), buf, sizeof buf);
	if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/')
		return std::string(buf, static_cast<std::size_t>(n));
#elif defined(F_GETPATH)
	char buf[PATH_MAX];
	if (fcntl(fd, F_GETPATH, buf) == 0)
		return buf;
#else
	(void)fd;
#endif
	return name;
}

// Opens name as the plain open for writing would, without truncating or
// blocking: through links, under permissions and link protections.
bool open_target(const char *name, int input_fd, output_file &out)
{
	const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
	int fd = open(name, flags);
	if (fd < 0 && errno == ENOENT) {
		struct stat st;
		if (lstat(name, &st) != 0 && errno == ENOENT) {
			// Nothing of that name: the copy is linked straight onto it.
			out.path = name;
			return true;
		}
		// A dangling link: the same open with O_CREAT creates its target.
		fd = open(name, flags | O_CREAT, 0666);
		out.created = fd >= 0;
	}
	if (fd < 0)
		return false;
	out.target_fd = fd;
	out.path = final_path(fd, name);
	struct stat st, in;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		return false;
	out.mode = st.st_mode & 07777;
	out.owner = st.st_uid;
	out.group = st.st_gid;
	out.in_place = st.st_nlink > 1;
	out.flush = fstat(input_fd, &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino;
	return true;
}

bool open_named_temp(output_file &out)
{
	signals_held held;
	bool ok = try_hidden_names(out.path, out.temp, [&](const std::string &t) {
		out.fd = open(t.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		return out.fd >= 0;
	});
	if (ok && out.temp.size() < sizeof cleanup_path) {
		std::memcpy(cleanup_path, out.temp.c_str(), out.temp.size() + 1);
		install_cleanup();
		cleanup_armed = 1;
	}
	return ok;
}

bool open_copy(output_file &out)
{
#ifdef O_TMPFILE
	if (output_temp == temp_kind::unnamed) {
		// 0666 and the umask give the mode a plain create would.
		out.fd = open(directory_of(out.path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
		if (out.fd >= 0)
			return true;
		// Only a file system or kernel without unnamed files falls back.
		if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
			return false;
	}
#endif
	return open_named_temp(out);
}

bool sync_directory(const std::string &path)
{
	int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = fsync(fd) == 0;
	return close(fd) == 0 && ok;
}

// Gives the replaced file's owner, group and permission bits to the copy,
// as far as this process may set them; the owner first, since changing it
// can clear set-id bits.
void take_attributes(const output_file &out)
{
	if (fchown(out.fd, static_cast<uid_t>(out.owner), static_cast<gid_t>(out.group)) != 0 &&
	    fchown(out.fd, static_cast<uid_t>(-1), static_cast<gid_t>(out.group)) != 0) {
		// Neither may be set: the copy keeps this process's.
	}
	fchmod(out.fd, static_cast<mode_t>(out.mode));
}

// Links the unnamed copy to name. Fails with EEXIST when name exists.
bool link_unnamed(int fd, const std::string &name)
{
#ifdef __linux__
	if (linkat(AT_FDCWD, proc_fd_path(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
	    0)
		return true;
	if (errno != ENOENT)
		return false;
	// No /proc: a process with the right to may link the descriptor itself.
	return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
#else
	(void)fd;
	(void)name;
	errno = ENOTSUP;
	return false;
#endif
}

// Names the complete copy. The old file is replaced in one rename, so a
// reader sees either it or the whole copy.
bool name_copy(output_file &out)
{
	signals_held held;
	if (out.temp.empty()) {
		// Where nothing has the name, the copy takes it directly.
		if (out.target_fd < 0) {
			if (link_unnamed(out.fd, out.path)) {
				bool closed = close(out.fd) == 0;
				out.fd = -1;
				if (!closed)
					unlink(out.path.c_str());
				return closed;
			}
			if (errno != EEXIST)
				return false;
		}
		if (!try_hidden_names(out.path, out.temp, [&](const std::string &t) {
			    return link_unnamed(out.fd, t);
		    })) {
			out.temp.clear();
			return false;
		}
	}
	bool closed = close(out.fd) == 0;
	out.fd = -1;
	bool ok = closed && std::rename(out.temp.c_str(), out.path.c_str()) == 0;
	if (!ok)
		unlink(out.temp.c_str());
	cleanup_armed = 0;
	out.temp.clear();
	return ok;
}

// Writes the complete copy over the target in place, so that every hard
// link to it shows the new contents.
bool write_back(output_file &out)
{
	off_t size = lseek(out.fd, 0, SEEK_END);
	if (size < 0 || lseek(out.target_fd, 0, SEEK_SET) != 0)
		return false;
	if (copy_range(out.fd, 0, out.target_fd, static_cast<std::uint64_t>(size)) !=
	    copy_status::ok)
		return false;
	if (ftruncate(out.target_fd, size) != 0)
		return false;
	return !out.flush || fsync(out.target_fd) == 0;
}

} // namespace

bool open_output(const char *name, int input_fd, output_file &out)
{
	// With SIGXFSZ ignored, a file-size limit fails the write (EFBIG)
	// like any other write error, instead of killing the run midway.
	signal(SIGXFSZ, SIG_IGN);
	out = output_file{};
	if (open_target(name, input_fd, out) && open_copy(out))
		return true;
	discard_output(out);
	return false;
}

// Before the input itself is written over in place, the complete copy is
// given a hidden name beside it and put on disk, so that a power failure
// during the write-back leaves the data there. Stores that name in keep.
bool keep_durable_copy(output_file &out, std::string &keep)
{
	signals_held held;
	if (!out.temp.empty()) {
		// The named temporary file is the copy kept; no signal may remove it.
		keep = out.temp;
		out.temp.clear();
		cleanup_armed = 0;
	} else if (!try_hidden_names(out.path, keep, [&](const std::string &t) {
			   return link_unnamed(out.fd, t);
		   })) {
		keep.clear();
		return false;
	}
	return fsync(out.fd) == 0 && sync_directory(keep);
}

bool commit_output(output_file &out)
{
	bool ok;
	if (out.in_place) {
		std::string keep;
		ok = (!out.flush || keep_durable_copy(out, keep)) && write_back(out);
		// Once the input holds the copy, the kept one goes. If the input
		// was written in part, the kept copy is all that holds its data:
		// it stays.
		if (ok && !keep.empty())
			unlink(keep.c_str());
	} else {
		if (out.target_fd >= 0)
			take_attributes(out);
		// The copy that replaces the input must be on disk before the
		// input's name goes to it, or a power failure could lose both.
		ok = (!out.flush || fsync(out.fd) == 0) && name_copy(out) &&
		     (!out.flush || sync_directory(out.path));
	}
	if (out.target_fd >= 0) {
		ok = close(out.target_fd) == 0 && ok;
		out.target_fd = -1;
	}
	if (!ok) {
		// Only what this run created goes. A file written back in part is
		// never among it: what the open created has no other links.
		discard_output(out);
		return false;
	}
	if (out.fd >= 0) {
		ok = close(out.fd) == 0;
		out.fd = -1;
	}
	if (!out.temp.empty()) {
		unlink(out.temp.c_str());
		cleanup_armed = 0;
		out.temp.clear();
	}
	return ok;
}

void discard_output(output_file &out)
{
	if (out.fd >= 0)
		close(out.fd);
	if (out.target_fd >= 0)
		close(out.target_fd);
	if (!out.temp.empty()) {
		signals_held held;
		unlink(out.temp.c_str());
		cleanup_armed = 0;
	}
	if (out.created)
		unlink(out.path.c_str());
	out = output_file{};
}
