#include "rules.h"

namespace {

constexpr rule_info table[] = {
	{rule_id::none, "error", "The file could not be checked."},

	{rule_id::exe_sectors, "size-not-sectors",
	 "A PS-X EXE fills whole 2048-byte CD sectors: its length is a multiple of 2048."},
	{rule_id::exe_t_size, "t-size-mismatch",
	 "The header's t_size is the length of everything behind the 2048-byte header."},
	{rule_id::exe_short, "shorter-than-header",
	 "A PS-X EXE is at least its 2048-byte header long."},
	{rule_id::exe_cut, "text-cut-short", "The file holds all the text its t_size announces."},
	{rule_id::text_outside_ram, "text-outside-ram",
	 "The text, t_addr to t_addr + t_size, lies in RAM above the BIOS's first 64 KiB."},
	{rule_id::text_unaligned, "text-unaligned",
	 "t_addr is a multiple of 4: the CD-ROM DMA writes whole words."},
	{rule_id::entry_outside_text, "entry-outside-text", "pc0 lies inside the text."},
	{rule_id::entry_unaligned, "entry-unaligned", "pc0 is a multiple of 4."},
	{rule_id::bss_addr_unaligned, "bss-addr-unaligned",
	 "b_addr is a multiple of 4: the zero fill writes whole words."},
	{rule_id::bss_size_unaligned, "bss-size-unaligned", "b_size is a multiple of 4."},
	{rule_id::bss_outside_ram, "bss-outside-ram",
	 "The zero-filled area, b_addr to b_addr + b_size, lies in RAM."},
	{rule_id::bss_in_bios_area, "bss-in-bios-area",
	 "The zero-filled area stays out of the first 64 KiB of RAM, which the BIOS uses."},
	{rule_id::bss_over_text, "bss-over-text",
	 "The zero-filled area does not overlap the text just loaded."},
	{rule_id::sce_signature, "sce-signature",
	 "A file loaded on its own starts with \"PS-X EXE\"; one signed \"SCE EXE\" boots "
	 "only from a disc."},
	{rule_id::elf_file, "elf-file",
	 "The file is a PS-X EXE, not the ELF file a linker writes before it is converted."},
	{rule_id::left_over, "replacement-left-over",
	 "No old file is left beside a name by an interrupted replacement."},

	{rule_id::cue_sheet, "cue-sheet",
	 "The cue sheet names a data file and a first data track read here."},
	{rule_id::layout, "image-layout",
	 "The data file holds whole sectors of the layout the cue sheet, or its content, gives."},
	{rule_id::container, "container", "The image is a container read here."},
	{rule_id::image_length, "image-length", "The image holds every sector the BIOS reads."},
	{rule_id::sector_sync, "sector-sync", "Every raw sector starts with the sync pattern."},
	{rule_id::sector_address, "sector-address",
	 "Every raw sector's header holds its address, LBA + 150 in BCD."},
	{rule_id::sector_mode, "sector-mode", "Every raw sector's mode is the track's."},
	{rule_id::sector_subhead, "sector-subheader",
	 "A Mode 2 sector's subheader equals its copy."},
	{rule_id::sector_form, "sector-form",
	 "The sectors the BIOS reads as data are Form 1 sectors."},
	{rule_id::sector_edc, "sector-edc", "Every raw sector's EDC matches its data."},
	{rule_id::licence, "licence", "LBA 4 holds the licence text for the disc's region."},
	{rule_id::volume, "volume-descriptor",
	 "LBA 16 holds an ISO 9660 primary volume descriptor."},
	{rule_id::path_table, "path-table",
	 "The path table's first sector lists the directories on the boot path."},
	{rule_id::cnf_missing, "cnf-missing",
	 "SYSTEM.CNF names the boot file; without it the BIOS boots PSX.EXE."},
	{rule_id::cnf_size, "cnf-size", "SYSTEM.CNF fits the 2048 bytes the BIOS reads."},
	{rule_id::cnf_boot_key, "cnf-boot-key",
	 "SYSTEM.CNF has a BOOT key, in capitals, at the start of a line."},
	{rule_id::cnf_device, "cnf-device", "The boot path's device is exactly cdrom:."},
	{rule_id::cnf_name_long, "cnf-name-long",
	 "The boot path fits the 31 characters the BIOS holds."},
	{rule_id::cnf_trailing, "cnf-trailing", "Nothing follows the boot path on its line."},
	{rule_id::cnf_line_end, "cnf-line-end",
	 "SYSTEM.CNF's lines end with CR LF, not LF alone; the last may end with the file."},
	{rule_id::cnf_number, "cnf-number", "TCB, EVENT and STACK are hexadecimal numbers."},
	{rule_id::cnf_stack, "cnf-stack", "STACK is a word-aligned address in RAM."},
	{rule_id::boot_directory, "boot-directory",
	 "Every directory of the boot path is where the BIOS looks for it."},
	{rule_id::boot_record, "boot-record",
	 "The boot file's record is where the BIOS looks for it, under its exact name."},
	{rule_id::boot_read, "boot-read", "The boot file's text lies inside the image."},
	{rule_id::exe_signature, "exe-signature",
	 "The boot file starts with the PS-X EXE signature that direct loaders demand."},
	{rule_id::exe_t_size_sectors, "t-size-sectors",
	 "The boot file's t_size is whole 2048-byte sectors, as loaders read them."},
	{rule_id::exe_region, "region-marker",
	 "The boot file's region marker agrees with the licence text's region."},
	{rule_id::volume_root, "volume-root-record",
	 "The volume descriptor's root directory record points at the root directory the path "
	 "table names."},
	{rule_id::image_mode1, "image-mode1",
	 "Raw sectors are Mode 2, as PlayStation discs are, not Mode 1."},
	{rule_id::boot_capacity, "boot-capacity",
	 "The boot path lies within what a CD holds and every drive reaches."},
	{rule_id::cue_bom, "cue-byte-order-mark",
	 "The cue sheet starts without a byte order mark."},
	{rule_id::cue_case, "cue-keyword-case",
	 "The cue sheet's commands and types are written in capitals."},
	{rule_id::cnf_nul, "cnf-nul", "No NUL byte ends SYSTEM.CNF before its end."},
	{rule_id::dir_record, "directory-record",
	 "Every directory record is well formed and inside its sector."},
	{rule_id::boot_size, "boot-record-size",
	 "The boot file's record counts at least its 2048-byte header."},
	{rule_id::boot_far, "boot-past-lba-4500",
	 "SYSTEM.CNF and the boot EXE lie before LBA 4500, where reads are reliable."},
	{rule_id::cnf_boot_lines, "cnf-boot-lines",
	 "Every loader takes the same BOOT line of SYSTEM.CNF."},

	{rule_id::descriptor_set, "descriptor-set",
	 "The volume descriptors from LBA 16 on end with a set terminator."},
	{rule_id::both_orders, "both-byte-orders",
	 "A number recorded in both byte orders is the same in each."},
	{rule_id::dir_extent, "directory-extent",
	 "A directory is whole sectors, starts with its \".\" and \"..\" records and lies in the "
	 "image."},
	{rule_id::dir_loop, "directory-loop",
	 "No directory record leads back to a directory already in the tree."},
	{rule_id::file_extent, "file-extent", "Every file's extent lies inside the track."},
	{rule_id::extent_overlap, "extent-overlap",
	 "No two files, directories or areas of the disc share a sector."},
	{rule_id::path_table_dirs, "path-table-directories",
	 "The path table lists every directory, at the LBA its record gives."},
	{rule_id::path_table_m, "path-table-m",
	 "The M path table says what the L path table says."},
	{rule_id::fs_limit, "file-system-limit",
	 "The file system holds no more directories and files than the check walks."},
	{rule_id::xa_form, "xa-form",
	 "A file's XA attributes mark it Form 2 exactly when its sectors are Form 2."},
	{rule_id::xa_size, "xa-size",
	 "A Form 2 file's record size counts 2048 bytes for each of its sectors."},
	{rule_id::disc_capacity, "disc-capacity",
	 "The image fits the discs it is burnt to and the drives that read them."},
	{rule_id::end_gap, "end-gap",
	 "150 blank sectors follow the last data sector, for the drive's read-ahead."},
	{rule_id::sector_ecc, "sector-ecc",
	 "Every Mode 1 and Mode 2 Form 1 sector's ECC (P and Q parity) matches its data."},
	{rule_id::sector_zero, "sector-zero",
	 "No raw sector of the data track is zeros alone, as a dump that stopped leaves them."},
};

constexpr bool in_order()
{
	std::size_t i = 0;
	for (const rule_info &r : table)
		if (static_cast<std::size_t>(r.rule) != i++)
			return false;
	return i == static_cast<std::size_t>(rule_id::count);
}

static_assert(in_order(), "one entry for every rule, in the order of rule_id");

} // namespace

const rule_info &rule_of(rule_id rule)
{
	return table[static_cast<std::size_t>(rule)];
}

const rule_info *find_rule(const std::string &id)
{
	for (const rule_info &r : table)
		if (r.rule != rule_id::none && id == r.id)
			return &r;
	return nullptr;
}

const rule_info *all_rules(std::size_t &n)
{
	n = sizeof table / sizeof table[0] - 1;
	return table + 1;
}
