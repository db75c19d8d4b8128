#include "load_check.h"
#include "vellox.h"

#include <string>

namespace {

// Where a stage's copy goes: the input itself with --in-place, the name
// given with --output, else the stage's own file in the current folder.
const char *copy_name(const run_state &run, const char *usual)
{
	if (run.opt.in_place)
		return run.name;
	return run.opt.output ? run.opt.output : usual;
}

void write_copy(const char *name, const run_state &run, const exe_header &header,
		std::uint32_t zero_fill)
{
	switch (write_image(name, header, run.input, run.body_size, zero_fill)) {
	case write_result::ok:
		return;
	case write_result::read_error:
		die("Can't read %s", run.name);
	case write_result::write_error:
		die("Can't write %s", name);
	case write_result::input_changed:
		die("%s changed while vellox ran; %s not written", run.name, name);
	}
}

unsigned long word(const run_state &run, std::size_t index)
{
	return static_cast<unsigned long>(run.header.word[index]);
}

} // namespace

void pad_exe(run_state &run)
{
	std::fputs("WARNING: EXE size is not a multiple of 2048!\n", stdout);
	run.findings++;
	const char *name = copy_name(run, "padded.exe");
	if (!confirm(run, std::string("Write a padded EXE (to ") + name + ") ? "))
		return;
	run.header.word[exe_header::t_size] = run.body_size + run.pad_len;
	write_copy(name, run, run.header, run.pad_len);
	// Only now is the copy complete; from here on the size check sees
	// the padded length and has nothing to say.
	run.body_size = run.header.word[exe_header::t_size];
}

void fix_exe(run_state &run)
{
	run.findings++;
	// Such a file has no t_size that fits: length - 2048 wraps to a
	// value near 4 GiB, and a copy carrying it would be nonsense.
	if (run.length < sector_size) {
		std::fputs("WARNING: EXE is shorter than its 2048-byte header; only padding can "
			   "repair it\n",
			   stdout);
		return;
	}
	std::fputs("WARNING: EXE header t_size does not match filesize-2048\n", stdout);
	std::printf("EXE header:\t 0x%.8lx bytes\n", word(run, exe_header::t_size));
	std::printf("filesize-2048:\t 0x%.8lx bytes\n", static_cast<unsigned long>(run.body_size));
	const char *name = copy_name(run, "fixed.exe");
	if (!confirm(run, std::string("Write a corrected EXE (to ") + name + ") ? "))
		return;
	exe_header fixed = run.header;
	fixed.word[exe_header::t_size] = run.body_size;
	write_copy(name, run, fixed, 0);
}

void check_loading(run_state &run)
{
	const unsigned ram_mib = run.opt.ram / mib;
	for (load_fault f : load_faults(run.header, run.opt.ram)) {
		run.findings++;
		switch (f) {
		case load_fault::text_outside_ram:
			std::printf(
				"WARNING: text at t_addr 0x%.8lx, t_size 0x%.8lx bytes, does not "
				"fit in %u MiB of RAM above its first 64 KiB\n",
				word(run, exe_header::t_addr), word(run, exe_header::t_size),
				ram_mib);
			break;
		case load_fault::entry_outside_text:
			std::printf(
				"WARNING: pc0 0x%.8lx is not inside the text at t_addr 0x%.8lx, "
				"t_size 0x%.8lx bytes\n",
				word(run, exe_header::pc0), word(run, exe_header::t_addr),
				word(run, exe_header::t_size));
			break;
		case load_fault::entry_unaligned:
			std::printf("WARNING: pc0 0x%.8lx is not a multiple of 4\n",
				    word(run, exe_header::pc0));
			break;
		case load_fault::bss_addr_unaligned:
			std::printf("WARNING: b_addr 0x%.8lx is not a multiple of 4\n",
				    word(run, exe_header::b_addr));
			break;
		case load_fault::bss_size_unaligned:
			std::printf("WARNING: b_size 0x%.8lx is not a multiple of 4\n",
				    word(run, exe_header::b_size));
			break;
		case load_fault::bss_outside_ram:
			std::printf(
				"WARNING: bss at b_addr 0x%.8lx, b_size 0x%.8lx bytes, does not "
				"fit in %u MiB of RAM\n",
				word(run, exe_header::b_addr), word(run, exe_header::b_size),
				ram_mib);
			break;
		}
	}
}
