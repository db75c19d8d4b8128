// vellox: inspects a PS-X EXE file, checks that it fills whole 2048-byte
// sectors and that its t_size matches, and offers repaired copies.
#include "file_ops.h"
#include "platform.h"
#include "vellox.h"

namespace {

void read_options(run_state &run, const std::vector<std::string> &args)
{
	run.opt = parse_options(args);
	if (run.opt.version)
		version();
	if (!run.opt.quiet)
		print_banner();
	if (!run.opt.error.empty())
		die("%s", run.opt.error.c_str());
	if (run.opt.help)
		help();
	if (run.opt.files.size() != 1)
		usage();
	run.name = run.opt.files[0];
}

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

void report_header(const run_state &run)
{
	if (!run.opt.quiet)
		show_header(run.header);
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

// The status of a completed run: 0, or with --check whether anything
// was found. A close that fails reports an error the system kept back
// from an earlier read of the input, and ends the run as any error does.
int close_input(run_state &run)
{
	if (std::fclose(run.input) != 0)
		die("Can't read %s", run.name);
	return finish_output(run.opt.check && run.findings > 0 ? 1 : 0);
}

} // namespace

int main(int argc, char **argv)
{
	run_state run;
	run.answer = 'Z';
	setup_console();
	setup_file_layer();
	const std::vector<std::string> args = command_line(argc, argv);
	read_options(run, args);
	open_file(run);
	check_header(run);
	report_header(run);
	measure_file(run);
	if (run.pad_len != sector_size)
		pad_exe(run);
	run.answer = 'Z';
	if (run.header.word[exe_header::t_size] != run.body_size)
		fix_exe(run);
	if (run.opt.check)
		check_loading(run);
	return close_input(run);
}
