// vellox: inspects a PS-X EXE file, checks that it fills whole 2048-byte
// sectors and that its t_size matches, and offers repaired copies.
#include "file_ops.h"
#include "platform.h"
#include "vellox.h"

namespace {

void open_file(run_state &run)
{
	switch (open_input(run.name, run.input)) {
	case input_status::ok:
		return;
	case input_status::cannot_open:
		die("Can't open %s", run.name);
	case input_status::not_a_file:
		// A pipe or a device could not be measured later, and reading
		// its header would consume it: refuse it before anything is read.
		die("Can't measure the length of %s", run.name);
	}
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
	if (!file_length(run.input, run.length))
		die("Can't measure the length of %s", run.name);
	// t_size is a 32-bit word: 0xfffff800 describes a file of exactly
	// 4 GiB, and nothing describes a larger one.
	if (run.length > max_image_length)
		die("%s is larger than 4 GiB, too large for a PS-X EXE", run.name);
	run.body_size = static_cast<std::uint32_t>(run.length) - sector_size;
	run.pad_len = sector_size - (run.body_size & (sector_size - 1));
}

int close_input(run_state &run)
{
	int status = std::fclose(run.input) == 0 ? 0 : -1;
	return finish_output(status);
}

} // namespace

int main(int argc, char **argv)
{
	run_state run;
	run.answer = 'Z';
	setup_console();
	const std::vector<std::string> args = command_line(argc, argv);
	if (args.size() == 2 && is_version_option(args[1].c_str()))
		version();
	print_banner();
	if (args.size() != 2 || is_help_option(args[1].c_str()))
		usage();
	run.name = args[1].c_str();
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
