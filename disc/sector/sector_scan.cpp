// The scan of a data track: the calling thread reads block after block
// into a ring of buffers and merges each judged block into the result in
// the track's order; the workers judge the blocks, each sector into a
// mask of what it has. With one thread the caller judges too.
#include "sector_scan.h"

#include "disc_internal.h"
#include "sector_code.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <utility>

#ifdef VELLOX_SCAN_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif
#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

// A sector's mask: a bit per sector_fault, and whether it is Form 2.
constexpr std::uint16_t form2_bit = 1u << 15;

std::uint16_t bit(sector_fault f)
{
	return static_cast<std::uint16_t>(1u << static_cast<unsigned>(f));
}

unsigned bcd(unsigned v)
{
	return (v / 10) << 4 | (v % 10);
}

constexpr std::uint64_t max_scan_sectors = 0xffffffffu;

// The last LBA a CD addresses: 99:59:74 less the 150 frames before LBA 0.
constexpr std::uint64_t last_addressed = 100u * 60 * 75 - 1 - 150;

bool all_zero(const unsigned char *s)
{
	for (std::size_t i = 0; i < raw_sector_size; i++)
		if (s[i] != 0)
			return false;
	return true;
}

std::uint16_t judge(const unsigned char *s, std::uint64_t lba, unsigned track_mode, code_path path)
{
	std::uint16_t mask = 0;
	if (!has_sync(s)) {
		// Where a dump stopped: one fault, not a wrong everything.
		if (all_zero(s))
			return bit(sector_fault::zero);
		mask |= bit(sector_fault::sync);
	}
	if (lba <= last_addressed) {
		const unsigned at = static_cast<unsigned>(lba) + 150;
		if (s[12] != bcd(at / 4500) || s[13] != bcd(at / 75 % 60) || s[14] != bcd(at % 75))
			mask |= bit(sector_fault::address);
	}
	if (s[15] != track_mode)
		mask |= bit(sector_fault::mode);
	// The rest as the sector's own mode says, where it says 1 or 2, as
	// the drive takes it; else as the track's.
	const unsigned mode = s[15] == 1 || s[15] == 2 ? s[15] : track_mode;
	sector_code c;
	if (mode == 2) {
		if (std::memcmp(s + 16, s + 20, 4) != 0)
			mask |= bit(sector_fault::subheader);
		if (s[18] & 0x20) {
			mask |= form2_bit;
			c = check_form2(s, path);
			if (!c.has_edc)
				mask |= bit(sector_fault::form2_blank);
			else if (!c.edc)
				mask |= bit(sector_fault::form2_edc);
			return mask;
		}
		c = check_form1(s, path);
	} else {
		c = check_mode1(s, path);
	}
	if (!c.edc)
		mask |= bit(sector_fault::edc);
	if (!c.ecc_p)
		mask |= bit(sector_fault::ecc_p);
	if (!c.ecc_q)
		mask |= bit(sector_fault::ecc_q);
	return mask;
}

// Room for the bytes of a block. Not zeroed where it is made (one
// thread would write them all before the workers start); its first
// reader writes it once instead (fresh).
struct buffer {
	std::unique_ptr<unsigned char[]> bytes;
	std::size_t room = 0;
	bool fresh = true;
};

struct block {
	buffer bytes;        // where the caller reads it; none where the reader is concurrent
	bool unread = false; // a worker reads it, into a buffer of its own
	bool failed = false; // that read failed
	std::vector<std::uint16_t> masks;
	std::uint64_t lba = 0;
	std::uint32_t count = 0;
	bool done = false;
};

// Sectors lie size bytes apart: 2352, or 2448 with their subchannel.
void judge_block(block &b, const buffer &from, unsigned mode, std::uint32_t size, code_path path)
{
	for (std::uint32_t i = 0; i < b.count; i++)
		b.masks[i] = judge(from.bytes.get() + std::size_t{i} * size, b.lba + i, mode, path);
}

// A run of sectors owned by one extent; between them, the gap.
struct segment {
	std::uint64_t begin, end;
	std::size_t owner;
};

// Who owns each sector: of the extents that hold it, the one that
// starts last, the later given where they start together.
std::vector<segment> owners(const std::vector<disc_extent> &extents)
{
	std::vector<std::size_t> order;
	std::vector<std::uint64_t> bounds;
	for (std::size_t i = 0; i < extents.size(); i++)
		if (extents[i].sectors > 0) {
			order.push_back(i);
			bounds.push_back(extents[i].lba);
			bounds.push_back(std::uint64_t{extents[i].lba} + extents[i].sectors);
		}
	std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
		return extents[a].lba < extents[b].lba;
	});
	std::sort(bounds.begin(), bounds.end());
	bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
	// The open extents, the one that starts last (then the later given)
	// on top; those that ended are dropped when they come to the top.
	auto before = [&](std::size_t a, std::size_t b) {
		return extents[a].lba != extents[b].lba ? extents[a].lba < extents[b].lba : a < b;
	};
	std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(before)> open(before);
	std::vector<segment> segs;
	std::size_t next = 0;
	for (std::size_t i = 0; i + 1 < bounds.size(); i++) {
		const std::uint64_t at = bounds[i];
		while (next < order.size() && extents[order[next]].lba == at)
			open.push(order[next++]);
		while (!open.empty() &&
		       std::uint64_t{extents[open.top()].lba} + extents[open.top()].sectors <= at)
			open.pop();
		if (open.empty())
			continue;
		const std::size_t owner = open.top();
		if (!segs.empty() && segs.back().owner == owner && segs.back().end == at)
			segs.back().end = bounds[i + 1];
		else
			segs.push_back(segment{at, bounds[i + 1], owner});
	}
	return segs;
}

// A tally as it is counted: the LBAs come in increasing order.
struct counting {
	std::uint32_t first = 0, last = 0;
	sector_tally tally;
};

void add_to(counting &c, std::uint32_t lba)
{
	sector_tally &t = c.tally;
	if (t.sectors > 0 && c.last + 1 == lba) {
		if (t.run_count == t.runs.size())
			t.runs.back().sectors++;
	} else {
		t.run_count++;
		if (t.runs.size() < max_tally_runs)
			t.runs.push_back(lba_run{lba, 1});
	}
	if (t.sectors == 0)
		c.first = lba;
	t.sectors++;
	c.last = lba;
}

struct merger {
	const std::vector<disc_extent> &extents;
	sector_scan &scan;
	std::vector<segment> segs;
	std::size_t cursor = 0; // the first segment that may hold the next sector
	counting total[sector_fault_kinds];
	std::map<std::pair<std::size_t, unsigned>, counting> tallies; // per extent and kind

	std::size_t owner_of(std::uint64_t lba)
	{
		while (cursor < segs.size() && segs[cursor].end <= lba)
			cursor++;
		return cursor < segs.size() && segs[cursor].begin <= lba ? segs[cursor].owner
									 : gap_extent;
	}

	void merge(const block &b)
	{
		for (std::uint32_t i = 0; i < b.count; i++) {
			const std::uint16_t mask = b.masks[i];
			if (mask == 0)
				continue;
			const std::uint32_t lba = static_cast<std::uint32_t>(b.lba + i);
			const std::size_t owner = owner_of(lba);
			if (mask & form2_bit)
				(owner == gap_extent ? scan.gap : scan.extents[owner]).form2++;
			for (unsigned k = 0; k < sector_fault_kinds; k++) {
				if (!(mask & (1u << k)))
					continue;
				add_to(total[k], lba);
				add_to(tallies[{owner, k}], lba);
			}
		}
		scan.scanned = b.lba + b.count;
	}

	void finish(std::uint64_t first)
	{
		std::uint64_t owned = 0;
		for (const segment &s : segs) {
			const std::uint64_t begin = std::max(s.begin, first);
			const std::uint64_t end = std::min(s.end, scan.scanned);
			if (begin < end) {
				scan.extents[s.owner].scanned +=
					static_cast<std::uint32_t>(end - begin);
				owned += end - begin;
			}
		}
		scan.gap.scanned = static_cast<std::uint32_t>(scan.scanned - first - owned);
		for (unsigned k = 0; k < sector_fault_kinds; k++)
			scan.total[k] = std::move(total[k].tally);
		std::vector<std::pair<std::uint32_t, extent_tally>> list;
		for (auto &t : tallies) {
			extent_tally e;
			e.extent = t.first.first;
			e.kind = static_cast<sector_fault>(t.first.second);
			e.tally = std::move(t.second.tally);
			list.emplace_back(t.second.first, std::move(e));
		}
		std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
			return a.first != b.first ? a.first < b.first
						  : a.second.kind < b.second.kind;
		});
		for (auto &e : list)
			scan.by_extent.push_back(std::move(e.second));
		if (scan.scanned > last_addressed + 1) {
			scan.past_addresses = scan.scanned - (last_addressed + 1);
			scan.first_past_address = static_cast<std::uint32_t>(last_addressed + 1);
		}
	}
};

bool read_block(const disc_reader &file, const disc_track &track, const block &b, buffer &into)
{
	// Under Wine a read first reads and writes back each page of its
	// buffer: on fresh memory that maps the zero page, then copies it,
	// with a flush of every CPU's TLB for each page.
	if (into.fresh) {
		std::memset(into.bytes.get(), 0, into.room);
		into.fresh = false;
	}
	const std::size_t len = std::size_t{b.count} * track.sector_size;
	const std::uint64_t offset = track.start + (b.lba - track.lba) * track.sector_size;
	return offset <= file.length && len <= file.length - offset &&
	       file.read(file.context, offset, into.bytes.get(), len);
}

std::size_t block_sectors(std::uint64_t sectors)
{
	return static_cast<std::size_t>(std::min<std::uint64_t>(scan_block_sectors, sectors));
}

// Room for a block, or for the whole track where it is smaller.
void prepare(buffer &b, std::uint64_t sectors, std::uint32_t size)
{
	b.room = block_sectors(sectors) * size;
	b.bytes.reset(new unsigned char[b.room]);
}

} // namespace

bool same_sectors(const sector_tally &a, const sector_tally &b)
{
	if (a.sectors != b.sectors || a.run_count != b.run_count || a.runs.size() != b.runs.size())
		return false;
	for (std::size_t i = 0; i < a.runs.size(); i++)
		if (a.runs[i].lba != b.runs[i].lba || a.runs[i].sectors != b.runs[i].sectors)
			return false;
	return true;
}

#ifdef VELLOX_SCAN_THREADS
unsigned usable_cpus()
{
#if defined(__linux__)
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		return static_cast<unsigned>(CPU_COUNT(&set));
#elif defined(_WIN32)
	DWORD_PTR process = 0, system = 0;
	if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
		unsigned n = 0;
		for (; process != 0; process &= process - 1)
			n++;
		return n;
	}
#endif
	return std::thread::hardware_concurrency();
}
#else
unsigned usable_cpus()
{
	return 1;
}
#endif

namespace {

#if defined(VELLOX_SCAN_THREADS) && defined(_WIN32)
// The Windows build's threads come from winpthreads, whose mutex and
// condition variable (std::mutex's) wait on kernel objects: under Wine
// a request to its server each. A slim reader/writer lock and the
// condition variable beside it wait in the process.
struct scan_mutex {
	SRWLOCK l = SRWLOCK_INIT;
	void lock() { AcquireSRWLockExclusive(&l); }
	void unlock() { ReleaseSRWLockExclusive(&l); }
};
struct scan_condition {
	CONDITION_VARIABLE c = CONDITION_VARIABLE_INIT;
	template <class P> void wait(std::unique_lock<scan_mutex> &h, P p)
	{
		while (!p())
			SleepConditionVariableSRW(&c, &h.mutex()->l, INFINITE, 0);
	}
	void notify_one() { WakeConditionVariable(&c); }
	void notify_all() { WakeAllConditionVariable(&c); }
};
#elif defined(VELLOX_SCAN_THREADS)
using scan_mutex = std::mutex;
using scan_condition = std::condition_variable;
#endif

unsigned thread_count(const scan_options &options, std::uint64_t blocks)
{
	unsigned n = options.threads;
#ifdef VELLOX_SCAN_THREADS
	if (n == 0)
		n = usable_cpus();
#else
	n = 1;
#endif
	n = std::max(1u, std::min(n, max_scan_threads));
	return blocks < n ? static_cast<unsigned>(std::max<std::uint64_t>(blocks, 1)) : n;
}

} // namespace

sector_scan scan_sectors(const disc_reader &file, const disc_track &track,
			 const std::vector<disc_extent> &extents, const scan_options &options)
{
	sector_scan scan;
	scan.extents.resize(extents.size());
	const std::uint32_t size = track.sector_size;
	if ((size != raw_sector_size && size != raw_sub_sector_size) || file.length < track.start ||
	    track.mode == 0)
		return scan;
	scan.raw = true;
	// LBAs are 32 bits: a track of more sectors is judged that far.
	const std::uint64_t first = track.lba;
	scan.sectors =
		std::min({(file.length - track.start) / size, options.sectors,
			  max_scan_sectors - std::min<std::uint64_t>(first, max_scan_sectors)});
	scan.scanned = first;
	merger m{extents, scan, owners(extents), 0, {}, {}};
	const std::uint64_t blocks = (scan.sectors + scan_block_sectors - 1) / scan_block_sectors;
	auto place = [&](block &b, std::uint64_t i) {
		b.lba = first + i * scan_block_sectors;
		b.count = static_cast<std::uint32_t>(
			std::min<std::uint64_t>(scan_block_sectors, first + scan.sectors - b.lba));
		b.done = false;
	};
	auto alone = [&] {
		block b;
		prepare(b.bytes, scan.sectors, size);
		b.masks.resize(block_sectors(scan.sectors));
		for (std::uint64_t i = 0; i < blocks; i++) {
			place(b, i);
			if (!read_block(file, track, b, b.bytes)) {
				scan.read_failed = true;
				break;
			}
			judge_block(b, b.bytes, track.mode, size, options.path);
			m.merge(b);
		}
		m.finish(first);
		return scan;
	};
	if (file.read_through)
		file.read_through(file.context);
	const unsigned threads = thread_count(options, blocks);
	if (threads <= 1)
		return alone();
#ifdef VELLOX_SCAN_THREADS
	// A ring of blocks: while the workers judge some, the caller reads
	// the next (or, where the reader is concurrent, leaves it to the
	// worker, so that no one thread copies them all) and merges the
	// oldest once it is judged. A worker that reads reads into a buffer
	// of its own, still in its core's caches from the block before; the
	// caller judges the first blocks it reads for the stream itself.
	std::vector<block> ring(threads + 2);
	for (block &b : ring) {
		if (!file.concurrent)
			prepare(b.bytes, scan.sectors, size);
		b.masks.resize(block_sectors(scan.sectors));
	}
	std::vector<buffer> own(file.concurrent ? threads : 0);
	for (buffer &b : own)
		prepare(b, scan.sectors, size);
	buffer lead;
	if (file.concurrent)
		prepare(lead, scan.sectors, size);
	scan_mutex lock;
	scan_condition work, judged;
	std::queue<block *> queue;
	bool closed = false;
	auto worker = [&](buffer *mine) {
		for (;;) {
			block *b;
			{
				std::unique_lock<scan_mutex> hold(lock);
				work.wait(hold, [&] { return closed || !queue.empty(); });
				if (queue.empty())
					return;
				b = queue.front();
				queue.pop();
			}
			if (b->unread)
				b->failed = !read_block(file, track, *b, *mine);
			if (!b->failed)
				judge_block(*b, b->unread ? *mine : b->bytes, track.mode, size,
					    options.path);
			{
				std::lock_guard<scan_mutex> hold(lock);
				b->done = true;
			}
			judged.notify_one();
		}
	};
	// Where the system gives fewer threads than asked, those it gives
	// judge; where it gives none, the caller alone.
	std::vector<std::thread> workers;
	for (unsigned t = 0; t < threads; t++) {
		try {
			workers.emplace_back(worker, own.empty() ? nullptr : &own[t]);
		} catch (const std::system_error &) {
			break;
		}
	}
	if (workers.empty())
		return alone();
	std::uint64_t pushed = 0, merged = 0;
	bool worker_failed = false; // a worker's read failed: nothing behind it counts
	auto merge_next = [&] {
		block &b = ring[merged % ring.size()];
		{
			std::unique_lock<scan_mutex> hold(lock);
			judged.wait(hold, [&] { return b.done; });
		}
		worker_failed = worker_failed || b.failed;
		if (!worker_failed)
			m.merge(b);
		merged++;
	};
	for (; pushed < blocks && !worker_failed; pushed++) {
		if (pushed - merged == ring.size())
			merge_next();
		block &b = ring[pushed % ring.size()];
		place(b, pushed);
		b.unread = file.concurrent && pushed >= scan_lead_blocks;
		b.failed = false;
		if (!b.unread && !read_block(file, track, b, file.concurrent ? lead : b.bytes)) {
			scan.read_failed = true;
			break;
		}
		if (file.concurrent && !b.unread) {
			// Every block before it is merged: no worker has had one.
			judge_block(b, lead, track.mode, size, options.path);
			m.merge(b);
			merged++;
			continue;
		}
		{
			std::lock_guard<scan_mutex> hold(lock);
			queue.push(&b);
		}
		work.notify_one();
	}
	{
		std::lock_guard<scan_mutex> hold(lock);
		closed = true;
	}
	work.notify_all();
	while (merged < pushed)
		merge_next();
	for (std::thread &t : workers)
		t.join();
	scan.read_failed = scan.read_failed || worker_failed;
	m.finish(first);
#endif
	return scan;
}
