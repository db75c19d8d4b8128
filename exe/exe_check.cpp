/*
 * Judges a PS-X EXE by its header words and file length, and words what is wrong as findings that
 * carry a place in the file and the loaders affected, where there are such. check_exe joins two
 * groups: the size checks, which hold the file's length against whole sectors and t_size, and the
 * loader faults, which load_faults detects and loader_finding puts into text. signature_finding
 * stands apart: check_exe doesn't call it, and it works on raw bytes, before any header word is
 * taken as meaningful. No state is kept between calls.
 */
#include "exe_check.h"

#include "load_check.h"
#include "loaders.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "0x" and at least 8 lower-case hexadecimal digits, as the report
// prints words.
std::string hex(std::uint64_t v)
{
	char buf[24];
	std::snprintf(buf, sizeof buf, "0x%.8llx", static_cast<unsigned long long>(v));
	return buf;
}

std::string dec(std::uint64_t v)
{
	return std::to_string(v);
}

// The header words' offsets in the file.
constexpr std::uint64_t word_offset(std::size_t index)
{
	return signature_len + 4 * index;
}

// Without an offset the finding has no place in the file, and the length is forced to 0 whatever
// was passed, so that no length stands without a start.
finding make(rule_id rule, std::string text, std::uint64_t offset = finding_place::none,
	     std::uint64_t length = 0, std::vector<std::string> loaders = {})
{
	finding f;
	f.level = severity::warning;
	f.rule = rule;
	f.place.offset = offset;
	f.place.length = offset == finding_place::none ? 0 : length;
	f.text = std::move(text);
	f.loaders = std::move(loaders);
	return f;
}

// A finding on header words first to first + count - 1.
finding on_words(rule_id rule, std::string text, std::size_t first, std::size_t count,
		 std::vector<std::string> loaders)
{
	return make(rule, std::move(text), word_offset(first), 4 * count, std::move(loaders));
}

// Whether size bytes from addr lie in one RAM window, the BIOS's area
// included.
bool fits_ram(std::uint32_t addr, std::uint32_t size, std::uint32_t ram)
{
	// Summed in 64 bits so that an area at the top of the address space can't wrap into a window:
	// 0xfffffff0 plus 0x20 is 0x100000010. An area that ends exactly at the window's end fits.
	const std::uint64_t end = std::uint64_t{addr} + size;
	for (std::uint32_t base : ram_windows)
		if (addr >= base && end <= std::uint64_t{base} + ram)
			return true;
	return false;
}

std::string area(const char *addr_name, std::uint32_t addr, const char *size_name,
		 std::uint32_t size)
{
	return std::string(addr_name) + " " + hex(addr) + ", " + size_name + " " + hex(size) +
	       " bytes";
}

// Turns one fault into its text, the header words to point at and the loaders it concerns. It
// doesn't test the fault again: it trusts that f was found for this same header and ram. The text
// and bss descriptions are built up front because several cases share them.
finding loader_finding(load_fault f, const exe_header &h, std::uint32_t ram)
{
	const std::uint32_t t_addr = h.word[exe_header::t_addr];
	const std::uint32_t t_size = h.word[exe_header::t_size];
	const std::uint32_t pc0 = h.word[exe_header::pc0];
	const std::uint32_t b_addr = h.word[exe_header::b_addr];
	const std::uint32_t b_size = h.word[exe_header::b_size];
	const std::string text = "text at " + area("t_addr", t_addr, "t_size", t_size);
	const std::string bss = "bss at " + area("b_addr", b_addr, "b_size", b_size);
	const std::string ram_mib = dec(ram / mib) + " MiB of RAM";
	// Who fails on it: the BIOS copies the text with the CD-ROM DMA,
	// zero-fills the bss a word at a time and jumps to pc0; Mednafen's
	// loader refuses a text larger than the RAM.
	switch (f) {
	// One fault, three wordings. They run from text that is within RAM but touches the BIOS's
	// area, through text larger than the console's RAM, to text that is small enough but ends past
	// it.
	case load_fault::text_outside_ram: {
		const std::string head =
			text + ", does not fit in " + ram_mib + " above its first 64 KiB: ";
		// fits_ram counts the BIOS's area as usable, so a text that passes here can only have
		// failed for reaching into the first 64 KiB.
		if (fits_ram(t_addr, t_size, ram))
			return on_words(rule_id::text_outside_ram,
					head + "the BIOS loads it over its own data",
					exe_header::t_addr, 2, loader_ids(consoles));
		// Mednafen refuses a text larger than the console's RAM, not
		// one that only ends past it (measured).
		if (t_size > console_ram)
			return on_words(
				rule_id::text_outside_ram,
				head + "Mednafen refuses it, the BIOS loads it past the RAM",
				exe_header::t_addr, 2,
				loader_ids(one(loader::mednafen) | consoles));
		return on_words(rule_id::text_outside_ram, head + "the BIOS loads it past the RAM",
				exe_header::t_addr, 2, loader_ids(consoles));
	}
	case load_fault::text_unaligned:
		return on_words(rule_id::text_unaligned,
				"t_addr " + hex(t_addr) +
					" is not a multiple of 4: the BIOS's CD-ROM DMA writes "
					"whole words and lands the text shifted",
				exe_header::t_addr, 1, loader_ids(consoles));
	case load_fault::entry_outside_text:
		return on_words(rule_id::entry_outside_text,
				"pc0 " + hex(pc0) + " is not inside the " + text +
					": the BIOS jumps to what is not the program",
				exe_header::pc0, 1, loader_ids(consoles));
	case load_fault::entry_unaligned:
		// MIPS instructions are four bytes long, and fetching one from an address that is not a
		// multiple of 4 raises an address error.
		return on_words(rule_id::entry_unaligned,
				"pc0 " + hex(pc0) +
					" is not a multiple of 4: the BIOS's jump there faults",
				exe_header::pc0, 1, loader_ids(consoles));
	case load_fault::bss_addr_unaligned:
		return on_words(rule_id::bss_addr_unaligned,
				"b_addr " + hex(b_addr) +
					" is not a multiple of 4: the BIOS zero-fills whole words",
				exe_header::b_addr, 1, loader_ids(consoles));
	case load_fault::bss_size_unaligned:
		return on_words(rule_id::bss_size_unaligned,
				"b_size " + hex(b_size) +
					" is not a multiple of 4: the BIOS zero-fills whole words",
				exe_header::b_size, 1, loader_ids(consoles));
	case load_fault::bss_outside_ram:
		return on_words(rule_id::bss_outside_ram,
				bss + ", does not fit in " + ram_mib +
					": the BIOS's zero fill runs past the RAM",
				exe_header::b_addr, 2, loader_ids(consoles));
	case load_fault::bss_in_bios_area:
		return on_words(rule_id::bss_in_bios_area,
				bss + ", reaches into the first 64 KiB of RAM, which the BIOS "
				      "uses: its zero fill wipes the BIOS's own data",
				exe_header::b_addr, 2, loader_ids(consoles));
	case load_fault::bss_over_text:
		return on_words(rule_id::bss_over_text,
				bss + ", overlaps the " + text +
					": the BIOS's zero fill wipes the text just loaded",
				exe_header::b_addr, 2, loader_ids(consoles));
	}
	// Each case above returns, so just a load_fault without a case gets here and yields a blank
	// finding. A new enumerator therefore needs a case of its own.
	return finding{};
}

} // namespace

std::optional<finding> sector_finding(std::uint64_t length)
{
	// A length of 5000 leaves 904, so the text says 1144 bytes short of 6144. An empty file leaves
	// 0 and passes here; t_size_finding reports it as too short.
	const std::uint64_t rest = length % sector_size;
	if (rest == 0)
		return std::nullopt;
	return make(rule_id::exe_sectors, "EXE size " + dec(length) +
						  " is not a multiple of 2048 (" +
						  dec(sector_size - rest) + " bytes short of " +
						  dec(length - rest + sector_size) + ")");
}

std::optional<finding> t_size_finding(std::uint32_t t_size, std::uint64_t length)
{
	// Must come before the subtractions below, which would wrap for a file shorter than the
	// header. From here on a file of 6144 bytes calls for a t_size of 4096, and one of exactly
	// 2048 for 0.
	if (length < sector_size)
		return make(rule_id::exe_short,
			    "EXE size " + dec(length) +
				    " is shorter than its 2048-byte header; only padding can "
				    "repair it");
	if (t_size == length - sector_size)
		return std::nullopt;
	return on_words(rule_id::exe_t_size,
			"EXE header t_size " + hex(t_size) + " does not match filesize-2048 " +
				hex(length - sector_size) + ": Mednafen refuses it",
			exe_header::t_size, 1, loader_ids(one(loader::mednafen)));
}

std::optional<finding> cut_finding(std::uint32_t t_size, std::uint64_t length)
{
	// A t_size of 0 announces no text, so nothing can be cut. The sum is made in 64 bits because
	// t_size may be close to 4 GiB.
	if (t_size == 0 || std::uint64_t{sector_size} + t_size <= length)
		return std::nullopt;
	// With t_size 4096 and a file of 4096 bytes the header takes 2048, so 2048 of the text are
	// held. A file that ends inside its header holds 0. t_size_finding reports such files as well;
	// this finding adds that text is missing, which a t_size too small does not mean.
	const std::uint64_t held = length > sector_size ? length - sector_size : 0;
	return on_words(rule_id::exe_cut,
			"EXE ends before its text: t_size " + hex(t_size) + " announces " +
				dec(t_size) + " bytes behind the header, the file holds " +
				dec(held),
			exe_header::t_size, 1, {});
}

std::vector<finding> loader_findings(const exe_header &header, std::uint32_t ram,
				     std::uint32_t padding)
{
	std::vector<finding> found;
	// Findings come in the order load_faults gives; padding is passed on to it untouched and plays
	// no part in the texts.
	for (load_fault f : load_faults(header, ram, padding))
		found.push_back(loader_finding(f, header, ram));
	return found;
}

std::vector<finding> check_exe(const exe_header &header, std::uint64_t length, std::uint32_t ram,
			       std::uint32_t padding)
{
	const std::uint32_t t_size = header.word[exe_header::t_size];
	std::vector<finding> found;
	// The elements of an initializer list are const, so f is a copy: by reference the move below
	// would not compile or would copy. The size findings go first, ahead of the loaders' findings.
	for (auto f :
	     {sector_finding(length), t_size_finding(t_size, length), cut_finding(t_size, length)})
		if (f)
			found.push_back(std::move(*f));
	// The loop keeps the returned vector alive until it ends, so its findings can be moved out one
	// by one.
	for (finding &f : loader_findings(header, ram, padding))
		found.push_back(std::move(f));
	return found;
}

std::optional<finding> signature_finding(const unsigned char *bytes, std::size_t len)
{
	// An array of four bytes rather than a string literal, so that sizeof counts no terminator and
	// serves as both the length to compare and the length of the place.
	static const unsigned char elf[4] = {0x7f, 'E', 'L', 'F'};
	// The length is tested before memcmp here and below, so a short buffer is not read past its
	// end. An empty result says just that neither signature was found, not that the bytes start
	// with "PS-X EXE".
	if (len >= sce_signature_len && std::memcmp(bytes, sce_signature, sce_signature_len) == 0)
		return make(rule_id::sce_signature,
			    "signature \"SCE EXE\", not \"PS-X EXE\": pcsxr's and Mednafen's "
			    "direct loaders refuse it, the BIOS boots it from a disc",
			    0, signature_len,
			    loader_ids(one(loader::pcsxr) | one(loader::mednafen)));
	if (len >= sizeof elf && std::memcmp(bytes, elf, sizeof elf) == 0) {
		finding f = make(rule_id::elf_file, "an ELF file, not a PS-X EXE: convert it first",
				 0, sizeof elf);
		// Raised from the warning that make sets, since an ELF file has to be converted before it
		// is an EXE at all.
		f.level = severity::error;
		return f;
	}
	return std::nullopt;
}
