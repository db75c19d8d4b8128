// On POSIX systems names are bytes, passed on and echoed as they came.
#include "platform.h"

void setup_console() {}

std::vector<std::string> command_line(int argc, char **argv)
{
	return std::vector<std::string>(argv, argv + argc);
}
