// The whole disc's check: the boot path first, then the file system,
// the sectors' form against the files' XA attributes, the other EXEs,
// and the image's length against the discs it is burnt to.
#include "file_system.h"

#include "disc_internal.h"

#include <algorithm>
#include <cstdio>

namespace {

unsigned long ul(std::uint64_t v)
{
	return static_cast<unsigned long>(v);
}

// The capacities an image is measured against, in sectors of 75 a
// second: 71 minutes, the official maximum of a PlayStation disc; 74 and
// 80 minutes, the CD-Rs sold.
constexpr std::uint64_t official_sectors = 71 * 60 * 75;
constexpr std::uint64_t cdr74_sectors = 74 * 60 * 75;
constexpr std::uint64_t cdr80_sectors = 80 * 60 * 75;

// The blank sectors disc builders leave behind the data.
constexpr std::uint64_t gap_sectors = 150;

std::string minutes(std::uint64_t sectors)
{
	return text_of("%lu:%02lu:%02lu", ul(sectors / 4500), ul(sectors / 75 % 60),
		       ul(sectors % 75));
}

struct fault_kind {
	const char *what;
	rule_id rule;
};

// What each kind of sector the scan finds is called, and its rule; the
// last kind, a Form 2 sector without an EDC, is no fault.
const fault_kind fault_kinds[sector_fault_kinds - 1] = {
	{"no sync pattern", rule_id::sector_sync},
	{"a wrong header address", rule_id::sector_address},
	{"a wrong mode", rule_id::sector_mode},
	{"a subheader unlike its copy", rule_id::sector_subhead},
	{"a wrong EDC", rule_id::sector_edc},
	{"a wrong ECC (P parity)", rule_id::sector_ecc},
	{"a wrong ECC (Q parity)", rule_id::sector_ecc},
	{"a wrong EDC in a Form 2 sector", rule_id::sector_edc},
	{"zeros alone", rule_id::sector_zero}, // told once for the track, not per extent
};

// "LBA 12000-12002, 12100 and 3 more runs".
std::string runs_of(const sector_tally &t)
{
	std::string s = "LBA ";
	for (std::size_t i = 0; i < t.runs.size(); i++) {
		const lba_run &r = t.runs[i];
		if (i > 0)
			s += ", ";
		s += std::to_string(r.lba);
		if (r.sectors > 1)
			s += "-" + std::to_string(std::uint64_t{r.lba} + r.sectors - 1);
	}
	if (t.run_count > t.runs.size())
		s += text_of(" and %lu more runs", ul(t.run_count - t.runs.size()));
	return s;
}

void add_tally(disc_result &result, const std::string &member, rule_id rule, const char *what,
	       const sector_tally &t)
{
	// The drive of a console delivers no such sector; DuckStation,
	// besides, refuses an image whose system area lacks the sectors'
	// headers.
	const bool header = rule == rule_id::sector_sync || rule == rule_id::sector_address ||
			    rule == rule_id::sector_mode;
	const loader_set who = refusers_of(rule) |
			       (header && member == "[system area]" ? one(loader::duckstation) : 0);
	add_warning(result.findings, rule, member,
		    text_of("%lu sector%s with %s, %s: a console's drive reports such sectors "
			    "unreadable",
			    ul(t.sectors), t.sectors == 1 ? "" : "s", what, runs_of(t).c_str()),
		    who, sector_mend(rule));
}

// The track's sectors of zeros alone, as one finding: where a file or
// a directory needs them, a warning.
void report_zeros(const sector_scan &scan, disc_result &result)
{
	const sector_tally &t = scan.total[static_cast<unsigned>(sector_fault::zero)];
	if (t.sectors == 0)
		return;
	bool needed = false;
	for (const extent_tally &e : scan.by_extent)
		needed = needed || (e.kind == sector_fault::zero && e.extent != gap_extent);
	const std::string fact =
		text_of("%s: %lu sector%s of zeros alone, no sync pattern, header or data, as a "
			"dump that stopped leaves them",
			runs_of(t).c_str(), ul(t.sectors), t.sectors == 1 ? "" : "s");
	if (needed)
		add_warning(result.findings, rule_id::sector_zero, "",
			    fact + ": a console's drive reports such sectors unreadable",
			    refusers_of(rule_id::sector_zero), "dump the disc again");
	else
		add_finding(result.findings, severity::note, rule_id::sector_zero, "",
			    fact + ", outside every file and directory");
}

// The scan's faults, one finding per kind and extent; where a changed
// byte broke the EDC and both parities of the same sectors, one for
// all three.
void report_scan(const sector_scan &scan, const std::vector<disc_extent> &extents, const char *gap,
		 disc_result &result)
{
	const std::vector<extent_tally> &all = scan.by_extent;
	for (std::size_t i = 0; i < all.size();) {
		// The tallies of one extent stand together, by kind.
		std::size_t j = i;
		const sector_tally *kinds[sector_fault_kinds] = {};
		while (j < all.size() && all[j].extent == all[i].extent) {
			kinds[static_cast<unsigned>(all[j].kind)] = &all[j].tally;
			j++;
		}
		const std::string member = all[i].extent < extents.size()
						   ? extents[all[i].extent].name
						   : std::string(gap);
		i = j;
		const unsigned edc = static_cast<unsigned>(sector_fault::edc);
		const unsigned p = static_cast<unsigned>(sector_fault::ecc_p);
		const unsigned q = static_cast<unsigned>(sector_fault::ecc_q);
		const bool pq = kinds[p] && kinds[q] && same_sectors(*kinds[p], *kinds[q]);
		if (pq && kinds[edc] && same_sectors(*kinds[edc], *kinds[p])) {
			add_tally(result, member, rule_id::sector_edc, "a wrong EDC and ECC",
				  *kinds[edc]);
			kinds[edc] = kinds[p] = kinds[q] = nullptr;
		} else if (pq) {
			add_tally(result, member, rule_id::sector_ecc,
				  "a wrong ECC (P and Q parity)", *kinds[p]);
			kinds[p] = kinds[q] = nullptr;
		}
		for (unsigned k = 0; k + 1 < sector_fault_kinds; k++)
			if (kinds[k] && k != static_cast<unsigned>(sector_fault::zero))
				add_tally(result, member, fault_kinds[k].rule, fault_kinds[k].what,
					  *kinds[k]);
	}
	report_zeros(scan, result);
	if (scan.read_failed) {
		add_finding(result.findings, severity::error, rule_id::image_length, "",
			    text_of("Can't read LBA %lu of the image", ul(scan.scanned)));
		result.read_failed = true;
	}
}

// The boot path's findings on single sectors, which the scan of every
// sector tells again; the boot EXE's checks keep their place.
void drop_sector_findings(disc_result &result)
{
	std::vector<finding> kept;
	std::size_t exe_at = result.exe_at;
	for (std::size_t i = 0; i < result.findings.size(); i++) {
		const rule_id r = result.findings[i].rule;
		if (r == rule_id::sector_sync || r == rule_id::sector_address ||
		    r == rule_id::sector_mode || r == rule_id::sector_subhead ||
		    r == rule_id::sector_edc || r == rule_id::sector_ecc) {
			if (i < result.exe_at)
				exe_at--;
			continue;
		}
		kept.push_back(result.findings[i]);
	}
	result.findings.swap(kept);
	result.exe_at = exe_at;
}

} // namespace

void check_forms(const file_system &fs, const std::vector<extent_seen> &seen,
		 std::vector<finding> &findings)
{
	for (std::size_t i = 0; i < fs.extents.size(); i++) {
		const disc_extent &e = fs.extents[i];
		const extent_info &info = fs.info[i];
		if (info.kind != extent_info::file || e.sectors == 0)
			continue;
		// Of 2048-byte sectors (nothing seen) the form is not known; a
		// file with none of its sectors Form 2 must have had them all
		// seen, not shared with another extent or past the image.
		const bool counted = i < seen.size();
		const std::uint32_t n = counted ? seen[i].form2 : 0;
		const bool all_seen = counted && seen[i].scanned == e.sectors;
		const bool interleaved = info.has_xa && (info.attributes & 0x2000) != 0;
		// Some sectors Form 2 among Form 1 ones in a file not marked
		// interleaved: the sectors' form is at fault, not the record's
		// size, which counts 2048 bytes a sector either way.
		const bool mixed =
			counted && n > 0 && n < seen[i].scanned && !e.form2 && !interleaved;
		// No loader goes by the XA attributes: a note.
		if (mixed)
			add_finding(
				findings, severity::note, rule_id::sector_form, e.name,
				text_of("%lu of its %lu sectors %s Form 2, the others Form 1, "
					"and its record does not mark it interleaved: a read of "
					"the file as 2048-byte Form 1 data does not get %s data",
					ul(n), ul(e.sectors), n == 1 ? "is" : "are",
					n == 1 ? "that sector's" : "those sectors'"));
		else if (counted && n > 0 && !e.form2 && !interleaved)
			add_finding(findings, severity::note, rule_id::xa_form, e.name,
				    text_of("%lu of its %lu sectors %s Form 2, but its record's XA "
					    "attributes %s: readers that go by them take its "
					    "sectors for 2048 bytes of Form 1 data",
					    ul(n), ul(e.sectors), n == 1 ? "is" : "are",
					    info.has_xa ? "mark it neither Form 2 nor interleaved"
							: "are missing"));
		else if (all_seen && n == 0 && e.form2)
			add_finding(
				findings, severity::note, rule_id::xa_form, e.name,
				text_of("its record's XA attributes mark it Form 2, but none of "
					"its %lu sectors is: readers that go by them take its "
					"sectors for 2324 bytes of Form 2 data",
					ul(e.sectors)));
		if (((n > 0 && !mixed) || e.form2) && info.size % user_sector_size != 0) {
			// A size counted in raw sectors' bytes, as some builders write it.
			std::string hint;
			for (std::uint32_t per : {2324u, 2336u, 2352u})
				if (hint.empty() && info.size % per == 0)
					hint = text_of(" (%lu sectors of %lu bytes?)",
						       ul(info.size / per), ul(per));
			add_warning(findings, rule_id::xa_size, e.name,
				    text_of("its record's size, %lu bytes%s, is not whole sectors: "
					    "a Form 2 file's size counts 2048 bytes a sector, and "
					    "readers that go by it miss or add sectors",
					    ul(info.size), hint.c_str()),
				    refusers_of(rule_id::xa_size),
				    "write its size as 2048 bytes for each of its sectors");
		}
	}
}

void check_capacity(const file_system &fs, std::vector<finding> &findings)
{
	const std::uint64_t n = fs.sectors;
	const std::string size = text_of("%lu sectors (%s)", ul(n), minutes(n).c_str());
	if (n > cdr80_sectors)
		add_warning(findings, rule_id::disc_capacity, "",
			    size + " are more than an 80-minute CD-R holds (360000 sectors): no "
				   "common disc takes the image",
			    refusers_of(rule_id::disc_capacity),
			    "make the image fit an 80-minute CD-R");
	else if (n > cdr74_sectors)
		add_warning(findings, rule_id::disc_capacity, "",
			    size + " need an 80-minute CD-R (more than 333000 sectors): early "
				   "PS2 models (SCPH-10000 to 39004) fail to read SYSTEM.CNF or "
				   "the EXE after long seeks on those",
			    one(loader::ps2), "keep the image within 74 minutes (333000 sectors)");
	else if (n > official_sectors)
		add_finding(findings, severity::note, rule_id::disc_capacity, "",
			    size + " are past 71 minutes (319500 sectors), the official maximum "
				   "of a PlayStation disc; on 80-minute CD-Rs early PS2 models "
				   "(SCPH-10000 to 39004) fail after long seeks",
			    one(loader::ps2));

	// The address of the last frame a CD has, 99:59:74, less the 150
	// before LBA 0: sectors behind it have no address a drive can seek.
	constexpr std::uint64_t addressed = 100u * 4500 - 150;
	if (n > addressed)
		add_finding(findings, severity::note, rule_id::disc_capacity, "",
			    text_of("%lu sector%s from LBA %lu on lie%s past 99:59:74, the last "
				    "address a CD has: no drive reaches %s",
				    ul(n - addressed), n - addressed == 1 ? "" : "s", ul(addressed),
				    n - addressed == 1 ? "s" : "",
				    n - addressed == 1 ? "it" : "them"));

	// The last sector the file system uses, and what follows it in the
	// data track.
	std::uint64_t last = 0;
	bool any = false;
	for (const disc_extent &e : fs.extents)
		if (e.sectors > 0) {
			last = std::max<std::uint64_t>(last, std::uint64_t{e.lba} + e.sectors - 1);
			any = true;
		}
	const std::uint64_t track = fs.track_sectors;
	if (!any || last >= track)
		return; // an extent past the track's end has had its finding
	const std::uint64_t gap = track - last - 1;
	if (gap < gap_sectors)
		add_finding(findings, severity::note, rule_id::end_gap, "[gap]",
			    text_of("%lu sectors behind the last data sector (LBA %lu), not 150: "
				    "real drives read ahead past the last data sector, so disc "
				    "builders leave 150 blank sectors behind it for that "
				    "read-ahead (pcsx-redux's exe2iso; mkpsxiso's dumper warns "
				    "without them)",
				    ul(gap), ul(last)),
			    consoles);
}

std::uint64_t cue_track_sectors(const std::string &text)
{
	int files = 0, tracks = 0;
	long start = -1;
	std::size_t pos = 0;
	while (pos < text.size()) {
		std::size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		const std::string line = text.substr(pos, end - pos);
		pos = end + 1;
		std::size_t i = line.find_first_not_of(" \t");
		if (i == std::string::npos)
			continue;
		std::string word;
		for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; i++)
			word += upper(line[i]);
		if (word == "FILE" && ++files > 1)
			break;
		if (word == "TRACK" && ++tracks > 2)
			break;
		unsigned number = 0, m = 0, sec = 0, fr = 0;
		if (word != "INDEX" ||
		    std::sscanf(line.c_str() + i, "%u %u:%u:%u", &number, &m, &sec, &fr) != 4)
			continue;
		const long frames = (static_cast<long>(m) * 60 + sec) * 75 + fr;
		if (tracks == 1 && number == 1)
			start = frames;
		else if (tracks == 2)
			return start >= 0 && frames >= start
				       ? static_cast<std::uint64_t>(frames - start)
				       : whole_image;
	}
	return whole_image;
}

namespace {

// Where the data ends in a raw image read without its cue sheet whose
// volume ends before the file does: the first sector behind the volume
// with no sync pattern, when a sector within the next 600 (8 seconds of
// gaps and pregaps) is neither raw data nor zeros, as audio is; else
// the track's end.
std::uint64_t data_end(const disc_reader &file, const disc_track &track, const file_system &fs)
{
	const std::uint64_t end = fs.track_sectors;
	if (track.from_cue || !fs.found || fs.volume_sectors == 0 || fs.volume_sectors >= end ||
	    (track.sector_size != raw_sector_size && track.sector_size != raw_sub_sector_size))
		return end;
	std::vector<unsigned char> s(raw_sector_size);
	std::uint64_t first = end;
	const std::uint64_t last = std::min<std::uint64_t>(end, fs.volume_sectors + 600);
	for (std::uint64_t lba = fs.volume_sectors; lba < last; lba++) {
		const std::uint64_t at = track.start + lba * track.sector_size;
		if (!file.read(file.context, at, s.data(), s.size()))
			return end;
		if (has_sync(s.data()))
			continue;
		first = std::min(first, lba);
		for (unsigned char c : s)
			if (c != 0)
				return first;
	}
	return end;
}

// Adds what the scan saw of each extent to seen.
void add_seen(std::vector<extent_seen> &seen, const sector_scan &scan)
{
	if (seen.size() < scan.extents.size())
		seen.resize(scan.extents.size());
	for (std::size_t i = 0; i < scan.extents.size(); i++) {
		seen[i].scanned += scan.extents[i].scanned;
		seen[i].form2 += scan.extents[i].form2;
	}
}

disc_result whole_disc(const disc_reader &file, const disc_track &track, std::uint32_t ram,
		       std::uint64_t track_sectors, const disc_model *model,
		       const std::vector<disc_reader> *files)
{
	disc_result result = check_disc(file, track, ram);
	if (result.read_failed || result.layout_failed || result.not_ps1)
		return result;
	file_system fs = read_file_system(file, track, track_sectors, model);
	std::vector<finding> &out = result.findings;
	// A record the boot path's lookup stopped at has had its finding,
	// which says what the BIOS then misses: the walk's of the same
	// record is not told again.
	const std::size_t boot_findings = out.size();
	for (const finding &f : fs.findings) {
		bool told = false;
		for (std::size_t i = 0; i < boot_findings && !told; i++)
			told = f.rule == rule_id::dir_record &&
			       out[i].rule == rule_id::dir_record && f.place.offset != 0 &&
			       out[i].place.offset == f.place.offset;
		if (!told)
			out.push_back(f);
	}
	if (fs.read_failed) {
		result.read_failed = true;
		return result;
	}
	// Every raw sector, each fault named by the extent it lies in (with
	// no file system found, by none); the scan also counts each
	// extent's Form 2 sectors.
	scan_options options;
	options.sectors = data_end(file, track, fs);
	if (options.sectors < fs.track_sectors)
		add_finding(
			out, severity::note, rule_id::layout, "",
			text_of("LBA %lu-%lu, behind the volume's %lu sectors, hold no sync "
				"pattern and are not zeros alone: likely audio tracks, which only "
				"the image's cue sheet lays; check the image through its cue sheet",
				ul(options.sectors), ul(fs.track_sectors - 1),
				ul(fs.volume_sectors)));
	const sector_scan scan = scan_sectors(file, track, fs.extents, options);
	if (scan.raw)
		drop_sector_findings(result);
	report_scan(scan, fs.extents, fs.found ? "[gap]" : "", result);
	if (result.read_failed)
		return result;
	std::vector<extent_seen> seen;
	if (scan.raw)
		add_seen(seen, scan);
	// The data tracks behind the first, each in its file.
	if (model && files)
		for (std::size_t i = 1; i < model->tracks.size(); i++) {
			const disc_track &t = model->tracks[i];
			if (t.mode == 0 || t.file >= files->size())
				continue;
			scan_options more;
			more.sectors = t.sectors;
			const sector_scan s = scan_sectors((*files)[t.file], t, fs.extents, more);
			report_scan(s, fs.extents, fs.found ? "[gap]" : "", result);
			if (result.read_failed)
				return result;
			if (s.raw && scan.raw)
				add_seen(seen, s);
		}
	check_forms(fs, seen, out);
	for (const disc_exe &x : fs.exes) {
		if (result.have_exe && x.lba == result.exe_place.lba)
			continue; // the boot EXE has had its checks
		disc_exe e = x;
		e.at = out.size();
		result.exes.push_back(e);
	}
	// The disc's length is every track's, in every file.
	if (model)
		fs.sectors = std::max(fs.sectors, model->sectors);
	check_capacity(fs, out);
	return result;
}

} // namespace

disc_result check_whole_disc(const disc_reader &file, const disc_track &track, std::uint32_t ram,
			     std::uint64_t track_sectors)
{
	return whole_disc(file, track, ram, track_sectors, nullptr, nullptr);
}

disc_result check_whole_disc(const std::vector<disc_reader> &files, const disc_model &model,
			     std::uint32_t ram)
{
	// The boot path and the walk read the first track from its INDEX 01
	// on, as LBA 0.
	disc_track data = model.tracks.front();
	data.lba = 0;
	const bool more_in_file = model.tracks.size() > 1 && model.tracks[1].file == data.file;
	return whole_disc(files[data.file], data, ram, more_in_file ? data.sectors : whole_image,
			  &model, &files);
}
