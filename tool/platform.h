// What the program needs from the system it runs on beyond files; each
// platform has its own file (platform_posix.cpp, platform_win.cpp).
#ifndef VELLOX_PLATFORM_H
#define VELLOX_PLATFORM_H

#include <cstdio>
#include <string>
#include <vector>

// Makes the console show UTF-8 text, as the names echoed in messages are.
void setup_console();

// Writes the UTF-8 text s to out, after anything already buffered there.
// Where out is a Windows console, through the console's UTF-16 call, so
// that names in any script show as typed, with "\n" shown as the
// console's line end; everywhere else, files and pipes on Windows too,
// the bytes go out as they are, as fputs writes them.
void put_text(const char *s, std::FILE *out = stdout);

// Whether standard output is a terminal (a console on Windows).
bool output_is_terminal();

// The arguments, program name first, as UTF-8 on Windows (taken from the
// system's UTF-16 command line, so every name it can hold arrives whole)
// and as the bytes they are elsewhere.
std::vector<std::string> command_line(int argc, char **argv);

#endif
