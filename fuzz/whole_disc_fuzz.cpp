// Any bytes as a disc image for the whole disc's check, read as every
// track layout: the file system walk, the sector scan and the checks
// behind them must never read past the image's end, never loop (reads
// are counted against what one pass over the image and its records
// needs) and never crash, whatever loops, extents anywhere, huge sizes
// and path tables the bytes hold; the vector EDC and ECC code and the
// plain one judge its sectors alike.
#include "file_system.h"
#include "fuzz_check.h"
#include "sector_paths.h"

#include "load_check.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The boot path's reads (as in disc_fuzz), and then per sector of the
// image at most: each path table's sectors, each directory sector, the
// first sector of each file whose record lies in it (a record takes 34
// bytes at least), and a share of the scan's blocks; and the volume
// descriptors.
std::uint64_t max_reads(std::uint64_t sectors)
{
	const std::uint64_t boot = 17 + 1 + 2 * 65 + 1 + 1 + 4096 + 8 + 64;
	return boot + 64 + 16 + sectors * (2 + 1 + 2048 / 34 + 1);
}

struct memory_image {
	const std::uint8_t *data;
	std::size_t size;
	std::uint64_t reads;
	std::uint64_t limit;
};

bool read_memory(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<memory_image *>(context);
	CHECK(offset <= m->size && len <= m->size - offset);
	CHECK(++m->reads <= m->limit);
	std::memcpy(buf, m->data + offset, len);
	return true;
}

void check(memory_image &m, const disc_reader &r, const disc_track &track,
	   std::uint64_t track_sectors)
{
	m.reads = 0;
	m.limit = max_reads(m.size / 2048 + 1);
	const disc_result res = check_whole_disc(r, track, console_ram, track_sectors);
	for (const finding &f : res.findings)
		CHECK(!f.text.empty());
	CHECK(res.exe_at <= res.findings.size());
	for (const disc_exe &x : res.exes)
		CHECK(x.at <= res.findings.size() && !x.file.empty());
	CHECK(!res.read_failed);
	const file_system fs = read_file_system(r, track, track_sectors);
	for (std::size_t i = 1; i < fs.extents.size(); i++)
		CHECK(fs.extents[i - 1].lba <= fs.extents[i].lba);
	CHECK(fs.extents.size() == fs.info.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	memory_image m{data, size, 0, 12}; // recognise_disc reads a few times
	check_paths(data, size);
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = size;

	const disc_kind kind = recognise_disc(r);
	if (kind.format == disc_format::raw || kind.format == disc_format::user)
		check(m, r, measured_track(r, kind.format), whole_image);
	// The bytes as a cue sheet, for the data track's length.
	const std::string text(reinterpret_cast<const char *>(data), size < 4096 ? size : 4096);
	const std::uint64_t cue_sectors = cue_track_sectors(text);
	// Every layout over the same bytes, whatever they were taken for.
	disc_track track;
	track.sector_size = size > 0 && data[0] & 1 ? raw_sector_size : user_sector_size;
	track.mode = size > 1 && data[1] & 1 ? 1 : 2;
	track.from_cue = size > 2 && data[2] & 1;
	track.start = size > 3 ? data[3] % 4 * track.sector_size : 0;
	check(m, r, track, size > 4 && data[4] & 1 ? data[4] : cue_sectors);
	// The bytes as a cue sheet whose every FILE is these bytes: its
	// tracks laid, every data track scanned.
	cue_sheet cue = parse_cue(text);
	if (cue.readable) {
		for (image_file &f : cue.model.files) {
			f.opened = true;
			f.length = size;
		}
		lay_tracks(cue.model, cue.findings);
		for (const finding &f : cue.findings)
			CHECK(!f.text.empty());
		if (cue.model.laid) {
			for (const disc_track &t : cue.model.tracks)
				CHECK(t.lba + t.sectors <= cue.model.sectors);
			m.reads = 0;
			m.limit = max_reads(m.size / 2048 + 1) * (1 + cue.model.tracks.size());
			const std::vector<disc_reader> readers(cue.model.files.size(), r);
			const disc_result res = check_whole_disc(readers, cue.model, console_ram);
			CHECK(res.exe_at <= res.findings.size());
			CHECK(!res.read_failed);
		}
	}
	return 0;
}
