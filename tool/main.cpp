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
	// Before anything is opened: a copy's name the system would take for
	// something else than a file is refused, and an input whose name an
	// interrupted replacement left empty (on Windows) gets its file back.
	const char *copy = run.opt.in_place ? run.name : run.opt.output;
	if (const char *why = copy ? copy_name_refusal(copy) : nullptr)
		die("Can't write %s (%s)", copy, why);
	const std::vector<std::string> left = moved_aside_files(run.name, true);
	switch (open_input(run.name, run.input)) {
	case input_status::ok:
		warn_left_overs(run.name, left);
		return;
	case input_status::cannot_open:
		if (!left.empty()) {
			// Where several wait, which one held the name cannot be told.
			std::string where = left[0];
			for (std::size_t i = 1; i < left.size(); i++)
				where += " or " + left[i];
			die("Can't open %s: an interrupted replacement left it as %s", run.name,
			    where.c_str());
		}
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

// The status of a completed run: the result of closing the input, and
// with --check whether anything was found.
int close_input(run_state &run)
{
	int status = std::fclose(run.input) == 0 ? 0 : -1;
	if (status == 0 && run.opt.check && run.findings > 0)
		status = 1;
	return finish_output(status);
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
