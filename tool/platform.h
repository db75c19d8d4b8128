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

// A file's name as CI reports give it (the sarif form's URIs, the github
// form's file=): a full name inside the working folder relative to it;
// on Windows, first, a name whose meaning rests on a working folder that
// a report can't give (a drive's own, "d:x.exe", or the drive's root,
// "\\x.exe") or that climbs with "..", made full. Any other name as it is.
std::string report_name(const std::string &name);

// Holds (lock true) or lets go of a lock on what out writes to, which
// other vellox runs writing there take too, so that a line of any length
// leaves whole: on POSIX a record lock on its file or pipe, which every
// process that has it open shares. Where there is none (Windows, a
// socket) nothing: a line then leaves in one write.
void lock_stream(std::FILE *out, bool lock);

// Whether standard output is a terminal (a console on Windows).
bool output_is_terminal();
// Whether standard input is one: answers typed there show as typed.
bool input_is_terminal();
// Whether out is a terminal that shows colour escapes: on POSIX any
// terminal but TERM=dumb; on Windows a console whose escape processing
// could be turned on.
bool shows_colour(std::FILE *out);

// The arguments, program name first, as UTF-8 on Windows (taken from the
// system's UTF-16 command line, so every name it can hold arrives whole)
// and as the bytes they are elsewhere.
std::vector<std::string> command_line(int argc, char **argv);

// Whether vellox expands wildcards in file names itself: on Windows,
// where neither cmd.exe nor PowerShell does it for a program.
extern const bool expands_wildcards;

// The arguments with each of the file names among them (operands, each
// one of args' own strings, as parse_options found them) that was typed
// without quotes and holds a * or ? replaced by the names it matches (see
// matching_names), in their order; a name that would begin with '-' gets
// ".\" in front, so that it is never taken for an option. A pattern that
// matches nothing stays as typed and is added to unmatched. Only where
// expands_wildcards; elsewhere the shell has done it.
std::vector<std::string> expand_wildcards(const std::vector<std::string> &args,
					  const std::vector<const char *> &operands,
					  std::vector<std::string> &unmatched);

#endif
