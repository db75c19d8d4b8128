// For the Windows tests under Wine: holds a file open for reading, with
// the share modes given, as another program would while vellox replaces
// it. "hold_open FILE SHARE READY STOP" opens FILE, SHARE being any of r
// (read), w (write) and d (delete), or - for none; then makes the file
// READY, which holds its process id, and waits until a file STOP
// appears, and closes FILE.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

int main(int argc, char **argv)
{
	if (argc != 5)
		return 2;
	DWORD share = 0;
	if (std::strchr(argv[2], 'r'))
		share |= FILE_SHARE_READ;
	if (std::strchr(argv[2], 'w'))
		share |= FILE_SHARE_WRITE;
	if (std::strchr(argv[2], 'd'))
		share |= FILE_SHARE_DELETE;
	HANDLE h = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
			       FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return 1;
	// READY holds this process's id, written whole before it has its name.
	const std::string part = std::string(argv[3]) + ".part";
	if (std::FILE *ready = std::fopen(part.c_str(), "w")) {
		std::fprintf(ready, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
		std::fclose(ready);
		MoveFileExA(part.c_str(), argv[3], MOVEFILE_REPLACE_EXISTING);
	}
	while (GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES)
		Sleep(10);
	CloseHandle(h);
	return 0;
}
