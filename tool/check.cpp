// The --check of one PS-X EXE, finding by finding, each one line
// "PREFIX: LEVEL: TEXT" with its values, for files and for files on a
// disc alike.
#include "load_check.h"
#include "platform.h"
#include "vellox.h"

#include <string>

namespace {

// "0x" and at least 8 lower-case hexadecimal digits, as the report
// prints words.
std::string hex(std::uint64_t v)
{
	return format_text("0x%.8llx", static_cast<unsigned long long>(v));
}

std::string dec(std::uint64_t v)
{
	return std::to_string(v);
}

std::string area(const char *addr_name, std::uint32_t addr, const char *size_name,
		 std::uint32_t size)
{
	return std::string(addr_name) + " " + hex(addr) + ", " + size_name + " " + hex(size) +
	       " bytes";
}

// Both area phrases are built before the switch because several cases share them, and
// entry_outside_text and bss_over_text embed the text phrase inside a longer sentence. The RAM
// size is printed in whole MiB, since ram / mib is an integer division.
std::string loader_text(load_fault f, const exe_header &h, std::uint32_t ram)
{
	const std::uint32_t t_addr = h.word[exe_header::t_addr];
	const std::uint32_t t_size = h.word[exe_header::t_size];
	const std::uint32_t pc0 = h.word[exe_header::pc0];
	const std::uint32_t b_addr = h.word[exe_header::b_addr];
	const std::uint32_t b_size = h.word[exe_header::b_size];
	const std::string text = "text at " + area("t_addr", t_addr, "t_size", t_size);
	const std::string bss = "bss at " + area("b_addr", b_addr, "b_size", b_size);
	switch (f) {
	case load_fault::text_outside_ram:
		return text + ", does not fit in " + dec(ram / mib) +
		       " MiB of RAM above its first 64 KiB";
	case load_fault::text_unaligned:
		return "t_addr " + hex(t_addr) + " is not a multiple of 4";
	case load_fault::entry_outside_text:
		return "pc0 " + hex(pc0) + " is not inside the " + text;
	case load_fault::entry_unaligned:
		return "pc0 " + hex(pc0) + " is not a multiple of 4";
	case load_fault::bss_addr_unaligned:
		return "b_addr " + hex(b_addr) + " is not a multiple of 4";
	case load_fault::bss_size_unaligned:
		return "b_size " + hex(b_size) + " is not a multiple of 4";
	case load_fault::bss_outside_ram:
		return bss + ", does not fit in " + dec(ram / mib) + " MiB of RAM";
	case load_fault::bss_in_bios_area:
		return bss + ", reaches into the first 64 KiB of RAM, which the BIOS uses";
	case load_fault::bss_over_text:
		return bss + ", overlaps the " + text;
	}
	// Reached only by a load_fault value that has no case above; its finding would then show a
	// level with no text behind it, so a new fault needs its own case.
	return "";
}

} // namespace

void put_finding(const std::string &prefix, const char *level, const std::string &text)
{
	put_text((prefix + ": " + level + ": " + text + "\n").c_str());
}

bool sector_finding(const std::string &prefix, std::uint64_t length)
{
	// With a length of 5000, rest is 904, so the line reports 1144 bytes short of 6144. An empty
	// file gives rest 0 and passes here; t_size_finding still reports it as shorter than its
	// header.
	const std::uint64_t rest = length % sector_size;
	if (rest == 0)
		return false;
	put_finding(prefix, "WARNING",
		    "EXE size " + dec(length) + " is not a multiple of 2048 (" +
			    dec(sector_size - rest) + " bytes short of " +
			    dec(length - rest + sector_size) + ")");
	return true;
}

bool t_size_finding(const std::string &prefix, std::uint32_t t_size, std::uint64_t length)
{
	// Must come before the subtractions below: the lengths are unsigned, so for a shorter file
	// length - sector_size would wrap to a huge number.
	if (length < sector_size) {
		put_finding(prefix, "WARNING",
			    "EXE size " + dec(length) +
				    " is shorter than its 2048-byte header; only padding can "
				    "repair it");
		return true;
	}
	if (t_size == length - sector_size)
		return false;
	put_finding(prefix, "WARNING",
		    "EXE header t_size " + hex(t_size) + " does not match filesize-2048 " +
			    hex(length - sector_size));
	return true;
}

bool cut_finding(const std::string &prefix, std::uint32_t t_size, std::uint64_t length)
{
	// The sum is taken in 64 bits because in 32 bits a t_size of 0xfffff800 plus 2048 would wrap
	// to 0 and pass as fitting. Bytes left over behind the text are no finding here, only a
	// mismatch in t_size_finding.
	if (t_size == 0 || std::uint64_t{sector_size} + t_size <= length)
		return false;
	// A file that ends within its header holds 0 bytes of text, rather than a wrapped difference.
	const std::uint64_t held = length > sector_size ? length - sector_size : 0;
	put_finding(prefix, "WARNING",
		    "EXE ends before its text: t_size " + hex(t_size) + " announces " +
			    dec(t_size) + " bytes behind the header, the file holds " + dec(held));
	return true;
}

unsigned loader_findings(const std::string &prefix, const exe_header &header, std::uint32_t ram)
{
	unsigned n = 0;
	for (load_fault f : load_faults(header, ram)) {
		put_finding(prefix, "WARNING", loader_text(f, header, ram));
		n++;
	}
	return n;
}

unsigned check_exe(const std::string &prefix, const exe_header &header, std::uint64_t length,
		   std::uint32_t ram)
{
	const std::uint32_t t_size = header.word[exe_header::t_size];
	unsigned n = 0;
	// Each bool adds 0 or 1, and one defect can count more than once: length 5000 with t_size 4096
	// yields three findings before the loader checks, as 5000 is no multiple of 2048, 4096 is not
	// 2952, and 6144 exceeds 5000.
	n += sector_finding(prefix, length);
	n += t_size_finding(prefix, t_size, length);
	n += cut_finding(prefix, t_size, length);
	n += loader_findings(prefix, header, ram);
	return n;
}
