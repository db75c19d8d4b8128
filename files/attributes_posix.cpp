// The attributes a copy takes from the file it replaces: owner, group,
// permission bits, extended attributes and the access ACL among them.
#include "file_ops.h"
#include "file_ops_posix.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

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
} // namespace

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
