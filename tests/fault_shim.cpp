// Loaded into vellox with LD_PRELOAD by the fault tests: calls of the C
// library that fail as VELLOX_SHIM says, in ways no real file makes them
// fail on demand. Writes to standard input, output and error are left
// alone, so that the run can still say what happened.
//   fdopen              fdopen fails
//   write-zero          every write writes nothing
//   write-eintr-zero    the first write is interrupted, every one after it writes nothing
//   pwrite-zero, pwrite-eintr-zero   the same for pwrite
//   pwrite-short        the first pwrite writes its first 10 bytes alone
//   enospc              every write to a file fails as on a full disk,
//                       copy_file_range and sendfile too
//   faccessat-enosys    faccessat knows no AT_EMPTY_PATH, as some C
//                       libraries on kernels without faccessat2
//   pread-eio-far       every pread from 2 MiB into a file on fails with
//                       EIO, as a bad block of a disk far into an image
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/types.h>

// The program is built with 64-bit file offsets, so its pwrite is
// pwrite64.

namespace {

bool mode_is(const char *mode)
{
	const char *m = std::getenv("VELLOX_SHIM");
	return m && std::strcmp(m, mode) == 0;
}

template <class Fn> Fn real(const char *name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// What a faulted write returns. The 0 leaves errno as it is, EINTR from
// before included, as a real short write does.
ssize_t nothing_written(bool interrupt_first)
{
	static bool interrupted = false;
	if (interrupt_first && !interrupted) {
		interrupted = true;
		errno = EINTR;
		return -1;
	}
	return 0;
}

} // namespace

extern "C" {

FILE *fdopen(int fd, const char *mode)
{
	if (mode_is("fdopen")) {
		errno = ENOMEM;
		return nullptr;
	}
	return real<FILE *(*)(int, const char *)>("fdopen")(fd, mode);
}

int faccessat(int dir, const char *name, int mode, int flags)
{
	if (mode_is("faccessat-enosys") && (flags & AT_EMPTY_PATH)) {
		errno = ENOSYS;
		return -1;
	}
	return real<int (*)(int, const char *, int, int)>("faccessat")(dir, name, mode, flags);
}

// A write to a file on a full disk.
ssize_t no_space()
{
	errno = ENOSPC;
	return -1;
}

ssize_t write(int fd, const void *buf, size_t len)
{
	if (fd > 2 && mode_is("enospc"))
		return no_space();
	if (fd > 2 && (mode_is("write-zero") || mode_is("write-eintr-zero")))
		return nothing_written(mode_is("write-eintr-zero"));
	return real<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, len);
}

ssize_t pwrite64(int fd, const void *buf, size_t len, off64_t at)
{
	if (fd > 2 && mode_is("enospc"))
		return no_space();
	if (fd > 2 && (mode_is("pwrite-zero") || mode_is("pwrite-eintr-zero")))
		return nothing_written(mode_is("pwrite-eintr-zero"));
	static bool cut_short = false;
	if (fd > 2 && mode_is("pwrite-short") && !cut_short && len > 10) {
		cut_short = true;
		len = 10;
	}
	return real<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64")(fd, buf, len, at);
}

ssize_t pread64(int fd, void *buf, size_t len, off64_t at)
{
	if (fd > 2 && mode_is("pread-eio-far") && at >= 2 * 1024 * 1024) {
		errno = EIO;
		return -1;
	}
	return real<ssize_t (*)(int, void *, size_t, off64_t)>("pread64")(fd, buf, len, at);
}

ssize_t copy_file_range(int in, off64_t *in_at, int out, off64_t *out_at, size_t len,
			unsigned flags)
{
	if (mode_is("enospc"))
		return no_space();
	return real<ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned)>(
		"copy_file_range")(in, in_at, out, out_at, len, flags);
}

ssize_t sendfile64(int out, int in, off64_t *at, size_t len)
{
	if (mode_is("enospc"))
		return no_space();
	return real<ssize_t (*)(int, int, off64_t *, size_t)>("sendfile64")(out, in, at, len);
}
}
