// Any bytes as an ELF file: the decoder reads only inside them, whatever
// they say, and a file it takes is checked and laid out as an EXE whose
// header and text agree with its segments.
#include "elf_exe.h"
#include "elf_file.h"
#include "exe_check.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	elf_source in;
	in.length = size;
	in.read = [&](std::uint64_t at, void *buf, std::size_t len) {
		CHECK(at <= size && len <= size - at);
		std::memcpy(buf, data + at, len);
		return true;
	};
	const elf_decoded d = decode_elf(in);
	CHECK(d.ok == d.findings.empty());
	if (!d.ok)
		return 0;
	for (std::uint32_t ram : {2u << 20, 8u << 20}) {
		check_elf(d.elf, ram);
		exe_layout_options opt;
		opt.ram = ram;
		opt.region = exe_region::japan;
		const laid_exe x = lay_exe(d.elf, in, opt);
		if (!x.laid)
			continue;
		const std::uint32_t t_size = x.header.word[exe_header::t_size];
		CHECK(t_size % sector_size == 0 && t_size != 0 && t_size <= ram + sector_size);
		CHECK(x.file.size() == std::uint64_t{sector_size} + t_size);
		CHECK(x.padding < sector_size);
		CHECK(std::memcmp(x.file.data(), "PS-X EXE", 8) == 0);
		CHECK(x.header.word[exe_header::pc0] == d.elf.entry);
		// Every segment's file bytes where its address says.
		const std::uint32_t t_addr = x.header.word[exe_header::t_addr];
		for (const elf_segment &s : d.elf.segments)
			if (segment_laid(d.elf, s) && s.filesz != 0) {
				CHECK(s.vaddr >= t_addr &&
				      s.vaddr - t_addr + std::uint64_t{s.filesz} <=
					      t_size - x.padding);
			}
		check_exe(x.header, x.file.size(), ram, x.padding);
	}
	return 0;
}
