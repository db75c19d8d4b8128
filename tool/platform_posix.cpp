// On POSIX systems names are bytes, passed on and echoed as they came.
#include "platform.h"

#include <cstdio>

void setup_console() {}

void put_text(const char *s)
{
	std::fputs(s, stdout);
}

std::vector<std::string> command_line(int argc, char **argv)
{
	return std::vector<std::string>(argv, argv + argc);
}
