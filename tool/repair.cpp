#include "vellox.h"

namespace {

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
	}
}

} // namespace

void pad_exe(run_state &run)
{
	std::fputs("WARNING: EXE size is not a multiple of 2048!\n", stdout);
	if (!ask_yes_no("Write a padded EXE (to padded.exe) ? ", run.answer))
		return;
	run.header.word[exe_header::t_size] = run.body_size + run.pad_len;
	write_copy("padded.exe", run, run.header, run.pad_len);
	// Only now is the copy complete; from here on the size check sees
	// the padded length and has nothing to say.
	run.body_size = run.header.word[exe_header::t_size];
}

void fix_exe(run_state &run)
{
	// Such a file has no t_size that fits: length - 2048 wraps to a
	// value near 4 GiB, and a copy carrying it would be nonsense.
	if (run.length < sector_size) {
		std::fputs("WARNING: EXE is shorter than its 2048-byte header; only padding can "
			   "repair it\n",
			   stdout);
		return;
	}
	std::fputs("WARNING: EXE header t_size does not match filesize-2048\n", stdout);
	std::printf("EXE header:\t 0x%.8lx bytes\n",
		    static_cast<unsigned long>(run.header.word[exe_header::t_size]));
	std::printf("filesize-2048:\t 0x%.8lx bytes\n", static_cast<unsigned long>(run.body_size));
	if (!ask_yes_no("Write a corrected EXE (to fixed.exe) ? ", run.answer))
		return;
	exe_header fixed = run.header;
	fixed.word[exe_header::t_size] = run.body_size;
	write_copy("fixed.exe", run, fixed, 0);
}
