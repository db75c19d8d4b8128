// The --check of a disc image: the file, or the data file its cue sheet
// names, read sector by sector through the file layer for the disc
// reader, its findings shown as the run shows every finding, those of a
// file on the disc as that file's, and the boot EXE's header checked as
// a file of its own would be.
#include "disc_check.h"
#include "disc_mend.h"
#include "escape.h"
#include "file_ops.h"
#include "file_system.h"
#include "platform.h"
#include "vellox.h"

#include <cerrno>
#include <string>

namespace {

bool read_stream(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	return read_exactly(static_cast<std::FILE *>(context), offset, buf, len);
}

// Reads at an offset of their own, which threads may do at once.
disc_reader reader_for(std::FILE *f, std::uint64_t length)
{
	disc_reader r;
	r.context = f;
	r.read = read_stream;
	r.length = length;
	r.concurrent = true;
	r.read_through = [](void *context) {
		advise_sequential(static_cast<std::FILE *>(context));
	};
	return r;
}

// The EXE checks' findings of the file member on the disc, its first
// sector lba: that file's, their places bytes of the image as every
// disc finding's are.
void in_image(std::vector<finding> &exe, const disc_result &disc, const std::string &member,
	      std::uint32_t lba)
{
	for (finding &f : exe) {
		f.member = member;
		if (f.place.offset != finding_place::none)
			f.place.offset = file_byte(disc.track, lba, f.place.offset);
	}
}

// A finding placed in the image's bytes names the data file they are
// bytes of, where that is not the file named (a cue sheet's data file).
std::vector<finding> placed(std::vector<finding> found, const std::string &data)
{
	for (finding &f : found)
		if (f.place.offset != finding_place::none)
			f.data_file = data;
	return found;
}

// Shows the findings, the EXE checks of the boot EXE and of the other
// EXEs on the disc in their places among them; how many fail. The first
// error, if any, ends the run on this file once the rest is out: the
// disc could not be checked whole. data names the data file of a cue.
unsigned report(run_state &run, const std::vector<finding> &findings, const disc_result *disc,
		const std::string &data = std::string())
{
	unsigned found = 0;
	const finding *error = nullptr;
	for (std::size_t i = 0; i <= findings.size(); i++) {
		if (disc && disc->have_exe && i == disc->exe_at) {
			// On a CD boot SYSTEM.CNF's STACK stands in for s_addr, and
			// the record's size is the file's length.
			exe_header header = disc->exe;
			header.word[exe_header::s_addr] = disc->stack;
			header.word[exe_header::s_size] = 0;
			// A record shorter than the header has had its finding;
			// the file's own size rules would only repeat it.
			std::vector<finding> exe =
				disc->exe_record_short ? loader_findings(header, run.opt.ram)
						       : check_exe(header, disc->exe_place.size,
								   run.opt.ram, disc->exe_padding);
			in_image(exe, *disc, disc->exe_file, disc->exe_place.lba);
			found += show_findings(run, placed(std::move(exe), data), run.name);
		}
		if (disc)
			for (const disc_exe &x : disc->exes)
				if (x.at == i) {
					std::vector<finding> exe = check_exe(
						x.header, x.record_size, run.opt.ram, x.padding);
					in_image(exe, *disc, x.file, x.lba);
					found += show_findings(run, placed(std::move(exe), data),
							       run.name);
				}
		if (i == findings.size())
			break;
		const finding &f = findings[i];
		if (f.level == severity::error) {
			if (!error)
				error = &f;
			continue;
		}
		found += show_finding(run, placed({f}, data).front(), run.name);
	}
	if (error)
		fail(run, placed({*error}, data).front());
	return found;
}

void report_disc(const run_state &run, const disc_result &disc)
{
	if (!reports(run.opt) || !disc.have_exe)
		return;
	flush_output();
	put_text((text_name(run.name) + ": boot file " + escaped_text(disc.boot_path) + ", LBA " +
		  std::to_string(disc.exe_place.lba) + ", " + std::to_string(disc.exe_place.size) +
		  " bytes\n")
			 .c_str());
	show_header(disc.exe);
	flush_output();
}

// The whole disc, or with --boot-only what the BIOS reads to boot.
// A cue sheet's text may end the data track before its file's end.
disc_result check_image(const run_state &run, const disc_reader &file, const disc_track &track,
			const std::string &cue_text = std::string())
{
	return run.opt.boot_only
		       ? check_disc(file, track, run.opt.ram)
		       : check_whole_disc(file, track, run.opt.ram, cue_track_sectors(cue_text));
}

// The cue's files, open while the disc is checked; closed however the
// run on it ends.
struct open_files {
	std::vector<std::FILE *> streams;
	std::vector<std::string> paths;
	open_files() = default;
	open_files(const open_files &) = delete;
	open_files &operator=(const open_files &) = delete;
	~open_files()
	{
		for (std::FILE *f : streams)
			if (f)
				std::fclose(f);
	}
};

// Opens and measures every FILE the cue names, in its order; the first
// that can't be ends the run on the cue sheet once the sheet's own
// findings are out, as any disc's error does.
void open_cue_files(run_state &run, cue_sheet &cue, open_files &open)
{
	for (image_file &f : cue.model.files) {
		const std::string path = cue_file_name(run.name, f.name);
		std::FILE *data = nullptr;
		errno = 0;
		const input_status opened = open_input(path.c_str(), data);
		const int open_err = errno;
		open.streams.push_back(opened == input_status::ok ? data : nullptr);
		open.paths.push_back(path);
		errno = 0;
		const bool measured = opened == input_status::ok && file_length(data, f.length);
		const int err = errno;
		if (measured) {
			f.opened = true;
			// A container named as a track's sectors: nothing in it is
			// laid as the sheet says.
			const disc_kind kind = recognise_disc(reader_for(data, f.length));
			if (kind.format != disc_format::refused)
				continue;
			run.findings = report(run, cue.findings, nullptr);
			die(run, 0,
			    "%s, the cue sheet's FILE, is %s, not the sectors a track names; "
			    "convert it to .bin and .cue",
			    path.c_str(), kind.refused_as.c_str());
		}
		run.findings = report(run, cue.findings, nullptr);
		switch (opened) {
		case input_status::ok:
			die(run, err, "Can't measure the length of %s, the cue sheet's FILE",
			    path.c_str());
		case input_status::cannot_open:
			die(run, open_err, "Can't open %s, the cue sheet's FILE", path.c_str());
		case input_status::not_a_file:
			die(run, 0, "Can't measure the length of %s, the cue sheet's FILE",
			    path.c_str());
		}
	}
}

// Reads the cue sheet, opens every file it names, lays its tracks, then
// checks the disc.
void check_cue(run_state &run, const disc_reader &cue_file)
{
	std::string text(static_cast<std::size_t>(cue_file.length), '\0');
	errno = 0;
	if (!text.empty() &&
	    !cue_file.read(cue_file.context, 0, reinterpret_cast<unsigned char *>(&text[0]),
			   text.size()))
		die(run, errno, "Can't read %s", run.name);
	cue_sheet cue = parse_cue(text);
	if (!cue.readable) {
		// Its warnings (a first track of audio) are the disc's verdict;
		// an error ends the run on it.
		run.findings = report(run, cue.findings, nullptr);
		return;
	}
	open_files open;
	open_cue_files(run, cue, open);
	lay_tracks(cue.model, cue.findings);
	if (!cue.model.laid) {
		run.findings = report(run, cue.findings, nullptr);
		return;
	}
	// With options that repair, the mend first; then the check of the
	// disc as it now is, each file mended read through the copy written.
	open_files copies;
	if (repairs(run.opt)) {
		const disc_files disc{cue.model, open.streams, open.paths};
		mend_disc(run, disc, copies.streams);
		if (!run.opt.check)
			return;
	}
	std::vector<disc_reader> readers;
	for (std::size_t i = 0; i < cue.model.files.size(); i++)
		readers.push_back(reader_for(i < copies.streams.size() && copies.streams[i]
						     ? copies.streams[i]
						     : open.streams[i],
					     cue.model.files[i].length));
	const disc_model &model = cue.model;
	const std::size_t data_file = model.tracks.front().file;
	disc_result disc;
	if (run.opt.boot_only)
		disc = check_disc(readers[data_file], cue.track, run.opt.ram);
	else
		disc = check_whole_disc(readers, model, run.opt.ram);
	report_disc(run, disc);
	std::vector<finding> findings = cue.findings;
	findings.insert(findings.end(), disc.findings.begin(), disc.findings.end());
	disc.exe_at += cue.findings.size();
	for (disc_exe &x : disc.exes)
		x.at += cue.findings.size();
	run.findings =
		report(run, findings, &disc, cue_file_name(run.name, model.files[data_file].name));
}

} // namespace

bool check_disc_image(run_state &run)
{
	std::uint64_t length = 0;
	errno = 0;
	if (!file_length(run.input, length))
		die(run, errno, "Can't measure the length of %s", run.name);
	const disc_reader file = reader_for(run.input, length);
	const disc_kind kind = recognise_disc(file);
	if (kind.format == disc_format::none) {
		// Not a disc: the file's own run reads it from the start.
		errno = 0;
		if (std::fseek(run.input, 0, SEEK_SET) != 0)
			die(run, errno, "Can't read %s", run.name);
		return false;
	}
	if (kind.format == disc_format::refused)
		die(run, 0, "Not read here: %s; convert it to .bin and .cue",
		    kind.refused_as.c_str());
	if (kind.format == disc_format::pregap)
		die(run, 0,
		    "Not read alone: %s, so LBA 0 lies 150 sectors in, where only a cue sheet "
		    "places it; check it through a cue sheet with INDEX 00 00:00:00 and INDEX 01 "
		    "00:02:00",
		    kind.refused_as.c_str());
	switch (kind.format) {
	case disc_format::none:
	case disc_format::refused:
	case disc_format::pregap:
		break;
	case disc_format::cue:
		check_cue(run, file);
		break;
	case disc_format::raw:
	case disc_format::user: {
		const disc_track track = measured_track(file, kind.format);
		// With options that repair, the mend first; then the check of
		// the copy as written, or of the input where nothing was.
		open_files copies;
		disc_reader checked = file;
		const char *input = run.name;
		if (repairs(run.opt)) {
			const disc_files disc{single_track(file, track), {run.input}, {run.name}};
			mend_disc(run, disc, copies.streams);
			if (!run.opt.check)
				return true;
			if (copies.streams[0]) {
				std::uint64_t written = 0;
				errno = 0;
				if (!file_length(copies.streams[0], written))
					die(run, errno, "Can't measure the length of %s", run.copy);
				checked = reader_for(copies.streams[0], written);
				run.name = run.copy;
			}
		}
		const disc_result disc = check_image(run, checked, track);
		report_disc(run, disc);
		run.findings = report(run, disc.findings, &disc);
		run.name = input;
		break;
	}
	}
	return true;
}
