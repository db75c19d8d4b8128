#include "vellox.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

void die(const char *fmt, ...)
{
	std::fputs("ERROR: ", stdout);
	va_list ap;
	va_start(ap, fmt);
	std::vprintf(fmt, ap);
	va_end(ap);
	std::fputs("\n", stdout);
	std::exit(-1);
}

namespace {

const char version_line[] = "vellox v0.02 by the vellox authors <vellox@example.org>\n";

} // namespace

int finish_output(int status)
{
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		return -1;
	return status;
}

void print_banner()
{
	std::fputs(version_line, stdout);
	std::fputs("\n", stdout);
}

void version()
{
	std::fputs(version_line, stdout);
	std::exit(finish_output(0));
}

bool is_help_option(const char *arg)
{
	return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool is_version_option(const char *arg)
{
	return std::strcmp(arg, "--version") == 0;
}

void usage()
{
	std::fputs("Usage: vellox <filename>\n\n", stdout);
	std::fputs("\t<filename>\ta PS-X EXE file\n\n", stdout);
	std::fputs("\tdisplays EXE header\n", stdout);
	std::fputs("\toffers to correct a wrong t_size\n", stdout);
	std::fputs("\toffers to pad to 2048-byte boundary\n\n", stdout);
	std::exit(finish_output(0));
}

void show_header(const exe_header &header)
{
	static const char *const labels[exe_header::words] = {
		"text",   "data",   "pc0",    "gp0",    "t_addr", "t_size",
		"d_addr", "d_size", "b_addr", "b_size", "s_addr", "s_size",
	};
	std::fputs("id\tPS-X EXE\n", stdout);
	for (std::size_t i = 0; i < exe_header::words; i++)
		std::printf("%s\t0x%.8lx\n", labels[i], static_cast<unsigned long>(header.word[i]));
	std::fputs("\n", stdout);
}

namespace {

unsigned char fold_case(unsigned char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

} // namespace

bool ask_yes_no(const char *prompt, unsigned char &answer, std::FILE *in, std::FILE *out)
{
	while (answer != 'Y' && answer != 'N') {
		std::fputs(prompt, out);
		std::fflush(out);
		int c = std::getc(in);
		if (c == EOF) {
			// Nobody is left to answer: take it as no, and end the
			// prompt's line so what follows starts on a fresh one.
			std::fputs("\n", out);
			answer = 'N';
			break;
		}
		std::getc(in); // normally the line end behind the answer
		answer = fold_case(static_cast<unsigned char>(c));
	}
	return answer == 'Y';
}
