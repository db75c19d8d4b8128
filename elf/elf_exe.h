// A PS-X EXE laid from a decoded ELF file, and the checks that come
// first: what the console can't load, or one EXE can't hold, is a
// finding, and such a file is laid only where the laying itself is
// well defined. Pure, as the decoder is.
#ifndef VELLOX_ELF_EXE_H
#define VELLOX_ELF_EXE_H

#include "elf_file.h"
#include "exe_image.h"

#include <cstdint>
#include <optional>
#include <vector>

// The stack pointer an EXE gets without --stack: near the top of the
// console's 2 MiB, where the BIOS's own programs put it.
constexpr std::uint32_t default_stack = 0x801ffff0;

// The marker at 0x4C DuckStation chooses a region by.
enum class exe_region { none, america, europe, japan };
// The marker's text, or nullptr for none.
const char *region_marker(exe_region region);

struct exe_layout_options {
	std::uint32_t ram = 2 * 1024 * 1024;
	std::uint32_t stack = default_stack;
	std::optional<std::uint32_t> gp; // instead of the _gp symbol's
	exe_region region = exe_region::none;
};

// Whether the segment goes into the EXE: a PT_LOAD segment with bytes in
// memory, but for one that holds only the MIPS ABI's records, which the
// linker's default script loads far below the program and no program
// reads.
bool segment_laid(const elf_file &elf, const elf_segment &s);

// What the console can't load of the ELF, or one EXE can't hold: no
// loadable segment with bytes, segments that overlap, a segment outside
// RAM or in the BIOS's first 64 KiB, the entry point outside the bytes
// loaded, sections laid at the same addresses (overlays), and a segment
// without file bytes below one with them. Warnings, each with its rule.
std::vector<finding> check_elf(const elf_file &elf, std::uint32_t ram);

struct laid_exe {
	bool laid = false;        // false: the segments give no image (none, or too far apart)
	bool read_failed = false; // not laid because the source's read failed
	exe_header header{};      // the words written
	std::vector<unsigned char> file; // the whole EXE: its 2048-byte header, then the text
	std::uint32_t padding = 0;       // the zero bytes that make the text whole sectors
};

// The EXE: every PT_LOAD segment's file bytes at its address, the gaps
// zero, t_addr the lowest address, the text up to the last file byte,
// padded to whole sectors; a zero-filled part behind the last file byte
// as b_addr/b_size, one inside the text as zeros in the file. Not laid
// where the text would not fit in opt.ram bytes.
laid_exe lay_exe(const elf_file &elf, const elf_source &in, const exe_layout_options &opt);

#endif
