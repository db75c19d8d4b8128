// The ELF file a linker writes for the console: a 32-bit little-endian
// MIPS executable, decoded into plain records. The bytes come through
// the reader the caller gives; every offset and size in them is checked
// against the file's length before anything is read there. Nothing in
// here prints or exits: what is wrong with a file is a finding.
#ifndef VELLOX_ELF_FILE_H
#define VELLOX_ELF_FILE_H

#include "finding.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where the bytes come from: length is the file's, and read fills buf
// with len bytes at offset at, false where they can't be read.
struct elf_source {
	std::uint64_t length = 0;
	std::function<bool(std::uint64_t at, void *buf, std::size_t len)> read;
};

// Whether the first len bytes start with the ELF magic.
bool is_elf(const unsigned char *bytes, std::size_t len);

constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t sht_symtab = 2;
constexpr std::uint32_t sht_note = 7;
constexpr std::uint32_t sht_nobits = 8;
constexpr std::uint32_t sht_mips_reginfo = 0x70000006;
constexpr std::uint32_t sht_mips_abiflags = 0x7000002a;
constexpr std::uint32_t shf_alloc = 0x2;
constexpr std::uint32_t shf_execinstr = 0x4;
constexpr std::uint32_t shf_tls = 0x400;

// One program header.
struct elf_segment {
	unsigned index = 0; // its place in the table, from 0
	std::uint32_t type = 0, offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 0;
};

// One section header, its name read.
struct elf_section {
	unsigned index = 0;
	std::string name;
	std::uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0;
};

struct elf_file {
	std::uint32_t entry = 0;
	std::uint32_t phoff = 0, shoff = 0; // where the two tables start, for the findings' places
	std::vector<elf_segment> segments;  // every program header, in file order
	std::vector<elf_section> sections;  // every section header, in file order
	std::optional<std::uint32_t> gp;    // the _gp symbol's value, where .symtab has one
};

struct elf_decoded {
	bool ok = false; // false: findings says why the file can't be converted
	elf_file elf;
	std::vector<finding> findings; // errors, each with its rule and place
};

elf_decoded decode_elf(const elf_source &in);

#endif
