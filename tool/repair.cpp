#include "file_ops.h"
#include "load_check.h"
#include "platform.h"
#include "vellox.h"

#include <cerrno>
#include <optional>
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

// Under --check the copy stays open, so that the check reads the bytes
// this run wrote and not whatever the name holds by then.
void write_copy(const char *name, run_state &run, const exe_header &header, std::uint32_t zero_fill,
		const std::optional<finding> &fault)
{
	image_copy copy;
	copy.keep = run.opt.check;
	errno = 0;
	const write_result r =
		write_image(name, header, run.input, run.body_size, zero_fill, &copy);
	settle_copy(name, run, r, copy, fault);
}

unsigned long word(const run_state &run, std::size_t index)
{
	return static_cast<unsigned long>(run.header.word[index]);
}

// With options, a t_size that announces more text than the file holds is
// said before the question: the copy cuts t_size to what is there, and
// the text stays missing.
void show_cut(run_state &run)
{
	if (!run.opt.lines || run.cut_shown)
		return;
	if (auto cut = cut_finding(run.header.word[exe_header::t_size], run.length)) {
		run.cut_fails = show_finding(run, std::move(*cut), run.name);
		run.cut_shown = true;
	}
}

// With options, what a stage mends is said before its question, unless
// --yes has answered it: then the fault is gone once the copy is
// written, and only the note of what changed is shown.
void show_fault(run_state &run, const std::optional<finding> &fault)
{
	if (run.opt.lines && !run.opt.yes && fault)
		show_finding(run, *fault, run.name);
}

// With options, what the copy changed, as a note of the rule it mended.
void show_change(run_state &run, rule_id rule, const char *name, const std::string &change)
{
	if (!run.opt.lines)
		return;
	finding f;
	f.level = severity::note;
	f.rule = rule;
	f.text = std::string("wrote ") + name + ": " + change;
	show_finding(run, std::move(f), run.name);
}

// The change of t_size, where there is one.
std::string t_size_change(std::uint32_t from, std::uint32_t to)
{
	if (from == to)
		return "";
	return format_text("t_size 0x%.8lx -> 0x%.8lx", static_cast<unsigned long>(from),
			   static_cast<unsigned long>(to));
}

} // namespace

// fault is what the copy mends: with options, a copy that could not be
// written leaves it in the input, and it is said (once) before the error,
// though --yes kept it back to be replaced by the note of the change.
void settle_copy(const char *name, run_state &run, write_result r, const image_copy &copy,
		 const std::optional<finding> &fault)
{
	// With options an error line gives its reason; the plain run keeps
	// its one-line texts.
	const char *why = run.opt.lines ? copy.why : nullptr;
	if (r != write_result::ok && run.opt.lines && fault) {
		const int reason = errno;
		run.findings += show_finding(run, *fault, run.name);
		errno = reason;
	}
	switch (r) {
	case write_result::ok:
		run.copy = name;
		run.copy_file = copy.file;
		if (copy.keep && !copy.file)
			die(run, errno, "%s written, but it could not be kept open to be checked",
			    name);
		if (std::string(name) != run.name)
			warn_left_overs(run, name, moved_aside_files(name, false));
		return;
	case write_result::read_error:
		if (why)
			die(run, 0, "Can't read %s: %s", run.name, why);
		die(run, errno, "Can't read %s", run.name);
	case write_result::write_error:
		if (why)
			die(run, 0, "Can't write %s: %s", name, why);
		die(run, errno, "Can't write %s", name);
	case write_result::input_changed:
		if (why)
			die(run, 0, "%s changed while vellox ran (%s); %s not written", run.name,
			    why, name);
		die(run, 0, "%s changed while vellox ran; %s not written", run.name, name);
	}
}

void warn_left_overs(run_state &run, const char *name, const std::vector<std::string> &left)
{
	for (const auto &l : left) {
		const std::string text =
			"an interrupted replacement left the old " + std::string(name) + " as " + l;
		if (run.opt.lines) {
			finding f;
			f.rule = rule_id::left_over;
			f.text = text;
			show_finding(run, std::move(f), name);
		} else {
			put_text(("WARNING: " + text + "\n").c_str());
		}
	}
}

void pad_exe(run_state &run)
{
	std::optional<finding> fault;
	if (run.opt.lines) {
		fault = sector_finding(run.length);
		show_fault(run, fault);
	} else {
		std::fputs("WARNING: EXE size is not a multiple of 2048!\n", stdout);
	}
	show_cut(run);
	const char *name = copy_name(run, "padded.exe");
	if (!confirm(run, std::string("Write a padded EXE (to ") + name + ") ? "))
		return;
	const std::uint32_t old_t_size = run.header.word[exe_header::t_size];
	run.header.word[exe_header::t_size] = run.body_size + run.pad_len;
	write_copy(name, run, run.header, run.pad_len, fault);
	// Only now is the copy complete; from here on the size check sees
	// the padded length and has nothing to say.
	run.body_size = run.header.word[exe_header::t_size];
	const std::string t_size = t_size_change(old_t_size, run.body_size);
	show_change(run, rule_id::exe_sectors, name,
		    format_text("%lu zero bytes added", static_cast<unsigned long>(run.pad_len)) +
			    (t_size.empty() ? "" : ", " + t_size));
}

void fix_exe(run_state &run)
{
	// A file shorter than its header has no t_size that fits: length -
	// 2048 wraps to a value near 4 GiB, and a copy carrying it would be
	// nonsense, so it is only said.
	const bool too_short = run.length < sector_size;
	std::optional<finding> fault;
	if (run.opt.lines) {
		fault = t_size_finding(run.header.word[exe_header::t_size], run.length);
		if (too_short && fault)
			show_finding(run, *fault, run.name);
		else
			show_fault(run, fault);
	} else if (too_short) {
		std::fputs("WARNING: EXE is shorter than its 2048-byte header; only padding can "
			   "repair it\n",
			   stdout);
	} else {
		std::fputs("WARNING: EXE header t_size does not match filesize-2048\n", stdout);
		std::printf("EXE header:\t 0x%.8lx bytes\n", word(run, exe_header::t_size));
		std::printf("filesize-2048:\t 0x%.8lx bytes\n",
			    static_cast<unsigned long>(run.body_size));
	}
	if (too_short)
		return;
	show_cut(run);
	const char *name = copy_name(run, "fixed.exe");
	if (!confirm(run, std::string("Write a corrected EXE (to ") + name + ") ? "))
		return;
	exe_header fixed = run.header;
	fixed.word[exe_header::t_size] = run.body_size;
	write_copy(name, run, fixed, 0, fault);
	show_change(run, rule_id::exe_t_size, name,
		    t_size_change(run.header.word[exe_header::t_size], run.body_size));
}

void copy_exe(run_state &run)
{
	write_copy(run.opt.output, run, run.header, 0, std::nullopt);
	show_unchanged_copy(run);
}

void show_unchanged_copy(run_state &run)
{
	show_change(run, rule_id::copy_unchanged, run.opt.output,
		    "unchanged (nothing needed repair)");
}
