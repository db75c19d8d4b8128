// The stages of one vellox run and the state they share.
#ifndef VELLOX_H
#define VELLOX_H

#include "exe_image.h"

#include <cstdint>
#include <cstdio>

// Everything that lives for the whole run.
struct run_state {
	const char *name = nullptr;  // the input's name as typed
	std::FILE *input = nullptr;  // open for binary reading until the end
	std::uint64_t length = 0;    // the input's length as measured
	exe_header header{};         // the words as read; t_size may be repaired
	std::uint32_t body_size = 0; // input length - 2048, in 32-bit arithmetic
	std::uint32_t pad_len = 0;   // 1 to 2048; 2048 means already whole sectors
	unsigned char answer = 'Z';  // the last answer read
};

// Prints "ERROR: ", the message and a line end, and ends the run with
// status -1. Every fatal condition goes through here.
[[noreturn]] void die(const char *fmt, ...)
#ifdef __GNUC__
	__attribute__((format(printf, 1, 2)))
#endif
	;

// The exit status of a run that would end with status: -1 instead when
// standard output could not be written, since a report that never
// reached its reader is no success.
int finish_output(int status);

void print_banner();
// Print the usage text or the version line and end the run.
[[noreturn]] void usage();
[[noreturn]] void version();
bool is_help_option(const char *arg);
bool is_version_option(const char *arg);
void show_header(const exe_header &header);

// Asks prompt until the answer is yes or no; answers are read two
// characters a try, the first one counting. End of input counts as no.
bool ask_yes_no(const char *prompt, unsigned char &answer, std::FILE *in = stdin,
		std::FILE *out = stdout);

void pad_exe(run_state &run);
void fix_exe(run_state &run);

#endif
