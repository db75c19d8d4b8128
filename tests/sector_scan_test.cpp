// The scan of every raw sector on images made here: one row per fault,
// each where it shows (in a file, an area, the gap, at a block's edge),
// its counts and runs, the same whatever the number of threads, and the
// reads it makes.
#include "disc_check.h"
#include "sector_scan.h"
#include "sector_seal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

unsigned char bcd(unsigned v)
{
	return static_cast<unsigned char>((v / 10) << 4 | v % 10);
}

// The header of the sector at lba: sync, address, mode.
void put_header(unsigned char *s, std::uint32_t lba, unsigned mode)
{
	std::memset(s, 0, 16);
	std::memset(s + 1, 0xff, 10);
	const unsigned at = lba + 150;
	s[12] = bcd(at / 4500);
	s[13] = bcd(at / 75 % 60);
	s[14] = bcd(at % 75);
	s[15] = static_cast<unsigned char>(mode);
}

// A raw image of count sectors of noise, sealed: Mode 1, or Mode 2 with
// Form 2 sectors where form2 says.
std::string make_raw(
	std::uint32_t count, unsigned mode = 2,
	bool (*form2)(std::uint32_t) = [](std::uint32_t) { return false; })
{
	std::string raw(std::size_t{count} * 2352, '\0');
	std::uint32_t x = 7;
	for (std::uint32_t lba = 0; lba < count; lba++) {
		auto *s = reinterpret_cast<unsigned char *>(&raw[std::size_t{lba} * 2352]);
		put_header(s, lba, mode);
		for (std::size_t i = 16; i < 2352; i++) {
			x = x * 1103515245u + 12345u;
			s[i] = static_cast<unsigned char>(x >> 24);
		}
		if (mode == 2) {
			const unsigned char sub[4] = {
				1, 0, static_cast<unsigned char>(form2(lba) ? 0x64 : 0x08), 0};
			std::memcpy(s + 16, sub, 4);
			std::memcpy(s + 20, sub, 4);
		}
		plain_seal(s);
	}
	return raw;
}

// The image in memory; reads are counted, and one past its end, or one
// not in order, fails the test.
struct memory_image {
	const std::string *bytes;
	unsigned reads = 0;
	std::uint64_t next = 0;             // where the next read must start
	std::uint64_t fail_at = UINT64_MAX; // a read from here fails
	std::size_t longest = 0;
};

bool read_memory(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *m = static_cast<memory_image *>(context);
	m->reads++;
	EXPECT_LE(offset + len, m->bytes->size()) << "read past the image's end";
	EXPECT_EQ(offset, m->next) << "reads out of order";
	m->next = offset + len;
	if (len > m->longest)
		m->longest = len;
	if (offset >= m->fail_at || offset > m->bytes->size() || len > m->bytes->size() - offset)
		return false;
	std::memcpy(buf, m->bytes->data() + offset, len);
	return true;
}

// The same image for reads from several threads at once: bounds and
// the failure only.
bool read_memory_at(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	const auto *m = static_cast<const memory_image *>(context);
	if (offset >= m->fail_at || offset > m->bytes->size() || len > m->bytes->size() - offset)
		return false;
	std::memcpy(buf, m->bytes->data() + offset, len);
	return true;
}

disc_reader concurrent_reader_of(memory_image &m)
{
	disc_reader r;
	r.context = &m;
	r.read = read_memory_at;
	r.length = m.bytes->size();
	r.concurrent = true;
	return r;
}

disc_reader reader_of(memory_image &m)
{
	disc_reader r;
	r.context = &m;
	r.read = read_memory;
	r.length = m.bytes->size();
	return r;
}

disc_track raw_track(unsigned mode = 2, std::uint64_t start = 0)
{
	disc_track t;
	t.sector_size = raw_sector_size;
	t.mode = mode;
	t.start = start;
	return t;
}

const char *const kind_names[sector_fault_kinds] = {
	"sync",  "address", "mode",      "subheader", "edc",
	"ecc_p", "ecc_q",   "form2_edc", "zero",      "form2_blank",
};

std::string runs_of(const sector_tally &t)
{
	std::string s = std::to_string(t.sectors) + ":";
	for (const lba_run &r : t.runs) {
		s += " " + std::to_string(r.lba);
		if (r.sectors > 1)
			s += "-" + std::to_string(r.lba + r.sectors - 1);
	}
	if (t.run_count > t.runs.size())
		s += " +" + std::to_string(t.run_count - t.runs.size());
	return s;
}

// The scan as lines: "NAME KIND COUNT: RUNS", per extent in its order.
std::string described(const sector_scan &scan, const std::vector<disc_extent> &extents)
{
	std::string s;
	for (const extent_tally &e : scan.by_extent)
		s += (e.extent == gap_extent ? std::string("gap") : extents.at(e.extent).name) +
		     " " + kind_names[static_cast<unsigned>(e.kind)] + " " + runs_of(e.tally) +
		     "\n";
	return s;
}

// The areas and files of the test disc of 1000 sectors: 40-99 and
// 900-999 are gap.
const std::vector<disc_extent> test_extents = {
	{0, 16, "system area", false}, {16, 1, "volume descriptor", false},
	{17, 23, "directory", false},  {100, 400, "DATA\\LEVEL1.BIN", false},
	{500, 400, "MOVIE.STR", true},
};

bool movie(std::uint32_t lba)
{
	return lba >= 500 && lba < 900 && lba % 8 != 0;
}

std::size_t at(std::uint32_t lba, std::size_t offset)
{
	return std::size_t{lba} * 2352 + offset;
}

void flip(std::string &raw, std::uint32_t lba, std::size_t offset)
{
	raw[at(lba, offset)] = static_cast<char>(raw[at(lba, offset)] ^ 0x10);
}

// A data byte changed and the EDC left: the ECC rewritten over it, so
// that only the EDC is wrong.
void wrong_edc(std::string &raw, std::uint32_t lba)
{
	flip(raw, lba, 500);
	auto *s = reinterpret_cast<unsigned char *>(&raw[at(lba, 0)]);
	plain_p_parity(s, s[15] == 2);
	plain_q_parity(s, s[15] == 2);
}

struct scan_case {
	const char *what;
	void (*damage)(std::string &raw);
	const char *found;
};

// clang-format off
const scan_case scan_cases[] = {
	{"no damage", [](std::string &) {}, ""},
	{"wrong EDCs in a file, a run and one more", [](std::string &raw) {
		for (std::uint32_t lba : {200u, 201u, 202u, 250u}) wrong_edc(raw, lba); },
	 "DATA\\LEVEL1.BIN edc 4: 200-202 250\n"},
	{"a changed data byte: EDC and ECC both wrong", [](std::string &raw) { flip(raw, 300, 24); },
	 "DATA\\LEVEL1.BIN edc 1: 300\nDATA\\LEVEL1.BIN ecc_p 1: 300\nDATA\\LEVEL1.BIN ecc_q 1: 300\n"},
	{"a wrong ECC with the right EDC, P only", [](std::string &raw) {
		flip(raw, 110, 0x81c + 3); plain_q_parity(reinterpret_cast<unsigned char *>(&raw[at(110, 0)]), true); },
	 "DATA\\LEVEL1.BIN ecc_p 1: 110\n"},
	{"a wrong ECC with the right EDC, Q only", [](std::string &raw) { flip(raw, 111, 0x92f); },
	 "DATA\\LEVEL1.BIN ecc_q 1: 111\n"},
	{"Form 2 sectors with an EDC of 0: noted, no fault", [](std::string &raw) {
		for (std::uint32_t lba = 601; lba < 604; lba++) raw.replace(at(lba, 0x92c), 4, 4, '\0'); },
	 "MOVIE.STR form2_blank 3: 601-603\n"},
	{"a Form 2 sector with a wrong EDC", [](std::string &raw) { flip(raw, 777, 2000); },
	 "MOVIE.STR form2_edc 1: 777\n"},
	{"a Form 1 sector among the Form 2 ones with a wrong EDC", [](std::string &raw) { wrong_edc(raw, 800); },
	 "MOVIE.STR edc 1: 800\n"},
	{"an address out of sequence", [](std::string &raw) {
		raw[at(20, 14)] = raw[at(19, 14)]; plain_seal(raw, 20); }, "directory address 1: 20\n"},
	{"an address not BCD", [](std::string &raw) { raw[at(16, 14)] = 0x0a; plain_seal(raw, 16); },
	 "volume descriptor address 1: 16\n"},
	{"a broken sync in the gap", [](std::string &raw) { raw[at(50, 11)] = 1; }, "gap sync 1: 50\n"},
	{"mode 1 in a Mode 2 track: judged as Mode 1", [](std::string &raw) { raw[at(5, 15)] = 1; },
	 "system area mode 1: 5\nsystem area edc 1: 5\nsystem area ecc_p 1: 5\nsystem area ecc_q 1: 5\n"},
	{"mode 0: the rest judged as the track's", [](std::string &raw) { raw[at(6, 15)] = 0; },
	 "system area mode 1: 6\n"},
	{"a subheader unlike its copy", [](std::string &raw) { raw[at(130, 21)] = 9; plain_seal(raw, 130); },
	 "DATA\\LEVEL1.BIN subheader 1: 130\n"},
	{"the ECC left zero in a directory", [](std::string &raw) { raw.replace(at(30, 0x81c), 276, 276, '\0'); },
	 "directory ecc_p 1: 30\ndirectory ecc_q 1: 30\n"},
	{"a sector of zeros", [](std::string &raw) { raw.replace(at(40, 0), 2352, 2352, '\0'); },
	 "gap zero 1: 40\n"},
	{"the first and last sectors and both sides of a block's edge", [](std::string &raw) {
		for (std::uint32_t lba : {0u, 447u, 448u, 999u}) flip(raw, lba, 13); },
	 "system area address 1: 0\nDATA\\LEVEL1.BIN address 2: 447-448\ngap address 1: 999\n"},
	{"in order of the first LBA, whatever the extent", [](std::string &raw) {
		wrong_edc(raw, 400); flip(raw, 120, 11); wrong_edc(raw, 41); },
	 "gap edc 1: 41\nDATA\\LEVEL1.BIN sync 1: 120\nDATA\\LEVEL1.BIN edc 1: 400\n"},
	{"a thousand bad sectors are a few runs", [](std::string &raw) {
		for (std::uint32_t lba = 0; lba < 1000; lba++) if (lba % 100 != 99) raw[at(lba, 0x930 - 1)] ^= 1; },
	 "system area ecc_q 16: 0-15\nvolume descriptor ecc_q 1: 16\ndirectory ecc_q 23: 17-39\n"
	 "gap ecc_q 158: 40-98 900-998\nDATA\\LEVEL1.BIN ecc_q 396: 100-198 200-298 300-398 400-498\n"
	 "MOVIE.STR form2_edc 346: 500-503 505-511 513-519 521-527 529-535 537-543 545-551 553-559 +44\n"
	 "MOVIE.STR ecc_q 50: 504 512 520 528 536 544 552 560 +42\n"},
};
// clang-format on

TEST(SectorScan, EachFaultWhereItIs)
{
	const std::string good = make_raw(1000, 2, movie);
	for (const scan_case &c : scan_cases) {
		SCOPED_TRACE(c.what);
		std::string raw = good;
		c.damage(raw);
		memory_image m{&raw};
		const sector_scan scan = scan_sectors(reader_of(m), raw_track(), test_extents);
		EXPECT_TRUE(scan.raw);
		EXPECT_FALSE(scan.read_failed);
		EXPECT_EQ(scan.sectors, 1000u);
		EXPECT_EQ(scan.scanned, 1000u);
		EXPECT_EQ(described(scan, test_extents), c.found);
		EXPECT_EQ(m.next, raw.size());
		// Read by the workers, each block into its own buffer.
		memory_image shared{&raw};
		const sector_scan by_workers = scan_sectors(
			concurrent_reader_of(shared), raw_track(), test_extents, {UINT64_MAX, 3});
		EXPECT_EQ(by_workers.scanned, 1000u);
		EXPECT_EQ(described(by_workers, test_extents), c.found);
	}
}

TEST(SectorScan, TotalsRunsAndTheFirstFew)
{
	std::string raw = make_raw(1000, 2, movie);
	// 20 runs of 3 in the data file, one sector in the gap after it.
	for (std::uint32_t run = 0; run < 20; run++)
		for (std::uint32_t i = 0; i < 3; i++)
			wrong_edc(raw, 100 + 10 * run + i);
	wrong_edc(raw, 950);
	memory_image m{&raw};
	const sector_scan scan = scan_sectors(reader_of(m), raw_track(), test_extents);
	const sector_tally &edc = scan.total[static_cast<unsigned>(sector_fault::edc)];
	EXPECT_EQ(runs_of(edc), "61: 100-102 110-112 120-122 130-132 140-142 150-152 160-162 "
				"170-172 +13");
	EXPECT_EQ(described(scan, test_extents),
		  "DATA\\LEVEL1.BIN edc 60: 100-102 110-112 120-122 130-132 140-142 150-152 "
		  "160-162 170-172 +12\ngap edc 1: 950\n");
	for (unsigned k = 0; k < sector_fault_kinds; k++) {
		if (k != static_cast<unsigned>(sector_fault::edc)) {
			EXPECT_EQ(scan.total[k].sectors, 0u) << kind_names[k];
		}
	}
}

TEST(SectorScan, Form2SectorsPerExtent)
{
	std::string raw = make_raw(1000, 2, movie);
	// Form 2 sectors in the data file and the gap too.
	for (std::uint32_t lba : {150u, 151u, 60u}) {
		raw[at(lba, 18)] = raw[at(lba, 22)] = 0x20;
		plain_seal(raw, lba);
	}
	memory_image m{&raw};
	const sector_scan scan = scan_sectors(reader_of(m), raw_track(), test_extents);
	EXPECT_EQ(described(scan, test_extents), "");
	ASSERT_EQ(scan.extents.size(), test_extents.size());
	const std::uint32_t scanned[] = {16, 1, 23, 400, 400}, form2[] = {0, 0, 0, 2, 350};
	for (std::size_t i = 0; i < test_extents.size(); i++) {
		SCOPED_TRACE(test_extents[i].name);
		EXPECT_EQ(scan.extents[i].scanned, scanned[i]);
		EXPECT_EQ(scan.extents[i].form2, form2[i]);
	}
	EXPECT_EQ(scan.gap.scanned, 160u);
	EXPECT_EQ(scan.gap.form2, 1u);
}

TEST(SectorScan, OverlapsAndExtentsOutsideTheTrack)
{
	std::string raw = make_raw(100);
	for (std::uint32_t lba : {10u, 20u, 30u, 45u, 60u, 99u})
		wrong_edc(raw, lba);
	// BIG.BIN holds SMALL.BIN (the later start owns 20) and overlaps
	// TAIL.BIN from 40 (the later start owns 45); AFTER.BIN lies past the
	// track, EMPTY has no sectors; given out of order.
	const std::vector<disc_extent> extents = {
		{40, 30, "TAIL.BIN", false}, {5, 50, "BIG.BIN", false},
		{20, 5, "SMALL.BIN", false}, {98, 1000, "AFTER.BIN", false},
		{30, 0, "EMPTY", false},     {40, 30, "SAME.BIN", false},
	};
	memory_image m{&raw};
	const sector_scan scan = scan_sectors(reader_of(m), raw_track(), extents);
	EXPECT_EQ(described(scan, extents), "BIG.BIN edc 2: 10 30\nSMALL.BIN edc 1: 20\n"
					    "SAME.BIN edc 2: 45 60\nAFTER.BIN edc 1: 99\n");
	// The sectors each owns.
	const std::uint32_t owned[] = {0, 30, 5, 2, 0, 30};
	for (std::size_t i = 0; i < extents.size(); i++)
		EXPECT_EQ(scan.extents[i].scanned, owned[i]) << extents[i].name;
	EXPECT_EQ(scan.gap.scanned, 5u + 28u);
}

TEST(SectorScan, SameForAnyNumberOfThreads)
{
	std::string raw = make_raw(3000, 2, [](std::uint32_t lba) { return lba % 3 == 0; });
	for (std::uint32_t lba = 7; lba < 3000; lba += 97)
		flip(raw, lba, lba % 2352);
	std::vector<disc_extent> extents;
	for (std::uint32_t lba = 16; lba < 3000; lba += 250)
		extents.push_back({lba, 200, "F" + std::to_string(lba), lba % 500 == 16});
	memory_image m1{&raw};
	const sector_scan one = scan_sectors(reader_of(m1), raw_track(), extents, {UINT64_MAX, 1});
	EXPECT_NE(described(one, extents), "");
	for (unsigned threads : {0u, 2u, 3u, 6u, 64u}) {
		SCOPED_TRACE(threads);
		memory_image m{&raw};
		const sector_scan many =
			scan_sectors(reader_of(m), raw_track(), extents, {UINT64_MAX, threads});
		EXPECT_EQ(described(many, extents), described(one, extents));
		for (unsigned k = 0; k < sector_fault_kinds; k++)
			EXPECT_EQ(runs_of(many.total[k]), runs_of(one.total[k]));
		for (std::size_t i = 0; i < extents.size(); i++)
			EXPECT_EQ(many.extents[i].form2, one.extents[i].form2);
		EXPECT_EQ(many.gap.form2, one.gap.form2);
		EXPECT_EQ(m.reads, m1.reads);
	}
}

TEST(SectorScan, LargeReadsInOrderOnceEach)
{
	const std::string raw = make_raw(1000);
	memory_image m{&raw};
	const sector_scan scan = scan_sectors(reader_of(m), raw_track(), {});
	EXPECT_EQ(m.reads, (1000 + scan_block_sectors - 1) / scan_block_sectors);
	EXPECT_EQ(m.longest, std::size_t{scan_block_sectors} * 2352);
	EXPECT_EQ(m.next, raw.size());
	EXPECT_EQ(scan.gap.scanned, 1000u);
}

// A concurrent reader that notes each read's thread and offset, and how
// many reads came before the advice to read the file through.
struct traced_image {
	const std::string *bytes;
	std::mutex lock;
	std::vector<std::pair<std::thread::id, std::uint64_t>> reads;
	unsigned advised = 0;
	std::size_t advised_after = 0;
};

bool read_traced(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	auto *t = static_cast<traced_image *>(context);
	{
		std::lock_guard<std::mutex> hold(t->lock);
		t->reads.emplace_back(std::this_thread::get_id(), offset);
	}
	std::memcpy(buf, t->bytes->data() + offset, len);
	return true;
}

TEST(SectorScan, TheFirstBlocksInOrderFromTheCallerTheRestByTheWorkers)
{
	const std::uint64_t blocks = scan_lead_blocks + 8;
	const std::uint64_t block_bytes = std::uint64_t{scan_block_sectors} * 2352;
	const std::string raw = make_raw(static_cast<std::uint32_t>(blocks * scan_block_sectors));
	traced_image img{&raw, {}, {}, 0, 0};
	disc_reader r;
	r.context = &img;
	r.read = read_traced;
	r.length = raw.size();
	r.concurrent = true;
	r.read_through = [](void *context) {
		auto *t = static_cast<traced_image *>(context);
		std::lock_guard<std::mutex> hold(t->lock);
		t->advised++;
		t->advised_after = t->reads.size();
	};
	const sector_scan scan = scan_sectors(r, raw_track(), {}, {UINT64_MAX, 4});
	EXPECT_EQ(scan.scanned, blocks * scan_block_sectors);
	EXPECT_EQ(described(scan, {}), "");
	EXPECT_EQ(img.advised, 1u);
	EXPECT_EQ(img.advised_after, 0u);
	ASSERT_EQ(img.reads.size(), blocks);
	std::set<std::uint64_t> offsets;
	for (std::size_t i = 0; i < img.reads.size(); i++) {
		offsets.insert(img.reads[i].second);
		if (i < scan_lead_blocks) {
			EXPECT_EQ(img.reads[i].first, std::this_thread::get_id()) << i;
			EXPECT_EQ(img.reads[i].second, i * block_bytes);
		} else {
			EXPECT_NE(img.reads[i].first, std::this_thread::get_id()) << i;
		}
	}
	EXPECT_EQ(offsets.size(), blocks);
}

TEST(SectorScan, ReadFailureEndsTheScanWhereItFailed)
{
	// A read failing in the first blocks, which the caller reads, and
	// in one a worker reads; a fault before it and one behind it.
	const std::uint32_t blocks = static_cast<std::uint32_t>(scan_lead_blocks) + 4;
	for (const std::uint32_t failing : {2u, blocks - 2}) {
		SCOPED_TRACE(failing);
		const std::uint32_t end = failing * scan_block_sectors;
		std::string raw = make_raw(blocks * scan_block_sectors);
		wrong_edc(raw, 100);
		wrong_edc(raw, end + 100);
		// Read by the caller alone, by the caller for four workers, and
		// by four workers that read their own blocks, all at once.
		for (const auto &way : {std::make_pair(1u, false), std::make_pair(4u, false),
					std::make_pair(4u, true)}) {
			memory_image m{&raw};
			m.fail_at = std::uint64_t{end} * 2352;
			const sector_scan scan =
				scan_sectors(way.second ? concurrent_reader_of(m) : reader_of(m),
					     raw_track(), {}, {UINT64_MAX, way.first});
			EXPECT_TRUE(scan.read_failed);
			EXPECT_EQ(scan.scanned, end);
			EXPECT_EQ(described(scan, {}), "gap edc 1: 100\n");
			EXPECT_EQ(scan.gap.scanned, end);
		}
	}
}

TEST(SectorScan, TheTrackAsLaidOut)
{
	// A cue's track two seconds into the file, a Mode 1 track, a track
	// that ends before the file, a tail of less than a sector.
	const std::string mode1 = make_raw(500, 1);
	std::string shifted = std::string(150 * 2352, '\x55') + make_raw(500) + "tail";
	memory_image m1{&mode1}, m2{&shifted}, m3{&shifted};
	m2.next = m3.next = 150 * 2352;
	sector_scan s = scan_sectors(reader_of(m1), raw_track(1), {});
	EXPECT_EQ(s.scanned, 500u);
	EXPECT_EQ(described(s, {}), "");
	s = scan_sectors(reader_of(m2), raw_track(2, 150 * 2352), {});
	EXPECT_EQ(s.sectors, 500u);
	EXPECT_EQ(described(s, {}), "");
	s = scan_sectors(reader_of(m3), raw_track(2, 150 * 2352), {}, {300, 0});
	EXPECT_EQ(s.sectors, 300u);
	EXPECT_EQ(m3.next, (150 + 300) * 2352u);
	// The Mode 2 image as a Mode 1 track: every sector's mode is wrong,
	// and each is judged as the Mode 2 sector it is.
	const std::string mode2 = make_raw(20);
	memory_image m4{&mode2};
	s = scan_sectors(reader_of(m4), raw_track(1), {});
	EXPECT_EQ(described(s, {}), "gap mode 20: 0-19\n");
	// A track start past the file's end, an empty file.
	const std::string empty;
	memory_image m5{&empty}, m6{&mode2};
	s = scan_sectors(reader_of(m5), raw_track(), {});
	EXPECT_TRUE(s.raw);
	EXPECT_EQ(s.sectors, 0u);
	s = scan_sectors(reader_of(m6), raw_track(2, mode2.size() + 1), {});
	EXPECT_EQ(s.sectors, 0u);
	EXPECT_EQ(m5.reads + m6.reads, 0u);
}

TEST(SectorScan, NothingToJudgeIn2048ByteSectors)
{
	const std::string iso(100 * 2048, '\0');
	memory_image m{&iso};
	const sector_scan s = scan_sectors(reader_of(m), disc_track{}, test_extents);
	EXPECT_FALSE(s.raw);
	EXPECT_EQ(s.scanned, 0u);
	EXPECT_EQ(s.extents.size(), test_extents.size());
	EXPECT_EQ(m.reads, 0u);
}

// A sparse image of Form 1 sectors of zeros, whose EDC and ECC are zero,
// made as it is read: headers LBA + 150 up to 99:59:74, then minute
// A0 (100 in BCD digits past 9), seconds and frames going on.
struct sparse_image {
	std::uint64_t sectors;
	std::uint32_t wrong_at;
};

bool read_sparse(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	const auto *img = static_cast<const sparse_image *>(context);
	EXPECT_EQ(offset % 2352, 0u);
	EXPECT_EQ(len % 2352, 0u);
	EXPECT_LE(offset + len, img->sectors * 2352);
	std::memset(buf, 0, len);
	for (std::size_t i = 0; i < len / 2352; i++) {
		const std::uint32_t lba = static_cast<std::uint32_t>(offset / 2352 + i);
		unsigned char *s = buf + i * 2352;
		put_header(s, lba, 2);
		const unsigned address = lba + 150;
		if (address >= 450000)
			s[12] = static_cast<unsigned char>(0xa0 + (address / 4500 - 100));
		if (lba == img->wrong_at)
			s[14] ^= 1;
	}
	return true;
}

TEST(SectorScan, AddressesPast99Minutes)
{
	// LBA 449849 is 99:59:74, the last address a CD has.
	sparse_image img{449849 + 11, 449849};
	disc_reader r;
	r.context = &img;
	r.read = read_sparse;
	r.length = img.sectors * 2352;
	const sector_scan s = scan_sectors(r, raw_track(), {});
	EXPECT_EQ(s.scanned, img.sectors);
	EXPECT_EQ(described(s, {}), "gap address 1: 449849\n");
	EXPECT_EQ(s.past_addresses, 10u);
	EXPECT_EQ(s.first_past_address, 449850u);
}

} // namespace
