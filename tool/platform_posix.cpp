// On POSIX systems names are bytes, passed on and echoed as they came.
#include "platform.h"

#include <cstdio>

void setup_console() {}

void put_text(const char *s, std::FILE *out)
{
	std::fputs(s, out);
}

std::vector<std::string> command_line(int argc, char **argv)
{
	return std::vector<std::string>(argv, argv + argc);
}
