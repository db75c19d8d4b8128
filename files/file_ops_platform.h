// What the shared file code needs from each platform, and the helpers
// both platforms use. Not part of the library's interface.
#ifndef VELLOX_FILE_OPS_PLATFORM_H
#define VELLOX_FILE_OPS_PLATFORM_H

#include "file_ops.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

// Defined by each platform.

// Reads up to len bytes at offset at, leaving the file position of fd
// undefined. Returns the count read, 0 at the end, or -1.
long long read_at(int fd, void *buf, std::size_t len, std::uint64_t at);

// Moves what it can of count bytes, from offset from of in_fd to the
// current position of out_fd, inside the kernel, advancing from and
// lowering count by what was moved. Stops at the first refusal, error or
// end of input and leaves the rest to the block loop, which tells those
// cases apart.
void copy_in_kernel(int in_fd, std::uint64_t &from, int out_fd, std::uint64_t &count,
		    copy_method how);

unsigned long process_id();

// The characters that end a directory part in a path.
extern const char path_separators[];

// Shared, in file_ops.cpp.

// ".NAME.PID.N" beside path, in the same directory, so that a rename
// from it never crosses file systems; NAME is shortened where the whole
// would pass 255 bytes.
std::string hidden_name(const std::string &path, unsigned n);

// Calls make with hidden names beside path until it returns true, or
// fails with anything but EEXIST; the name tried last is left in name.
template <class Make> bool try_hidden_names(const std::string &path, std::string &name, Make make)
{
	for (unsigned n = 0; n < 1000; n++) {
		name = hidden_name(path, n);
		if (make(name))
			return true;
		if (errno != EEXIST)
			return false;
	}
	return false;
}

#endif
