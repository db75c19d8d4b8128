// On POSIX systems names are bytes, passed on and echoed as they came.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

void setup_console() {}

void put_text(const char *s, std::FILE *out)
{
	std::fputs(s, out);
}

std::string report_name(const std::string &name)
{
	if (name.empty() || name[0] != '/')
		return name;
	std::string cwd(4096, '\0');
	while (!getcwd(&cwd[0], cwd.size())) {
		if (errno != ERANGE)
			return name;
		cwd.resize(cwd.size() * 2);
	}
	cwd.resize(std::strlen(cwd.c_str()));
	if (cwd != "/")
		cwd += '/';
	if (name.size() > cwd.size() && name.compare(0, cwd.size(), cwd) == 0)
		return name.substr(cwd.size());
	return name;
}

void lock_stream(std::FILE *out, bool lock)
{
	struct flock l {};
	l.l_type = lock ? F_WRLCK : F_UNLCK;
	l.l_whence = SEEK_SET;
	while (fcntl(fileno(out), F_SETLKW, &l) != 0 && errno == EINTR) {
	}
}

bool output_is_terminal()
{
	return isatty(1) == 1;
}

bool input_is_terminal()
{
	return isatty(0) == 1;
}

bool shows_colour(std::FILE *out)
{
	const char *term = std::getenv("TERM");
	return isatty(fileno(out)) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

std::vector<std::string> command_line(int argc, char **argv)
{
	return std::vector<std::string>(argv, argv + argc);
}

// The shell expands wildcards here, before vellox starts.
const bool expands_wildcards = false;

std::vector<std::string> expand_wildcards(const std::vector<std::string> &args,
					  const std::vector<const char *> &,
					  std::vector<std::string> &)
{
	return args;
}
