// The whole disc's check: the boot path first, then the file system,
// the sectors' form against the files' XA attributes, the other EXEs,
// and the image's length against the discs it is burnt to.
#include "file_system.h"

#include "disc_internal.h"

#include <algorithm>

namespace {

unsigned long ul(std::uint64_t v)
{
	return static_cast<unsigned long>(v);
}

// Raw sectors read at once when their subheaders are counted.
constexpr std::uint32_t block_sectors = 64;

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

} // namespace

std::vector<std::uint32_t> count_form2(const disc_reader &file, const disc_track &track,
				       const std::vector<disc_extent> &extents)
{
	std::vector<std::uint32_t> counts(extents.size(), 0);
	if (track.sector_size != raw_sector_size || track.mode != 2 || file.length < track.start)
		return counts;
	const std::uint64_t sectors = (file.length - track.start) / raw_sector_size;
	std::vector<unsigned char> block(std::size_t{block_sectors} * raw_sector_size);
	for (std::size_t i = 0; i < extents.size(); i++) {
		const disc_extent &e = extents[i];
		std::uint64_t lba = e.lba;
		const std::uint64_t end = std::min<std::uint64_t>(lba + e.sectors, sectors);
		while (lba < end) {
			const std::uint64_t n = std::min<std::uint64_t>(end - lba, block_sectors);
			if (!file.read(file.context, track.start + lba * raw_sector_size,
				       block.data(), static_cast<std::size_t>(n * raw_sector_size)))
				return counts; // the boot path and the walk say what fails to read
			for (std::uint64_t s = 0; s < n; s++)
				counts[i] += (block[s * raw_sector_size + 18] & 0x20) != 0;
			lba += n;
		}
	}
	return counts;
}

void check_forms(const file_system &fs, const std::vector<std::uint32_t> &form2,
		 std::vector<finding> &findings)
{
	for (std::size_t i = 0; i < fs.extents.size() && i < form2.size(); i++) {
		const disc_extent &e = fs.extents[i];
		const extent_info &info = fs.info[i];
		if (info.kind != extent_info::file || e.sectors == 0)
			continue;
		const std::uint32_t n = form2[i];
		const bool interleaved = info.has_xa && (info.attributes & 0x2000) != 0;
		if (n > 0 && !e.form2 && !interleaved)
			add_finding(
				findings, severity::warning, rule_id::xa_form, e.name,
				text_of("%lu of its %lu sectors are Form 2, but its record's XA "
					"attributes %s: readers that go by them take its "
					"sectors for 2048 bytes of Form 1 data",
					ul(n), ul(e.sectors),
					info.has_xa ? "mark it neither Form 2 nor interleaved"
						    : "are missing"));
		else if (n == 0 && e.form2)
			add_finding(
				findings, severity::warning, rule_id::xa_form, e.name,
				text_of("its record's XA attributes mark it Form 2, but none of "
					"its %lu sectors is: readers that go by them take its "
					"sectors for 2324 bytes of Form 2 data",
					ul(e.sectors)));
		if ((n > 0 || e.form2) && info.size % user_sector_size != 0) {
			// A size counted in raw sectors' bytes, as some builders write it.
			std::string hint;
			for (std::uint32_t per : {2324u, 2336u, 2352u})
				if (hint.empty() && info.size % per == 0)
					hint = text_of(" (%lu sectors of %lu bytes?)",
						       ul(info.size / per), ul(per));
			add_finding(findings, severity::warning, rule_id::xa_size, e.name,
				    text_of("its record's size, %lu bytes%s, is not whole sectors: "
					    "a Form 2 file's size counts 2048 bytes a sector, and "
					    "readers that go by it miss or add sectors",
					    ul(info.size), hint.c_str()));
		}
	}
}

void check_capacity(const file_system &fs, std::vector<finding> &findings)
{
	const std::uint64_t n = fs.sectors;
	const std::string size = text_of("%lu sectors (%s)", ul(n), minutes(n).c_str());
	if (n > cdr80_sectors)
		add_finding(findings, severity::warning, rule_id::disc_capacity, "",
			    size + " are more than an 80-minute CD-R holds (360000 sectors): no "
				   "common disc takes the image");
	else if (n > cdr74_sectors)
		add_finding(findings, severity::warning, rule_id::disc_capacity, "",
			    size + " need an 80-minute CD-R (more than 333000 sectors): early "
				   "PS2 models (SCPH-10000 to 39004) fail to read SYSTEM.CNF or "
				   "the EXE after long seeks on those");
	else if (n > official_sectors)
		add_finding(findings, severity::note, rule_id::disc_capacity, "",
			    size + " are past 71 minutes (319500 sectors), the official maximum "
				   "of a PlayStation disc; on 80-minute CD-Rs early PS2 models "
				   "(SCPH-10000 to 39004) fail after long seeks");

	// The last sector the file system uses, and what follows it.
	std::uint64_t last = 0;
	bool any = false;
	for (const disc_extent &e : fs.extents)
		if (e.sectors > 0) {
			last = std::max<std::uint64_t>(last, std::uint64_t{e.lba} + e.sectors - 1);
			any = true;
		}
	if (!any || last >= n)
		return; // an extent past the image's end has had its finding
	const std::uint64_t gap = n - last - 1;
	if (gap < gap_sectors)
		add_finding(findings, severity::note, rule_id::end_gap, "gap",
			    text_of("%lu sectors behind the last data sector (LBA %lu), not 150: "
				    "real drives read ahead past the last data sector, so disc "
				    "builders leave 150 blank sectors behind it for that "
				    "read-ahead (pcsx-redux's exe2iso; mkpsxiso's dumper warns "
				    "without them)",
				    ul(gap), ul(last)));
}

disc_result check_whole_disc(const disc_reader &file, const disc_track &track, std::uint32_t ram)
{
	disc_result result = check_disc(file, track, ram);
	if (result.read_failed)
		return result;
	const file_system fs = read_file_system(file, track);
	std::vector<finding> &out = result.findings;
	out.insert(out.end(), fs.findings.begin(), fs.findings.end());
	if (fs.read_failed) {
		result.read_failed = true;
		return result;
	}
	if (!fs.found)
		return result;
	// The seam for the scan of every raw sector over fs.extents, which
	// also gives each extent's Form 2 count; until it is wired in, the
	// counts come from the subheaders alone.
	check_forms(fs, count_form2(file, track, fs.extents), out);
	for (const disc_exe &x : fs.exes) {
		if (result.have_exe && x.lba == result.exe_lba)
			continue; // the boot EXE has had its checks
		disc_exe e = x;
		e.at = out.size();
		result.exes.push_back(e);
	}
	check_capacity(fs, out);
	return result;
}
