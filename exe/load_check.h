// What a loader demands of a header beyond the two size rules: the
// console's BIOS and the emulators copy the text to t_addr, zero-fill
// b_addr/b_size a word at a time and jump to pc0, and refuse or crash on
// an image whose text, entry point or zero-filled area does not fit the
// machine's RAM, or whose zero fill wipes the BIOS's own data or the text
// just loaded. Like the rest of the format library it only judges; the
// caller says what a finding means.
#ifndef VELLOX_LOAD_CHECK_H
#define VELLOX_LOAD_CHECK_H

#include "exe_image.h"

#include <cstdint>
#include <vector>

// RAM appears three times in the address space, cached, as is and
// uncached; each window is as long as the RAM, and an address in any of
// them reaches the same byte of RAM (its physical address, the offset
// into the window).
constexpr std::uint32_t ram_windows[] = {0x00000000u, 0x80000000u, 0xa0000000u};

// The console has 2 MiB of RAM, development kits 8.
constexpr std::uint32_t mib = 1024 * 1024;
constexpr std::uint32_t console_ram = 2 * mib;
constexpr std::uint32_t devkit_ram = 8 * mib;

// The start of RAM belongs to the BIOS (its exception vector and call
// tables): no text may load there and no zero fill reach into it.
constexpr std::uint32_t bios_area = 64 * 1024;

enum class load_fault {
	text_outside_ram,   // t_addr .. t_addr + t_size is not in one window, above the BIOS area
	text_unaligned,     // t_addr is not a multiple of 4 (the CD-ROM DMA writes whole words)
	entry_outside_text, // pc0's physical address is not in the text's
	entry_unaligned,    // pc0 is not a multiple of 4
	bss_addr_unaligned, // b_size is not 0 and b_addr is not a multiple of 4
	bss_size_unaligned, // b_size is not a multiple of 4
	bss_outside_ram,    // b_addr .. b_addr + b_size is not in one window
	bss_in_bios_area,   // the zero-filled area, in RAM, reaches into its first 64 KiB
	bss_over_text,      // the zero-filled area overlaps the text, physically
};

// Whether the size bytes from addr lie in one RAM window of ram bytes,
// starting at least skip bytes into it.
bool area_in_ram(std::uint32_t addr, std::uint32_t size, std::uint32_t ram, std::uint32_t skip);

// Every fault of the header for a machine with ram bytes of RAM, in the
// order listed above. padding is how many bytes at the end of the text
// are known to be zeros that make t_size whole sectors (fewer than 2048):
// a zero fill over them alone writes zeros over zeros and is no fault.
std::vector<load_fault> load_faults(const exe_header &header, std::uint32_t ram,
				    std::uint32_t padding = 0);

#endif
