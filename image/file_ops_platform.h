// What the shared file code needs from each platform; file_ops_posix.cpp
// and file_ops_win.cpp each define all of it. Not part of the library's
// interface.
#ifndef VELLOX_FILE_OPS_PLATFORM_H
#define VELLOX_FILE_OPS_PLATFORM_H

#include "file_ops.h"

#include <cstddef>
#include <cstdint>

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

// Creates path for writing, failing with EEXIST if it exists.
int open_new(const char *path);

unsigned long process_id();

// The characters that end a directory part in a path.
extern const char path_separators[];

#endif
