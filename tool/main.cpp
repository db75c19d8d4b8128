// vellox: inspects a PS-X EXE file, checks that it fills whole 2048-byte
// sectors and that its t_size matches, and offers repaired copies.
#include "file_ops.h"
#include "vellox.h"

namespace {

void open_file(run_state &run)
{
	run.input = open_input(run.name);
	if (!run.input || is_directory(run.input))
		die("Can't open %s", run.name);
	// A pipe could not be measured later, and reading its header would
	// consume it: refuse it before anything is read.
	if (!is_seekable(run.input))
		die("Can't measure the length of %s", run.name);
}

void check_header(run_state &run)
{
	switch (read_header(run.input, run.header)) {
	case read_result::ok:
		return;
	case read_result::bad_signature:
		die("Not a PS-X EXE file");
	case read_result::truncated:
		die("Truncated PS-X EXE header");
	case read_result::read_error:
		die("Can't read %s", run.name);
	}
}

void measure_file(run_state &run)
{
	std::uint64_t length;
	if (!file_length(run.input, length))
		die("Can't measure the length of %s", run.name);
	// The header's words are 32 bits wide; beyond that no t_size can
	// describe the file and every copy would come out truncated.
	if (length > 0xffffffffu)
		die("%s is 4 GiB or larger, too large for a PS-X EXE", run.name);
	run.body_size = static_cast<std::uint32_t>(length) - sector_size;
	run.pad_len = sector_size - (run.body_size & (sector_size - 1));
}

int close_input(run_state &run)
{
	int status = std::fclose(run.input) == 0 ? 0 : -1;
	// A report that never reached its reader is no success either.
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		status = -1;
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	run_state run;
	run.answer = 'Z';
	print_banner();
	if (argc != 2)
		usage();
	run.name = argv[1];
	open_file(run);
	check_header(run);
	show_header(run.header);
	measure_file(run);
	if (run.pad_len != sector_size)
		pad_exe(run);
	run.answer = 'Z';
	if (run.header.word[exe_header::t_size] != run.body_size)
		fix_exe(run);
	return close_input(run);
}
