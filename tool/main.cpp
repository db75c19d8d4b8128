// vellox: inspects PS-X EXE files, checks that each fills whole 2048-byte
// sectors and that its t_size matches, and offers repaired copies.
#include "file_ops.h"
#include "platform.h"
#include "vellox.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// Reads the command line and prints what comes before the files: the
// banner, or the usage text, help or version, which end the process. A
// refused command line ends the run through die.
void read_options(run_state &run, const std::vector<std::string> &args)
{
	run.opt = parse_options(args);
	start_output(run.opt);
	// A refusal wins over --help and --version: a build that asks for
	// something vellox can't do should hear so.
	if (!run.opt.error.empty()) {
		if (reports(run.opt))
			print_banner();
		flush_output();
		die(run, 0, "%s", run.opt.error.c_str());
	}
	// Under --check a standard output that can't be written is status 2,
	// here as everywhere.
	const int failed = run.opt.check ? 2 : -1;
	if (run.opt.version)
		version(failed);
	if (run.opt.list_rules)
		list_rules(run.opt, failed);
	if (run.opt.explain)
		explain_rule(run.opt, failed);
	if (!run.opt.quiet && (run.opt.format == output_format::text || run.opt.help))
		print_banner();
	if (run.opt.lines)
		flush_output();
	if (run.opt.help)
		help(failed);
	if (!run.opt.lines && run.opt.files.size() != 1)
		usage();
}

// Before anything is opened: a copy's name the system would take for
// something else than a file is refused, and an input whose name an
// interrupted replacement left empty (on Windows) gets its file back.
// Returns the moved-aside files that stay beside the input.
std::vector<std::string> settle_names(const run_state &run)
{
	const char *copy = run.opt.in_place ? run.name : run.opt.output;
	if (const char *why = copy ? copy_name_refusal(copy) : nullptr)
		die(run, 0, "Can't write %s (%s)", copy, why);
	return moved_aside_files(run.name, true);
}

// Opens name as the run's input; left holds what settle_names found
// beside it.
void open_file(run_state &run, const char *name, const std::vector<std::string> &left = {})
{
	errno = 0;
	const char *kind = "something else";
	switch (open_input(name, run.input, &kind)) {
	case input_status::ok:
		warn_left_overs(run, name, left);
		return;
	case input_status::cannot_open: {
		// A missing name whose file waits under a moved-aside name, by a
		// run that ended or one that may still be going, says where it
		// is. Where several wait, which one held the name cannot be told.
		const int reason = errno;
		const std::vector<std::string> going = reason == ENOENT
							       ? moved_aside_by_runs_going(name)
							       : std::vector<std::string>();
		std::string where;
		for (const auto &l : left)
			where += (where.empty() ? "" : " or ") + l;
		for (const auto &l : going)
			where += (where.empty() ? "" : " or ") + l;
		if (!going.empty())
			die(run, 0,
			    "Can't open %s: a replacement that may still be going moved it "
			    "aside as %s",
			    name, where.c_str());
		if (!left.empty())
			die(run, 0, "Can't open %s: an interrupted replacement left it as %s", name,
			    where.c_str());
		// Where the system gives no reason, the name may say it (on
		// Windows, a '*' that no file name can hold).
		if (reason == 0 && run.opt.lines)
			if (const char *why = copy_name_refusal(name))
				die(run, 0, "Can't open %s: %s", name, why);
		die(run, reason, "Can't open %s", name);
	}
	case input_status::not_a_file:
		// A pipe or a device could not be measured later, and reading
		// its header would consume it: refuse it before anything is read.
		// With options the line says what it is instead.
		if (run.opt.lines)
			die(run, 0, "Can't open %s: not a regular file but %s", name, kind);
		die(run, 0, "Can't measure the length of %s", name);
	}
}

// Under --check alone, a file that is no PS-X EXE but something vellox
// knows gets a finding that says what it is: an EXE signed "SCE EXE",
// whose header is then checked as a PS-X EXE's (true), or an ELF file,
// which ends the run. Anything else is no PS-X EXE.
bool check_signature(run_state &run, exe_header &header)
{
	unsigned char bytes[fixed_header_len];
	errno = 0;
	if (!run.opt.check || repairs(run.opt) || std::fseek(run.input, 0, SEEK_SET) != 0)
		return false;
	const std::size_t got = std::fread(bytes, 1, sizeof bytes, run.input);
	if (got < sizeof bytes && std::ferror(run.input))
		die(run, errno, "Can't read %s", run.name);
	auto known = signature_finding(bytes, got);
	if (!known)
		return false;
	if (known->level == severity::error) {
		known->file = run.name;
		fail(run, std::move(*known));
	}
	if (got < sizeof bytes)
		die(run, 0, "Truncated SCE EXE header");
	header = decode_header(bytes);
	run.signature.push_back(std::move(*known));
	return true;
}

void check_header(run_state &run, const char *name, exe_header &header)
{
	errno = 0;
	switch (read_header(run.input, header)) {
	case read_result::ok:
		return;
	case read_result::bad_signature:
		if (check_signature(run, header))
			return;
		die(run, 0, "Not a PS-X EXE file");
	case read_result::truncated:
		die(run, 0, "Truncated PS-X EXE header");
	case read_result::read_error:
		die(run, errno, "Can't read %s", name);
	}
}

void report_header(const run_state &run)
{
	if (!run.opt.lines) {
		show_header(run.header);
		return;
	}
	if (!reports(run.opt))
		return;
	flush_output();
	// Several reports, one after the other: each says whose it is.
	if (run.opt.several)
		put_text((text_name(run.name) + ":\n").c_str());
	show_header(run.header, run.signature.empty() ? "PS-X EXE" : "SCE EXE");
	flush_output();
}

void measure_file(run_state &run, const char *name, std::uint64_t &length)
{
	errno = 0;
	if (!file_length(run.input, length))
		die(run, errno, "Can't measure the length of %s", name);
	// t_size is a 32-bit word: 0xfffff800 describes a file of exactly
	// 4 GiB, and nothing describes a larger one.
	if (length > max_image_length)
		die(run, 0, "%s is larger than 4 GiB, too large for a PS-X EXE", name);
}

// Closes the input, name. A close that fails reports an error the system
// kept back from an earlier read, and ends the run on this file as any
// error does.
void close_input(run_state &run, const char *name)
{
	std::FILE *f = run.input;
	run.input = nullptr;
	errno = 0;
	if (std::fclose(f) != 0)
		die(run, errno, "Can't read %s", name);
}

// With --check after a repair: every check of the copy as it was
// written, read back through the descriptor that wrote it, or of the
// input where nothing was written. Its name, opened again, could by now
// hold another run's copy. A text cut short stays a finding: no copy
// brings it back.
unsigned check_result(run_state &run)
{
	if (!run.copy)
		return show_findings(
			run, check_exe(run.header, run.length, run.opt.ram, run.padding), run.name);
	exe_header header{};
	std::uint64_t length = 0;
	run.input = run.copy_file;
	run.copy_file = nullptr;
	errno = 0;
	if (std::fseek(run.input, 0, SEEK_SET) != 0)
		die(run, errno, "Can't read %s", run.copy);
	check_header(run, run.copy, header);
	measure_file(run, run.copy, length);
	const std::uint32_t padding = zero_padding(run.input, header, length);
	close_input(run, run.copy);
	return (run.cut_fails ? 1 : 0) +
	       show_findings(run, check_exe(header, length, run.opt.ram, padding), run.copy);
}

// One file's run, from opening it to closing it.
void run_file(run_state &run)
{
	open_file(run, run.name, settle_names(run));
	// A disc image is checked, or with options that repair, mended.
	if ((run.opt.check || (run.opt.lines && repairs(run.opt))) && check_disc_image(run)) {
		close_input(run, run.name);
		return;
	}
	if (repairs(run.opt) && elf_input(run)) {
		convert_elf(run);
		close_input(run, run.name);
		if (run.opt.check && run.copy)
			run.findings += check_result(run);
		return;
	}
	check_header(run, run.name, run.header);
	report_header(run);
	run.findings += show_findings(run, std::move(run.signature), run.name);
	measure_file(run, run.name, run.length);
	run.body_size = static_cast<std::uint32_t>(run.length) - sector_size;
	run.pad_len = sector_size - (run.body_size & (sector_size - 1));
	run.padding = zero_padding(run.input, run.header, run.length);
	if (run.opt.check && !repairs(run.opt)) {
		run.findings += show_findings(
			run, check_exe(run.header, run.length, run.opt.ram, run.padding), run.name);
		close_input(run, run.name);
		return;
	}
	const bool sound =
		run.pad_len == sector_size && run.header.word[exe_header::t_size] == run.body_size;
	if (run.pad_len != sector_size)
		pad_exe(run);
	run.answer = 'Z';
	if (run.header.word[exe_header::t_size] != run.body_size)
		fix_exe(run);
	// -o names a file a build expects to find, also when there was
	// nothing to mend.
	if (sound && run.opt.output)
		copy_exe(run);
	close_input(run, run.name);
	if (run.opt.check)
		run.findings = check_result(run);
}

} // namespace

int main(int argc, char **argv)
{
	setup_console();
	setup_file_layer();
	std::vector<std::string> args = command_line(argc, argv);
	// On Windows, the file names' wildcards, which no shell has expanded:
	// the command line then reads as if the names had been typed.
	std::vector<std::string> unmatched;
	if (expands_wildcards)
		args = expand_wildcards(args, parse_options(args).files, unmatched);
	run_state start;
	try {
		read_options(start, args);
	} catch (const run_failed &e) {
		const int refused = start.opt.check ? 2 : -1;
		end_run(start.opt, refused & 0xff, &e.error);
		return finish_output(refused, refused);
	}
	// Each file is a run of its own: its own questions, its own copy,
	// and an error in one leaves the others to be done.
	// The names stay here: a copy of them in every run would cost time
	// in the square of their number.
	const std::vector<const char *> files = std::move(start.opt.files);
	start.opt.several = files.size() > 1;
	bool failed = false, found = false;
	for (const char *name : files) {
		run_state run;
		run.opt = start.opt;
		run.name = name;
		try {
			// A pattern that matched nothing is no file's name.
			if (run.opt.lines && !unmatched.empty() &&
			    std::find(unmatched.begin(), unmatched.end(), name) != unmatched.end())
				die(run, 0, "No file matches %s", name);
			run_file(run);
			end_file(run, nullptr);
		} catch (const run_failed &e) {
			failed = true;
			end_file(run, &e.error);
		}
		if (run.input)
			std::fclose(run.input);
		if (run.copy_file)
			std::fclose(run.copy_file);
		found |= run.findings > 0;
	}
	const int status = !start.opt.check ? (failed ? -1 : 0) : failed ? 2 : found ? 1 : 0;
	end_run(start.opt, status & 0xff, nullptr);
	if (!start.opt.check)
		return finish_output(status);
	return finish_output(status, 2);
}
