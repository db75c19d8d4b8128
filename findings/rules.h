// Every rule vellox checks, with the id that names it in every form the
// findings are printed in. An id, once released, is never renamed: build
// scripts ignore rules by it and code scanning tracks results by it.
#ifndef VELLOX_RULES_H
#define VELLOX_RULES_H

#include <cstddef>
#include <string>

enum class rule_id {
	none, // not a rule: a finding that ends the run on a file

	// The PS-X EXE format and what loaders demand of its header.
	exe_sectors,        // the length is not a multiple of 2048
	exe_t_size,         // t_size is not the length - 2048
	exe_short,          // the file is shorter than its 2048-byte header
	exe_cut,            // t_size announces more text than the file holds
	text_outside_ram,   // the text does not fit the RAM above the BIOS's area
	text_unaligned,     // t_addr is not a multiple of 4
	entry_outside_text, // pc0 is not inside the text
	entry_unaligned,    // pc0 is not a multiple of 4
	bss_addr_unaligned, // b_addr is not a multiple of 4
	bss_size_unaligned, // b_size is not a multiple of 4
	bss_outside_ram,    // the zero-filled area does not fit the RAM
	bss_in_bios_area,   // the zero-filled area reaches the BIOS's first 64 KiB
	bss_over_text,      // the zero-filled area overlaps the text
	sce_signature,      // signed "SCE EXE": only the BIOS boots it, from a disc
	elf_file,           // an ELF file, not yet converted to a PS-X EXE
	left_over,          // an interrupted replacement left the old file beside the name

	// A disc image on the way the BIOS boots it.
	cue_sheet,          // the cue sheet itself: its FILE, TRACK, INDEX lines
	layout,             // the cue's mode, or the measured layout, against the data file
	container,          // a container that is not read here
	image_length,       // the image ends before a sector the BIOS reads
	sector_sync,        // raw: the sync pattern
	sector_address,     // raw: the header's address, LBA + 150 in BCD
	sector_mode,        // raw: the header's mode
	sector_subhead,     // raw: the subheader and its copy differ
	sector_form,        // raw: a Form 2 sector where Form 1 is read
	sector_edc,         // raw: the EDC
	licence,            // LBA 4's licence text and its region
	volume,             // the primary volume descriptor
	path_table,         // the path table and the directories in it
	cnf_missing,        // no SYSTEM.CNF: PSX.EXE is booted
	cnf_size,           // SYSTEM.CNF beyond the 2048 bytes the BIOS reads
	cnf_boot_key,       // no BOOT key in capitals at the start of a line
	cnf_device,         // the device is not exactly cdrom:
	cnf_name_long,      // the name with device and ;1 over 31 characters
	cnf_trailing,       // something after the path on its line
	cnf_line_end,       // a line not ended with CRLF
	cnf_number,         // TCB, EVENT or STACK not a hex number
	cnf_stack,          // STACK not a word-aligned address in RAM
	boot_directory,     // a directory of the boot path the BIOS can't find
	boot_record,        // the boot file's record the BIOS can't find
	boot_read,          // the BIOS reads past the image's end
	exe_signature,      // the boot EXE's signature
	exe_t_size_sectors, // the boot EXE's t_size not whole sectors
	exe_region,         // the boot EXE's region marker against the licence's
	volume_root,        // the volume descriptor's root directory record
	image_mode1,        // raw sectors of Mode 1, not the Mode 2 of PlayStation discs
	boot_capacity,      // the boot path beyond what a CD holds or a drive reaches
	cue_bom,            // a byte order mark before the cue sheet
	cue_case,           // cue sheet commands not in capitals
	cnf_nul,            // a NUL byte that ends SYSTEM.CNF for the BIOS
	dir_record,         // a directory record not well formed, or one before the one looked up
	boot_size,          // the boot file's record shorter than its header
	boot_far,           // SYSTEM.CNF or the boot EXE past LBA 4500
	cnf_boot_lines,     // BOOT lines loaders choose among differently

	// The whole disc, beyond the boot path.
	descriptor_set,  // the volume descriptors up to their set terminator
	both_orders,     // a field recorded in both byte orders differs between them
	dir_extent,      // a directory's size, "." and ".." records
	dir_loop,        // a directory record that leads back to a directory already walked
	file_extent,     // a file's extent past the image or the volume
	extent_overlap,  // two extents share sectors
	path_table_dirs, // the path table against the directories
	path_table_m,    // the M path table against the L one
	fs_limit,        // more directories or files than the walk holds
	xa_form,         // a file's XA attributes against its sectors' form
	xa_size,         // a Form 2 file's record size not whole sectors
	disc_capacity,   // the image against 71, 74 and 80 minutes
	end_gap,         // the blank sectors behind the last data sector
	sector_ecc,      // raw: the ECC, its P or Q parity
	sector_zero,     // raw: sectors of zeros alone, no sync, header or data
	ps2_disc,        // SYSTEM.CNF boots a PS2 program: not a PS1 disc

	// An ELF file written as a PS-X EXE.
	elf_target,      // not a 32-bit little-endian MIPS executable
	elf_bounds,      // a header, table or segment past the end of the file
	elf_no_load,     // no loadable segment with bytes in the file
	elf_overlap,     // loadable segments that share addresses
	elf_segment_ram, // a segment outside RAM or in the BIOS's first 64 KiB
	elf_entry,       // the entry point outside the bytes loaded
	elf_overlays,    // sections laid at the same addresses
	elf_bss_first,   // a segment without file bytes below one with them
	elf_abi_segment, // a segment of the MIPS ABI's records alone, left out
	copy_unchanged,  // -o's copy of a file that needed no repair

	count // not a rule: how many there are
};

// What the man page's RULES, the sarif form's rules, --list-rules and
// --explain say of a rule: the one place each is written.
struct rule_info {
	rule_id rule;
	const char *id;      // short kebab-case name, e.g. "t-size-mismatch"
	const char *summary; // one sentence: what the rule demands
	const char *levels;  // the levels its findings take, the usual first: "warning, note"
	const char *detail;  // what it checks, beyond the summary; may be empty
	const char *refuses; // who refuses a file or disc that breaks it
	const char *mend;    // how to mend it
	const char *source;  // where the facts come from
};

// The rule's entry in the table; rule_id::none has the id "error".
const rule_info &rule_of(rule_id rule);
// The rule with this id, or nullptr.
const rule_info *find_rule(const std::string &id);
// The table, in the order of rule_id, without none.
const rule_info *all_rules(std::size_t &n);

// The level a finding of the rule usually has: the first of its levels,
// "error", "warning" or "note".
std::string default_level(const rule_info &r);
// The summary and the detail, as one text.
std::string full_description(const rule_info &r);
// What --explain prints and the sarif form's help: the full description,
// who refuses, the mend and the source, a paragraph each, each line
// ended by LF.
std::string rule_help(const rule_info &r);

#endif
