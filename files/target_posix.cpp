// Finding the file a name leads to, as a plain open for writing would
// find it, without opening it: the links walked one at a time, the
// system's permissions and protections checked, dangling links probed.
#include "file_ops.h"
#include "file_ops_platform.h"
#include "file_ops_posix.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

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
		if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) {
			if (n >= 0)
				errno = n == 0 ? ENOENT : ENAMETOOLONG;
			return false;
		}
		place next;
		bool ok = open_place(buf[0] == '/' ? AT_FDCWD : p.dir,
				     std::string(buf, static_cast<std::size_t>(n)), next);
		close_fd(p.dir);
		p = next;
		if (!ok)
			return false;
	}
}

} // namespace

bool append_only(int dir)
{
#ifdef FS_IOC_GETFLAGS
	int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	int flags = 0;
	bool a = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
	close(fd);
	if (a)
		errno = EPERM; // what a rename or removal in it fails with
	return a;
#else
	(void)dir;
	return false;
#endif
}

namespace {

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

// Whether st is the file this process writes its standard output or
// error to.
bool is_own_output(const struct stat &st)
{
	for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
		struct stat o;
		if (fstat(fd, &o) == 0 && same_file(o, st))
			return true;
	}
	return false;
}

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
	// A folder is no copy's name, however its name is written ("d/"
	// leaves no last part to resolve).
	if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
		close_fd(fd);
		errno = EISDIR;
		return found::refused;
	}
	found f = found::refused;
	if (!resolve(name, p)) {
		// The links changed under the look, or lead nowhere.
		f = fd >= 0 ? found::again : found::refused;
	} else if (fd >= 0) {
		if (fstat(fd, &st) != 0) {
			f = found::refused;
		} else if (!S_ISREG(st.st_mode)) {
			// The reason a caller shows.
			if (S_ISDIR(st.st_mode))
				errno = EISDIR;
			else
				out.why = S_ISFIFO(st.st_mode) ? "not a regular file but a FIFO"
					  : S_ISSOCK(st.st_mode)
						  ? "not a regular file but a socket"
						  : "not a regular file but a device";
			f = found::refused;
		} else if (is_own_output(st)) {
			out.why = "it is the file this run's own output goes to, which a copy "
				  "taking its "
				  "name would leave behind";
			f = found::refused;
		} else if (fstatat(p.dir, p.base.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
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

} // namespace

bool leads_to(const char *name, int dir, const std::string &base)
{
	place p;
	struct stat a, b;
	bool same = resolve(name, p) && p.base == base && fstat(p.dir, &a) == 0 &&
		    fstat(dir, &b) == 0 && same_file(a, b);
	close_fd(p.dir);
	return same;
}

bool find_target(const char *name, int input_fd, output_file &out)
{
	for (int tries = 0; tries < 100; tries++) {
		found f = look(name, input_fd, out);
		if (f != found::again)
			return f != found::refused;
	}
	out.why = "what it leads to kept changing while vellox looked";
	return false;
}
