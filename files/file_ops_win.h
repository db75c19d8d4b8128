// What the Windows files of the file layer share with each other. Not
// part of the library's interface.
#ifndef VELLOX_FILE_OPS_WIN_H
#define VELLOX_FILE_OPS_WIN_H

#include <string>

#include <windows.h>

// In names_win.cpp.

std::wstring widen(const std::string &s);
std::string narrow(const std::wstring &w);

// The folder a relative name starts from: the working folder, or for
// "D:name" the one the system keeps for drive D.
std::string working_dir(const std::string &name);

// The name as the wide calls take it: past MAX_PATH, counted on the full
// path and on the files made beside it, in the \\?\ form, which lifts
// the limit without the manifest setting (that one also needs a registry
// switch on the user's machine).
std::wstring system_path(const std::string &name);

// The name in the upper case Windows compares names in, so that names
// that differ only in case are the same.
std::string fold_name(const std::string &name);

// Whether name leads to a device, a named pipe included, found without
// connecting to it: a pipe by its name, any other device by an open that
// asks for no access.
bool is_device(const std::string &name);

// In input_win.cpp.

HANDLE os_handle(int fd);

#endif
