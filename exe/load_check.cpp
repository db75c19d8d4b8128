#include "load_check.h"

#include <algorithm>

bool area_in_ram(std::uint32_t addr, std::uint32_t size, std::uint32_t ram, std::uint32_t skip)
{
	// In 64 bits, so an area that runs past 4 GiB does not wrap into a
	// window.
	const std::uint64_t end = std::uint64_t{addr} + size;
	for (std::uint32_t base : ram_windows)
		if (addr >= std::uint64_t{base} + skip && end <= std::uint64_t{base} + ram)
			return true;
	return false;
}

namespace {

// The offset into RAM that addr reaches, when it lies in a window of ram
// bytes; elsewhere addr itself, which then matches no address in RAM.
std::uint64_t physical(std::uint32_t addr, std::uint32_t ram)
{
	for (std::uint32_t base : ram_windows)
		if (addr >= base && std::uint64_t{addr} < std::uint64_t{base} + ram)
			return addr - base;
	return std::uint64_t{addr} + (std::uint64_t{1} << 32);
}

} // namespace

std::vector<load_fault> load_faults(const exe_header &header, std::uint32_t ram,
				    std::uint32_t padding)
{
	const std::uint32_t t_addr = header.word[exe_header::t_addr];
	const std::uint32_t t_size = header.word[exe_header::t_size];
	const std::uint32_t pc0 = header.word[exe_header::pc0];
	const std::uint32_t b_addr = header.word[exe_header::b_addr];
	const std::uint32_t b_size = header.word[exe_header::b_size];

	// Where the text and the entry point are in RAM, whichever window
	// each is given in.
	const std::uint64_t text = physical(t_addr, ram);
	const std::uint64_t entry = physical(pc0, ram);

	std::vector<load_fault> faults;
	if (!area_in_ram(t_addr, t_size, ram, bios_area))
		faults.push_back(load_fault::text_outside_ram);
	if (t_addr % 4 != 0)
		faults.push_back(load_fault::text_unaligned);
	if (entry < text || entry >= text + t_size)
		faults.push_back(load_fault::entry_outside_text);
	if (pc0 % 4 != 0)
		faults.push_back(load_fault::entry_unaligned);
	if (b_size != 0) {
		const std::uint64_t bss = physical(b_addr, ram);
		if (b_addr % 4 != 0)
			faults.push_back(load_fault::bss_addr_unaligned);
		if (b_size % 4 != 0)
			faults.push_back(load_fault::bss_size_unaligned);
		if (!area_in_ram(b_addr, b_size, ram, 0))
			faults.push_back(load_fault::bss_outside_ram);
		else if (!area_in_ram(b_addr, b_size, ram, bios_area))
			faults.push_back(load_fault::bss_in_bios_area);
		// Only the text's bytes before its padding count.
		const std::uint32_t pad = std::min({padding, t_size, sector_size - 1});
		const std::uint64_t from = std::max(bss, text);
		if (t_size != 0 && from < text + t_size && text < bss + b_size &&
		    from < text + t_size - pad)
			faults.push_back(load_fault::bss_over_text);
	}
	return faults;
}
