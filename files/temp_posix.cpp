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
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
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

// Moves what it can of one run of data inside the kernel.
void move_data(int in_fd, std::uint64_t &from, int out_fd, std::uint64_t &count, copy_method how)
{
	// On XFS and btrfs, copy_file_range shares the blocks instead of
	// copying them when the range starts block-aligned and runs to the
	// input's end or a hole, as a whole image from offset 0 does.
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

// Where the next run of data at or after from begins, and where it ends,
// both no further than end. A file system that cannot say reports the
// whole file as data.
void next_data(int fd, std::uint64_t from, std::uint64_t end, std::uint64_t &data,
	       std::uint64_t &hole)
{
	off_t d = lseek(fd, static_cast<off_t>(from), SEEK_DATA);
	struct stat st;
	if (d < 0)
		// No data after from: a hole up to end, unless the input has
		// shrunk below end meanwhile, which the copy must then find.
		data = errno == ENXIO && fstat(fd, &st) == 0 &&
				       static_cast<std::uint64_t>(st.st_size) >= end
			       ? end
			       : from;
	else
		data = static_cast<std::uint64_t>(d) < end ? static_cast<std::uint64_t>(d) : end;
	off_t h = data < end ? lseek(fd, static_cast<off_t>(data), SEEK_HOLE) : -1;
	hole = h < 0 || static_cast<std::uint64_t>(h) > end || static_cast<std::uint64_t>(h) <= data
		       ? end
		       : static_cast<std::uint64_t>(h);
}

} // namespace

void copy_in_kernel(int in_fd, std::uint64_t &from, int out_fd, std::uint64_t &count,
		    copy_method how)
{
	// The holes of a sparse input stay holes in the copy, run by run, as
	// cp keeps them. An input whose blocks cover its length has none and
	// is copied in one run, without the search, which costs milliseconds
	// on a large tmpfs file.
	struct stat st;
	if (fstat(in_fd, &st) != 0 || st.st_blocks * 512 >= st.st_size) {
		move_data(in_fd, from, out_fd, count, how);
		return;
	}
	// Finding the holes moves the input's position, which is put back.
	const off_t pos = lseek(in_fd, 0, SEEK_CUR);
	const std::uint64_t end = from + count;
	// Holes lie within the input's length; the range may pass its end if
	// the input shrank, which the copy must then find.
	const std::uint64_t limit = static_cast<std::uint64_t>(st.st_size) < end
					    ? static_cast<std::uint64_t>(st.st_size)
					    : end;
	std::uint64_t last_hole = 0; // the length skipped last, when it ends the range
	while (count > 0) {
		std::uint64_t data = from, hole = end;
		if (from < limit)
			next_data(in_fd, from, limit, data, hole);
		if (hole == limit)
			hole = end;
		if (data > from) {
			if (lseek(out_fd, static_cast<off_t>(data - from), SEEK_CUR) < 0)
				break;
			last_hole = data - from;
			count -= last_hole;
			from = data;
			continue;
		}
		std::uint64_t run = hole - from, left = run;
		move_data(in_fd, from, out_fd, left, how);
		count -= run - left;
		last_hole = 0;
		if (left > 0)
			break; // the block loop takes the rest
	}
	// A hole at the end gives the copy its length only once the copy is
	// cut there; where that fails, the block loop writes the hole out.
	if (last_hole > 0) {
		off_t at = lseek(out_fd, 0, SEEK_CUR);
		if (at < 0 || ftruncate(out_fd, at) != 0) {
			lseek(out_fd, -static_cast<off_t>(last_hole), SEEK_CUR);
			from -= last_hole;
			count += last_hole;
		}
	}
	if (pos >= 0)
		lseek(in_fd, pos, SEEK_SET);
}
#else
// No in-kernel copy here: the block loop does it all.
void copy_in_kernel(int, std::uint64_t &, int, std::uint64_t &, copy_method) {}
#endif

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
// armed handler for a name that is no longer the temporary file's, a
// file made only to learn a link's target).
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

void close_fd(int &fd)
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

#ifdef __linux__
// The name under which Linux shows an open descriptor's file. Only ever
// used as a link to the descriptor's file, never for the path it shows:
// that one may be stale.
std::string proc_fd_path(int fd)
{
	return "/proc/self/fd/" + std::to_string(fd);
}
#endif

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name as a folder, open as a path only, and the last part in it.
struct place {
	int dir = -1;
	std::string base;
};

// Opens the folder of path (relative to at) and keeps its last part.
bool open_place(int at, const std::string &path, place &p)
{
	std::size_t cut = path.find_last_of('/');
	std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
	p.base = cut == std::string::npos ? path : path.substr(cut + 1);
	if (p.base.empty()) {
		errno = EISDIR;
		return false;
	}
	p.dir = openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	return p.dir >= 0;
}

// Follows name through its links, one at a time, to the last part that
// is no link: a file, something else, or nothing yet (a dangling link).
// Each step is taken from the folder of the one before, so no path is
// ever longer than one link's text and no name the system shows for an
// open file is trusted.
bool resolve(const char *name, place &p)
{
	if (!open_place(AT_FDCWD, name, p))
		return false;
	for (int hops = 0;; hops++) {
		struct stat st;
		if (fstatat(p.dir, p.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			return errno == ENOENT;
		if (!S_ISLNK(st.st_mode))
			return true;
		if (hops == 40) {
			errno = ELOOP;
			return false;
		}
		char buf[PATH_MAX];
		ssize_t n = readlinkat(p.dir, p.base.c_str(), buf, sizeof buf);
		if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf))
			return false;
		place next;
		bool ok = open_place(buf[0] == '/' ? AT_FDCWD : p.dir,
				     std::string(buf, static_cast<std::size_t>(n)), next);
		close_fd(p.dir);
		p = next;
		if (!ok)
			return false;
	}
}

// Whether the folder is append-only: names can be added to it, but no
// file in it replaced or removed.
bool append_only(int dir)
{
#ifdef FS_IOC_GETFLAGS
	int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	int flags = 0;
	bool a = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
	close(fd);
	return a;
#else
	(void)dir;
	return false;
#endif
}

// Whether this process may write the file open as a path in fd, with its
// effective ids, as an open for writing would judge it: read-only mounts
// and immutable files included. p names the same file, for kernels that
// cannot check a descriptor.
bool may_write(int fd, const place &p)
{
	if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
		return true;
	if (errno != EINVAL && errno != ENOSYS)
		return false;
	return faccessat(p.dir, p.base.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves the file p names to a hidden name beside it without replacing
// anything, so that it can be judged there with nobody else's file at
// risk. Stores the hidden name in aside.
bool move_aside(const place &p, std::string &aside)
{
#ifdef RENAME_NOREPLACE
	return try_hidden_names(p.base, aside, [&](const std::string &h) {
		return renameat2(p.dir, p.base.c_str(), p.dir, h.c_str(), RENAME_NOREPLACE) == 0;
	});
#else
	(void)p;
	aside.clear();
	errno = ENOSYS;
	return false;
#endif
}

// Removes the empty file fd that this run just created where p names,
// while the name still holds an empty file; anything else found there
// stays.
void remove_created(int fd, const place &p)
{
	struct stat st, mine;
	std::string aside;
	if (move_aside(p, aside)) {
		// Runs that create the same target at once cannot tell whose the
		// empty file is: each takes it for its own, and one of them may
		// move aside another's. So any empty file with no other name is
		// taken for such a file and removed, or it would stay for good.
		if (fstatat(p.dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1)
			unlinkat(p.dir, aside.c_str(), 0);
		else
			// Someone else's file, such as another run's finished copy:
			// it goes back. Whatever took the name in the moment it was
			// empty got in only because of that, and gives way, so that
			// no whole file is left under the hidden name.
			renameat(p.dir, aside.c_str(), p.dir, p.base.c_str());
		return;
	}
	// Gone already, or moved aside by another run: nothing to remove here.
	if (errno != EINVAL && errno != ENOSYS)
		return;
	// No rename that keeps the target: judged where it is.
	if (fstatat(p.dir, p.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    fstat(fd, &mine) == 0 && same_file(st, mine) && st.st_size == 0)
		unlinkat(p.dir, p.base.c_str(), 0);
}

enum class found { file, none, again, refused };

// Creates the target of the dangling link name, which p names, through
// the link, so that the system applies its protections to that create,
// and removes it at once.
found create_through_link(const char *name, const place &p)
{
	signals_held held;
	int made = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
	if (made < 0)
		return found::refused;
	// Another run may have named its copy there meanwhile; only an empty
	// file is taken for the one made here.
	struct stat st, at;
	found f = found::again;
	if (fstat(made, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
	    fstatat(p.dir, p.base.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, at)) {
		remove_created(made, p);
		f = found::none;
	}
	close(made);
	return f;
}

// One look at name: the regular file it leads to, checked as an open
// for writing would check it but without opening it (which could wake a
// FIFO's reader or copy a file up on overlayfs), or nothing there yet.
// For a dangling link the copy takes the target's name as a new file.
found look(const char *name, int input_fd, output_file &out)
{
	place p;
	int fd = open(name, O_PATH | O_CLOEXEC);
	if (fd < 0 && errno != ENOENT)
		return found::refused;
	struct stat st, at;
	found f = found::refused;
	if (!resolve(name, p)) {
		// The links changed under the look, or lead nowhere.
		f = fd >= 0 ? found::again : found::refused;
	} else if (fd >= 0) {
		if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
			f = found::refused;
		else if (fstatat(p.dir, p.base.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
			 !same_file(st, at))
			f = found::again; // replaced between the open and the walk
		else if (may_write(fd, p) && !append_only(p.dir))
			f = found::file;
	} else {
		struct stat link;
		if (lstat(name, &link) != 0)
			f = errno == ENOENT ? found::none : found::refused;
		else if (!S_ISLNK(link.st_mode))
			f = found::again; // made meanwhile
		else if (!append_only(p.dir))
			f = create_through_link(name, p);
	}
	if (f == found::file) {
		out.target_fd = fd;
		out.mode = st.st_mode & 07777;
		out.owner = st.st_uid;
		out.group = st.st_gid;
		struct stat in;
		out.flush = fstat(input_fd, &in) == 0 && same_file(in, st);
	} else {
		close_fd(fd);
	}
	if (f == found::file || f == found::none) {
		out.dir_fd = p.dir;
		out.path = p.base;
	} else {
		close_fd(p.dir);
	}
	return f;
}

// Finds the file name leads to, looking again while the links or the
// file change under the look.
bool find_target(const char *name, int input_fd, output_file &out)
{
	for (int tries = 0; tries < 100; tries++) {
		found f = look(name, input_fd, out);
		if (f != found::again)
			return f != found::refused;
	}
	return false;
}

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
		install_cleanup();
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

#ifdef __linux__
const char acl_access[] = "system.posix_acl_access";

// The file whose extended attributes are read: by the name Linux links
// to the descriptor, or, without /proc, open for reading.
struct xattr_source {
	std::string path;
	int fd = -1;
	ssize_t list(char *buf, std::size_t size) const
	{
		return fd >= 0 ? flistxattr(fd, buf, size) : listxattr(path.c_str(), buf, size);
	}
	ssize_t get(const char *attr, void *buf, std::size_t size) const
	{
		return fd >= 0 ? fgetxattr(fd, attr, buf, size)
			       : getxattr(path.c_str(), attr, buf, size);
	}
};

// The names of the extended attributes of src, each ended by a NUL;
// empty where it has none or they cannot be read.
std::string xattr_names(const xattr_source &src)
{
	for (int tries = 0; tries < 3; tries++) {
		ssize_t n = src.list(nullptr, 0);
		if (n <= 0)
			return std::string();
		std::string names(static_cast<std::size_t>(n), '\0');
		n = src.list(&names[0], names.size());
		if (n >= 0) {
			names.resize(static_cast<std::size_t>(n));
			return names;
		}
		if (errno != ERANGE)
			return std::string();
	}
	return std::string();
}

// Opens the replaced file for reading, where it still is that file.
int open_for_xattrs(const output_file &out)
{
	int fd = openat(out.dir_fd, out.path.c_str(),
			O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	struct stat a, b;
	if (fd >= 0 && (fstat(fd, &a) != 0 || fstat(out.target_fd, &b) != 0 || !same_file(a, b)))
		close_fd(fd);
	return fd;
}

// Gives the copy the replaced file's extended attributes, its access ACL
// among them, so the name's permissions never widen; any this process
// may not set are skipped. The copy drops an ACL it got from its folder
// that the replaced file did not have.
void take_xattrs(const output_file &out)
{
	xattr_source src;
	src.path = proc_fd_path(out.target_fd);
	if (src.list(nullptr, 0) < 0 && errno == ENOENT)
		src.fd = open_for_xattrs(out);
	const std::string names = xattr_names(src);
	bool had_acl = false;
	std::string value;
	for (std::size_t i = 0; i < names.size(); i = names.find('\0', i) + 1) {
		const char *attr = names.c_str() + i;
		if (!*attr)
			continue;
		had_acl = had_acl || std::strcmp(attr, acl_access) == 0;
		ssize_t n = src.get(attr, nullptr, 0);
		if (n < 0)
			continue;
		value.resize(static_cast<std::size_t>(n));
		n = src.get(attr, &value[0], value.size());
		if (n >= 0)
			fsetxattr(out.fd, attr, value.data(), static_cast<std::size_t>(n), 0);
	}
	if (!had_acl)
		fremovexattr(out.fd, acl_access);
	if (src.fd >= 0)
		close(src.fd);
}
#else
void take_xattrs(const output_file &) {}
#endif

// Gives the replaced file's owner, group, permission bits and extended
// attributes to the copy, as far as this process may set them; the owner
// first, since changing it can clear set-id bits.
void take_attributes(const output_file &out)
{
	if (fchown(out.fd, static_cast<uid_t>(out.owner), static_cast<gid_t>(out.group)) != 0 &&
	    fchown(out.fd, static_cast<uid_t>(-1), static_cast<gid_t>(out.group)) != 0) {
		// Neither may be set: the copy keeps this process's.
	}
	fchmod(out.fd, static_cast<mode_t>(out.mode));
	take_xattrs(out);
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

} // namespace

bool open_output(const char *name, int input_fd, output_file &out)
{
	// With SIGXFSZ ignored, a file-size limit fails the write (EFBIG)
	// like any other write error, instead of killing the run midway.
	signal(SIGXFSZ, SIG_IGN);
	out = output_file{};
	if (find_target(name, input_fd, out) && open_copy(out))
		return true;
	discard_output(out);
	return false;
}

namespace {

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
