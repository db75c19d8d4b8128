// The file a cue sheet names, on POSIX: bytes, relative to the cue's
// folder unless absolute.
#include "file_ops.h"

std::string cue_file_name(const std::string &cue, const std::string &file)
{
	if (!file.empty() && file[0] == '/')
		return file;
	const std::size_t slash = cue.rfind('/');
	return slash == std::string::npos ? file : cue.substr(0, slash + 1) + file;
}
