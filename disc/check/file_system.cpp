// The file system walked whole: the volume descriptors, both path
// tables, every directory breadth first from the root and every record
// in them, then the extents sorted and swept for overlaps, and the
// first sector of every file for the PS-X EXE signature.
#include "file_system.h"

#include "disc_internal.h"
#include "iso9660.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>

namespace {

// The descriptors looked at from LBA 16 on before the set terminator
// counts as missing: discs have two or three.
constexpr std::uint32_t max_descriptors = 64;

// Findings of one rule listed one by one; the rest are counted in one.
constexpr unsigned max_listed = 8;

const unsigned char descriptor_id[5] = {'C', 'D', '0', '0', '1'};

std::uint32_t sectors_of(std::uint32_t bytes)
{
	return bytes / user_sector_size + (bytes % user_sector_size != 0);
}

unsigned long ul(std::uint64_t v)
{
	return static_cast<unsigned long>(v);
}

// A directory to walk, or walked: its extent, its parent's index and
// its path ("" for the root).
struct dir_node {
	std::uint32_t lba = 0;
	std::uint32_t size = 0;
	std::size_t parent = 0;
	std::string path;
};

// An entry of a path table: its directory's LBA, its parent's number
// and its name.
struct table_entry {
	std::uint32_t lba = 0;
	std::uint32_t parent = 0;
	std::string name;
};

struct walker {
	const disc_reader &file;
	const disc_track &track;
	std::uint64_t track_sectors;
	file_system &fs;
	unsigned char data[user_sector_size] = {};
	unsigned listed[static_cast<std::size_t>(rule_id::count)] = {};
	bool more_warnings[static_cast<std::size_t>(rule_id::count)] = {};
	std::vector<dir_node> dirs;
	std::size_t files = 0;
	bool stopped = false;              // a bound was reached or a read failed
	const disc_model *model = nullptr; // every track, where a cue sheet laid them
};

// The areas of the disc that are no file are named in brackets; a name
// from the disc that starts with one has it escaped, so that no file
// takes an area's name.
std::string dir_name(const std::string &path)
{
	return path.empty() ? "[root directory]" : path;
}

std::string in_dir(const std::string &dir, const std::string &name)
{
	if (dir.empty())
		return !name.empty() && name[0] == '[' ? "\\x5b" + name.substr(1) : name;
	return dir + "\\" + name;
}

// "LBA 265" or "LBA 265-270", the sectors of an extent.
std::string lba_span(std::uint64_t lba, std::uint64_t sectors)
{
	return sectors <= 1 ? text_of("LBA %lu", ul(lba))
			    : text_of("LBA %lu-%lu", ul(lba), ul(lba + sectors - 1));
}

// The finding added, or none past the rule's first max_listed.
finding *add(walker &w, severity level, rule_id rule, const std::string &member,
	     const std::string &text, loader_set loaders = 0)
{
	const std::size_t r = static_cast<std::size_t>(rule);
	if (++w.listed[r] <= max_listed)
		return &add_finding(w.fs.findings, level, rule, member, text, loaders);
	w.more_warnings[r] = w.more_warnings[r] || level == severity::warning;
	return nullptr;
}

// A warning as the boot path's are: the fact, the loaders that refuse
// the disc for the rule, and how to mend it.
finding *warn(walker &w, rule_id rule, const std::string &member, const std::string &fact,
	      const std::string &mend)
{
	const loader_set who = refusers_of(rule);
	return add(w, severity::warning, rule, member, fact + ": " + refused_by(who) + "; " + mend,
		   who);
}

const char rewrite_directory[] = "write the directory again with a disc builder";
const char rewrite_table[] = "write the path table again with a disc builder";
const char whole_image[] = "give the whole image, or write it again";

void note(walker &w, rule_id rule, const std::string &member, const std::string &text)
{
	add(w, severity::note, rule, member, text);
}

// Where a sector's 2048 bytes of user data start in it.
std::uint64_t user_data_at(const disc_track &t)
{
	return t.sector_size == user_sector_size ? 0 : t.mode == 2 ? 24 : 16;
}

// The user data of the sector at lba into w.data: false when the image
// has no such sector, or (with an error) when the read fails.
bool read_data(walker &w, std::uint32_t lba)
{
	if (lba >= w.fs.sectors)
		return false;
	const std::uint64_t data_at = user_data_at(w.track);
	const std::uint64_t offset =
		w.track.start + std::uint64_t{lba} * w.track.sector_size + data_at;
	if (!w.file.read(w.file.context, offset, w.data, user_sector_size)) {
		add_finding(w.fs.findings, severity::error, rule_id::image_length, "",
			    text_of("Can't read LBA %lu of the image", ul(lba)));
		w.fs.read_failed = true;
		w.stopped = true;
		return false;
	}
	return true;
}

void add_extent(walker &w, std::uint32_t lba, std::uint32_t sectors, const std::string &name,
		extent_info info)
{
	disc_extent e;
	e.lba = lba;
	e.sectors = sectors;
	e.name = name;
	e.form2 = info.has_xa && (info.attributes & 0x1000) != 0;
	w.fs.extents.push_back(e);
	w.fs.info.push_back(info);
}

void add_area(walker &w, std::uint32_t lba, std::uint32_t sectors, const char *name)
{
	extent_info info;
	info.size = sectors * user_sector_size;
	add_extent(w, lba, sectors, name, info);
}

// The descriptors from LBA 16 to the set terminator.
void read_descriptors(walker &w)
{
	std::uint32_t lba = 16;
	for (;; lba++) {
		if (lba == 16 + max_descriptors) {
			note(w, rule_id::descriptor_set, "[volume descriptors]",
			     text_of("no set terminator among the %lu volume descriptors from LBA "
				     "16 "
				     "on: ISO 9660 readers look for it; the console reads LBA 16 "
				     "only",
				     ul(max_descriptors)));
			lba--;
			break;
		}
		if (!read_data(w, lba)) {
			if (!w.stopped)
				note(w, rule_id::descriptor_set, "[volume descriptors]",
				     "the image ends before the volume descriptors' set "
				     "terminator: "
				     "ISO 9660 readers look for it; the console reads LBA 16 only");
			lba--;
			break;
		}
		if (std::memcmp(w.data + 1, descriptor_id, sizeof descriptor_id) != 0) {
			note(w, rule_id::descriptor_set, "[volume descriptors]",
			     text_of("LBA %lu holds no volume descriptor (\"CD001\") and no set "
				     "terminator came before it: ISO 9660 readers look for one; "
				     "the "
				     "console reads LBA 16 only",
				     ul(lba)));
			lba--;
			break;
		}
		if (w.data[0] == 255)
			break;
	}
	add_area(w, 16, lba - 16 + 1, "[volume descriptors]");
}

// A number the volume descriptor records in both byte orders, little-
// endian at le and big-endian at be.
void both_orders(walker &w, const unsigned char *v, std::size_t le, std::size_t be, bool wide,
		 const char *what)
{
	const std::uint32_t l = wide ? get32(v + le) : get16(v + le);
	const std::uint32_t b = wide ? get32_be(v + be) : get16_be(v + be);
	if (l != b)
		note(w, rule_id::both_orders, "[volume descriptor]",
		     text_of("%s is %lu little-endian, %lu big-endian: the console reads the "
			     "little-endian one",
			     what, ul(l), ul(b)));
}

// The path table of size bytes from lba on, little-endian (L) or big-
// endian (M), as far as the image holds it.
std::vector<table_entry> read_path_table(walker &w, std::uint32_t lba, std::uint32_t size, bool big,
					 const char *name)
{
	std::vector<table_entry> entries;
	const std::uint32_t sectors = sectors_of(size);
	// The console reads the L table only: the M table's faults are notes.
	const severity level = big ? severity::note : severity::warning;
	const rule_id rule = big ? rule_id::path_table_m : rule_id::path_table_dirs;
	if (std::uint64_t{lba} + sectors > w.fs.sectors) {
		add(w, level, rule, name,
		    lba_span(lba, sectors) +
			    text_of(", past the image's end at %lu sectors", ul(w.fs.sectors)));
		return entries;
	}
	add_area(w, lba, sectors, name);
	// The bytes of the table, a sector at a time: an entry may cross a
	// sector's end.
	std::uint32_t loaded = ~std::uint32_t{0};
	auto byte_at = [&](std::uint32_t pos, unsigned char &out) {
		const std::uint32_t s = pos / user_sector_size;
		if (s != loaded) {
			if (!read_data(w, lba + s))
				return false;
			loaded = s;
		}
		out = w.data[pos % user_sector_size];
		return true;
	};
	std::uint32_t pos = 0;
	while (pos < size && !w.stopped) {
		// The entry's bytes, as many as the table still holds.
		unsigned char bytes[iso_max_path_entry];
		const std::uint32_t avail = std::min<std::uint32_t>(
			size - pos, static_cast<std::uint32_t>(sizeof bytes));
		bool ok = true;
		for (std::uint32_t i = 0; ok && i < avail; i++)
			ok = byte_at(pos + i, bytes[i]);
		if (w.stopped)
			break;
		iso_path_entry e;
		const iso_fault fault =
			ok ? decode_path_entry(bytes, avail, big, e) : iso_fault::end;
		if (fault == iso_fault::end) {
			// Padding to the table's end is allowed; nothing may follow.
			break;
		}
		if (fault != iso_fault::none) {
			add(w, level, rule, name,
			    text_of("entry %lu, at byte %lu, runs past the table's %lu bytes",
				    ul(entries.size() + 1), ul(pos), ul(size)));
			break;
		}
		if (entries.size() == max_directories) {
			add(w, level, rule, name,
			    text_of("more than %lu entries: parent numbers of 16 bits reach only "
				    "that many",
				    ul(max_directories)));
			break;
		}
		entries.push_back(table_entry{e.lba, e.parent, e.name});
		pos += e.length;
	}
	return entries;
}

// The directory's records, sector by sector; the directories among
// them go to the queue.
void read_directory(walker &w, std::size_t index, std::uint32_t sectors,
		    std::deque<std::size_t> &queue, std::set<std::uint32_t> &dir_lbas)
{
	const dir_node d = w.dirs[index];
	const std::string name = dir_name(d.path);
	std::uint32_t number = 0;
	for (std::uint32_t s = 0; s < sectors && !w.stopped; s++) {
		if (!read_data(w, d.lba + s))
			return;
		std::uint32_t p = 0;
		while (p < user_sector_size) {
			iso_dir_record r;
			const iso_record_result got =
				decode_dir_record(w.data + p, user_sector_size - p, r);
			if (got.fault == iso_fault::end)
				break; // the rest of the sector is unused
			if (got.fault != iso_fault::none || r.name.empty()) {
				finding *f =
					warn(w, rule_id::dir_record, name,
					     text_of("the record at byte %lu of LBA %lu ", ul(p),
						     ul(d.lba + s)) +
						     (got.fault == iso_fault::none
							      ? std::string("has a name of 0 bytes")
							      : iso_fault_text(got)) +
						     ": readers stop at it, and the records behind "
						     "it in the sector are lost",
					     rewrite_directory);
				// The record's byte in the image, where the boot path
				// names the same record.
				if (f)
					f->place.offset =
						w.track.start +
						std::uint64_t{d.lba + s} * w.track.sector_size +
						user_data_at(w.track) + p;
				break;
			}
			p += r.length;
			number++;
			const std::string &rec = r.name;
			const std::uint32_t lba = r.lba;
			const std::uint32_t size = r.size;
			const bool is_dir = r.is_directory();
			const bool dot = r.is_dot() || r.is_dotdot();
			const std::string shown = dot ? (rec[0] == 0 ? "\".\"" : "\"..\"")
						      : "\"" + escaped(rec) + "\"";
			if (lba != r.lba_be || size != r.size_be)
				note(w, rule_id::both_orders, name,
				     text_of("the record of %s has LBA %lu and size %lu "
					     "little-endian, "
					     "%lu and %lu big-endian: the console reads the "
					     "little-endian ones",
					     shown.c_str(), ul(lba), ul(size), ul(r.lba_be),
					     ul(r.size_be)));
			if (number <= 2) {
				const bool self = number == 1;
				const std::uint32_t want = self ? d.lba : w.dirs[d.parent].lba;
				if (!dot || rec[0] != (self ? 0 : 1))
					note(w, rule_id::dir_extent, name,
					     text_of("record %lu is %s, not \"%s\": readers take "
						     "the "
						     "first two records for them",
						     ul(number), shown.c_str(), self ? "." : ".."));
				else if (lba != want)
					note(w, rule_id::dir_extent, name,
					     text_of("its \"%s\" record gives LBA %lu, not %lu, "
						     "where "
						     "the %s is",
						     self ? "." : "..", ul(lba), ul(want),
						     self ? "directory" : "parent directory"));
				else if (self && size != d.size)
					note(w, rule_id::dir_extent, name,
					     text_of("its \".\" record gives %lu bytes, its "
						     "parent's "
						     "record %lu: readers that take the one or the "
						     "other see other records",
						     ul(size), ul(d.size)));
				if (dot)
					continue;
			} else if (dot) {
				note(w, rule_id::dir_record, name,
				     text_of("record %lu is a %s record, which only the first two "
					     "are",
					     ul(number), shown.c_str()));
				continue;
			}
			extent_info info;
			info.size = size;
			info.has_xa = r.has_xa;
			info.attributes = r.xa_attributes;
			if (is_dir) {
				const std::string path = in_dir(d.path, rec);
				if (dir_lbas.count(lba) != 0) {
					note(w, rule_id::dir_loop, name,
					     text_of("the record of directory %s leads to LBA %lu, "
						     "a "
						     "directory already in the tree: a loop, or "
						     "one "
						     "directory under two names; not followed",
						     escaped(rec).c_str(), ul(lba)));
					continue;
				}
				if (w.dirs.size() == max_directories) {
					add_finding(
						w.fs.findings, severity::error, rule_id::fs_limit,
						"",
						text_of("The disc holds more than %lu directories; "
							"the file system is not checked beyond "
							"them",
							ul(max_directories)));
					w.stopped = true;
					return;
				}
				dir_lbas.insert(lba);
				dir_node child;
				child.lba = lba;
				child.size = size;
				child.parent = index;
				child.path = path;
				w.dirs.push_back(child);
				queue.push_back(w.dirs.size() - 1);
				continue;
			}
			if (++w.files > max_files) {
				add_finding(w.fs.findings, severity::error, rule_id::fs_limit, "",
					    text_of("The disc holds more than %lu files; the file "
						    "system is not checked beyond them",
						    ul(max_files)));
				w.stopped = true;
				return;
			}
			std::string file = rec;
			const std::size_t semi = file.find(';');
			if (semi != std::string::npos)
				file.erase(semi);
			info.kind = extent_info::file;
			add_extent(w, lba, sectors_of(size), in_dir(d.path, file), info);
		}
	}
}

// Every directory from the root on, breadth first.
void walk_tree(walker &w, std::uint32_t root_lba, std::uint32_t root_size)
{
	dir_node root;
	root.lba = root_lba;
	root.size = root_size;
	w.dirs.push_back(root);
	std::deque<std::size_t> queue{0};
	std::set<std::uint32_t> dir_lbas{root_lba};
	// The sectors of the directories walked, first LBA to one past the
	// last: a directory over sectors already walked is not walked again.
	std::map<std::uint32_t, std::uint32_t> walked;
	while (!queue.empty() && !w.stopped) {
		const std::size_t index = queue.front();
		queue.pop_front();
		const dir_node d = w.dirs[index];
		const std::string name = dir_name(d.path);
		std::uint32_t sectors = sectors_of(d.size);
		extent_info info;
		info.kind = extent_info::directory;
		info.size = d.size;
		if (d.size == 0 || d.size % user_sector_size != 0)
			note(w, rule_id::dir_extent, name,
			     text_of("its record gives %lu bytes, not whole 2048-byte sectors: "
				     "readers disagree on its last sector",
				     ul(d.size)));
		if (std::uint64_t{d.lba} + sectors > w.fs.sectors) {
			warn(w, rule_id::dir_extent, name,
			     lba_span(d.lba, sectors) +
				     text_of(", past the image's end at %lu sectors",
					     ul(w.fs.sectors)),
			     whole_image);
			sectors = d.lba < w.fs.sectors
					  ? static_cast<std::uint32_t>(w.fs.sectors - d.lba)
					  : 0;
		}
		add_extent(w, d.lba, sectors_of(d.size), dir_name(d.path), info);
		if (sectors == 0)
			continue;
		const std::uint32_t end = d.lba + sectors;
		auto next = walked.lower_bound(d.lba);
		const bool over_next = next != walked.end() && next->first < end;
		const bool over_prev = next != walked.begin() && std::prev(next)->second > d.lba;
		if (over_next || over_prev)
			continue; // the sweep of the extents reports the overlap
		walked[d.lba] = end;
		read_directory(w, index, sectors, queue, dir_lbas);
	}
}

// The path table against the directories walked: every entry is a
// directory at its LBA, every directory has an entry.
void compare_table(walker &w, const std::vector<table_entry> &table)
{
	std::map<std::string, std::uint32_t> dirs;
	for (const dir_node &d : w.dirs)
		dirs.emplace(d.path, d.lba);
	std::vector<std::string> paths(table.size());
	std::set<std::string> listed;
	for (std::size_t i = 0; i < table.size(); i++) {
		const table_entry &e = table[i];
		const std::size_t n = i + 1;
		if (i == 0) {
			paths[0] = "";
			// ISO 9660 gives the root itself as its parent; the BIOS
			// looks up only the root's children, so nothing says a
			// loader refuses another number.
			if (e.parent != 1)
				note(w, rule_id::path_table_dirs, "[path table]",
				     text_of("entry 1, the root directory, names parent %lu, not 1 "
					     "(itself) as ISO 9660 has it: readers that follow the "
					     "parents up may loop",
					     ul(e.parent)));
		} else if (e.parent == 0 || e.parent > n) {
			warn(w, rule_id::path_table_dirs, "[path table]",
			     text_of("entry %lu (%s) names parent %lu, not an entry before it",
				     ul(n), escaped(e.name).c_str(), ul(e.parent)),
			     rewrite_table);
			continue;
		} else {
			paths[i] = in_dir(paths[e.parent - 1], e.name);
		}
		listed.insert(paths[i]);
		const auto d = dirs.find(paths[i]);
		if (d == dirs.end())
			warn(w, rule_id::path_table_dirs, "[path table]",
			     text_of("entry %lu names directory %s at LBA %lu, which no directory "
				     "record holds: the BIOS finds directories through the table",
				     ul(n), escaped(dir_name(paths[i])).c_str(), ul(e.lba)),
			     rewrite_table);
		else if (d->second != e.lba)
			warn(w, rule_id::path_table_dirs, "[path table]",
			     text_of("entry %lu puts %s at LBA %lu, its directory record at %lu: "
				     "the BIOS looks in the table's sectors",
				     ul(n), escaped(dir_name(paths[i])).c_str(), ul(e.lba),
				     ul(d->second)),
			     rewrite_table);
	}
	for (const dir_node &d : w.dirs)
		if (listed.count(d.path) == 0)
			warn(w, rule_id::path_table_dirs, dir_name(d.path),
			     "not in the path table: the BIOS finds directories through the "
			     "table, so it can't open the files in it",
			     rewrite_table);
}

// The M table against the L table, entry by entry.
void compare_m_table(walker &w, const std::vector<table_entry> &l,
		     const std::vector<table_entry> &m)
{
	const char *const why = ": the console reads the L table";
	if (l.size() != m.size()) {
		note(w, rule_id::path_table_m, "[path table (M)]",
		     text_of("%lu entries, the L table %lu%s", ul(m.size()), ul(l.size()), why));
		return;
	}
	for (std::size_t i = 0; i < l.size(); i++)
		if (l[i].lba != m[i].lba || l[i].parent != m[i].parent || l[i].name != m[i].name) {
			note(w, rule_id::path_table_m, "[path table (M)]",
			     text_of("entry %lu is %s at LBA %lu under %lu, in the L table %s at "
				     "LBA %lu under %lu%s",
				     ul(i + 1), escaped(m[i].name).c_str(), ul(m[i].lba),
				     ul(m[i].parent), escaped(l[i].name).c_str(), ul(l[i].lba),
				     ul(l[i].parent), why));
			return;
		}
}

// The extents in LBA order, each against those before it.
void sweep_overlaps(walker &w)
{
	std::vector<std::size_t> order(w.fs.extents.size());
	for (std::size_t i = 0; i < order.size(); i++)
		order[i] = i;
	const std::vector<disc_extent> &x = w.fs.extents;
	std::sort(order.begin(), order.end(), [&x](std::size_t a, std::size_t b) {
		if (x[a].lba != x[b].lba)
			return x[a].lba < x[b].lba;
		if (x[a].sectors != x[b].sectors)
			return x[a].sectors > x[b].sectors;
		return a < b;
	});
	std::vector<disc_extent> extents;
	std::vector<extent_info> info;
	for (std::size_t i : order) {
		extents.push_back(x[i]);
		info.push_back(w.fs.info[i]);
	}
	w.fs.extents.swap(extents);
	w.fs.info.swap(info);

	bool have = false;
	std::size_t cover = 0; // the extent that reaches furthest so far
	for (std::size_t i = 0; i < w.fs.extents.size(); i++) {
		const disc_extent &e = w.fs.extents[i];
		if (e.sectors == 0)
			continue;
		const std::uint64_t end = std::uint64_t{e.lba} + e.sectors;
		if (have) {
			const disc_extent &c = w.fs.extents[cover];
			const std::uint64_t c_end = std::uint64_t{c.lba} + c.sectors;
			const bool files = w.fs.info[i].kind == extent_info::file &&
					   w.fs.info[cover].kind == extent_info::file;
			if (e.lba < c_end) {
				const std::string where = lba_span(e.lba, e.sectors);
				if (files && e.lba == c.lba && e.sectors == c.sectors)
					note(w, rule_id::extent_overlap, e.name,
					     where + ": the same sectors as " + escaped(c.name) +
						     ", one file under two names");
				else
					note(w, rule_id::extent_overlap, e.name,
					     where + " overlaps " + escaped(c.name) + " (" +
						     lba_span(c.lba, c.sectors) +
						     "): a write to either changes both");
			}
			if (end <= c_end)
				continue;
		}
		have = true;
		cover = i;
	}
}

// A file's extent that starts in a track behind the data track (or in
// its pregap), judged against that track's sectors: true when it has
// been.
bool behind_data_track(walker &w, const disc_extent &e, const extent_info &info)
{
	if (!w.model || w.model->tracks.size() < 2 || e.lba < w.fs.track_sectors)
		return false;
	const disc_track *t = nullptr;
	for (const disc_track &each : w.model->tracks)
		if (!t && std::uint64_t{each.lba} + each.sectors > e.lba)
			t = &each;
	const std::uint64_t end = std::uint64_t{e.lba} + e.sectors;
	if (!t || t == &w.model->tracks.front())
		return false;
	const std::uint64_t t_end = std::uint64_t{t->lba} + t->sectors;
	// No loader reads the record; a program that plays the track by it
	// plays on into what follows.
	if (end > t_end)
		note(w, rule_id::file_extent, e.name,
		     text_of("LBA %lu-%lu (%lu bytes), past the end of track %02u (%s, LBA "
			     "%lu-%lu): a program that reads it by its record reads on into %s",
			     ul(e.lba), ul(end - 1), ul(info.size), t->number,
			     t->mode == 0 ? "audio" : t->mode_name.c_str(), ul(t->lba),
			     ul(t_end - 1),
			     t == &w.model->tracks.back() ? "the lead-out" : "the next track"));
	return true;
}

// Each file's extent against the image and the volume; its first
// sector for the PS-X EXE signature.
void check_files(walker &w)
{
	for (std::size_t i = 0; i < w.fs.extents.size() && !w.stopped; i++) {
		const disc_extent &e = w.fs.extents[i];
		const extent_info &info = w.fs.info[i];
		if (info.kind != extent_info::file || e.sectors == 0)
			continue;
		const std::uint64_t end = std::uint64_t{e.lba} + e.sectors;
		if (behind_data_track(w, e, info))
			continue;
		// A CD-DA file's record points into an audio track behind.
		const bool audio = info.has_xa && (info.attributes & 0x4000) != 0;
		if (audio && end <= w.fs.sectors)
			continue;
		if (end > w.fs.sectors)
			warn(w, rule_id::file_extent, e.name,
			     lba_span(e.lba, e.sectors) + text_of(" (%lu bytes), past the image's "
								  "end at %lu sectors: the "
								  "drive can't read it",
								  ul(info.size), ul(w.fs.sectors)),
			     whole_image);
		else if (end > w.fs.track_sectors)
			warn(w, rule_id::file_extent, e.name,
			     lba_span(e.lba, e.sectors) + text_of(" (%lu bytes), past the data "
								  "track's end at %lu sectors, in "
								  "the track behind it",
								  ul(info.size),
								  ul(w.fs.track_sectors)),
			     "lay the file inside the data track");
		else if (end > w.fs.volume_sectors)
			note(w, rule_id::file_extent, e.name,
			     lba_span(e.lba, e.sectors) + text_of(", past the volume's %lu sectors",
								  ul(w.fs.volume_sectors)));
		if (info.size < signature_len || !read_data(w, e.lba))
			continue;
		if (std::memcmp(w.data, exe_signature, signature_len) != 0)
			continue;
		disc_exe x;
		x.file = e.name;
		x.header = decode_header(w.data);
		x.record_size = info.size;
		x.lba = e.lba;
		// The zeros that end its text's last sector (see load_faults).
		const std::uint32_t t_size = x.header.word[exe_header::t_size];
		if (t_size != 0 && t_size % user_sector_size == 0 &&
		    std::uint64_t{t_size} + user_sector_size <= info.size &&
		    read_data(w, e.lba + t_size / user_sector_size))
			while (x.padding < user_sector_size - 1 &&
			       w.data[user_sector_size - 1 - x.padding] == 0)
				x.padding++;
		w.fs.exes.push_back(x);
	}
}

// One finding for each rule with more than were listed.
void count_the_rest(walker &w)
{
	for (std::size_t r = 0; r < static_cast<std::size_t>(rule_id::count); r++)
		if (w.listed[r] > max_listed)
			add_finding(w.fs.findings,
				    w.more_warnings[r] ? severity::warning : severity::note,
				    static_cast<rule_id>(r), "",
				    text_of("%u more like the above", w.listed[r] - max_listed),
				    w.more_warnings[r] ? refusers_of(static_cast<rule_id>(r)) : 0);
}

void walk(walker &w)
{
	file_system &fs = w.fs;
	const std::uint64_t length = w.file.length;
	if (length < w.track.start)
		return;
	fs.sectors = (length - w.track.start) / w.track.sector_size;
	fs.track_sectors = std::min(fs.sectors, w.track_sectors);
	if (!read_data(w, 16))
		return;
	if (std::memcmp(w.data, volume_id, sizeof volume_id) != 0 || w.data[6] != 1 ||
	    get16(w.data + 128) != user_sector_size)
		return; // the boot path has said so
	fs.found = true;
	unsigned char pvd[user_sector_size];
	std::memcpy(pvd, w.data, sizeof pvd);
	fs.volume_sectors = get32(pvd + 80);
	both_orders(w, pvd, 80, 84, true, "the volume's size in sectors");
	both_orders(w, pvd, 120, 122, false, "the volume set's size");
	both_orders(w, pvd, 124, 126, false, "the volume's sequence number");
	both_orders(w, pvd, 128, 130, false, "the block size");
	both_orders(w, pvd, 132, 136, true, "the path table's size");
	both_orders(w, pvd, 156 + 2, 156 + 6, true, "the root directory's LBA");
	both_orders(w, pvd, 156 + 10, 156 + 14, true, "the root directory's size");
	add_area(w, 0, 16, "[system area]");
	read_descriptors(w);
	if (w.stopped)
		return;
	const std::uint32_t table_size = get32(pvd + 132);
	const std::vector<table_entry> l_table =
		read_path_table(w, get32(pvd + 140), table_size, false, "[path table]");
	const std::vector<table_entry> m_table =
		read_path_table(w, get32_be(pvd + 148), table_size, true, "[path table (M)]");
	// The optional second tables, when the descriptor gives them: areas
	// of their own, which no reader needs.
	const std::uint32_t optional_l = get32(pvd + 144), optional_m = get32_be(pvd + 152);
	const std::uint32_t table_sectors = sectors_of(table_size);
	if (optional_l != 0 && std::uint64_t{optional_l} + table_sectors <= fs.sectors)
		add_area(w, optional_l, table_sectors, "[optional path table]");
	if (optional_m != 0 && std::uint64_t{optional_m} + table_sectors <= fs.sectors)
		add_area(w, optional_m, table_sectors, "[optional path table (M)]");
	if (w.stopped)
		return;
	walk_tree(w, get32(pvd + 156 + 2), get32(pvd + 156 + 10));
	if (w.stopped)
		return;
	if (!l_table.empty())
		compare_table(w, l_table);
	if (!l_table.empty() && !m_table.empty())
		compare_m_table(w, l_table, m_table);
	sweep_overlaps(w);
	check_files(w);
	count_the_rest(w);
}

} // namespace

file_system read_file_system(const disc_reader &file, const disc_track &track,
			     std::uint64_t track_sectors, const disc_model *model)
{
	file_system fs;
	walker w{file, track, track_sectors, fs, {}, {}, {}, {}, 0, false, model};
	walk(w);
	return fs;
}
