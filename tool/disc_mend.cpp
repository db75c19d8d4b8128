// The repair of a disc image: every raw sector of the data track mended
// as the disc library says (disc/mend/), each kind of mend asked as a
// question, then the copy written as the EXE's is, through the file
// layer: the input's bytes moved into the temporary copy inside the
// kernel (sharing the blocks where the file system can), and only the
// mended sectors written over them, so that a copy of a large image with
// a few bad sectors costs a few sectors.
#include "disc_mend.h"
#include "file_ops.h"
#include "block_mend.h"
#include "exe_image.h"
#include "file_system.h"
#include "iso9660.h"
#include "sector_mend.h"
#include "sector_scan.h"
#include "vellox.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef VELLOX_SCAN_THREADS
#include <condition_variable>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#endif

namespace {

// What a mend said of its sectors: the kinds of change, then what the
// mend could not do.
constexpr unsigned uncorrectable_kind = sector_change_kinds;
constexpr unsigned unsure_kind = sector_change_kinds + 1;
constexpr unsigned licence_kind = sector_change_kinds + 2;
constexpr unsigned record_kind = sector_change_kinds + 3;
constexpr unsigned t_size_kind = sector_change_kinds + 4;
constexpr unsigned cnf_kind = sector_change_kinds + 5;
constexpr unsigned tally_kinds = sector_change_kinds + 6;

struct mend_kind {
	rule_id rule;
	const char *question; // "Make ... (to NAME) ? "
	const char *note;     // what was done, before the sectors; none for a patch
};

// In the order they are asked: a sector's place first, the codes last.
const mend_kind kinds[tally_kinds] = {
	{rule_id::sector_sync, "Write the sync pattern of", "sync pattern written for"},
	{rule_id::sector_address, "Write the header's address from the LBA in",
	 "header's address written from the LBA for"},
	{rule_id::sector_mode, "Write the track's mode in the header of",
	 "header's mode written as the track's for"},
	{rule_id::sector_subhead, "Make the subheader's copies equal, as the EDC shows, in",
	 "subheader's copies made equal, as the EDC shows, for"},
	{rule_id::sector_edc, "Make the EDC and ECC again for", "EDC and ECC made again for"},
	{rule_id::sector_edc, "Make the Form 2 EDC again for", "Form 2 EDC made again for"},
	{rule_id::sector_ecc, "Take the bytes the ECC gives back in", "bytes the ECC gave back in"},
	{rule_id::sector_ecc, nullptr,
	 "the ECC could not place the damage, the EDC and ECC made for the bytes as they are, in"},
	{rule_id::sector_subhead, nullptr,
	 "the subheader's copies differ and no EDC shows which is right: left as they are in"},
	// The patches, whose notes say what they wrote (show_patch_note).
	{rule_id::licence, nullptr, nullptr},
	{rule_id::exe_sectors, nullptr, nullptr},
	{rule_id::exe_t_size, nullptr, nullptr},
	{rule_id::cnf_line_end, nullptr, nullptr},
};

// The order the questions come in, by change kind.
const sector_change asked[sector_change_kinds] = {
	sector_change::sync,      sector_change::address,   sector_change::mode,
	sector_change::subheader, sector_change::corrected, sector_change::code,
	sector_change::form2_edc,
};

// Sectors of one kind: how many, the first runs of them.
struct lba_tally {
	std::uint64_t sectors = 0;
	std::uint64_t run_count = 0;
	std::vector<lba_run> runs; // the first max_tally_runs
	std::uint32_t last = 0;    // the last sector added
};

void add_lba(lba_tally &t, std::uint32_t lba)
{
	if (t.sectors > 0 && std::uint64_t{t.last} + 1 == lba) {
		if (t.run_count == t.runs.size())
			t.runs.back().sectors++;
	} else {
		t.run_count++;
		if (t.runs.size() < max_tally_runs)
			t.runs.push_back({lba, 1});
	}
	t.sectors++;
	t.last = lba;
}

std::string sectors_text(const lba_tally &t)
{
	std::string s =
		std::to_string(t.sectors) + (t.sectors == 1 ? " sector, LBA " : " sectors, LBA ");
	for (std::size_t i = 0; i < t.runs.size(); i++) {
		const lba_run &r = t.runs[i];
		if (i > 0)
			s += i + 1 == t.runs.size() && t.run_count == t.runs.size() ? " and "
										    : ", ";
		s += std::to_string(r.lba);
		if (r.sectors > 1)
			s += "-" + std::to_string(std::uint64_t{r.lba} + r.sectors - 1);
	}
	if (t.run_count > t.runs.size())
		s += " and " + std::to_string(t.run_count - t.runs.size()) + " more runs";
	return s;
}

// One data track of raw sectors, in its file.
struct track_source {
	std::FILE *data = nullptr; // its file
	std::size_t file = 0;      // which of the model's
	disc_track track;
	bool raw = true; // raw sectors; else 2048 bytes of data each, nothing to mend
};

// Bytes a mend of the file system writes into a sector's data in the
// first track: the licence text, the boot EXE's header, its size in its
// directory record and the slack behind its end, SYSTEM.CNF. A sector a
// patch writes is sealed again with it, whatever the answers on the
// codes: its old codes would call the patch damage.
struct data_patch {
	unsigned kind;     // a tally kind, licence_kind on
	std::uint64_t nth; // the sector, in the first track
	std::uint32_t at;  // the first byte, among the sector's 2048 of data
	std::string bytes;
};

// The disc's raw data tracks and what names their sectors.
struct disc_source {
	std::vector<track_source> tracks;
	std::vector<disc_extent> extents; // by LBA: what names a sector
	bool named_gap = false;           // a file system was found: other sectors are its gap
	std::vector<data_patch> patches;
	unsigned patches_on = 0;    // the kinds of patch written, a bit each
	std::string licence_region; // "America", "Europe" or "Japan"
	// The boot EXE: its t_size, and its record's size made whole sectors
	// with the bytes behind its end that were not zero.
	std::string exe_file;
	std::uint32_t t_size_from = 0, t_size_to = 0;
	std::uint32_t size_from = 0, size_to = 0, slack = 0;
	bool slack_loaded = false;              // the BIOS loads those bytes: they are kept
	std::uint32_t cnf_from = 0, cnf_to = 0; // SYSTEM.CNF's size
};

bool patch_on(const disc_source &src, unsigned kind)
{
	return (src.patches_on & (1u << kind)) != 0;
}

// Where a sector's 2048 bytes of data start.
std::uint32_t data_at(const track_source &t)
{
	return !t.raw ? 0 : t.track.mode == 1 ? 16 : 24;
}

// The sectors from the track's nth on, count of them, read into buf,
// are mended: each raw sector as its codes say, then the patches
// written, after the ECC's corrections, which would take them back.
void mend_read(const disc_source &src, std::size_t ti, std::uint64_t nth, std::uint32_t n,
	       unsigned char *buf, unsigned allowed, bool correct, sector_mending *results,
	       unsigned threads = 0)
{
	const track_source &t = src.tracks[ti];
	const std::uint32_t size = t.track.sector_size;
	if (t.raw)
		mend_block(buf, n, size, static_cast<std::uint32_t>(t.track.lba + nth),
			   t.track.mode, allowed, correct, results, threads);
	else
		for (std::uint32_t i = 0; i < n; i++)
			results[i] = sector_mending{};
	if (ti != 0)
		return;
	for (const data_patch &p : src.patches) {
		if (!patch_on(src, p.kind) || p.nth < nth || p.nth >= nth + n)
			continue;
		unsigned char *sector = buf + (p.nth - nth) * size;
		std::memcpy(sector + data_at(t) + p.at, p.bytes.data(), p.bytes.size());
		if (t.raw)
			mend_sector(sector, static_cast<std::uint32_t>(t.track.lba + p.nth),
				    t.track.mode,
				    change_bit(sector_change::code) |
					    change_bit(sector_change::form2_edc));
		results[p.nth - nth].changes |= 1u << p.kind;
	}
}

// The name a sector goes by: the extent holding it that starts last.
std::string member_of(const disc_source &src, std::uint32_t lba)
{
	const auto &e = src.extents;
	auto it = std::upper_bound(e.begin(), e.end(), lba,
				   [](std::uint32_t l, const disc_extent &x) { return l < x.lba; });
	for (unsigned looked = 0; it != e.begin() && looked < 64; looked++) {
		--it;
		if (lba - it->lba < it->sectors)
			return it->name;
	}
	return src.named_gap ? "[gap]" : "";
}

struct member_tally {
	std::string member;
	lba_tally tally;
};

struct mend_plan {
	lba_tally total[tally_kinds];
	std::vector<member_tally> by_member[tally_kinds]; // in the order first met
	// Per track of the source, every sector a mend changes, in runs of
	// LBAs on the disc's axis.
	std::vector<std::vector<lba_run>> changed;
	bool read_failed = false;
	std::size_t failed_track = 0;
	std::uint64_t failed_lba = 0;
};

void add_member(std::vector<member_tally> &v, const std::string &member, std::uint32_t lba)
{
	for (auto it = v.rbegin(); it != v.rend(); ++it)
		if (it->member == member) {
			add_lba(it->tally, lba);
			return;
		}
	v.push_back({member, {}});
	add_lba(v.back().tally, lba);
}

// Sectors a read: 4 MiB or so, mended on several cores.
constexpr std::uint32_t block_sectors = 4 * scan_block_sectors;

// Reads the track's sectors from its nth on, count of them, into buf.
bool read_sectors(const track_source &t, std::uint64_t nth, std::uint32_t count, unsigned char *buf)
{
	const std::uint64_t size = t.track.sector_size;
	return read_exactly(t.data, t.track.start + nth * size, buf, count * size);
}

// The copy of one file written as the plan is made, where every answer
// is yes before it is asked: the mended sectors written in order, the
// bytes before and between them moved inside the kernel, each sector
// mended once. Opened at the first mended sector: a file with none gets
// no copy.
struct streamed_copy {
	std::size_t file = 0;
	int in_fd = -1;
	const char *name = nullptr;
	output_file out;
	bool opened = false;
	std::uint64_t pos = 0; // the copy's length so far
	// A failed write is told where the copy would have been written,
	// behind the questions, as the plan goes on without it.
	bool failed = false, read_failed = false;
	int reason = 0;
};

// The blocks a file system shares start on this boundary: the bytes up
// to it are copied apart, so that the rest of a run may be shared.
constexpr std::uint64_t share_block = 4096;

// The input's bytes from the copy's end up to offset, into the copy.
bool stream_up_to(streamed_copy &c, std::uint64_t offset)
{
	while (c.pos < offset) {
		const std::uint64_t edge = (c.pos + share_block - 1) / share_block * share_block;
		const std::uint64_t to = edge > c.pos && edge < offset ? edge : offset;
		const copy_status s = copy_range(c.in_fd, c.pos, c.out.fd, to - c.pos);
		if (s != copy_status::ok) {
			c.read_failed =
				s == copy_status::short_input || s == copy_status::read_error;
			return false;
		}
		c.pos = to;
	}
	return true;
}

// The block's mended sectors, the track's nth on, into the copy.
bool stream_block(streamed_copy &c, const track_source &t, std::uint64_t nth, std::uint32_t n,
		  const unsigned char *buf, const sector_mending *results)
{
	const std::uint32_t size = t.track.sector_size;
	for (std::uint32_t i = 0; i < n;) {
		if (results[i].changes == 0) {
			i++;
			continue;
		}
		std::uint32_t end = i + 1;
		while (end < n && results[end].changes != 0)
			end++;
		if (!c.opened) {
			errno = 0;
			if (!open_output(c.name, c.in_fd, c.out))
				return false;
			c.opened = true;
		}
		const std::uint64_t at = t.track.start + (nth + i) * size;
		if (!stream_up_to(c, at) ||
		    !write_all(c.out.fd, buf + std::size_t{i} * size, std::size_t{end - i} * size))
			return false;
		c.pos = at + std::uint64_t{end - i} * size;
		i = end;
	}
	return true;
}

// A block of a track, read and mended by a worker.
struct mend_job {
	std::unique_ptr<unsigned char[]> buf;
	std::unique_ptr<sector_mending[]> results;
	std::uint64_t nth = 0; // its first sector, in the track
	std::uint32_t n = 0;
	bool failed = false; // its read failed, for reason (an errno)
	int reason = 0;
	bool done = false;
};

// Sectors a worker's block: about 1 MiB.
constexpr std::uint32_t job_sectors = scan_block_sectors;

// Reads and mends every block of the track, on one worker thread per CPU
// the process may use (at most max_mend_threads) where there are
// threads, each into a block of a ring of its own; take (nth, n, buf,
// results) is given each in the track's order in the calling thread,
// which writes the copy, so that the reads and the mends of the blocks
// ahead go on while it writes. Returns false where a read failed:
// failed_nth is its block, errno why.
template <class Take>
bool mend_track(const disc_source &src, std::size_t ti, unsigned allowed, bool correct, Take take,
		std::uint64_t &failed_nth)
{
	const track_source &t = src.tracks[ti];
	const std::uint32_t size = t.track.sector_size;
	const std::uint64_t blocks = (t.track.sectors + job_sectors - 1) / job_sectors;
	const std::uint32_t room =
		static_cast<std::uint32_t>(std::min<std::uint64_t>(job_sectors, t.track.sectors));
	auto prepare = [&](mend_job &j) {
		j.buf.reset(new unsigned char[std::size_t{room} * size]);
		j.results.reset(new sector_mending[room]);
	};
	auto place = [&](mend_job &j, std::uint64_t i) {
		j.nth = i * job_sectors;
		j.n = static_cast<std::uint32_t>(
			std::min<std::uint64_t>(job_sectors, t.track.sectors - j.nth));
		j.failed = false;
		j.done = false;
	};
	auto work = [&](mend_job &j) {
		if (!read_sectors(t, j.nth, j.n, j.buf.get())) {
			j.failed = true;
			j.reason = errno;
			return;
		}
		mend_read(src, ti, j.nth, j.n, j.buf.get(), allowed, correct, j.results.get(), 1);
	};
	auto alone = [&]() {
		mend_job j;
		prepare(j);
		for (std::uint64_t i = 0; i < blocks; i++) {
			place(j, i);
			work(j);
			if (j.failed) {
				failed_nth = j.nth;
				errno = j.reason;
				return false;
			}
			take(j.nth, j.n, j.buf.get(), j.results.get());
		}
		return true;
	};
#ifdef VELLOX_SCAN_THREADS
	const unsigned threads = static_cast<unsigned>(std::min<std::uint64_t>(
		std::min(std::max(usable_cpus(), 1u), max_mend_threads), blocks));
	if (threads <= 1)
		return alone();
	std::vector<mend_job> ring(threads + 2);
	for (mend_job &j : ring)
		prepare(j);
	std::mutex lock;
	std::condition_variable queued, mended;
	std::queue<mend_job *> queue;
	bool closed = false;
	auto worker = [&]() {
		// A signal reaches the calling thread, which may be making the
		// copy's temporary file with the signals held.
		hold_copy_signals();
		for (;;) {
			mend_job *j;
			{
				std::unique_lock<std::mutex> hold(lock);
				queued.wait(hold, [&] { return closed || !queue.empty(); });
				if (queue.empty())
					return;
				j = queue.front();
				queue.pop();
			}
			work(*j);
			{
				std::lock_guard<std::mutex> hold(lock);
				j->done = true;
			}
			mended.notify_one();
		}
	};
	// Where the system gives fewer threads than asked, those it gives
	// work; where it gives none, the calling thread alone.
	std::vector<std::thread> workers;
	for (unsigned i = 0; i < threads; i++) {
		try {
			workers.emplace_back(worker);
		} catch (const std::system_error &) {
			break;
		}
	}
	if (workers.empty())
		return alone();
	std::uint64_t pushed = 0, taken = 0;
	bool read_ok = true;
	int reason = 0;
	while (taken < blocks) {
		for (; pushed < blocks && pushed - taken < ring.size(); pushed++) {
			mend_job &j = ring[pushed % ring.size()];
			place(j, pushed);
			{
				std::lock_guard<std::mutex> hold(lock);
				queue.push(&j);
			}
			queued.notify_one();
		}
		mend_job &j = ring[taken % ring.size()];
		{
			std::unique_lock<std::mutex> hold(lock);
			mended.wait(hold, [&] { return j.done; });
		}
		taken++;
		if (j.failed) {
			read_ok = false;
			failed_nth = j.nth;
			reason = j.reason;
			break;
		}
		take(j.nth, j.n, j.buf.get(), j.results.get());
	}
	{
		std::lock_guard<std::mutex> hold(lock);
		closed = true;
		queue = {};
	}
	queued.notify_all();
	for (std::thread &w : workers)
		w.join();
	errno = reason;
	return read_ok;
#else
	return alone();
#endif
}

// Every sector mended in memory, allowed the changes given: what would
// change where; with copy, the copy of its file written as well, each
// block as it is mended.
mend_plan plan_mends(const disc_source &src, unsigned allowed, bool correct,
		     streamed_copy *copy = nullptr)
{
	mend_plan plan;
	plan.changed.resize(src.tracks.size());
	for (std::size_t ti = 0; ti < src.tracks.size(); ti++) {
		const track_source &t = src.tracks[ti];
		const bool streamed = copy && t.file == copy->file;
		std::vector<lba_run> &changed = plan.changed[ti];
		auto take = [&](std::uint64_t nth, std::uint32_t n, const unsigned char *buf,
				const sector_mending *results) {
			for (std::uint32_t i = 0; i < n; i++) {
				const std::uint32_t at =
					static_cast<std::uint32_t>(t.track.lba + nth + i);
				const sector_mending &m = results[i];
				unsigned said = m.changes;
				if (m.uncorrectable)
					said |= 1u << uncorrectable_kind;
				if (m.subheader_unsure)
					said |= 1u << unsure_kind;
				if (said == 0)
					continue;
				const std::string member = member_of(src, at);
				for (unsigned k = 0; k < tally_kinds; k++)
					if (said & (1u << k)) {
						add_lba(plan.total[k], at);
						add_member(plan.by_member[k], member, at);
					}
				if (m.changes == 0)
					continue;
				if (!changed.empty() &&
				    std::uint64_t{changed.back().lba} + changed.back().sectors ==
					    at)
					changed.back().sectors++;
				else
					changed.push_back({at, 1});
			}
			if (streamed && !copy->failed &&
			    !stream_block(*copy, t, nth, n, buf, results)) {
				copy->failed = true;
				copy->reason = errno;
			}
		};
		std::uint64_t failed_nth = 0;
		if (!mend_track(src, ti, allowed, correct, take, failed_nth)) {
			plan.read_failed = true;
			plan.failed_track = ti;
			plan.failed_lba = t.track.lba + failed_nth;
			return plan;
		}
	}
	return plan;
}

// Why a copy was refused for its input, as the EXE's copy says it.
const char *input_reason(input_state s)
{
	switch (s) {
	case input_state::unchanged:
	case input_state::unseen:
		return nullptr;
	case input_state::replaced:
		return "its name no longer leads to it";
	case input_state::modified:
		return "its modification time moved, so its bytes may have changed";
	case input_state::grew:
		return "it has grown";
	case input_state::shrank:
		return "it shrank while vellox ran";
	}
	return nullptr;
}

[[noreturn]] void copy_failed(const run_state &run, const std::string &input, const char *name,
			      const output_file &out, bool read)
{
	const int reason = errno;
	if (const char *why = input_reason(out.input)) {
		if (out.input == input_state::shrank)
			die(run, 0, "Can't read %s: %s", input.c_str(), why);
		die(run, 0, "%s changed while vellox ran (%s); %s not written", input.c_str(), why,
		    name);
	}
	if (out.why)
		die(run, 0, "Can't write %s: %s", name, out.why);
	if (read)
		die(run, reason, "Can't read %s", input.c_str());
	die(run, reason, "Can't write %s", name);
}

// A run of mended sectors of one track, where it lies in its file.
struct file_run {
	std::uint64_t offset = 0;
	std::size_t track = 0;
	lba_run run;
};

// The file's runs of mended sectors, in the order they lie in it.
std::vector<file_run> runs_in_file(const disc_source &src, const mend_plan &plan, std::size_t file)
{
	std::vector<file_run> runs;
	for (std::size_t ti = 0; ti < src.tracks.size(); ti++) {
		const track_source &t = src.tracks[ti];
		if (t.file == file)
			for (const lba_run &r : plan.changed[ti])
				runs.push_back(
					{t.track.start + (r.lba - t.track.lba) *
								 std::uint64_t{t.track.sector_size},
					 ti, r});
	}
	std::sort(runs.begin(), runs.end(),
		  [](const file_run &a, const file_run &b) { return a.offset < b.offset; });
	return runs;
}

// Writes the mended sectors of the file's tracks into the copy: over a
// copy of the whole input at their places (in_order false), or, where
// most of the file is mended, the copy written from start to end, the
// bytes between the runs moved inside the kernel.
bool write_mended(const disc_source &src, const std::vector<file_run> &runs, int in_fd,
		  std::uint64_t length, unsigned allowed, bool correct, int fd, bool in_order,
		  bool &read_failed)
{
	std::uint64_t pos = 0; // in order: the copy's length so far
	std::unique_ptr<unsigned char[]> buf;
	std::unique_ptr<sector_mending[]> results(new sector_mending[block_sectors]);
	std::uint32_t buf_size = 0;
	for (const file_run &fr : runs) {
		const track_source &t = src.tracks[fr.track];
		const std::uint32_t size = t.track.sector_size;
		if (size > buf_size) {
			buf.reset(new unsigned char[std::size_t{block_sectors} * size]);
			buf_size = size;
		}
		if (in_order && fr.offset > pos) {
			const copy_status c = copy_range(in_fd, pos, fd, fr.offset - pos);
			if (c != copy_status::ok) {
				read_failed = c == copy_status::short_input ||
					      c == copy_status::read_error;
				return false;
			}
			pos = fr.offset;
		}
		const lba_run &r = fr.run;
		for (std::uint64_t lba = r.lba; lba < std::uint64_t{r.lba} + r.sectors;) {
			const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(
				block_sectors, std::uint64_t{r.lba} + r.sectors - lba));
			const std::uint64_t nth = lba - t.track.lba;
			if (!read_sectors(t, nth, n, buf.get())) {
				read_failed = true;
				return false;
			}
			mend_read(src, fr.track, nth, n, buf.get(), allowed, correct,
				  results.get());
			const std::size_t bytes = std::size_t{n} * size;
			if (in_order ? !write_all(fd, buf.get(), bytes)
				     : !write_at(fd, buf.get(), bytes, t.track.start + nth * size))
				return false;
			pos = t.track.start + nth * size + bytes;
			lba += n;
		}
	}
	if (in_order && pos < length) {
		const copy_status c = copy_range(in_fd, pos, fd, length - pos);
		if (c != copy_status::ok) {
			read_failed = c == copy_status::short_input || c == copy_status::read_error;
			return false;
		}
	}
	return true;
}

// The copy of one file: its bytes and the mended sectors.
std::FILE *write_file_copy(run_state &run, const disc_files &disc, const disc_source &src,
			   const mend_plan &plan, std::size_t file, unsigned allowed,
			   const char *name)
{
	const std::string &input = disc.paths[file];
	std::FILE *data = disc.streams[file];
	const std::uint64_t length = disc.model.files[file].length;
	const std::vector<file_run> runs = runs_in_file(src, plan, file);
	std::uint64_t mended = 0;
	for (const file_run &fr : runs)
		mended += std::uint64_t{fr.run.sectors} * src.tracks[fr.track].track.sector_size;
	// A few sectors: the whole input first, which the file system may
	// share, and those sectors over it. Most of them: each byte written
	// once.
	const bool in_order = mended > length / 2;
	output_file out;
	errno = 0;
	if (!open_output(name, stream_fd(data), out))
		copy_failed(run, input, name, out, false);
	bool read_failed = false;
	bool ok = true;
	if (!in_order) {
		const copy_status copied = copy_range(stream_fd(data), 0, out.fd, length);
		ok = copied == copy_status::ok;
		read_failed =
			copied == copy_status::short_input || copied == copy_status::read_error;
	}
	if (ok)
		ok = write_mended(src, runs, stream_fd(data), length, allowed, run.opt.correct,
				  out.fd, in_order, read_failed);
	std::FILE *written = nullptr;
	if (ok && !commit_output(out, run.opt.check ? &written : nullptr))
		ok = false;
	if (!ok) {
		const int reason = errno;
		discard_output(out);
		errno = reason;
		copy_failed(run, input, name, out, read_failed);
	}
	if (run.opt.check && !written)
		die(run, errno, "%s written, but it could not be kept open to be checked", name);
	return written;
}

std::string t_size_text(const disc_source &src)
{
	return format_text("t_size 0x%.8lx -> 0x%.8lx", static_cast<unsigned long>(src.t_size_from),
			   static_cast<unsigned long>(src.t_size_to));
}

std::string record_text(const disc_source &src)
{
	return format_text("size %lu -> %lu bytes in its directory record",
			   static_cast<unsigned long>(src.size_from),
			   static_cast<unsigned long>(src.size_to));
}

std::string cnf_size_text(const disc_source &src)
{
	return format_text("its size %lu -> %lu bytes in its directory record",
			   static_cast<unsigned long>(src.cnf_from),
			   static_cast<unsigned long>(src.cnf_to));
}

// A sector mend's note: what was done, and to which sectors of the member.
void show_note(run_state &run, unsigned kind, const member_tally &m)
{
	finding f;
	f.level = severity::note;
	f.rule = kinds[kind].rule;
	f.member = m.member;
	f.text = std::string(kinds[kind].note) + " " + sectors_text(m.tally);
	show_finding(run, std::move(f), run.name);
}

// A patch's note names the file it mends and what changed in it, not
// the sectors written (a record in its directory, the file's own).
void show_patch_note(run_state &run, const disc_source &src, unsigned kind)
{
	finding f;
	f.level = severity::note;
	f.rule = kinds[kind].rule;
	if (kind == licence_kind) {
		f.text = "licence text for " + src.licence_region + " written into LBA 4";
	} else if (kind == record_kind) {
		f.member = src.exe_file;
		f.text = record_text(src);
		const unsigned long n = src.slack;
		if (n > 0 && src.slack_loaded)
			f.text +=
				format_text(", the %lu byte%s behind its old end that %s not zero "
					    "kept, as the BIOS loads %s",
					    n, n == 1 ? "" : "s", n == 1 ? "is" : "are",
					    n == 1 ? "it" : "them");
		else if (n > 0)
			f.text +=
				format_text(", the %lu byte%s behind its end that %s not zero made "
					    "zero",
					    n, n == 1 ? "" : "s", n == 1 ? "was" : "were");
	} else if (kind == t_size_kind) {
		f.member = src.exe_file;
		f.text = t_size_text(src);
	} else {
		f.member = "SYSTEM.CNF";
		f.text = "line ends written as CR LF, " + cnf_size_text(src);
	}
	show_finding(run, std::move(f), run.name);
}

// The licence texts of LBA 4, by region.
const char *licence_text(const std::string &region)
{
	if (region == "Europe")
		return "          Licensed  by          Sony Computer Entertainment Euro pe";
	if (region == "Japan")
		return "          Licensed  by          Sony Computer Entertainment Inc.";
	return "          Licensed  by          Sony Computer Entertainment Amer  ica ";
}

// The boot path's check of the first track.
disc_result boot_check(const run_state &run, const disc_files &disc, const track_source &t)
{
	const disc_reader reader{
		t.data,
		[](void *c, std::uint64_t at, unsigned char *buf, std::size_t len) {
			return read_exactly(static_cast<std::FILE *>(c), at, buf, len);
		},
		disc.model.files[t.file].length};
	disc_track data_track = t.track;
	data_track.lba = 0;
	return check_disc(reader, data_track, run.opt.ram);
}

// The 2048 bytes of data of the first track's nth sector, into data.
bool read_data(const track_source &t, std::uint64_t nth, unsigned char *data)
{
	errno = 0;
	return nth < t.track.sectors &&
	       read_exactly(t.data, t.track.start + nth * t.track.sector_size + data_at(t), data,
			    user_sector_size);
}

// A number as a directory record gives it, in both orders.
std::string both32(std::uint32_t value)
{
	unsigned char bytes[8];
	encode_both32(value, bytes);
	return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

std::string word32(std::uint32_t value)
{
	unsigned char bytes[4];
	int2char(value, bytes);
	return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// Whether the sector at lba is the file's at first alone: no other
// extent the walk found holds it, so its slack is no one's data.
bool own_sector(const disc_source &src, std::uint32_t first, std::uint64_t lba)
{
	for (const disc_extent &e : src.extents)
		if (e.lba != first && e.lba <= lba && lba < std::uint64_t{e.lba} + e.sectors)
			return false;
	return true;
}

// Whether LBA 4 of the first track is to be asked for the licence text:
// it holds nothing (2048 zero bytes), and --region or the boot EXE's
// region marker names a region. Adds its patch to src.
bool licence_wanted(const run_state &run, const disc_result &boot, disc_source &src)
{
	const track_source &t = src.tracks.front();
	unsigned char data[user_sector_size];
	if (!read_data(t, 4, data))
		return false;
	for (unsigned char b : data)
		if (b != 0)
			return false;
	std::string region;
	if (run.opt.region == "america")
		region = "America";
	else if (run.opt.region == "europe")
		region = "Europe";
	else if (run.opt.region == "japan")
		region = "Japan";
	else
		region = boot.exe_marker;
	if (region.empty())
		return false;
	src.licence_region = region;
	std::string text = licence_text(region);
	text.resize(user_sector_size, '\0');
	src.patches.push_back({licence_kind, 4, 0, text});
	return true;
}

// The boot EXE's record whose size is not whole sectors, as the EXE's
// own padding makes it: the size rounded up to the sectors its extent
// holds, the bytes behind the end zero, t_size the new size less 2048.
// Only where the file holds its header and its last sector is its own.
// Bytes behind the end that the BIOS loads (t_size reaching into the
// last sector) are the program's, whatever the record says: kept.
bool record_wanted(const disc_result &boot, disc_source &src)
{
	const track_source &t = src.tracks.front();
	const record_place &p = boot.exe_place;
	if (!boot.have_exe || !p.found || p.size <= user_sector_size ||
	    p.size % user_sector_size == 0 || p.dir_lba >= t.track.sectors)
		return false;
	const std::uint64_t sectors =
		(std::uint64_t{p.size} + user_sector_size - 1) / user_sector_size;
	const std::uint64_t last = p.lba + sectors - 1;
	unsigned char data[user_sector_size];
	if (!own_sector(src, p.lba, last) || !read_data(t, last, data))
		return false;
	const std::uint32_t end = p.size % user_sector_size;
	src.slack = 0;
	for (std::uint32_t i = end; i < user_sector_size; i++)
		src.slack += data[i] != 0;
	src.t_size_from = boot.exe.word[exe_header::t_size];
	src.slack_loaded =
		(std::uint64_t{src.t_size_from} + user_sector_size - 1) / user_sector_size >=
		sectors - 1;
	src.exe_file = boot.exe_file;
	src.size_from = p.size;
	src.size_to = static_cast<std::uint32_t>(sectors * user_sector_size);
	src.patches.push_back({record_kind, p.dir_lba, p.dir_at + 10, both32(src.size_to)});
	if (src.slack > 0 && !src.slack_loaded)
		src.patches.push_back(
			{record_kind, last, end, std::string(user_sector_size - end, '\0')});
	src.t_size_to = src.size_to - user_sector_size;
	if (src.t_size_from != src.t_size_to)
		src.patches.push_back({t_size_kind, p.lba, 28, word32(src.t_size_to)});
	return true;
}

// The boot EXE's t_size against its record's size, where that is whole
// sectors: the EXE's own fix, inside the image.
bool t_size_wanted(const disc_result &boot, disc_source &src)
{
	const track_source &t = src.tracks.front();
	if (!boot.have_exe || boot.exe_place.size < 2 * user_sector_size ||
	    boot.exe_place.size % user_sector_size != 0 || boot.exe_place.lba >= t.track.sectors)
		return false;
	const std::uint32_t want = boot.exe_place.size - user_sector_size;
	if (boot.exe.word[exe_header::t_size] == want)
		return false;
	src.t_size_from = boot.exe.word[exe_header::t_size];
	src.t_size_to = want;
	src.exe_file = boot.exe_file;
	src.patches.push_back({t_size_kind, boot.exe_place.lba, 28, word32(want)});
	return true;
}

// SYSTEM.CNF's lines ended with CR LF where the file and its new bytes
// fit the one sector the BIOS reads, its record's size written anew.
bool cnf_wanted(const disc_result &boot, disc_source &src)
{
	const track_source &t = src.tracks.front();
	const record_place &p = boot.cnf_place;
	unsigned char data[user_sector_size];
	if (!p.found || p.size == 0 || p.size > user_sector_size || p.dir_lba >= t.track.sectors ||
	    !own_sector(src, p.lba, p.lba) || !read_data(t, p.lba, data))
		return false;
	const std::string text = cnf_with_crlf(data, p.size);
	if (text.size() == p.size || text.size() > user_sector_size)
		return false;
	src.cnf_from = p.size;
	src.cnf_to = static_cast<std::uint32_t>(text.size());
	src.patches.push_back({cnf_kind, p.lba, 0, text});
	src.patches.push_back({cnf_kind, p.dir_lba, p.dir_at + 10, both32(src.cnf_to)});
	return true;
}

// Without -o or -i, fixed.bin, or fixed.iso for an .iso.
std::string usual_copy_name(const std::string &path)
{
	const std::size_t dot = path.rfind('.');
	return dot != std::string::npos && path.find('/', dot) == std::string::npos &&
			       path.compare(dot, std::string::npos, ".iso") == 0
		       ? "fixed.iso"
		       : "fixed.bin";
}

// The end of a copy written as its plan was made: the input's bytes
// behind the last mended sector, then the copy's name.
std::FILE *finish_stream(run_state &run, const disc_files &disc, streamed_copy &c)
{
	std::FILE *written = nullptr;
	bool ok = stream_up_to(c, disc.model.files[c.file].length) &&
		  commit_output(c.out, run.opt.check ? &written : nullptr);
	if (!ok) {
		const int reason = errno;
		discard_output(c.out);
		errno = reason;
		copy_failed(run, disc.paths[c.file], c.name, c.out, c.read_failed);
	}
	if (run.opt.check && !written)
		die(run, errno, "%s written, but it could not be kept open to be checked", c.name);
	return written;
}

// With -o and nothing to mend: the copy of the data file as it is, so
// that -o always leaves its file.
bool copy_unchanged(run_state &run, const disc_files &disc, const disc_source &src,
		    const mend_plan &plan, std::vector<std::FILE *> &written)
{
	if (!run.opt.output || run.opt.in_place)
		return false;
	const std::size_t file = disc.model.tracks.front().file;
	written[file] = write_file_copy(run, disc, src, plan, file, all_changes, run.opt.output);
	run.copy = run.opt.output;
	show_unchanged_copy(run);
	return true;
}

} // namespace

bool mend_disc(run_state &run, const disc_files &disc, std::vector<std::FILE *> &written)
{
	// The copy holds the data file's sectors: under a cue sheet's name it
	// would pass for one, and the next run would read it as a sheet.
	if (run.opt.output && !run.opt.in_place) {
		std::string tail(run.opt.output);
		tail = tail.size() >= 4 ? tail.substr(tail.size() - 4) : "";
		std::transform(tail.begin(), tail.end(), tail.begin(),
			       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		if (tail == ".cue")
			die(run, 0,
			    "%s would hold the disc's sectors, not a cue sheet: name the copy as "
			    "a data file (-o fixed.bin)",
			    run.opt.output);
	}
	disc_source src;
	// Every track of raw data sectors; the first track also as 2048-byte
	// sectors, whose LBA 4 may take the licence text.
	for (const disc_track &t : disc.model.tracks) {
		const bool raw =
			t.sector_size == raw_sector_size || t.sector_size == raw_sub_sector_size;
		const bool first = &t == &disc.model.tracks.front();
		if ((t.mode == 1 || t.mode == 2) && t.sectors != ~std::uint64_t{0} &&
		    (raw || (first && t.sector_size == user_sector_size)))
			src.tracks.push_back({disc.streams[t.file], t.file, t, raw});
	}
	written.assign(disc.streams.size(), nullptr);
	if (src.tracks.empty()) {
		mend_plan none;
		return copy_unchanged(run, disc, src, none, written);
	}
	{
		// The names: the file system of the first track, as the check
		// walks it.
		const disc_track &first = disc.model.tracks.front();
		const disc_reader reader{
			disc.streams[first.file],
			[](void *c, std::uint64_t at, unsigned char *buf, std::size_t len) {
				return read_exactly(static_cast<std::FILE *>(c), at, buf, len);
			},
			disc.model.files[first.file].length};
		disc_track data = first;
		data.lba = 0;
		file_system fs = read_file_system(reader, data, data.sectors, &disc.model);
		src.named_gap = fs.found;
		src.extents = std::move(fs.extents);
		std::stable_sort(
			src.extents.begin(), src.extents.end(),
			[](const disc_extent &a, const disc_extent &b) { return a.lba < b.lba; });
	}
	// The file system's own mends, in the first track alone.
	bool licence = false, record = false, t_size = false, cnf = false;
	if (src.tracks.front().track.lba == disc.model.tracks.front().lba) {
		const disc_result boot = boot_check(run, disc, src.tracks.front());
		licence = licence_wanted(run, boot, src);
		record = record_wanted(boot, src);
		t_size = !record && t_size_wanted(boot, src);
		cnf = cnf_wanted(boot, src);
		src.patches_on = (1u << licence_kind) | (1u << record_kind) | (1u << t_size_kind) |
				 (1u << cnf_kind);
	}
	unsigned allowed = all_changes;
	// Under -y, where the tracks lie in one file in their order, every
	// answer is known: the copy is written as the plan is made.
	streamed_copy stream;
	stream.file = src.tracks.front().file;
	bool one_pass = run.opt.yes;
	for (std::size_t ti = 1; ti < src.tracks.size(); ti++) {
		const disc_track &a = src.tracks[ti - 1].track, &b = src.tracks[ti].track;
		if (src.tracks[ti].file != stream.file ||
		    b.start < a.start + a.sectors * std::uint64_t{a.sector_size})
			one_pass = false;
	}
	const std::string stream_usual = usual_copy_name(disc.paths[stream.file]);
	stream.in_fd = stream_fd(disc.streams[stream.file]);
	stream.name = run.opt.in_place ? disc.paths[stream.file].c_str()
		      : run.opt.output ? run.opt.output
				       : stream_usual.c_str();
	mend_plan plan = plan_mends(src, allowed, run.opt.correct, one_pass ? &stream : nullptr);
	auto read_failed = [&]() {
		if (plan.read_failed)
			die(run, errno, "Can't read LBA %lu of %s",
			    static_cast<unsigned long>(plan.failed_lba),
			    disc.paths[src.tracks[plan.failed_track].file].c_str());
	};
	if (stream.opened && (plan.read_failed || stream.failed)) {
		const int reason = errno;
		discard_output(stream.out);
		stream.opened = false;
		errno = reason;
	}
	read_failed();
	// The files a mend changes, and the names their copies take.
	auto files_changed = [&]() {
		std::vector<std::size_t> files;
		for (std::size_t ti = 0; ti < src.tracks.size(); ti++)
			if (!plan.changed[ti].empty() &&
			    std::find(files.begin(), files.end(), src.tracks[ti].file) ==
				    files.end())
				files.push_back(src.tracks[ti].file);
		return files;
	};
	std::vector<std::size_t> files = files_changed();
	if (files.empty())
		return copy_unchanged(run, disc, src, plan, written);
	if (files.size() > 1 && !run.opt.in_place)
		die(run, 0,
		    "The mend changes %lu of the cue sheet's files, and %s names one copy; mend "
		    "them with --in-place",
		    static_cast<unsigned long>(files.size()),
		    run.opt.output ? "--output" : "fixed.bin");
	const std::string usual = usual_copy_name(disc.paths[files.front()]);
	auto copy_name = [&](std::size_t file) {
		if (run.opt.in_place)
			return disc.paths[file].c_str();
		return run.opt.output ? run.opt.output : usual.c_str();
	};
	std::string names;
	for (std::size_t f : files)
		names += (names.empty() ? "" : ", ") + std::string(copy_name(f));
	// The file system's mends first: they change sectors' data, whose
	// codes follow. Each question reads an answer of its own; a refusal
	// takes its patches out of the plan.
	const std::string to = std::string(" (to ") + copy_name(src.tracks.front().file) + ") ? ";
	auto ask_patch = [&](bool wanted, const std::string &question, unsigned kinds_off) {
		run.answer = 'Z';
		if (!wanted || confirm(run, question + to))
			return;
		src.patches_on &= ~kinds_off;
		plan = plan_mends(src, allowed, run.opt.correct);
		read_failed();
	};
	ask_patch(
		licence,
		"Write the licence text for " + src.licence_region +
			(run.opt.region.empty() ? ", as the boot EXE's region marker says," : "") +
			" into LBA 4",
		1u << licence_kind);
	ask_patch(record,
		  "Make " + src.exe_file + " whole sectors: " + record_text(src) +
			  (src.t_size_from != src.t_size_to
				   ? ", " + t_size_text(src) + " in its header"
				   : ""),
		  (1u << record_kind) | (1u << t_size_kind));
	ask_patch(t_size, "Write " + t_size_text(src) + " in the header of " + src.exe_file,
		  1u << t_size_kind);
	ask_patch(cnf, "Write SYSTEM.CNF's line ends as CR LF, " + cnf_size_text(src),
		  1u << cnf_kind);
	// Each kind asked in turn; a refusal may change what the later ones
	// find, so the plan is made again behind it.
	for (sector_change c : asked) {
		const unsigned k = static_cast<unsigned>(c);
		if (plan.total[k].sectors == 0 || !kinds[k].question)
			continue;
		run.answer = 'Z';
		if (confirm(run, std::string(kinds[k].question) + " " +
					 sectors_text(plan.total[k]) + " (to " + names + ") ? "))
			continue;
		allowed &= ~change_bit(c);
		plan = plan_mends(src, allowed, run.opt.correct);
		read_failed();
	}
	files = files_changed();
	if (files.empty())
		return false;
	if (stream.failed) {
		errno = stream.reason;
		copy_failed(run, disc.paths[stream.file], stream.name, stream.out,
			    stream.read_failed);
	}
	for (std::size_t f : files)
		written[f] = stream.opened ? finish_stream(run, disc, stream)
					   : write_file_copy(run, disc, src, plan, f, allowed,
							     copy_name(f));
	run.copy = copy_name(files.front());
	for (unsigned k = 0; k < tally_kinds; k++)
		if (k >= licence_kind) {
			if (plan.total[k].sectors > 0)
				show_patch_note(run, src, k);
		} else if (k >= sector_change_kinds || (allowed & (1u << k))) {
			for (const member_tally &m : plan.by_member[k])
				show_note(run, k, m);
		}
	return true;
}
