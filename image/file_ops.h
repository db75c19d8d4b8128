// The file operations the image writer stands on, kept apart from the
// format so that each platform's calls live in one place.
#ifndef VELLOX_FILE_OPS_H
#define VELLOX_FILE_OPS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Opens a file for binary reading. On Windows the file is opened so that
// it may be replaced by a rename while it is still open here.
std::FILE *open_input(const char *name);

// True when the open stream is a directory rather than a file.
bool is_directory(std::FILE *f);

// True when the stream can be repositioned: a file on disk, not a pipe
// or a terminal.
bool is_seekable(std::FILE *f);

// Seeks to the end of the stream and stores the position as its length.
// Fails when the stream cannot seek (a pipe, a terminal).
bool file_length(std::FILE *f, std::uint64_t &length);

// Creates a new, empty file beside name (in the same directory) under a
// hidden name of its own, opened for writing; stores that name in temp.
// Returns the descriptor, or -1.
int create_temp(const char *name, std::string &temp);

// Writes all len bytes to fd.
bool write_all(int fd, const void *buf, std::size_t len);

// Closes fd, reporting whether everything written reached the file system.
bool close_file(int fd);

// Renames temp onto name, replacing any file of that name.
bool replace_file(const char *temp, const char *name);

void remove_file(const char *name);

// How copy_range moves the bytes. in_kernel tries copy_file_range, then
// sendfile, each for as long as it makes progress, and hands whatever is
// left to the block loop; the others start further down that chain, so
// that tests can force each path.
enum class copy_method { in_kernel, sendfile, blocks };

enum class copy_status { ok, short_input, read_error, write_error };

// Copies count bytes from in_fd, starting at offset from, to the current
// position of out_fd. The position of in_fd is left alone. short_input
// means the input ended before count bytes were read.
copy_status copy_range(int in_fd, std::uint64_t from, int out_fd, std::uint64_t count,
		       copy_method how = copy_method::in_kernel);

int stream_fd(std::FILE *f);

#endif
