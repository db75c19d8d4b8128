// Any bytes as the data file of a raw track, with any layout and any
// extents (overlapping, empty, past the track, near 2^32) taken from the
// bytes before them: the scan must never read past the file's end or out of order,
// never read a sector twice, never crash, and give a result whose counts
// agree with each other, whatever number of threads judges; the vector
// EDC and ECC code and the plain one give the same verdicts, sector by
// sector and over the scan, also where the workers read.
#include "disc_check.h"
#include "fuzz_check.h"
#include "sector_code.h"
#include "sector_paths.h"
#include "sector_scan.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct memory_file {
	const std::uint8_t *data;
	std::size_t size;
	std::uint64_t next;
	unsigned reads;
	unsigned max_reads;
};

bool read_memory(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<memory_file *>(context);
	CHECK(offset <= m->size && len <= m->size - offset);
	CHECK(offset == m->next);
	CHECK(++m->reads <= m->max_reads);
	m->next = offset + len;
	std::memcpy(buf, m->data + offset, len);
	return true;
}

// Reads from several threads at once: no order, no count.
bool read_memory_at(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	const auto *m = static_cast<const memory_file *>(context);
	CHECK(offset <= m->size && len <= m->size - offset);
	std::memcpy(buf, m->data + offset, len);
	return true;
}

std::uint32_t word_at(const std::uint8_t *p)
{
	return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
	       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void check_tally(const sector_tally &t, const sector_scan &s)
{
	CHECK(t.runs.size() <= max_tally_runs);
	CHECK(t.runs.size() <= t.run_count && t.run_count <= t.sectors);
	CHECK((t.sectors == 0) == (t.run_count == 0));
	std::uint64_t end = 0;
	for (const lba_run &r : t.runs) {
		CHECK(r.sectors > 0);
		CHECK(r.lba >= end && (end == 0 || r.lba > end));
		end = std::uint64_t{r.lba} + r.sectors;
		CHECK(end <= s.scanned);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	// The first 5 bytes say the layout and the threads, the sixth how
	// many extents of 9 bytes follow; the rest is the file.
	if (size < 6)
		return 0;
	disc_track track;
	track.sector_size = data[0] & 1 ? user_sector_size : raw_sector_size;
	track.mode = data[1] & 1 ? 1 : 2;
	track.start = data[2] % 4 * 16;
	scan_options options;
	options.threads = data[3] % 4;
	if (data[4] & 1)
		options.sectors = data[4] >> 1;
	std::vector<disc_extent> extents;
	std::size_t p = 6;
	for (unsigned i = 0; i < data[5] && p + 9 <= size; i++, p += 9) {
		disc_extent e;
		e.lba = word_at(data + p);
		e.sectors = word_at(data + p + 4);
		e.form2 = data[p + 8] & 1;
		e.name = "E" + std::to_string(i);
		extents.push_back(e);
	}
	data += p;
	size -= p;
	check_paths(data, size);

	memory_file m{data, size, track.start, 0, 0};
	m.max_reads = static_cast<unsigned>(size / (std::size_t{scan_block_sectors} * 2352) + 1);
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = size;
	const sector_scan s = scan_sectors(r, track, extents, options);

	CHECK(s.extents.size() == extents.size());
	CHECK(!s.read_failed);
	if (!s.raw) {
		CHECK(m.reads == 0 && s.scanned == 0);
		return 0;
	}
	CHECK(s.scanned == s.sectors);
	CHECK(s.sectors * raw_sector_size <= size);
	CHECK(m.next == (s.sectors == 0 ? track.start : track.start + s.sectors * raw_sector_size));
	std::uint64_t in_extents[sector_fault_kinds] = {};
	for (const extent_tally &e : s.by_extent) {
		CHECK(e.extent == gap_extent || e.extent < extents.size());
		CHECK(static_cast<unsigned>(e.kind) < sector_fault_kinds);
		CHECK(e.tally.sectors > 0);
		check_tally(e.tally, s);
		in_extents[static_cast<unsigned>(e.kind)] += e.tally.sectors;
	}
	for (unsigned k = 0; k < sector_fault_kinds; k++) {
		check_tally(s.total[k], s);
		CHECK(in_extents[k] == s.total[k].sectors);
	}
	// Each sector judged is owned once: by an extent or by the gap.
	std::uint64_t form2 = s.gap.form2, owned = s.gap.scanned;
	for (std::size_t i = 0; i < extents.size(); i++) {
		CHECK(s.extents[i].form2 <= s.extents[i].scanned);
		CHECK(s.extents[i].scanned <= extents[i].sectors);
		form2 += s.extents[i].form2;
		owned += s.extents[i].scanned;
	}
	CHECK(s.gap.form2 <= s.gap.scanned);
	CHECK(owned == s.scanned);
	CHECK(form2 <= s.scanned);

	// The plain code, with workers that read their own blocks, gives
	// the same scan.
	r.read = read_memory_at;
	r.concurrent = true;
	scan_options plain = options;
	plain.threads = 3;
	plain.path = code_path::plain;
	const sector_scan t = scan_sectors(r, track, extents, plain);
	CHECK(t.scanned == s.scanned && t.by_extent.size() == s.by_extent.size());
	for (unsigned k = 0; k < sector_fault_kinds; k++)
		CHECK(same_sectors(t.total[k], s.total[k]));
	for (std::size_t i = 0; i < s.by_extent.size(); i++)
		CHECK(t.by_extent[i].extent == s.by_extent[i].extent &&
		      t.by_extent[i].kind == s.by_extent[i].kind &&
		      same_sectors(t.by_extent[i].tally, s.by_extent[i].tally));
	return 0;
}
