// The copy on its way to its name: the unnamed or hidden temporary file
// beside the target, the signals that must not leave it half named, and
// the one rename that gives it the name.
#include "file_ops.h"
#include "file_ops_platform.h"
#include "file_ops_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The named temporary file, when one is in use, for the signal handler
// to remove: its folder and name, prepared before the file exists, so the
// handler only calls unlinkat.
char cleanup_name[NAME_MAX + 1];
volatile std::sig_atomic_t cleanup_dir = -1;
volatile std::sig_atomic_t cleanup_armed = 0;
const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_temp_and_die(int sig)
{
	if (cleanup_armed)
		unlinkat(cleanup_dir, cleanup_name, 0);
	// Die of the same signal, so the exit status still shows it.
	signal(sig, SIG_DFL);
	raise(sig);
}

// Installs the handler for the signals not already ignored (a run under
// nohup keeps ignoring SIGHUP).
void install_cleanup()
{
	for (int sig : cleanup_signals) {
		struct sigaction sa {};
		struct sigaction old {};
		sa.sa_handler = remove_temp_and_die;
		sigemptyset(&sa.sa_mask);
		if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
			sigaction(sig, &old, nullptr);
	}
}

} // namespace

signals_held::signals_held()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig : cleanup_signals)
		sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, &old);
}

signals_held::~signals_held()
{
	sigprocmask(SIG_SETMASK, &old, nullptr);
}

void setup_file_layer()
{
	// With SIGXFSZ ignored, a file-size limit fails the write (EFBIG)
	// like any other write error, instead of killing the run midway.
	signal(SIGXFSZ, SIG_IGN);
	install_cleanup();
}

namespace {

bool open_named_temp(output_file &out)
{
	// An append-only folder would keep the hidden file for good.
	if (append_only(out.dir_fd)) {
		errno = EPERM;
		return false;
	}
	signals_held held;
	bool ok = try_hidden_names(out.path, out.temp, [&](const std::string &t) {
		out.fd = openat(out.dir_fd, t.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		return out.fd >= 0;
	});
	if (ok && out.temp.size() < sizeof cleanup_name) {
		std::memcpy(cleanup_name, out.temp.c_str(), out.temp.size() + 1);
		cleanup_dir = out.dir_fd;
		cleanup_armed = 1;
	}
	if (!ok)
		out.temp.clear();
	return ok;
}

bool open_copy(output_file &out)
{
#ifdef O_TMPFILE
	if (output_temp == temp_kind::unnamed) {
		// 0666 and the umask give the mode a plain create would.
		out.fd = openat(out.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
		if (out.fd >= 0)
			return true;
		// Only a file system or kernel without unnamed files falls back.
		if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
			return false;
	}
#endif
	return open_named_temp(out);
}

bool sync_directory(int dir)
{
	int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = fsync(fd) == 0;
	return close(fd) == 0 && ok;
}
// Links the unnamed copy to name in dir. Fails with EEXIST when name
// exists.
bool link_unnamed(int fd, int dir, const std::string &name)
{
#ifdef __linux__
	if (linkat(AT_FDCWD, proc_fd_path(fd).c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
		return true;
	if (errno != ENOENT)
		return false;
	// No /proc: a process with the right to may link the descriptor itself.
	return linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
#else
	(void)fd;
	(void)dir;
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
			if (link_unnamed(out.fd, out.dir_fd, out.path)) {
				bool closed = close(out.fd) == 0;
				out.fd = -1;
				if (!closed)
					unlinkat(out.dir_fd, out.path.c_str(), 0);
				return closed;
			}
			// Taken meanwhile. In an append-only folder a hidden link
			// could neither replace it nor be removed.
			if (errno != EEXIST || append_only(out.dir_fd))
				return false;
		}
		if (!try_hidden_names(out.path, out.temp, [&](const std::string &t) {
			    return link_unnamed(out.fd, out.dir_fd, t);
		    })) {
			out.temp.clear();
			return false;
		}
	}
	bool closed = close(out.fd) == 0;
	out.fd = -1;
	bool ok =
		closed && renameat(out.dir_fd, out.temp.c_str(), out.dir_fd, out.path.c_str()) == 0;
	if (!ok)
		unlinkat(out.dir_fd, out.temp.c_str(), 0);
	cleanup_armed = 0;
	out.temp.clear();
	return ok;
}

// Starts writing the complete copy back to disk while it has no name
// yet. ext4 flushes a new file's delayed blocks inside a rename that
// replaces another file, which then takes tens of milliseconds for a
// large copy; a kill in that call leaves the hidden copy behind. Begun
// here, the write-back runs before the rename instead of in it, and
// the rename is short. The flush moves, it is not added: where nothing
// is replaced, no rename would have waited for it, so it is skipped.
void start_writeback(int fd)
{
#ifdef SYNC_FILE_RANGE_WRITE
	sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
	(void)fd;
#endif
}

} // namespace

bool open_output(const char *name, int input_fd, output_file &out)
{
	out = output_file{};
	if (find_target(name, input_fd, out) && open_copy(out))
		return true;
	discard_output(out);
	return false;
}

bool commit_output(output_file &out)
{
	if (out.target_fd >= 0)
		take_attributes(out);
	if (out.target_fd >= 0 && !out.flush)
		start_writeback(out.fd);
	// The copy that replaces the input must be on disk before the input's
	// name goes to it, or a power failure could lose both.
	bool ok = (!out.flush || fsync(out.fd) == 0) && name_copy(out) &&
		  (!out.flush || sync_directory(out.dir_fd));
	if (!ok) {
		discard_output(out);
		return false;
	}
	close_fd(out.target_fd);
	close_fd(out.dir_fd);
	return true;
}

void discard_output(output_file &out)
{
	close_fd(out.fd);
	close_fd(out.target_fd);
	if (!out.temp.empty()) {
		signals_held held;
		unlinkat(out.dir_fd, out.temp.c_str(), 0);
		cleanup_armed = 0;
	}
	close_fd(out.dir_fd);
	out = output_file{};
}
