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
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

// The named temporary file, when one is in use, for the signal handler
// to remove: its folder and name, prepared before the file exists, so the
// handler only calls unlinkat.
char cleanup_name[NAME_MAX + 1];
volatile std::sig_atomic_t cleanup_dir = -1;
volatile std::sig_atomic_t cleanup_armed = 0;

// Every signal that can be caught and whose default action ends the
// process: any of them could end a run that has a named temporary file.
// SIGXFSZ is left out, since it is ignored.
const sigset_t &cleanup_signals()
{
	static const sigset_t set = [] {
		const int fixed[] = {
			SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
			SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
			SIGALRM,   SIGTERM, SIGXCPU, SIGSYS,  SIGPROF, SIGVTALRM,
#ifdef SIGSTKFLT
			SIGSTKFLT,
#endif
#ifdef SIGPOLL
			SIGPOLL,
#endif
#ifdef SIGPWR
			SIGPWR,
#endif
#ifdef SIGEMT
			SIGEMT,
#endif
#ifdef SIGLOST
			SIGLOST,
#endif
		};
		sigset_t s;
		sigemptyset(&s);
		for (int sig : fixed)
			sigaddset(&s, sig);
#ifdef SIGRTMIN
		for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
			sigaddset(&s, sig);
#endif
		return s;
	}();
	return set;
}

extern "C" void remove_temp_and_die(int sig)
{
	if (cleanup_armed)
		unlinkat(cleanup_dir, cleanup_name, 0);
	// Die of the same signal, so the exit status still shows it: it is
	// held until the handler returns, and then ends the process.
	signal(sig, SIG_DFL);
	raise(sig);
}

// Installs the handler for those signals that still have their default
// action: one ignored from the start (a run under nohup keeps ignoring
// SIGHUP) stays ignored, and one that already has a handler (a
// sanitizer's, for faults) keeps it.
void install_cleanup()
{
	// Once a process: a run that never makes a named temporary file
	// (every run where the system has unnamed ones) never pays for it.
	static bool installed = false;
	if (installed)
		return;
	installed = true;
	const sigset_t &set = cleanup_signals();
	for (int sig = 1; sig < NSIG; sig++) {
		if (sigismember(&set, sig) != 1)
			continue;
		struct sigaction old {};
		if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
		    old.sa_handler != SIG_DFL)
			continue;
		struct sigaction sa {};
		sa.sa_handler = remove_temp_and_die;
		sa.sa_mask = set;
		sigaction(sig, &sa, nullptr);
	}
}

} // namespace

signals_held::signals_held()
{
	sigprocmask(SIG_BLOCK, &cleanup_signals(), &old);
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
}

void hold_copy_signals()
{
	pthread_sigmask(SIG_BLOCK, &cleanup_signals(), nullptr);
}

namespace {

// The mode, and the ACL from the folder's default one, that a plain
// create of a file gives here: learnt from an empty file made, looked at
// and removed again, so that the named temporary file itself can be made
// readable by its owner only and get them when it is complete.
bool create_mode(int dir, const std::string &path, unsigned &mode)
{
	std::string probe;
	int fd = -1;
	if (!try_hidden_names(path, probe, [&](const std::string &t) {
		    fd = openat(dir, t.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		    return fd >= 0;
	    }))
		return false;
	struct stat st;
	bool ok = fstat(fd, &st) == 0;
	close(fd);
	unlinkat(dir, probe.c_str(), 0);
	mode = st.st_mode & 07777;
	return ok;
}

bool open_named_temp(output_file &out)
{
	// An append-only folder would keep the hidden file for good.
	if (append_only(out.dir_fd)) {
		errno = EPERM;
		return false;
	}
	signals_held held;
	// The handlers that remove it go in before it exists; the signals
	// are held meanwhile.
	install_cleanup();
	// A new copy gets the create mode at the end; one that replaces a
	// file gets that file's.
	if (out.target_fd < 0 && !create_mode(out.dir_fd, out.path, out.mode))
		return false;
	// Nobody else may read the copy while it is written: the file it
	// replaces may refuse them.
	bool ok = try_hidden_names(out.path, out.temp, [&](const std::string &t) {
		out.fd = openat(out.dir_fd, t.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

// Whether the input is still the file it was when opened, unchanged,
// and, where the copy replaces it, still the file at the copy's name.
// Notes in out.input what it found when not.
bool input_unchanged(output_file &out)
{
	input_mark now;
	if (out.input_fd < 0)
		return true;
	if (!mark_of(out.input_fd, now)) {
		// The input can't be looked at: that says nothing of a change,
		// and the copy can't be trusted either. A read error, with the
		// system's reason in errno.
		out.input = input_state::unseen;
		return false;
	}
	struct stat at;
	if (same_mark(now, out.input_was)) {
		// A copy of a file that no longer has the input's name would be
		// a copy of an older build.
		if (!out.input_name.empty() && (stat(out.input_name.c_str(), &at) != 0 ||
						static_cast<std::uint64_t>(at.st_dev) != now.dev ||
						static_cast<std::uint64_t>(at.st_ino) != now.ino)) {
			out.input = input_state::replaced;
			return false;
		}
		if (!out.flush ||
		    (fstatat(out.dir_fd, out.path.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 &&
		     static_cast<std::uint64_t>(at.st_dev) == now.dev &&
		     static_cast<std::uint64_t>(at.st_ino) == now.ino))
			return true;
		out.input = input_state::replaced;
		return false;
	}
	// An input that now ends before its measured length has lost bytes
	// the copy needs: a read error, as when that shows in the copy.
	out.input = now.size < out.input_was.size   ? input_state::shrank
		    : now.size > out.input_was.size ? input_state::grew
						    : input_state::modified;
	return false;
}

// Names the complete copy. The old file is replaced in one rename, so a
// reader sees either it or the whole copy. The input is checked last
// before the copy gets a name, while the signals are held; not between
// the link and the rename, where a kill would leave the hidden link.
bool name_copy(output_file &out)
{
	signals_held held;
	if (!input_unchanged(out))
		return false;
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
// yet, where the file system would do it inside the rename. ext4 flushes
// a new file's delayed blocks inside a rename that replaces another file
// (its auto_da_alloc), which then takes tens of milliseconds for a large
// copy; a kill in that call leaves the hidden copy behind. Begun here,
// the write-back runs before the rename instead of in it, and the rename
// is short. The flush moves, it is not added: where nothing is replaced,
// no rename would have waited for it, so it is skipped. Elsewhere it is
// skipped too: XFS, btrfs and tmpfs rename at once, and on XFS the copy's
// own blocks then made the link before the rename wait for their write.
void start_writeback(int fd)
{
#if defined(SYNC_FILE_RANGE_WRITE) && defined(EXT4_SUPER_MAGIC)
	struct statfs fs;
	if (fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC)
		sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
	(void)fd;
#endif
}

} // namespace

bool open_output(const char *name, int input_fd, output_file &out)
{
	out = output_file{};
	out.input_fd = input_fd;
	std::string input_name;
	if (opened_input(input_fd, out.input_was, input_name))
		out.input_name = input_name;
	else if (!mark_of(input_fd, out.input_was))
		out.input_fd = -1;
	// A name that can take no copy is refused as such, whatever the
	// input did. Then nothing is made for an input that changed since it
	// was opened, nor for a copy that would replace what the input's own
	// name now leads to where that is no longer the input.
	if (find_target(name, input_fd, out) && input_unchanged(out)) {
		if (!out.flush && !input_name.empty() &&
		    leads_to(input_name.c_str(), out.dir_fd, out.path))
			out.input = input_state::replaced;
		else if (open_copy(out))
			return true;
	}
	discard_output(out);
	return false;
}

bool commit_output(output_file &out, std::FILE **written)
{
	if (!input_unchanged(out)) {
		discard_output(out);
		return false;
	}
	// A second descriptor of the copy, for reading it back once it has
	// its name; the first one is closed as the copy is named, where that
	// close reports what the file system kept back.
	int kept = -1, kept_errno = 0;
	if (written) {
		kept = fcntl(out.fd, F_DUPFD_CLOEXEC, 0);
		kept_errno = errno;
	}
	if (out.target_fd >= 0)
		take_attributes(out);
	else if (!out.temp.empty())
		// The named temporary file of a new copy gets the create mode
		// only now that it is complete.
		fchmod(out.fd, static_cast<mode_t>(out.mode));
	if (out.target_fd >= 0 && !out.flush)
		start_writeback(out.fd);
	// The copy that replaces the input must be on disk before the input's
	// name goes to it, or a power failure could lose both.
	bool ok = (!out.flush || fsync(out.fd) == 0) && name_copy(out) &&
		  (!out.flush || sync_directory(out.dir_fd));
	if (!ok) {
		close_fd(kept);
		discard_output(out);
		return false;
	}
	close_fd(out.target_fd);
	close_fd(out.dir_fd);
	if (written) {
		*written = kept >= 0 ? fdopen(kept, "rb") : nullptr;
		if (kept < 0)
			errno = kept_errno;
		else if (!*written)
			close_fd(kept);
	}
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
	const input_state input = out.input;
	const char *why = out.why;
	out = output_file{};
	out.input = input;
	out.why = why;
}

// A rename replaces an open file here: nothing is ever moved aside, and
// every name a copy may take is judged by opening it.
const char *copy_name_refusal(const char *)
{
	return nullptr;
}

std::vector<std::string> moved_aside_files(const char *, bool)
{
	return {};
}

std::vector<std::string> moved_aside_by_runs_going(const char *)
{
	return {};
}
