/*
 * Decodes an ELF file into segments, sections, entry point and _gp value, refusing what isn't a
 * 32-bit little-endian MIPS executable. decode_elf works from the header to the program headers
 * and then, through read_sections, to the section table, names and symbols. The reader struct
 * carries source and result through these steps: its helpers check bounds, read, and on failure
 * append a finding and return false, at which the caller gives up. Since ok is set in the last
 * step alone, an earlier return leaves it false.
 */
#include "elf_file.h"

#include "exe_image.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// The ELF's own byte order, little-endian here as the console's: its
// words are the EXE's, read by char2int.
std::uint16_t get16(const unsigned char *p)
{
	// The low byte comes first: 0x34 then 0x12 gives 0x1234.
	return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const unsigned char *p)
{
	return char2int(p);
}

// The sizes of the ELF32 records. Fields are picked out of raw bytes by offset, so no struct's
// padding or alignment matters.
constexpr std::size_t ehdr_size = 52, phdr_size = 32, shdr_size = 40, sym_size = 16;
constexpr std::uint16_t et_exec = 2, em_mips = 8;

finding error(rule_id rule, std::string text, std::uint64_t offset, std::uint64_t length)
{
	finding f;
	f.level = severity::error;
	f.rule = rule;
	f.text = std::move(text);
	f.place.offset = offset;
	f.place.length = length;
	return f;
}

std::string hex(std::uint64_t v)
{
	char buf[24];
	std::snprintf(buf, sizeof buf, "0x%.8llx", static_cast<unsigned long long>(v));
	return buf;
}

// A listed value gives its name, another the fallback with the number behind it: machine 20
// becomes "machine 20".
std::string called(unsigned value, std::initializer_list<std::pair<unsigned, const char *>> names,
		   const char *otherwise)
{
	for (const auto &n : names)
		if (n.first == value)
			return n.second;
	return otherwise + std::to_string(value);
}

// What the identification and the header say the file is.
std::string what_it_is(unsigned ei_class, unsigned ei_data, unsigned type, unsigned machine)
{
	// Without a known class and byte order the rest can't be read.
	if ((ei_class != 1 && ei_class != 2) || (ei_data != 1 && ei_data != 2))
		return "file of class " + std::to_string(ei_class) + " and byte order " +
		       std::to_string(ei_data);
	// Class 1, byte order 1, type 1 and machine 8 read "32-bit little-endian object file for
	// MIPS".
	return called(ei_class, {{1, "32-bit"}, {2, "64-bit"}}, "of class ") + " " +
	       called(ei_data, {{1, "little-endian"}, {2, "big-endian"}}, "byte order ") + " " +
	       called(type, {{1, "object file"}, {2, "executable"}, {3, "shared object"}},
		      "file of type ") +
	       " for " +
	       called(machine,
		      {{3, "x86"}, {8, "MIPS"}, {40, "ARM"}, {62, "x86-64"}, {183, "AArch64"}},
		      "machine ");
}

struct reader {
	const elf_source &in;
	elf_decoded &out;

	// Whether len bytes at at lie in the file; where they don't, the
	// finding says what they were meant to hold.
	bool inside(std::uint64_t at, std::uint64_t len, const std::string &what,
		    std::uint64_t field)
	{
		// Subtracting once at is known to be within the file avoids a sum that could wrap. In a
		// file of 100 bytes, 8 bytes at 96 fail, as 4 are left, and 0 bytes at 100 pass.
		if (at <= in.length && len <= in.length - at)
			return true;
		out.findings.push_back(error(rule_id::elf_bounds,
					     what + " at offset " + hex(at) + ", " +
						     std::to_string(len) +
						     " bytes, lies past the end of the file (" +
						     std::to_string(in.length) + " bytes)",
					     field, 4));
		return false;
	}

	bool read(std::uint64_t at, std::size_t len, std::vector<unsigned char> &buf,
		  const std::string &what, std::uint64_t field)
	{
		// The bounds come before the buffer is sized, so a size field can't ask for more memory
		// than the file is long.
		if (!inside(at, len, what, field))
			return false;
		buf.assign(len, 0);
		// Zero bytes succeed without a call to the source, leaving buf empty.
		if (len == 0 || in.read(at, buf.data(), len))
			return true;
		out.findings.push_back(error(rule_id::none, "can't read " + what, at, len));
		return false;
	}

	// The section or program header table: num entries at at, refused
	// where an entry is not the want bytes of a 32-bit ELF.
	bool header_table(const std::string &kind, std::uint64_t at, std::uint16_t entsize,
			  std::uint16_t num, std::size_t want, std::uint64_t entsize_field,
			  std::uint64_t at_field, std::vector<unsigned char> &buf)
	{
		// With no entries the entry size means nothing and isn't tested; the read then asks for 0
		// bytes.
		if (num != 0 && entsize != want) {
			out.findings.push_back(error(
				rule_id::elf_target,
				kind + " header size " + std::to_string(entsize) + ", not the " +
					std::to_string(want) + " of a 32-bit ELF",
				entsize_field, 2));
			return false;
		}
		return read(at, std::size_t{num} * want, buf, "the " + kind + " header table",
			    at_field);
	}
};

std::string name_at(const std::vector<unsigned char> &strings, std::uint32_t at)
{
	// An offset past the table gives an empty name, and the walk below stops at the table's end
	// where no null closes the last string.
	if (at >= strings.size())
		return "";
	const auto begin = strings.begin() + at;
	auto end = begin;
	while (end != strings.end() && *end)
		++end;
	return std::string(begin, end);
}

// The sections and the _gp symbol; false where the table can't be read.
bool read_sections(reader &r, const unsigned char *eh)
{
	const std::uint32_t shoff = get32(eh + 32);
	const std::uint16_t shentsize = get16(eh + 46), shnum = get16(eh + 48),
			    shstrndx = get16(eh + 50);
	// A file without a section table still converts: the segments alone carry the program, and
	// checks that look at sections find nothing to go by.
	if (shoff == 0 || shnum == 0)
		return true;
	std::vector<unsigned char> table;
	if (!r.header_table("section", shoff, shentsize, shnum, shdr_size, 46, 32, table))
		return false;
	for (unsigned i = 0; i < shnum; i++) {
		const unsigned char *s = table.data() + i * shdr_size;
		elf_section sec;
		sec.index = i;
		sec.type = get32(s + 4);
		sec.flags = get32(s + 8);
		sec.addr = get32(s + 12);
		sec.offset = get32(s + 16);
		sec.size = get32(s + 20);
		sec.link = get32(s + 24);
		r.out.elf.sections.push_back(sec);
	}
	// The file offset of a field in section header i, for a finding's place; 16 is where the
	// header keeps the section's offset.
	auto field = [&](unsigned i, unsigned at) {
		return std::uint64_t{shoff} + i * shdr_size + at;
	};
	auto contents = [&](const elf_section &s, std::vector<unsigned char> &buf,
			    const std::string &what) {
		return r.read(s.offset, s.size, buf, what, field(s.index, 16));
	};
	if (shstrndx != 0 && shstrndx < shnum) {
		std::vector<unsigned char> names;
		// The reference stays valid because no section is added after the loop above.
		const elf_section &strtab = r.out.elf.sections[shstrndx];
		// A nobits section has no bytes in the file, so there are no names to read: the function
		// succeeds at once, with names empty and _gp not looked for.
		if (strtab.type == sht_nobits || !contents(strtab, names, "the section name table"))
			return strtab.type == sht_nobits;
		for (unsigned i = 0; i < shnum; i++)
			r.out.elf.sections[i].name =
				name_at(names, get32(table.data() + i * shdr_size));
	}
	for (const elf_section &s : r.out.elf.sections) {
		// A symbol table's link is the index of its string table; a table whose link is out of
		// range is passed over, not refused.
		if (s.type != sht_symtab || s.link >= shnum)
			continue;
		std::vector<unsigned char> symbols, strings;
		if (!contents(s, symbols, "the symbol table " + s.name) ||
		    !contents(r.out.elf.sections[s.link], strings, "the symbol names"))
			return false;
		// A trailing part of an entry is ignored: 40 bytes hold two symbols. The break leaves this
		// table alone, so a _gp in a later symbol table replaces this one.
		for (std::size_t at = 0; at + sym_size <= symbols.size(); at += sym_size)
			if (name_at(strings, get32(&symbols[at])) == "_gp") {
				r.out.elf.gp = get32(&symbols[at + 4]);
				break;
			}
	}
	return true;
}

} // namespace

bool is_elf(const unsigned char *bytes, std::size_t len)
{
	// The length is tested first so that memcmp stays within len bytes. The literal is split
	// because E is a hexadecimal digit and would join the escape.
	return len >= 4 && std::memcmp(bytes,
				       "\x7f"
				       "ELF",
				       4) == 0;
}

elf_decoded decode_elf(const elf_source &in)
{
	elf_decoded out;
	reader r{in, out};
	std::vector<unsigned char> head;
	// Reads what a short file has, so that one without the magic is called no ELF file rather than
	// a cut one.
	if (!r.read(0, in.length < ehdr_size ? static_cast<std::size_t>(in.length) : ehdr_size,
		    head, "the ELF header", 0))
		return out;
	if (!is_elf(head.data(), head.size())) {
		out.findings.push_back(error(rule_id::elf_target, "not an ELF file", 0, 0));
		return out;
	}
	if (head.size() < ehdr_size) {
		out.findings.push_back(error(rule_id::elf_bounds,
					     "the file ends inside its 52-byte ELF header (" +
						     std::to_string(in.length) + " bytes)",
					     0, head.size()));
		return out;
	}
	const unsigned char *eh = head.data();
	const unsigned ei_class = eh[4], ei_data = eh[5];
	const std::uint16_t type = get16(eh + 16), machine = get16(eh + 18);
	if (ei_class != 1 || ei_data != 1 || machine != em_mips || type != et_exec) {
		out.findings.push_back(
			error(rule_id::elf_target,
			      "an ELF " + what_it_is(ei_class, ei_data, type, machine) +
				      ", not the 32-bit little-endian MIPS executable "
				      "the console runs",
			      4, 16));
		return out;
	}
	out.elf.entry = get32(eh + 24);
	const std::uint32_t phoff = get32(eh + 28);
	out.elf.phoff = phoff;
	out.elf.shoff = get32(eh + 32);
	const std::uint16_t phentsize = get16(eh + 42), phnum = get16(eh + 44);
	std::vector<unsigned char> table;
	if (!r.header_table("program", phoff, phentsize, phnum, phdr_size, 42, 28, table))
		return out;
	for (unsigned i = 0; i < phnum; i++) {
		const unsigned char *p = table.data() + i * phdr_size;
		elf_segment s;
		s.index = i;
		s.type = get32(p);
		s.offset = get32(p + 4);
		s.vaddr = get32(p + 8);
		s.paddr = get32(p + 12);
		s.filesz = get32(p + 16);
		s.memsz = get32(p + 20);
		s.flags = get32(p + 24);
		// Loadable segments with file bytes are checked because lay_exe reads those; the offsets
		// of others are kept unchecked.
		if (s.type == pt_load && s.filesz != 0 &&
		    !r.inside(s.offset, s.filesz, "segment " + std::to_string(i) + "'s bytes",
			      std::uint64_t{phoff} + i * phdr_size + 4))
			return out;
		out.elf.segments.push_back(s);
	}
	out.ok = read_sections(r, eh);
	return out;
}
