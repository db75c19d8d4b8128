// An ELF file as the linker wrote it, written as a PS-X EXE: recognised
// by its first bytes, checked (the ELF's own rules, then every EXE check
// on the result), converted once the question is answered, and under
// --check the copy checked as a repair's is.
#include "elf_exe.h"
#include "elf_file.h"
#include "file_ops.h"
#include "vellox.h"

#include <cerrno>
#include <string>

namespace {

// The input's name with its last extension, if any, made ".exe", in the
// input's folder; where that is the input's own name, ".exe" added.
std::string usual_name(const std::string &name)
{
	std::size_t base = name.find_last_of('/');
#ifdef _WIN32
	const std::size_t back = name.find_last_of("\\:");
	if (back != std::string::npos && (base == std::string::npos || back > base))
		base = back;
#endif
	base = base == std::string::npos ? 0 : base + 1;
	const std::size_t dot = name.find_last_of('.');
	std::string stem = dot != std::string::npos && dot > base ? name.substr(0, dot) : name;
	std::string usual = stem + ".exe";
	return usual == name ? name + ".exe" : usual;
}

exe_region region_of(const std::string &region)
{
	if (region == "america")
		return exe_region::america;
	if (region == "europe")
		return exe_region::europe;
	if (region == "japan")
		return exe_region::japan;
	return exe_region::none;
}

// Shows what a check found, counted among the file's findings; whether
// any of it fails.
bool refused(run_state &run, std::vector<finding> found)
{
	const unsigned failed = show_findings(run, std::move(found), run.name);
	run.findings += failed;
	return failed != 0;
}

std::string hex(std::uint32_t v)
{
	return format_text("0x%.8lx", static_cast<unsigned long>(v));
}

} // namespace

bool elf_input(run_state &run)
{
	unsigned char magic[4];
	errno = 0;
	const bool elf = run.opt.lines && read_exactly(run.input, 0, magic, sizeof magic) &&
			 is_elf(magic, sizeof magic);
	if (std::fseek(run.input, 0, SEEK_SET) != 0)
		die(run, errno, "Can't read %s", run.name);
	return elf;
}

void convert_elf(run_state &run)
{
	if (run.opt.in_place)
		die(run, 0,
		    "%s is an ELF file: its PS-X EXE takes a name of its own (-o NAME), not "
		    "the ELF's",
		    run.name);
	errno = 0;
	if (!file_length(run.input, run.length))
		die(run, errno, "Can't measure the length of %s", run.name);
	elf_source in;
	in.length = run.length;
	in.read = [&run](std::uint64_t at, void *buf, std::size_t len) {
		return read_exactly(run.input, at, buf, len);
	};
	errno = 0;
	elf_decoded elf = decode_elf(in);
	if (!elf.ok) {
		finding error = elf.findings.front();
		if (error.rule == rule_id::none)
			die(run, errno, "Can't read %s (%s)", run.name, error.text.c_str());
		fail(run, std::move(error));
	}
	run.elf_copy = usual_name(run.name);
	const char *name = run.opt.output ? run.opt.output : run.elf_copy.c_str();
	if (refused(run, check_elf(elf.elf, run.opt.ram)))
		die(run, 0, "%s not written: the ELF fails the checks above", name);

	exe_layout_options opt;
	opt.ram = run.opt.ram;
	opt.stack = run.opt.stack ? *run.opt.stack : default_stack;
	opt.gp = run.opt.gp;
	opt.region = region_of(run.opt.region);
	errno = 0;
	const laid_exe exe = lay_exe(elf.elf, in, opt);
	if (!exe.laid && exe.read_failed)
		die(run, errno, "Can't read %s", run.name);
	if (!exe.laid)
		die(run, 0, "%s not written: the segments make no text that fits the RAM", name);
	if (refused(run, check_exe(exe.header, exe.file.size(), run.opt.ram, exe.padding)))
		die(run, 0, "%s not written: the EXE would fail the checks above", name);

	if (!confirm(run, std::string(run.name) + " is an ELF file: write it as a PS-X EXE to " +
				  name + "? "))
		return;
	image_copy copy;
	copy.keep = run.opt.check;
	errno = 0;
	const write_result r =
		write_bytes(name, exe.file.data(), exe.file.size(), run.input, &copy);
	settle_copy(name, run, r, copy, std::nullopt);
	const exe_header &h = exe.header;
	std::string change = "a PS-X EXE with t_addr " + hex(h.word[exe_header::t_addr]) +
			     ", t_size " + hex(h.word[exe_header::t_size]) + ", pc0 " +
			     hex(h.word[exe_header::pc0]) + ", gp0 " + hex(h.word[exe_header::gp0]);
	if (h.word[exe_header::b_size] != 0)
		change += ", b_addr " + hex(h.word[exe_header::b_addr]) + ", b_size " +
			  hex(h.word[exe_header::b_size]);
	change += ", s_addr " + hex(h.word[exe_header::s_addr]);
	if (opt.region != exe_region::none)
		change += ", the " + run.opt.region + " region marker";
	finding f;
	f.level = severity::note;
	f.rule = rule_id::elf_file;
	f.text = std::string("wrote ") + name + ": " + change;
	show_finding(run, std::move(f), run.name);
}
