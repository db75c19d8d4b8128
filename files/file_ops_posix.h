// What the POSIX files of the file layer share with each other. Not part
// of the library's interface.
#ifndef VELLOX_FILE_OPS_POSIX_H
#define VELLOX_FILE_OPS_POSIX_H

#include "file_ops.h"

#include <csignal>
#include <string>

#include <sys/stat.h>

// In input_posix.cpp.

void close_fd(int &fd);
bool same_file(const struct stat &a, const struct stat &b);
#ifdef __linux__
// The name under which Linux shows an open descriptor's file. Only ever
// used as a link to the descriptor's file, never for the path it shows:
// that one may be stale.
std::string proc_fd_path(int fd);
#endif

// The mark of the file open on fd as it is now.
bool mark_of(int fd, input_mark &m);
bool same_mark(const input_mark &a, const input_mark &b);
// What a file that is no regular one is, for a message: "a FIFO", "a
// character device", ...
const char *kind_of(const struct stat &st);
// What open_input found of the input open on fd and the name it opened
// it by; false where fd was not opened by open_input, or was closed and
// its number reused for another file since.
bool opened_input(int fd, input_mark &m, std::string &name);

// In target_posix.cpp.

// Whether name, followed through its links as find_target follows a
// copy's name, ends at the name base in the folder dir.
bool leads_to(const char *name, int dir, const std::string &base);

// Whether the folder is append-only: names can be added to it, but no
// file in it replaced or removed. Where it is, errno is EPERM, the reason
// the system gives for a rename or removal there.
bool append_only(int dir);

// Finds the file a plain open for writing of name leads to, looking again
// while the links or the file change under the look, and notes it and
// its folder in out.
bool find_target(const char *name, int input_fd, output_file &out);

// In temp_posix.cpp.

// Holds off the signals that remove the named temporary file (every one
// that can be caught and would end the process) while files are named, so that none of them can
// leave a half-done step (a hidden link without its rename, an armed handler for a name that is no
// longer the temporary file's, a file made only to learn a link's target).
struct signals_held {
	sigset_t old;
	signals_held();
	~signals_held();
};

// In attributes_posix.cpp.

// Gives the replaced file's owner, group, permission bits and extended
// attributes to the copy, as far as this process may set them.
void take_attributes(const output_file &out);

#endif
