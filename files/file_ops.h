// The file layer: the file operations the image reader and writer stand
// on, kept apart from the format. Each platform's calls live in files of
// their own, one per concern (*_posix.cpp, *_win.cpp); file_ops.cpp holds
// what they share. Names are UTF-8 on Windows and bytes elsewhere.
#ifndef VELLOX_FILE_OPS_H
#define VELLOX_FILE_OPS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class input_status {
	ok,
	cannot_open, // missing, unreadable, or a directory
	not_a_file,  // a pipe, socket or device: it could not be measured
};

// Opens a regular file for binary reading. The open never blocks, so a
// FIFO without a writer is refused at once. On Windows the file is opened
// so that it may be replaced by a rename while it is still open here.
// On POSIX the layer remembers the open file as it finds it (its device,
// inode, length and modification time) and the name it was opened by,
// so that a copy made from it later can tell whether it has changed
// since (see open_output). For not_a_file, kind (where given) gets what
// the name leads to instead ("a FIFO", "a character device", ...).
input_status open_input(const char *name, std::FILE *&input, const char **kind = nullptr);

// The name of the file a cue sheet's FILE line names, file being its
// bytes as written: relative to the folder of the cue sheet named cue
// unless absolute. On Windows a cue named on a drive without a folder
// ("d:game.cue") has the drive's working folder for its folder, and a
// FILE rooted without a drive ("\\game.bin") lies on the cue's drive;
// a FILE that is not UTF-8 is read in the ANSI code page, as the cue
// sheet's editor wrote it. Elsewhere names are bytes, joined with "/".
std::string cue_file_name(const std::string &cue, const std::string &file);

// Seeks to the end of the stream and stores the position as its length.
bool file_length(std::FILE *f, std::uint64_t &length);

int stream_fd(std::FILE *f);

// Reads exactly len bytes at offset at of the file open in f, straight
// from the file, without the stream's buffer or position. False on an
// error (errno says why) or where the file ends first (errno 0).
bool read_exactly(std::FILE *f, std::uint64_t at, void *buf, std::size_t len);

// Tells the system that f is about to be read through in order, so
// that it reads further ahead (posix_fadvise's SEQUENTIAL; nothing on
// Windows and where there is no such advice).
void advise_sequential(std::FILE *f);

// Writes all len bytes to fd at its current position.
bool write_all(int fd, const void *buf, std::size_t len);

// Writes all len bytes to fd at offset at. On POSIX the position of fd
// is left alone; on Windows it ends behind what was written.
bool write_at(int fd, const void *buf, std::size_t len, std::uint64_t at);

// How copy_range moves the bytes. in_kernel tries copy_file_range (which
// shares blocks where the file system can), then sendfile, each for as
// long as it makes progress, and hands whatever is left to the block
// loop; the others start further down that chain, so that tests can
// force each path. The two in-kernel ones skip the input's holes on
// Linux, so the copy keeps them.
enum class copy_method { in_kernel, sendfile, blocks };

enum class copy_status { ok, short_input, read_error, write_error };

// Copies count bytes from in_fd, starting at offset from, to the current
// position of out_fd. The position of in_fd is left alone. short_input
// means the input ended before count bytes were read.
copy_status copy_range(int in_fd, std::uint64_t from, int out_fd, std::uint64_t count,
		       copy_method how = copy_method::in_kernel);

// Sets, once at the program's start, what the file layer relies on for
// the whole process: on POSIX, SIGXFSZ ignored, so that a file-size limit
// fails a write like any other write error instead of killing the run.
// Just before the first named temporary copy is made, a handler goes on
// every signal that can be caught and whose default action ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
// SIGXCPU, the real-time signals and the others) that removes that copy
// before the process dies of the signal; a run that needs none installs
// none. A signal ignored at the start stays ignored, and one that
// already has a handler (a sanitizer's) keeps it. On Windows, the console event
// handler that lets a copy finish a step between two states. Nothing
// else in the layer changes process-wide settings.
void setup_file_layer();

// For a thread that works for a copy without writing or naming it (one
// that reads and mends its blocks): on POSIX, the signals above are held
// off in that thread for good, so that they reach the thread that writes
// the copy, which holds them itself while it makes a step between two
// states (a named temporary file made and its removal armed). Nothing on
// Windows, whose console events come on a thread of their own.
void hold_copy_signals();

// Where a copy is built before it takes its name. unnamed is a file
// with no name at all (Linux's O_TMPFILE; on Windows a hidden file marked
// for deletion until it is complete), so a run that dies leaves nothing;
// where the system refuses one, the named hidden file ".NAME.PID.N" is
// used instead: readable and writable by its owner only until it gets its
// final mode just before the rename, and removed on the signals above.
// Tests set named to force that path.
enum class temp_kind { unnamed, named };
extern temp_kind output_temp;

// The input a copy is made from, as it was found when it was opened: the
// file, its length and the time its contents last changed. What changes
// the file's metadata only (its mode, owner, links or extended
// attributes, all of which move its change time) leaves its bytes as
// they were, and a copy made from them stands.
struct input_mark {
	std::uint64_t dev = 0, ino = 0, size = 0;
	long long mtime_s = 0, mtime_ns = 0;
};

// Why a copy was refused for its input: its name no longer leads to it
// (removed, or another file renamed onto it, as a rebuild does); its
// modification time moved, so its contents may be other ones; it grew;
// or it shrank, so that it now ends before its measured length; or it
// could not be looked at (unseen), with the system's reason in errno.
enum class input_state { unchanged, replaced, modified, grew, shrank, unseen };

// A copy on its way to its name.
struct output_file {
	int fd = -1;        // the copy being written, open for reading and writing
	std::string path;   // the file the copy replaces or creates (POSIX: its name in dir_fd)
	std::string temp;   // the named temporary file, when one is used
	int dir_fd = -1;    // POSIX: the folder of path, open as a path only
	int target_fd = -1; // POSIX: the existing file, open as a path only; -1 if none
	bool flush = false; // the target is the input itself: flush before naming
	bool delete_pending = false; // Windows: the copy goes when closed, until committed
	unsigned mode = 0;           // the target's permission bits, owner and group
	long long owner = -1;
	long long group = -1;
	int input_fd = -1;      // POSIX: the input, which the copy checks
	input_mark input_was;   // POSIX: the input as it was opened
	std::string input_name; // POSIX: the name it was opened by, where open_input knows it
	// Set when the copy was refused because the input changed; kept
	// through discard_output, so the caller can say why.
	input_state input = input_state::unchanged;
	// Why the copy's name was refused where no errno value says it (a
	// device, a FIFO, this run's own standard output); kept through
	// discard_output as well.
	const char *why = nullptr;
};

// Finds the file a plain open for writing of name would reach (through
// links, under the system's permissions and link protections) without
// opening it, and starts an empty copy beside it. Fails, with nothing
// changed, where that open would fail or find no regular file, or where
// the copy could not take the name afterwards.
//
// It also fails where the file found is one this process writes its
// standard output or error to: the copy would take that file's name by a
// rename, and what the run prints would go to the old file, which no
// longer has a name.
//
// On POSIX it also fails, with out.input set, where the input on
// input_fd is no longer the file open_input found (another length or
// modification time), where the name open_input opened it by no longer
// leads to it, or, where the copy replaces the input itself
// (name leads to the input, or to where the input's own name leads), that
// name no longer leads to the input. A stream not opened by open_input
// is taken as it is found here.
bool open_output(const char *name, int input_fd, output_file &out);

// Gives the complete copy its name: the replaced file's owner, mode and
// extended attributes, then one rename onto it. A name with other hard
// links gets the new file; the other names keep the old one. Until this
// succeeds, the old file is untouched. On POSIX the input is checked as
// open_output checks it once more when the copy is complete and again
// just before the rename; where it changed, the copy is discarded and
// out.input says so.
//
// With written, the copy stays open for reading once it has its name,
// and *written is it, so that the caller can read back the very file
// this run wrote: the name, opened again, may by then hold another
// process's file. nullptr there, with errno set, where it could not be
// kept open although the copy took its name. The caller closes it.
bool commit_output(output_file &out, std::FILE **written = nullptr);

// Removes the copy; never a file this run did not create. Keeps
// out.input.
void discard_output(output_file &out);

// Why name cannot take a copy, told from the name alone: on Windows a
// stream of a file ("game.exe:extra"), a character no Windows name may
// hold ("x*.exe", "x|y.exe"), a name that ends in a separator, a reserved
// device name ("nul.exe", "con"), or a named pipe; nullptr where nothing
// speaks against it (always on POSIX, where every name is judged by what
// it leads to).
const char *copy_name_refusal(const char *name);

// On Windows a file that is open when its copy replaces it is moved aside
// to a name of the layer's own, ".NAME.PID.M.TAG.old" beside it, until
// the copy has taken its name; a run that ends between the two renames
// leaves it there, with the name empty, and one that ends just after them
// leaves it beside the copy. These are such files of name, of runs that
// have ended, each as name's folder as typed followed by its own name. A
// run has ended when no process has its id, or the process with its id
// has ended or started after the file was made (the id was reused).
// With put_back, where name is missing and there is exactly one, and
// none of a run that may still be going, it is renamed back to name
// first and is not among them. None is ever removed: one beside a taken
// name may be the only copy of what was there. Always empty on POSIX,
// where a rename replaces an open file.
std::vector<std::string> moved_aside_files(const char *name, bool put_back);

// The files moved aside for name by runs that may still be going: the
// process with the id started before the file was made and runs, or
// cannot be asked. They are left to those runs; named the same way.
std::vector<std::string> moved_aside_by_runs_going(const char *name);

#ifdef _WIN32
// The names pattern matches (Windows only, where no shell expands
// wildcards for a program): each part of it with a * or ? (see
// wildcard_match in win_path.h) matched, case aside, against the names in
// its folder, the parts before it as typed, and every part but the last
// matching folders only; the names of each folder sorted as Windows
// compares names, case aside, then by their characters. Each name found
// begins with the pattern's own text up to its first wildcard. Empty
// where nothing matches.
std::vector<std::string> matching_names(const std::string &pattern);
#endif

#endif
