/*
 * Lays the loadable segments of a decoded ELF into one PS-X EXE image, and reports beforehand what
 * would stop that image from loading or running. Checking and laying both pick their segments
 * through segment_laid, so a change there moves both at once. check_elf gathers findings and
 * writes nothing; lay_exe neither calls it nor sees its findings, so it tests for itself that
 * there are bytes to lay and that they fit the RAM size given. Address sums are made in 64 bits
 * and cut back to 32 for header words and RAM tests.
 */
#include "elf_exe.h"

#include "load_check.h"
#include "loaders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hex(std::uint64_t v)
{
	// The prefix, up to 16 digits and the terminator make 19 characters, so 24 bytes hold any
	// 64-bit value; 0x1f is padded to 0x0000001f.
	char buf[24];
	std::snprintf(buf, sizeof buf, "0x%.8llx", static_cast<unsigned long long>(v));
	return buf;
}

// Sets no level, so the finding keeps its type's default; check_elf overrides it where the matter
// is just a note.
finding warn(rule_id rule, std::string text, std::uint64_t offset, std::uint64_t length,
	     loader_set refuse = 0)
{
	finding f;
	f.rule = rule;
	f.text = std::move(text);
	f.place.offset = offset;
	f.place.length = length;
	f.loaders = loader_ids(refuse);
	return f;
}

// The addresses a segment takes in memory: its file bytes and its zero
// fill, in 64 bits so that none wraps.
std::uint64_t extent(const elf_segment &s)
{
	// memsz is normally the larger, the excess being zero fill; the maximum keeps the file bytes
	// counted where memsz is the smaller.
	return std::max(s.filesz, s.memsz);
}

std::uint64_t end_of(const elf_segment &s)
{
	return std::uint64_t{s.vaddr} + extent(s);
}

// The MIPS ABI's records, which the linker's default script puts in a
// loadable segment of their own far below the program; no program reads
// them when it runs.
bool abi_record(const elf_section &s)
{
	return s.type == sht_mips_reginfo || s.type == sht_mips_abiflags;
}

// gcc asks the linker for a build-id note by default, and the default
// script puts it in the same segment as the ABI's records.
bool unread_record(const elf_section &s)
{
	return abi_record(s) || s.type == sht_note;
}

// The allocated sections inside the segment's addresses.
std::vector<const elf_section *> sections_in(const elf_file &elf, const elf_segment &s)
{
	std::vector<const elf_section *> in;
	for (const elf_section &c : elf.sections)
		if ((c.flags & shf_alloc) && c.size != 0 && c.addr >= s.vaddr &&
		    std::uint64_t{c.addr} + c.size <= end_of(s))
			in.push_back(&c);
	return in;
}

bool abi_records_only(const elf_file &elf, const elf_segment &s)
{
	const auto in = sections_in(elf, s);
	// Without the emptiness test a file stripped of its section table would lose its whole
	// program, since all_of holds for an empty range.
	return !in.empty() && std::all_of(in.begin(), in.end(),
					  [](const elf_section *c) { return unread_record(*c); });
}

std::string segment(const elf_segment &s)
{
	return "segment " + std::to_string(s.index) + " at " + hex(s.vaddr) + ", " +
	       hex(extent(s)) + " bytes";
}

std::uint64_t header_of(const elf_file &elf, const elf_segment &s)
{
	// The offset of the segment's program header in the file, to which callers add a field's own
	// offset: 8 for vaddr, 16 for filesz. Segment 2 with phoff 52 gives 52 + 64 = 116.
	return std::uint64_t{elf.phoff} + 32 * std::uint64_t{s.index};
}

std::uint64_t header_of(const elf_file &elf, const elf_section &s)
{
	return std::uint64_t{elf.shoff} + 40 * std::uint64_t{s.index};
}

// Pairs of what overlaps, found by a sweep over the starts in order: each
// item with the one before it that reaches furthest.
template <class T, class Start, class End, class Say>
void overlaps(std::vector<const T *> items, Start start, End end, Say say)
{
	std::sort(items.begin(), items.end(),
		  [&](const T *a, const T *b) { return start(*a) < start(*b); });
	const T *furthest = nullptr;
	for (const T *t : items) {
		// Strictly less, so an item that starts where another ends is no overlap. With A at 0 to
		// 100, B at 10 to 60 and C at 20 to 30, A stays the furthest, and the pairs told are A
		// with B and A with C, not B with C.
		if (furthest && start(*t) < end(*furthest))
			say(*furthest, *t);
		if (!furthest || end(*t) > end(*furthest))
			furthest = t;
	}
}

void check_ram(const elf_file &elf, const std::vector<const elf_segment *> &load, std::uint32_t ram,
	       std::vector<finding> &found)
{
	const std::string ram_mib = std::to_string(ram / (1024 * 1024)) + " MiB of RAM";
	bool each_fits = true;
	for (const elf_segment *s : load) {
		const std::uint64_t size = extent(*s);
		// The end is tested first because the size is cut to 32 bits for area_in_ram; an end below
		// 4 GiB means the size fits too.
		const bool in_ram = end_of(*s) <= 0xffffffffu &&
				    area_in_ram(s->vaddr, static_cast<std::uint32_t>(size), ram, 0);
		// This call differs from the one above just in its last argument, so a segment that passes
		// that one and fails here is in RAM but touches the BIOS's area. That picks the wording
		// below.
		if (in_ram &&
		    area_in_ram(s->vaddr, static_cast<std::uint32_t>(size), ram, bios_area))
			continue;
		each_fits = false;
		found.push_back(
			warn(rule_id::elf_segment_ram,
			     segment(*s) + (in_ram ? ", reaches into the first 64 KiB of RAM, "
						     "which the BIOS uses: loaded there it wipes "
						     "the BIOS's own data"
						   : ", does not fit in " + ram_mib +
							     ": the BIOS loads it past the RAM"),
			     header_of(elf, *s) + 8, 4, consoles));
	}
	// The joint test is for segments that each fit alone; after a finding above it could tell the
	// same trouble twice.
	if (!each_fits || load.empty())
		return;
	// One text holds them all: together they must fit one window.
	std::uint64_t low = ~std::uint64_t{0}, high = 0;
	for (const elf_segment *s : load) {
		low = std::min<std::uint64_t>(low, s->vaddr);
		high = std::max(high, end_of(*s));
	}
	// Segments at 0x80010000 and 0xa0010000 can each fit a window, yet they span more than
	// 0x20000000 bytes. Comparing the span with ram first also means it fits 32 bits when it is
	// cast.
	if (high - low > ram || !area_in_ram(static_cast<std::uint32_t>(low),
					     static_cast<std::uint32_t>(high - low), ram, 0))
		found.push_back(warn(rule_id::elf_segment_ram,
				     "the segments, from " + hex(low) + " to " + hex(high) +
					     ", do not fit in one window of " + ram_mib +
					     ": one EXE's text can't hold them",
				     elf.phoff, 0, consoles));
}

} // namespace

const char *region_marker(exe_region region)
{
	switch (region) {
	case exe_region::none:
		return nullptr;
	case exe_region::america:
		return "Sony Computer Entertainment Inc. for North America area";
	case exe_region::europe:
		return "Sony Computer Entertainment Inc. for Europe area";
	case exe_region::japan:
		return "Sony Computer Entertainment Inc. for Japan area";
	}
	// Reached just by a value that is no enumerator; lay_exe then writes no marker, as for none.
	return nullptr;
}

bool segment_laid(const elf_file &elf, const elf_segment &s)
{
	return s.type == pt_load && extent(s) != 0 && !abi_records_only(elf, s);
}

std::vector<finding> check_elf(const elf_file &elf, std::uint32_t ram)
{
	std::vector<finding> found;
	std::vector<const elf_segment *> load, with_bytes;
	for (const elf_segment &s : elf.segments) {
		if (segment_laid(elf, s)) {
			load.push_back(&s);
			if (s.filesz != 0)
				with_bytes.push_back(&s);
		} else if (s.type == pt_load && extent(s) != 0) {
			// A PT_LOAD segment with an extent that segment_laid turned down can only be one of
			// records, so sections_in gives at least one section here.
			std::string names;
			bool notes = false;
			for (const elf_section *c : sections_in(elf, s)) {
				names += (names.empty() ? "" : ", ") + c->name;
				notes |= !abi_record(*c);
			}
			const std::string what =
				notes ? "the MIPS ABI's records and the linker's notes ("
				      : "the MIPS ABI's records (";
			finding f = warn(rule_id::elf_abi_segment,
					 segment(s) + ", holds only " + what + names +
						 "), which no program reads: left out of the EXE",
					 header_of(elf, s) + 8, 4);
			f.level = severity::note;
			found.push_back(std::move(f));
		}
	}
	// No entry point could pass the test below without file bytes, so this finding stands in for
	// the rest.
	if (with_bytes.empty()) {
		found.push_back(
			warn(rule_id::elf_no_load,
			     "no PT_LOAD segment has bytes in the file: there is no program "
			     "to write as an EXE",
			     28, 4));
		return found;
	}
	overlaps(
		load, [](const elf_segment &s) { return std::uint64_t{s.vaddr}; }, end_of,
		[&](const elf_segment &a, const elf_segment &b) {
			found.push_back(
				warn(rule_id::elf_overlap,
				     segment(a) + ", and " + segment(b) +
					     ", overlap: one EXE holds one byte at each address",
				     header_of(elf, b) + 8, 4));
		});
	check_ram(elf, load, ram, found);

	bool entry_loaded = false;
	// Testing entry against vaddr first keeps the unsigned subtraction from wrapping. The bound is
	// filesz, not memsz, because an entry in the zero fill has no program behind it.
	for (const elf_segment *s : with_bytes)
		entry_loaded |= elf.entry >= s->vaddr && elf.entry - s->vaddr < s->filesz;
	if (!entry_loaded)
		found.push_back(warn(rule_id::elf_entry,
				     "the entry point " + hex(elf.entry) +
					     " lies outside the bytes the segments load: the BIOS "
					     "jumps to what is not the program",
				     24, 4, consoles));
	// The segments' bytes hold data too: where the file names its sections,
	// the one the entry lies in holds code.
	const elf_section *entry_in = nullptr;
	bool entry_in_code = false;
	// Sections may share addresses, so one code section around the entry is enough, while the name
	// told is the first match's. Without a section table entry_in stays null and the check is
	// skipped.
	for (const elf_section &c : elf.sections)
		if ((c.flags & shf_alloc) && c.type != sht_nobits && elf.entry >= c.addr &&
		    elf.entry - c.addr < c.size) {
			entry_in = entry_in ? entry_in : &c;
			entry_in_code |= (c.flags & shf_execinstr) != 0;
		}
	if (entry_loaded && entry_in && !entry_in_code)
		found.push_back(warn(rule_id::elf_entry,
				     "the entry point " + hex(elf.entry) + " lies in " +
					     entry_in->name +
					     ", a section that holds no code: the BIOS jumps to "
					     "what is not the program",
				     24, 4, consoles));

	// Thread-local zero data takes no room in the address space, so the section after it may
	// rightly start at the same address and must not count as an overlay.
	std::vector<const elf_section *> placed;
	for (const elf_section &s : elf.sections)
		if ((s.flags & shf_alloc) && s.size != 0 &&
		    !(s.type == sht_nobits && (s.flags & shf_tls)))
			placed.push_back(&s);
	overlaps(
		placed, [](const elf_section &s) { return std::uint64_t{s.addr}; },
		[](const elf_section &s) { return std::uint64_t{s.addr} + s.size; },
		[&](const elf_section &a, const elf_section &b) {
			found.push_back(
				warn(rule_id::elf_overlays,
				     "sections " + a.name + " (" + hex(a.addr) + ", " +
					     hex(a.size) + " bytes) and " + b.name + " (" +
					     hex(b.addr) + ", " + hex(b.size) +
					     " bytes) share addresses: overlays, which "
					     "one EXE can't hold; write each as a file of its own",
				     header_of(elf, b) + 12, 4));
		});

	std::uint64_t data_end = 0;
	// Set whenever data_end is above 0, as these segments all have file bytes; the loop below
	// relies on that when it reads the index.
	const elf_segment *last = nullptr;
	for (const elf_segment *s : with_bytes)
		if (std::uint64_t{s->vaddr} + s->filesz > data_end) {
			data_end = std::uint64_t{s->vaddr} + s->filesz;
			last = s;
		}
	for (const elf_segment *s : load)
		if (s->filesz == 0 && s->vaddr < data_end)
			found.push_back(warn(rule_id::elf_bss_first,
					     segment(*s) +
						     ", has no bytes in the file but lies "
						     "below the bytes of segment " +
						     std::to_string(last->index) +
						     ": its zeros would be written into the EXE",
					     header_of(elf, *s) + 16, 4));
	return found;
}

laid_exe lay_exe(const elf_file &elf, const elf_source &in, const exe_layout_options &opt)
{
	laid_exe out;
	std::uint64_t low = ~std::uint64_t{0}, data_end = 0, mem_end = 0;
	for (const elf_segment &s : elf.segments) {
		if (!segment_laid(elf, s))
			continue;
		// Counted before segments without file bytes are skipped, so that they still stretch the
		// zero fill, while low and data_end follow file bytes alone.
		mem_end = std::max(mem_end, end_of(s));
		if (s.filesz == 0)
			continue;
		low = std::min<std::uint64_t>(low, s.vaddr);
		data_end = std::max(data_end, std::uint64_t{s.vaddr} + s.filesz);
	}
	// A data_end of 0 means no file bytes, with low still at its starting maximum: that test must
	// come first, or the subtraction would wrap. Bounding the span also bounds the buffer
	// allocated below.
	if (data_end == 0 || data_end - low > opt.ram)
		return out;
	const std::uint64_t used = data_end - low;
	// Rounds up to whole sectors: 2049 bytes used give 4096, of which 2047 are padding.
	const std::uint64_t t_size = (used + sector_size - 1) / sector_size * sector_size;
	out.file.assign(sector_size + t_size, 0);
	// decode_elf has already checked that these ranges lie in the file. Segments are copied in
	// table order, so where two overlap the later one's bytes win.
	for (const elf_segment &s : elf.segments)
		if (segment_laid(elf, s) && s.filesz != 0 &&
		    !in.read(s.offset, &out.file[sector_size + (s.vaddr - low)], s.filesz)) {
			out.file.clear();
			out.read_failed = true;
			return out;
		}

	exe_header &h = out.header;
	h.word[exe_header::pc0] = elf.entry;
	// The caller's value wins over the _gp symbol's; with neither the word is 0.
	h.word[exe_header::gp0] = opt.gp ? *opt.gp : elf.gp ? *elf.gp : 0;
	h.word[exe_header::t_addr] = static_cast<std::uint32_t>(low);
	h.word[exe_header::t_size] = static_cast<std::uint32_t>(t_size);
	// The zero fill behind the last file byte, in whole words: the bytes
	// up to the first whole word are zeros of the text already.
	const std::uint64_t b_addr = (data_end + 3) & ~std::uint64_t{3};
	const std::uint64_t b_end = (mem_end + 3) & ~std::uint64_t{3};
	// With data_end 0x80010006 and mem_end 0x80010011, b_addr is 0x80010008 and b_end 0x80010014,
	// so b_size is 12. Where no fill reaches past that first word, both header words keep their
	// initial values.
	if (b_end > b_addr) {
		h.word[exe_header::b_addr] = static_cast<std::uint32_t>(b_addr);
		h.word[exe_header::b_size] = static_cast<std::uint32_t>(b_end - b_addr);
	}
	h.word[exe_header::s_addr] = opt.stack;

	std::memcpy(out.file.data(), exe_signature, signature_len);
	for (std::size_t i = 0; i < exe_header::words; i++)
		int2char(h.word[i], &out.file[signature_len + 4 * i]);
	if (const char *marker = region_marker(opt.region))
		std::memcpy(&out.file[0x4c], marker, std::strlen(marker));
	out.padding = static_cast<std::uint32_t>(t_size - used);
	out.laid = true;
	return out;
}
