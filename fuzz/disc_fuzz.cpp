// Any bytes as a disc image, as a cue sheet and as the data file of
// every track layout: the reader must never read past the image's end,
// never loop (its reads are counted) and never crash, whatever records,
// path tables, sizes and SYSTEM.CNF the bytes hold; the vector EDC and
// ECC code and the plain one judge its sectors alike.
#include "disc_check.h"
#include "fuzz_check.h"
#include "sector_paths.h"

#include "load_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// LBA 0-16, the path table, two directory lookups of at most 65 sectors
// each, SYSTEM.CNF's 8 sectors, the lookup of another BOOT line's file
// (64 sectors), the EXE's header and 8 MiB of its text, and the few
// reads that recognise a file and probe its layout.
constexpr unsigned max_reads = 17 + 1 + 2 * 65 + 8 + 64 + 1 + 4096 + 8 + 14;

struct memory_image {
	const std::uint8_t *data;
	std::size_t size;
	unsigned reads;
};

bool read_memory(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<memory_image *>(context);
	CHECK(offset <= m->size && len <= m->size - offset);
	CHECK(++m->reads <= max_reads);
	std::memcpy(buf, m->data + offset, len);
	return true;
}

// Every text printable ASCII whatever the bytes; every warning names
// the loaders that refuse the disc.
void check_texts(const std::vector<finding> &findings)
{
	for (const finding &f : findings) {
		CHECK(!f.text.empty());
		for (char c : f.text + f.member)
			CHECK(c >= 0x20 && c < 0x7f);
		CHECK(f.level != severity::warning || !f.loaders.empty());
	}
}

void check_findings(const disc_result &r)
{
	check_texts(r.findings);
	CHECK(r.exe_at <= r.findings.size());
	CHECK(!r.read_failed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	memory_image m{data, size, 0};
	check_paths(data, size);
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = size;

	const disc_kind kind = recognise_disc(r);
	if (kind.format == disc_format::raw || kind.format == disc_format::user) {
		m.reads = 0;
		check_findings(check_disc(r, measured_track(r, kind.format), console_ram));
	}
	if (kind.format == disc_format::cue) {
		const cue_sheet cue =
			parse_cue(std::string(reinterpret_cast<const char *>(data), size));
		check_texts(cue.findings);
		if (cue.readable) {
			m.reads = 0;
			check_findings(check_disc(r, cue.track, devkit_ram));
		}
	}
	// Every layout over the same bytes, whatever they were taken for.
	disc_track track;
	track.sector_size = size == 0          ? user_sector_size
			    : data[0] % 3 == 0 ? raw_sector_size
			    : data[0] % 3 == 1 ? raw_sub_sector_size
					       : user_sector_size;
	track.mode = size > 1 && data[1] & 1 ? 1 : 2;
	track.from_cue = size > 2 && data[2] & 1;
	track.start = size > 3 ? data[3] % 4 * track.sector_size : 0;
	m.reads = 0;
	check_findings(check_disc(r, track, console_ram));
	return 0;
}
