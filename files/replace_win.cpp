// Replacing a name on Windows: the copy made hidden and marked for
// deletion until it is complete, then renamed onto the name by its
// handle, with console events held between the two states.
#include "file_ops.h"
#include "file_ops_platform.h"
#include "file_ops_win.h"
#include "win_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Console control events (Ctrl-C, Ctrl-Break, closing the console,
// logoff, shutdown) that arrive while a copy is between two states wait
// until it has reached the next one: a file just created is marked for
// deletion, a file just unmarked has its name. The step that held them
// then ends the process, as the event would have.
SRWLOCK event_lock = SRWLOCK_INIT;
bool holding_events = false;
bool event_held = false;

BOOL WINAPI on_console_event(DWORD)
{
	AcquireSRWLockExclusive(&event_lock);
	bool hold = holding_events;
	event_held = event_held || hold;
	ReleaseSRWLockExclusive(&event_lock);
	if (!hold)
		return FALSE; // the system's own handling: the process ends
	// The held step ends the process once it is done; this thread waits
	// for that.
	Sleep(INFINITE);
	return TRUE;
}

void hold_events()
{
	AcquireSRWLockExclusive(&event_lock);
	holding_events = true;
	ReleaseSRWLockExclusive(&event_lock);
}

void release_events()
{
	AcquireSRWLockExclusive(&event_lock);
	holding_events = false;
	bool held = event_held;
	ReleaseSRWLockExclusive(&event_lock);
	if (held)
		ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Marks an open file for deletion when its last handle closes, or
// unmarks it. A run that ends at any moment before the unmarking,
// however it ends, leaves nothing behind.
bool mark_for_deletion(HANDLE h, bool on)
{
	FILE_DISPOSITION_INFO info;
	info.DeleteFile = on ? TRUE : FALSE;
	return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// The attributes a copy takes from the file it replaces; a new file's
// are 0. Archive is always set, as any write sets it.
const DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool set_attributes(HANDLE h, DWORD attrs)
{
	FILE_BASIC_INFO info{};
	info.FileAttributes = (attrs & kept_attributes) | FILE_ATTRIBUTE_ARCHIVE;
	return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

bool same_file(HANDLE a, HANDLE b)
{
	BY_HANDLE_FILE_INFORMATION x, y;
	return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
	       x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
	       x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The file an open handle refers to, links resolved; name when the
// system cannot say.
std::string final_path(HANDLE h, const char *name)
{
	DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
	if (n == 0)
		return name;
	std::wstring w(n, L'\0');
	n = GetFinalPathNameByHandleW(h, &w[0], n, FILE_NAME_NORMALIZED);
	if (n == 0 || n >= w.size())
		return name;
	w.resize(n);
	return narrow(w);
}

// FileRenameInfoEx, which the headers only name for newer targets; older
// systems refuse it, and the caller falls back.
const auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

enum class rename_how {
	keep,    // fails where the name is taken
	replace, // replaces a file of that name that is not open
	posix,   // replaces it even while open (Windows 10 1709 and later, NTFS)
};

// Renames the open file h onto path. The new name is given in full: a
// bare name is taken from the working folder by some systems (Wine among
// them), not from the file's own folder.
bool rename_open_file(HANDLE h, const std::string &path, rename_how how)
{
	std::wstring base = system_path(full_path(path, working_dir(path)));
	const std::size_t bytes = base.size() * sizeof(wchar_t);
	std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
	auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buf.data());
	if (how == rename_how::posix)
		info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
	else
		info->ReplaceIfExists = how == rename_how::replace ? TRUE : FALSE;
	info->RootDirectory = nullptr;
	info->FileNameLength = static_cast<DWORD>(bytes);
	std::memcpy(info->FileName, base.data(), bytes);
	return SetFileInformationByHandle(
		       h, how == rename_how::posix ? rename_info_ex : FileRenameInfo, info,
		       static_cast<DWORD>(buf.size())) != 0;
}

// The folder part of a path, up to and with its last separator; for a
// name typed on top of a drive's working folder ("d:name"), the drive.
std::string folder_of(const std::string &path)
{
	std::size_t cut = path.find_last_of(path_separators);
	if (cut != std::string::npos)
		return path.substr(0, cut + 1);
	return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
}

// Whether the file is on its way out: deleted while another program
// still holds it open, it keeps its name until that program closes it.
bool is_deleted(const std::string &path)
{
	HANDLE h = CreateFileW(system_path(path).c_str(), 0,
			       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return GetLastError() == ERROR_ACCESS_DENIED;
	FILE_STANDARD_INFO info{};
	bool pending = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
		       info.DeletePending;
	CloseHandle(h);
	return pending;
}

// A FILETIME as one number, in the system's 100 ns ticks.
ULONGLONG ticks(const FILETIME &t)
{
	return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Whether the run that moved a file aside is over. Process ids are
// reused within minutes, so a process of that id may be another one: it
// is the run's only if it started before the file was made (its creation
// time, which the rename keeps). Where the process cannot be asked
// (another user's, say), the run may still be going.
bool run_has_ended(unsigned long pid, const FILETIME &made)
{
	HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
			       static_cast<DWORD>(pid));
	if (!p)
		return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
	FILETIME started, exited, kernel, user;
	bool ended = WaitForSingleObject(p, 0) == WAIT_OBJECT_0 ||
		     (GetProcessTimes(p, &started, &exited, &kernel, &user) &&
		      ticks(started) > ticks(made));
	CloseHandle(p);
	return ended;
}

// The names this process moved files aside to, in upper case: a file of
// its own id is its own only if it is among them; any other is an
// earlier process's of the same id.
std::vector<std::string> &moved_here()
{
	static std::vector<std::string> names;
	return names;
}

// A file the layer moved aside for a copy of a name.
struct left_over {
	std::string path;  // its full path
	std::string shown; // the name's folder as typed, then its own name
	moved_aside_parts parts;
	bool going = false; // the run that moved it may still be going
};

// The full path of a name, its folder and its last part.
struct name_place {
	std::string full, dir, base;
};

name_place place_of(const std::string &name)
{
	name_place p;
	p.full = full_path(name, working_dir(name));
	p.dir = folder_of(p.full);
	p.base = p.full.substr(p.dir.size());
	return p;
}

// A name of the layer's shape in a folder, as the folder was listed.
struct aside_entry {
	std::string own; // its name in the folder
	FILETIME created;
};

// The names of the layer's shape in each folder, listed once a process:
// a search per file reads the whole folder each time, which made
// checking many files of one folder take the square of their number.
// Each name is looked at again where it is found to be a file's; one
// moved aside in that folder by another run after the listing is not
// seen by this one.
const std::vector<aside_entry> &aside_in(const std::string &dir)
{
	static std::vector<std::pair<std::string, std::vector<aside_entry>>> listed;
	const std::string key = fold_name(dir);
	for (const auto &l : listed)
		if (l.first == key)
			return l.second;
	std::vector<aside_entry> entries;
	WIN32_FIND_DATAW found;
	HANDLE find = FindFirstFileW(system_path(dir + ".*.old").c_str(), &found);
	if (find != INVALID_HANDLE_VALUE) {
		do
			if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
				entries.push_back(
					aside_entry{narrow(found.cFileName), found.ftCreationTime});
		while (FindNextFileW(find, &found));
		FindClose(find);
	}
	listed.emplace_back(key, std::move(entries));
	return listed.back().second;
}

// The files moved aside for name: only names the layer made for it, told
// apart by their tag in whatever case the name is typed; a user's file
// of the same shape never. Those deleted already are left out: they go
// when the program that holds them open closes them; so are those gone
// since the folder was listed.
std::vector<left_over> find_left_overs(const std::string &name)
{
	std::vector<left_over> found_files;
	const name_place place = place_of(name);
	if (place.base.empty() || is_pipe_name(name))
		return found_files;
	const std::string folded = fold_name(place.base);
	for (const aside_entry &e : aside_in(place.dir)) {
		left_over l;
		l.path = place.dir + e.own;
		const std::string folded_own = fold_name(e.own);
		if (!parse_moved_aside(e.own, folded_own, folded, l.parts) ||
		    GetFileAttributesW(system_path(l.path).c_str()) == INVALID_FILE_ATTRIBUTES ||
		    is_deleted(l.path))
			continue;
		if (l.parts.pid == process_id()) {
			// This run's own is for it to settle.
			const auto &mine = moved_here();
			if (std::find(mine.begin(), mine.end(), folded_own) != mine.end())
				continue;
		} else {
			l.going = !run_has_ended(l.parts.pid, e.created);
		}
		l.shown = folder_of(name) + e.own;
		found_files.push_back(l);
	}
	return found_files;
}

bool is_missing(const std::string &name)
{
	return GetFileAttributesW(system_path(name).c_str()) == INVALID_FILE_ATTRIBUTES &&
	       GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Where name is missing and exactly one file was moved aside for it, by
// a run that has ended, puts that file back under it: under the name it
// had, where its whole name is kept, else under name as typed. Where
// there are more, which one had the name cannot be told, and all stay;
// so does one whose run may still be going. The rename takes no name
// that is taken meanwhile.
bool put_back(const std::string &name, std::vector<left_over> &files)
{
	if (files.size() != 1 || files[0].going || !is_missing(name))
		return false;
	const name_place place = place_of(name);
	const left_over &l = files[0];
	const std::string to = l.parts.whole ? place.dir + l.parts.kept : place.full;
	if (!MoveFileExW(system_path(l.path).c_str(), system_path(to).c_str(), 0))
		return false;
	files.clear();
	return true;
}

// Moves the open file at name aside to a name of the layer's own beside
// it, which it returns in aside; a name that is taken (left by a run of
// the same process id) is skipped.
bool move_aside(const std::string &name, std::string &aside)
{
	const name_place place = place_of(name);
	const std::string folded = fold_name(place.base);
	for (unsigned m = 0; m < 1000; m++) {
		const std::string own = moved_aside_name(place.base, folded, process_id(), m);
		aside = place.dir + own;
		if (MoveFileExW(system_path(name).c_str(), system_path(aside).c_str(), 0)) {
			moved_here().push_back(fold_name(own));
			return true;
		}
		if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
			return fail_with_last_error();
	}
	errno = EEXIST;
	return false;
}

// Marks the copy for deletion or unmarks it, and notes which it is.
bool set_mark(HANDLE h, output_file &out, bool on)
{
	if (!mark_for_deletion(h, on))
		return fail_with_last_error();
	out.delete_pending = on;
	return true;
}

// Gives the complete, unmarked copy h the name of a file that is open
// (the input itself, or a file another program holds open with delete
// sharing), which only a rename with POSIX semantics can replace. Where
// that is refused, the open file is moved aside, the copy takes the
// name, and the old file is deleted: it goes when its last reader closes
// it. A copy that was marked is marked again until the name is free.
// Called with console events held. A failure leaves in errno why the
// copy could not take the name.
bool replace_open_file(HANDLE h, output_file &out, bool markable)
{
	if (rename_open_file(h, out.path, rename_how::posix))
		return true;
	if (markable && !set_mark(h, out, true))
		return false;
	const std::wstring name = system_path(out.path);
	std::string aside_path;
	DWORD attrs = GetFileAttributesW(name.c_str());
	if (attrs == INVALID_FILE_ATTRIBUTES)
		return fail_with_last_error();
	if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
		errno = attrs & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : EACCES;
		return false;
	}
	if (!move_aside(out.path, aside_path))
		return false;
	const std::wstring aside = system_path(aside_path);
	// A run that ends from here until the copy has the name leaves the
	// name empty, and one that ends before the old file is deleted leaves
	// it beside the copy; the next run puts it back to an empty name, and
	// names it where the name is taken.
	const bool named =
		(!markable || set_mark(h, out, false)) &&
		(rename_open_file(h, out.path, rename_how::keep) || fail_with_last_error());
	if (!named) {
		MoveFileExW(aside.c_str(), name.c_str(), 0);
		return false;
	}
	if (DeleteFileW(aside.c_str()))
		return true;
	// The old file must not stay behind under its hidden name: put
	// everything back as it was and report the failure.
	fail_with_last_error();
	if (rename_open_file(h, out.temp, rename_how::keep))
		MoveFileExW(aside.c_str(), name.c_str(), 0);
	return false;
}

enum class target_state { missing, writable, refused };

// Whether the open file h is the one this process writes its standard
// output or error to.
bool is_own_output(HANDLE h)
{
	for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
		HANDLE o = GetStdHandle(which);
		if (o != nullptr && o != INVALID_HANDLE_VALUE && GetFileType(o) == FILE_TYPE_DISK &&
		    same_file(o, h))
			return true;
	}
	return false;
}

// Opens the file name leads to for writing, as a plain open would, to
// learn whether the copy may replace it: a read-only file, a directory, a
// device or a file this user may not write is refused before anything
// moves. A writable one gives out its full path (links resolved), its
// attributes and whether it is the input. A refused one leaves in errno
// why, or 0 where no errno value says it (a device).
target_state check_target(const std::string &name, int input_fd, output_file &out)
{
	errno = 0;
	if (is_reserved_name(name) || names_stream(name) || is_device(name)) {
		out.why = "not a file but a device";
		return target_state::refused;
	}
	const std::wstring path = system_path(name);
	HANDLE t = CreateFileW(path.c_str(), GENERIC_WRITE,
			       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
			       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (t == INVALID_HANDLE_VALUE) {
		if (GetLastError() == ERROR_FILE_NOT_FOUND)
			return target_state::missing;
		fail_with_last_error(path);
		return target_state::refused;
	}
	// Windows itself refuses to open a read-only file for writing; the
	// attribute is tested as well, for those with the right to open it
	// anyway.
	BY_HANDLE_FILE_INFORMATION info;
	bool writable = GetFileType(t) == FILE_TYPE_DISK;
	if (!writable)
		out.why = "not a file but a device";
	if (writable && !GetFileInformationByHandle(t, &info)) {
		writable = fail_with_last_error();
	} else if (writable && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
		writable = false;
		errno = EACCES;
	} else if (writable && is_own_output(t)) {
		writable = false;
		out.why = "it is the file this run's own output goes to, which a copy taking its "
			  "name would leave behind";
	}
	if (writable) {
		out.mode = info.dwFileAttributes & kept_attributes;
		out.path = final_path(t, out.path.c_str());
		out.flush = same_file(t, os_handle(input_fd));
	}
	CloseHandle(t);
	return writable ? target_state::writable : target_state::refused;
}

} // namespace

void setup_file_layer()
{
	SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_copy_signals() {}

// On Windows, mode holds the replaced file's attributes.
bool open_output(const char *name, int input_fd, output_file &out)
{
	out = output_file{};
	// The copy is made in the folder of the name's full path, also for a
	// name on top of a drive's working folder ("d:out.exe").
	out.path = full_path(name, working_dir(name));
	const target_state target = check_target(name, input_fd, out);
	if (target == target_state::refused)
		return false;

	// The copy is made hidden, and marked for deletion at once: the two
	// calls run with console events held, so only the process being
	// terminated between them leaves the empty hidden file.
	HANDLE h = INVALID_HANDLE_VALUE;
	hold_events();
	bool made = try_hidden_names(out.path, out.temp, [&](const std::string &temp) {
		h = CreateFileW(system_path(temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
				FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
				FILE_ATTRIBUTE_HIDDEN, nullptr);
		if (h != INVALID_HANDLE_VALUE)
			return true;
		return fail_with_last_error();
	});
	// Where the file system cannot mark it, the named file is removed on
	// every failure this process sees, as on other systems.
	if (made && output_temp == temp_kind::unnamed)
		out.delete_pending = mark_for_deletion(h, true);
	release_events();
	if (!made) {
		out.temp.clear();
		return false;
	}
	out.fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
	if (out.fd < 0) {
		CloseHandle(h);
		if (!out.delete_pending)
			DeleteFileW(system_path(out.temp).c_str());
		out.temp.clear();
		return false;
	}
	// Only a run that has passed every check and holds its copy settles
	// what an interrupted one left: a missing name gets its moved-aside
	// file back, to be judged and replaced as any file of that name.
	std::vector<left_over> left = target == target_state::missing ? find_left_overs(out.path)
								      : std::vector<left_over>();
	if (put_back(out.path, left) &&
	    check_target(out.path, input_fd, out) != target_state::writable) {
		discard_output(out);
		return false;
	}
	return true;
}

bool commit_output(output_file &out, std::FILE **written)
{
	HANDLE h = os_handle(out.fd);
	bool ok = ((!out.flush || FlushFileBuffers(h)) && set_attributes(h, out.mode)) ||
		  fail_with_last_error();
	// The copy takes its name by its handle: the mark comes off and the
	// rename follows at once, with console events held, so only the
	// process being terminated between the two calls leaves the complete
	// copy under its hidden name. The input itself, and a file another
	// program holds open, are not replaced by a plain rename.
	if (ok) {
		const bool markable = out.delete_pending;
		hold_events();
		ok = (!markable || set_mark(h, out, false)) &&
		     ((!out.flush && rename_open_file(h, out.path, rename_how::replace)) ||
		      replace_open_file(h, out, markable));
		release_events();
	}
	if (!ok) {
		// Closing a copy still marked for deletion removes it; an
		// unmarked one is removed by its name. errno keeps why.
		discard_output(out);
		return false;
	}
	out.temp.clear();
	// A handle of its own for reading the copy back, which shares all
	// access with others: the handle that wrote it does not share
	// writing, and held open it would refuse the next run that writes
	// the name.
	HANDLE kept = INVALID_HANDLE_VALUE;
	int kept_errno = 0;
	if (written) {
		kept = ReOpenFile(h, GENERIC_READ,
				  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
		// Only the very file counts, told by its file id: Wine opens it
		// again by its name, which another run may have taken by now.
		if (kept != INVALID_HANDLE_VALUE && !same_file(kept, h)) {
			CloseHandle(kept);
			kept = INVALID_HANDLE_VALUE;
		}
		// Where it cannot be opened again, the handle that wrote it,
		// with read access only: for the moment of the check it refuses
		// another run's write of the name.
		if (kept == INVALID_HANDLE_VALUE &&
		    !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &kept,
				     GENERIC_READ, FALSE, 0)) {
			kept = INVALID_HANDLE_VALUE;
			fail_with_last_error();
			kept_errno = errno;
		}
	}
	ok = _close(out.fd) == 0;
	out.fd = -1;
	out.delete_pending = false;
	if (written) {
		*written = nullptr;
		int fd = -1;
		if (kept != INVALID_HANDLE_VALUE) {
			fd = _open_osfhandle(reinterpret_cast<intptr_t>(kept),
					     _O_RDONLY | _O_BINARY);
			if (fd < 0)
				CloseHandle(kept);
		}
		if (fd >= 0 && !(*written = _fdopen(fd, "rb")))
			_close(fd);
		if (!*written)
			errno = kept_errno;
		if (!ok && *written) {
			std::fclose(*written);
			*written = nullptr;
		}
	}
	return ok;
}

void discard_output(output_file &out)
{
	// errno keeps the reason of the failure that led here.
	const int reason = errno;
	if (out.fd >= 0)
		_close(out.fd);
	// A file still marked for deletion went with its handle.
	if (!out.temp.empty() && !out.delete_pending)
		DeleteFileW(system_path(out.temp).c_str());
	const char *why = out.why;
	out = output_file{};
	out.why = why;
	errno = reason;
}

const char *copy_name_refusal(const char *name)
{
	if (is_pipe_name(name))
		return "a named pipe, not a file";
	if (names_stream(name))
		return "a ':' there names a stream of a file, not a file";
	if (const char *why = invalid_name_reason(name))
		return why;
	if (is_reserved_name(name))
		return "a device name that Windows reserves in every folder";
	return nullptr;
}

std::vector<std::string> moved_aside_files(const char *name, bool put_back_one)
{
	std::vector<left_over> left = find_left_overs(name);
	if (put_back_one)
		put_back(name, left);
	std::vector<std::string> shown;
	for (const auto &l : left)
		if (!l.going)
			shown.push_back(l.shown);
	return shown;
}

std::vector<std::string> moved_aside_by_runs_going(const char *name)
{
	std::vector<std::string> shown;
	for (const auto &l : find_left_overs(name))
		if (l.going)
			shown.push_back(l.shown);
	return shown;
}
