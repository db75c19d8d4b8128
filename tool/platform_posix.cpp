// On POSIX systems names are bytes, passed on and echoed as they came.
#include "platform.h"

#include <cstdio>

#include <unistd.h>

void setup_console() {}

void put_text(const char *s, std::FILE *out)
{
	std::fputs(s, out);
}

bool output_is_terminal()
{
	return isatty(1) == 1;
}

std::vector<std::string> command_line(int argc, char **argv)
{
	return std::vector<std::string>(argv, argv + argc);
}
