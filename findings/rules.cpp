/*
 * Keeps the wording of the checks in one constant table, a row for each rule_id value, and gives
 * the rest of the program its ways in: by enum value, by id, or as a list to walk. The enum value
 * is the array index, so two compile-time checks stop the build when a row is missing, out of
 * place or short of a text, and the functions behind them index and dereference on the strength of
 * that. Row 0, rule_id::none, stands for a failure to check and is kept out of the search and the
 * list. The last functions join a row's texts into strings.
 */
#include "rules.h"

namespace {

// Every text here is printed as it is in every form (and, roff-escaped,
// in the man page's RULES, which a test holds to this table): plain
// sentences, no backslash.
constexpr rule_info table[] = {
	{rule_id::none, "error", "The file could not be checked.", "error",
	 "Not a rule: the file could not be opened, read or checked as a whole, or the command "
	 "line was refused. The file gets no verdict, and --check ends with status 2.",
	 "No loader: vellox itself could not judge the file.",
	 "Mend what the message says: the name, the permissions, the medium or the command line.",
	 "The system's reason, where there is one, ends the message."},

	{rule_id::exe_sectors, "size-not-sectors",
	 "A PS-X EXE fills whole 2048-byte CD sectors: its length is a multiple of 2048.",
	 "warning, note", "A copy a repair padded says so in a note.",
	 "No loader is named: the check is of the file's own format, read from a CD in whole "
	 "sectors.",
	 "vellox -y pads a copy with zero bytes to the next multiple of 2048 and sets t_size to "
	 "match (padded.exe, or the name -o gives); on a disc image, it makes the boot EXE's "
	 "directory record whole sectors.",
	 "The PS-X EXE layout: a 2048-byte header, then the text, in whole CD sectors."},
	{rule_id::exe_t_size, "t-size-mismatch",
	 "The header's t_size is the length of everything behind the 2048-byte header.",
	 "warning, note",
	 "t_size is the header's word at offset 0x1C. A copy a repair set says so in a note.",
	 "Mednafen's EXE loader refuses the file.",
	 "vellox -y writes a copy with t_size set to the length less 2048 (fixed.exe, or the "
	 "name -o gives); on a disc image, the boot EXE's t_size from its record's size.",
	 "Mednafen, measured by the loader tests."},
	{rule_id::exe_short, "shorter-than-header",
	 "A PS-X EXE is at least its 2048-byte header long.", "warning",
	 "A file that ends inside its header has no whole header; only padding repairs it.",
	 "No loader is named: the header's words past the file's end are not there to read.",
	 "vellox -y pads a copy with zero bytes to 2048 bytes.",
	 "The PS-X EXE layout: the header is 2048 bytes."},
	{rule_id::exe_cut, "text-cut-short", "The file holds all the text its t_size announces.",
	 "warning",
	 "A file cut short in a copy or a download: t_size announces more bytes behind the "
	 "header than the file holds.",
	 "No loader is named: a loader reads t_size bytes, and what is missing is not the "
	 "program.",
	 "Get the whole file again. A repair can only cut t_size to what is there, and the "
	 "program stays incomplete.",
	 "The file's length against its t_size."},
	{rule_id::text_outside_ram, "text-outside-ram",
	 "The text, t_addr to t_addr + t_size, lies in RAM above the BIOS's first 64 KiB.",
	 "warning",
	 "Judged in the RAM window t_addr is given in (0x00000000, 0x80000000 or 0xA0000000, "
	 "each as long as the RAM: 2 MiB, or what --ram says).",
	 "The BIOS of every console loads the text over its own data or past the RAM; "
	 "Mednafen refuses a text larger than the RAM.",
	 "Link the program at 0x80010000 or above, and no larger than the RAM.",
	 "The BIOS's memory map (psx-spx); Mednafen measured."},
	{rule_id::text_unaligned, "text-unaligned",
	 "t_addr is a multiple of 4: the CD-ROM DMA writes whole words.", "warning", "",
	 "The BIOS of every console: its CD-ROM DMA lands the text shifted.",
	 "Link the program at a word-aligned address.",
	 "psx-spx (DMA channels: the address bits 0-1 are forced to zero); the open BIOS's "
	 "cdrom/statemachine.c reads CD data by DMA, counted in words."},
	{rule_id::entry_outside_text, "entry-outside-text", "pc0 lies inside the text.", "warning",
	 "Judged by the RAM it reaches, so text at 0x00010000 with its entry at 0x80010000 "
	 "passes.",
	 "The BIOS of every console jumps to pc0, which is not the program.",
	 "Set the entry point to the program's start symbol when linking or converting.",
	 "psx-spx (kernel BIOS, Exec)."},
	{rule_id::entry_unaligned, "entry-unaligned", "pc0 is a multiple of 4.", "warning",
	 "MIPS instructions are whole words.", "The BIOS of every console: its jump to pc0 faults.",
	 "Set the entry point to the program's start symbol when linking or converting.",
	 "The MIPS R3000's instruction fetch: an address not word-aligned raises an address "
	 "error."},
	{rule_id::bss_addr_unaligned, "bss-addr-unaligned",
	 "b_addr is a multiple of 4: the zero fill writes whole words.", "warning",
	 "Judged only when b_size is not 0.",
	 "The BIOS of every console zero-fills the area a word at a time.",
	 "Align the bss section to 4 bytes in the linker script.",
	 "psx-spx (kernel BIOS, Exec: the memfill area is zero-filled a word at a time)."},
	{rule_id::bss_size_unaligned, "bss-size-unaligned", "b_size is a multiple of 4.", "warning",
	 "Judged only when b_size is not 0.",
	 "The BIOS of every console zero-fills the area a word at a time.",
	 "Align the end of the bss section to 4 bytes in the linker script.",
	 "psx-spx (kernel BIOS, Exec: the memfill area is zero-filled a word at a time)."},
	{rule_id::bss_outside_ram, "bss-outside-ram",
	 "The zero-filled area, b_addr to b_addr + b_size, lies in RAM.", "warning",
	 "Judged in the RAM window b_addr is given in, when b_size is not 0.",
	 "The BIOS of every console: its zero fill runs past the RAM.",
	 "Link the bss section inside the RAM.", "psx-spx (memory map; kernel BIOS, Exec)."},
	{rule_id::bss_in_bios_area, "bss-in-bios-area",
	 "The zero-filled area stays out of the first 64 KiB of RAM, which the BIOS uses.",
	 "warning", "The first 64 KiB hold the BIOS's exception vector and call tables.",
	 "The BIOS of every console: its zero fill wipes its own data.",
	 "Link the bss section at 0x80010000 or above.", "psx-spx (memory map; kernel BIOS)."},
	{rule_id::bss_over_text, "bss-over-text",
	 "The zero-filled area does not overlap the text just loaded.", "warning",
	 "Judged by the RAM each reaches, when b_size and t_size are not 0.",
	 "The BIOS of every console: its zero fill wipes the program it just loaded.",
	 "Link the bss section behind the text.", "psx-spx (kernel BIOS, Exec)."},
	{rule_id::sce_signature, "sce-signature",
	 "A file loaded on its own starts with \"PS-X EXE\"; one signed \"SCE EXE\" boots "
	 "only from a disc.",
	 "warning", "Under --check; the header is checked all the same.",
	 "pcsxr's and Mednafen's direct loaders refuse it; the BIOS boots it from a disc.",
	 "Write \"PS-X EXE\" as the first 8 bytes when the file is to be loaded on its own.",
	 "The open BIOS's kernel/psxexe.c; pcsxr and Mednafen measured."},
	{rule_id::elf_file, "elf-file",
	 "The file is a PS-X EXE, not the ELF file a linker writes before it is converted.",
	 "error, note",
	 "Under --check alone: the file starts with the ELF signature. With any other option "
	 "vellox converts it, and a note says what the EXE it wrote holds.",
	 "Every loader: none loads an ELF file as a PS-X EXE.",
	 "vellox -y -o NAME.exe FILE writes it as a PS-X EXE, once its checks pass.",
	 "The ELF signature, 0x7F \"ELF\"."},
	{rule_id::left_over, "replacement-left-over",
	 "No old file is left beside a name by an interrupted replacement.", "warning",
	 "An -i replacement moves the old file aside under a name of its own and removes it "
	 "once the copy has the name; an interruption leaves it there.",
	 "No loader: the left-over file takes space and may be taken for the program.",
	 "Check that the file under the name is the one wanted, then remove the left-over "
	 "file, which vellox never removes itself.",
	 "vellox's own replacement (doc/replacing-files.md)."},

	{rule_id::cue_sheet, "cue-sheet",
	 "The cue sheet names a data file and a first data track read here.",
	 "error, warning, note",
	 "The whole sheet: every FILE is opened and measured, every TRACK laid on the disc's "
	 "axis as mednafen lays it. A FILE that can't be read, an INDEX past its file's end or "
	 "not mm:ss:ff, and tracks that overlap in a file are errors; a first track that is "
	 "AUDIO, or a first FILE not BINARY, a warning; an audio file not whole 2352-byte "
	 "sectors a note.",
	 "Every loader when the first track is AUDIO (the volume descriptor lies at LBA 16 of "
	 "the first track); mednafen for a FILE not BINARY, and for a FILE missing, an INDEX "
	 "past its file's end or a time out of range (\"Error opening CD\", measured).",
	 "Name the data file as it is, relative to the cue's folder, as FILE \"NAME\" BINARY, "
	 "with the data track first.",
	 "mednafen's documentation of cue sheets; doc/discs.md."},
	{rule_id::layout, "image-layout",
	 "The data file holds whole sectors of the layout the cue sheet, or its content, gives.",
	 "warning, error, note",
	 "The cue's mode against the data file's length and content, and a raw file alone "
	 "against whole 2352-byte sectors. Bytes not laid as the cue says (an .iso named "
	 "MODE2/2352, 2448-byte sectors named 2352, a shifted dump) are an error and nothing "
	 "else is read from them; a raw file alone whose sectors behind the volume are likely "
	 "audio, a note.",
	 "pcsxr, DuckStation and mednafen, which read the file as the cue says; DuckStation "
	 "takes a file alone as raw only when it is whole 2352-byte sectors.",
	 "Give the cue the mode the data file has (MODE2/2352 for a raw .bin, MODE1/2048 for "
	 "an .iso), or dump the disc again.",
	 "DuckStation's src/util/cd_image_cue.cpp; doc/discs.md."},
	{rule_id::container, "container", "The image is a container read here.", "error",
	 "CHD, ECM, PBP, CloneCD and MDS files and ZIP archives are named as what they are and "
	 "not read; a raw image with the first track's pregap in it is read only through a cue "
	 "sheet that places LBA 0.",
	 "No loader is named: vellox reads no container.",
	 "Convert the image to .bin and .cue first.", "The container's signature."},
	{rule_id::image_length, "image-length", "The image holds every sector the BIOS reads.",
	 "error, warning",
	 "The image ends before the system area, the volume descriptor or another sector on "
	 "the boot path.",
	 "Every loader: the sectors are not in the image.",
	 "Dump the disc again, or build the image again.", "The image's length."},
	{rule_id::sector_sync, "sector-sync", "Every raw sector starts with the sync pattern.",
	 "warning", "00, ten FF bytes, 00: the first 12 bytes of a raw sector.",
	 "The retail BIOS of every region and a PS2 in PS1 mode: a console's drive delivers no "
	 "sector without it.",
	 "vellox -y writes the pattern in a copy; or write the image again with a disc builder, "
	 "or dump the disc again.",
	 "psx-spx (CD-ROM format); ECMA-130."},
	{rule_id::sector_address, "sector-address",
	 "Every raw sector's header holds its address, LBA + 150 in BCD.", "warning",
	 "Minute, second and frame, one sector after the other.",
	 "The retail BIOS of every region and a PS2 in PS1 mode: a console's drive finds "
	 "sectors by their address; DuckStation too for the system area's headers.",
	 "vellox -y writes the address from the sector's place in a copy; or write the image "
	 "again with a disc builder, which writes every sector's header.",
	 "psx-spx (CD-ROM format); mkpsxiso#24."},
	{rule_id::sector_mode, "sector-mode", "Every raw sector's mode is the track's.", "warning",
	 "The header's fourth byte: 2 in a Mode 2 track, 1 in a Mode 1 track.",
	 "The retail BIOS of every region and a PS2 in PS1 mode.",
	 "vellox -y writes the track's mode in a copy; or write the image again with a disc "
	 "builder, which writes every sector's header.",
	 "psx-spx (CD-ROM format)."},
	{rule_id::sector_subhead, "sector-subheader",
	 "A Mode 2 sector's subheader equals its copy.", "warning",
	 "The subheader's 4 bytes at offset 16 and their copy at offset 20.",
	 "The retail BIOS of every region and a PS2 in PS1 mode.",
	 "vellox -y makes the copies equal in a copy where the EDC shows which is right; or write "
	 "the image again with a disc builder, which writes every sector's subheader.",
	 "psx-spx (CD-ROM format, XA subheader)."},
	{rule_id::sector_form, "sector-form",
	 "The sectors the BIOS reads as data are Form 1 sectors.", "warning, note",
	 "A Form 2 sector (submode bit 5 set) holds 2324 bytes without ECC, not the 2048 of "
	 "data the BIOS reads. A note for a file whose sectors mix Form 2 with Form 1 and whose "
	 "record does not mark it interleaved.",
	 "The retail BIOS of every region and a PS2 in PS1 mode.",
	 "Build the image again so that the system area, the file system and the boot files "
	 "are Form 1.",
	 "psx-spx (CD-ROM format, XA subheader)."},
	{rule_id::sector_edc, "sector-edc", "Every raw sector's EDC matches its data.", "warning",
	 "The EDC of Mode 1 and Form 1 sectors, and of Form 2 sectors where it is not zero "
	 "(zero means none).",
	 "The retail BIOS of every region and a PS2 in PS1 mode: a console's drive reports such "
	 "sectors unreadable; emulators mostly read them all the same.",
	 "vellox -y makes the EDC and ECC again for the data as it is, in a copy; with --correct "
	 "it first takes the bytes the ECC gives back, where damage, not a patch, made the EDC "
	 "wrong.",
	 "psx-spx (CD-ROM format); ECMA-130."},
	{rule_id::licence, "licence", "LBA 4 holds the licence text for the disc's region.",
	 "warning, note", "A system area without it, or with a text of no known region.",
	 "Japanese consoles, the PAL PSone and mednafen; American consoles reportedly ignore "
	 "it, and fast boot hides the fault.",
	 "Give the disc a system area with the licence text of its region (doc/discs.md has a "
	 "recipe with genisoimage -G).",
	 "mednafen measured; mkpsxiso#58, FreePSXBoot#36, 240pTestSuite-PS1#16, BWHorror#5."},
	{rule_id::volume, "volume-descriptor",
	 "LBA 16 holds an ISO 9660 primary volume descriptor.", "warning, note",
	 "Type 1, CD001, version 1.", "Every loader: the file system starts there.",
	 "Build the image again with a disc builder.", "ISO 9660 (ECMA-119)."},
	{rule_id::path_table, "path-table",
	 "The path table's first sector lists the directories on the boot path.", "warning, note",
	 "The BIOS reads one sector of the path table, at most 45 entries.",
	 "The BIOS of every console and the open BIOS.",
	 "Keep the boot path's directories few and near the root, so that they come first.",
	 "The open BIOS's cdrom/filesystem.c 59-100."},
	{rule_id::cnf_missing, "cnf-missing",
	 "SYSTEM.CNF names the boot file; without it the BIOS boots PSX.EXE.", "note", "",
	 "No loader refuses it: the BIOS boots cdrom:PSX.EXE;1.",
	 "Write a SYSTEM.CNF with a BOOT line when the boot file is not PSX.EXE.",
	 "The open BIOS's main/main.c 61-68."},
	{rule_id::cnf_size, "cnf-size", "SYSTEM.CNF fits the 2048 bytes the BIOS reads.",
	 "warning, note", "A note when no key lies past byte 2048.",
	 "The BIOS of every console and the open BIOS: a key past byte 2048 is never read.",
	 "Keep SYSTEM.CNF's keys in its first 2048 bytes.", "The open BIOS's main/main.c 404."},
	{rule_id::cnf_boot_key, "cnf-boot-key",
	 "SYSTEM.CNF has a BOOT key, in capitals, at the start of a line.", "warning", "",
	 "The BIOS of every console and the open BIOS, which match the key case-sensitively at "
	 "a line's start; pcsxr and DuckStation match keys in any case.",
	 "Write BOOT = cdrom:PATH;1 in capitals at the start of a line.",
	 "The open BIOS's main/main.c 148-245; DuckStation's system.cpp 772-847; pcsxr "
	 "measured."},
	{rule_id::cnf_device, "cnf-device", "The boot path's device is exactly cdrom:.", "warning",
	 "The device name is compared case-sensitively.",
	 "The BIOS of every console, the open BIOS and pcsxr.",
	 "Write the device as cdrom: in lower case.",
	 "The open BIOS's fileio/misc.c 85 and 139; pcsxr measured."},
	{rule_id::cnf_name_long, "cnf-name-long",
	 "The boot path fits the 31 characters the BIOS holds.", "warning",
	 "Counted as written, device included; the CD file system adds ;1 in a buffer of its "
	 "own.",
	 "The retail BIOS of every region and a PS2 in PS1 mode.",
	 "Shorten the boot file's name or its folders.",
	 "psx-spx (kernel BIOS, LoadExec: 28 bytes and 4 unused)."},
	{rule_id::cnf_trailing, "cnf-trailing", "Nothing follows the boot path on its line.",
	 "warning, note", "Blanks after the path; an argument is a note.",
	 "The open BIOS, which passes the rest of the line to the program.",
	 "End the BOOT line right after the path.",
	 "pcsx-redux#1430; the open BIOS's main/main.c."},
	{rule_id::cnf_line_end, "cnf-line-end",
	 "SYSTEM.CNF's lines end with CR LF, not LF alone; the last may end with the file.", "note",
	 "A line ended with LF alone, or CR alone: a note that quotes the one source there is, "
	 "a comment that names no line and no console; public homebrew discs with LF-only lines "
	 "are run on consoles.",
	 "No loader is named: no refusal has been measured.",
	 "End every line with CR LF; vellox -y on the disc image does, where the file's sector "
	 "has room.",
	 "The open BIOS's main/main.c: the retail parser \"will screw things up fairly badly "
	 "if the file isn't terminated using CRLFs\"."},
	{rule_id::cnf_number, "cnf-number", "TCB, EVENT and STACK are hexadecimal numbers.",
	 "warning", "",
	 "The BIOS of every console and the open BIOS, which read the values as hex.",
	 "Write the values as hexadecimal digits, without 0x.",
	 "The open BIOS's main/main.c 148-245; tonyhax#24."},
	{rule_id::cnf_stack, "cnf-stack", "STACK is a word-aligned address in RAM.", "warning",
	 "STACK replaces the header's s_addr on a CD boot.",
	 "The BIOS of every console and the open BIOS.",
	 "Give STACK an address in RAM that is a multiple of 4, for example 801FFF00.",
	 "The open BIOS's main/main.c 424-425; psx-spx."},
	{rule_id::boot_directory, "boot-directory",
	 "Every directory of the boot path is where the BIOS looks for it.", "warning",
	 "Through the path table's first sector, by its upper-cased name.",
	 "The BIOS of every console and the open BIOS.",
	 "Build the image again with the boot file's folders near the root.",
	 "The open BIOS's cdrom/filesystem.c 59-152."},
	{rule_id::boot_record, "boot-record",
	 "The boot file's record is where the BIOS looks for it, under its exact name.", "warning",
	 "In the first sector of its directory, among its first 40 records, by its upper-cased "
	 "name with ;1.",
	 "The BIOS of every console and the open BIOS; pcsxr too past 4096 bytes of the root.",
	 "Build the image again with the boot file early in its directory, named in capitals "
	 "with ;1.",
	 "The open BIOS's cdrom/filesystem.c 115-152; pcsxr's libpcsxcore/misc.c, measured."},
	{rule_id::boot_read, "boot-read", "The boot file's text lies inside the image.", "warning",
	 "The BIOS reads t_size bytes from the sector after the header.",
	 "The BIOS of every console, the open BIOS and pcsxr.",
	 "Build the image again with the whole boot file.",
	 "The open BIOS's cdrom/filesystem.c 265-282."},
	{rule_id::exe_signature, "exe-signature",
	 "The boot file starts with the PS-X EXE signature that direct loaders demand.", "note",
	 "The BIOS boots an EXE whatever its signature.",
	 "No loader refuses the disc; pcsxr, DuckStation and mednafen load no other signature "
	 "directly.",
	 "Write \"PS-X EXE\" as the boot file's first 8 bytes.",
	 "The open BIOS's kernel/psxexe.c; measured."},
	{rule_id::exe_t_size_sectors, "t-size-sectors",
	 "The boot file's t_size is whole 2048-byte sectors, as loaders read them.", "warning", "",
	 "pcsxr, whose loader counts t_size down by 2048 and never ends.",
	 "Pad the boot EXE to whole sectors (vellox -y) before building the image.",
	 "pcsxr measured."},
	{rule_id::exe_region, "region-marker",
	 "The boot file's region marker agrees with the licence text's region.", "note",
	 "The marker at header offset 0x4C, which the BIOS does not verify.",
	 "No loader refuses it; DuckStation maps the marker to a region.",
	 "Write the marker of the licence's region, or none.", "DuckStation's src/core/bios.cpp."},
	{rule_id::volume_root, "volume-root-record",
	 "The volume descriptor's root directory record points at the root directory the path "
	 "table names.",
	 "warning", "34 bytes, and at least a sector long.",
	 "pcsxr and DuckStation, which start from the volume descriptor's root record.",
	 "Build the image again with a disc builder.",
	 "pcsxr measured; pcsxr's libpcsxcore/misc.c and DuckStation's src/util/iso_reader.cpp."},
	{rule_id::image_mode1, "image-mode1",
	 "Raw sectors are Mode 2, as PlayStation discs are, not Mode 1.", "warning",
	 "A raw Mode 1 image is read all the same.",
	 "pcsxr, which reads the user data at offset 24.",
	 "Build the image again as Mode 2 Form 1.", "pcsxr measured; psx-spx (CD-ROM format)."},
	{rule_id::boot_capacity, "boot-capacity",
	 "The boot path lies within what a CD holds and every drive reaches.", "warning",
	 "The furthest sector on the boot path against 71 minutes, 80 minutes and 99:59:74.",
	 "A PS2 in PS1 mode past 71 minutes; every console past 80; the open BIOS too past "
	 "99:59:74; pcsxr from 160:00:00.",
	 "Place SYSTEM.CNF and the boot EXE early on the disc.",
	 "psx80mp; pcsxr measured; doc/discs.md."},
	{rule_id::cue_bom, "cue-byte-order-mark", "The cue sheet starts without a byte order mark.",
	 "warning", "", "pcsxr, which refuses the cue before it lists a track.",
	 "Save the cue sheet without a byte order mark.", "pcsxr measured."},
	{rule_id::cue_case, "cue-keyword-case",
	 "The cue sheet's commands and types are written in capitals.", "warning", "",
	 "pcsxr, which refuses the cue before it lists a track.",
	 "Write FILE, TRACK, INDEX, BINARY and the modes in capitals.", "pcsxr measured."},
	{rule_id::cnf_nul, "cnf-nul", "No NUL byte ends SYSTEM.CNF before its end.", "note",
	 "Something other than NULs after a NUL byte.",
	 "No loader refuses it; the BIOS reads SYSTEM.CNF as a C string and stops at the NUL.",
	 "Remove the NUL byte, or what follows it.", "The open BIOS's main/main.c."},
	{rule_id::dir_record, "directory-record",
	 "Every directory record is well formed and inside its sector.", "warning, note",
	 "Its length, its name's length and its sector's end; a note for a record no lookup "
	 "reaches.",
	 "The BIOS of every console and the open BIOS, whose lookup stops at it.",
	 "Build the image again with a disc builder.",
	 "The open BIOS's cdrom/filesystem.c 115-152."},
	{rule_id::boot_size, "boot-record-size",
	 "The boot file's record counts at least its 2048-byte header.", "warning", "",
	 "The BIOS of every console, the open BIOS and pcsxr: reads go through the file's "
	 "record.",
	 "Build the image again with the whole boot file.", "The open BIOS's cdrom/filesystem.c."},
	{rule_id::boot_far, "boot-past-lba-4500",
	 "SYSTEM.CNF and the boot EXE lie before LBA 4500, where reads are reliable.", "note", "",
	 "No loader refuses it; the retail and the open BIOS retry reads past LBA 4500.",
	 "Place SYSTEM.CNF and the boot EXE early on the disc.",
	 "The open BIOS's cdrom/helpers.c 37-46."},
	{rule_id::cnf_boot_lines, "cnf-boot-lines",
	 "Every loader takes the same BOOT line of SYSTEM.CNF.", "note, warning",
	 "Another boot line, in another case, before the BIOS's BOOT line: a note, a warning "
	 "when the file it names is not on the disc.",
	 "pcsxr and DuckStation, which match keys in any case and take the other line; pcsxr "
	 "then fails with \"Could not load CD-ROM!\" (measured) when its file is missing.",
	 "Keep one BOOT line.",
	 "The open BIOS's main/main.c 148-245; DuckStation's system.cpp 772-847; pcsxr "
	 "measured."},

	{rule_id::descriptor_set, "descriptor-set",
	 "The volume descriptors from LBA 16 on end with a set terminator.", "note", "",
	 "No loader is named: the BIOS reads the primary volume descriptor only.",
	 "Build the image again with a disc builder.", "ISO 9660 (ECMA-119)."},
	{rule_id::both_orders, "both-byte-orders",
	 "A number recorded in both byte orders is the same in each.", "note", "",
	 "No loader is named: each reads one of the two.",
	 "Build the image again with a disc builder.", "ISO 9660 (ECMA-119)."},
	{rule_id::dir_extent, "directory-extent",
	 "A directory is whole sectors, starts with its \".\" and \"..\" records and lies in the "
	 "image.",
	 "warning, note",
	 "A warning for a directory past the image's end; the rest are notes, read by no "
	 "loader's lookup.",
	 "Every loader for a directory past the image's end: its sectors are not there.",
	 "Build the image again with a disc builder.", "ISO 9660 (ECMA-119); doc/discs.md."},
	{rule_id::dir_loop, "directory-loop",
	 "No directory record leads back to a directory already in the tree.", "note", "",
	 "No loader is named: no loader walks the whole tree.",
	 "Build the image again with a disc builder.", "ISO 9660 (ECMA-119)."},
	{rule_id::file_extent, "file-extent", "Every file's extent lies inside the track.",
	 "warning, note",
	 "Judged against the track it points into: a CD-DA record against its audio track. A "
	 "note for an extent past the volume's size but inside the image, and for one past the "
	 "end of a track behind the data track.",
	 "Every loader for an extent past the image or in the track behind the data: the "
	 "sectors are not there, or are audio.",
	 "Build the image again with the whole file.", "ISO 9660 (ECMA-119); doc/discs.md."},
	{rule_id::extent_overlap, "extent-overlap",
	 "No two files, directories or areas of the disc share a sector.", "note", "",
	 "No loader is named: a disc is never written, so two files sharing sectors break no "
	 "read.",
	 "Build the image again with a disc builder.", "ISO 9660 (ECMA-119)."},
	{rule_id::path_table_dirs, "path-table-directories",
	 "The path table lists every directory, at the LBA its record gives.", "warning, note",
	 "A note when the root's entry names a parent other than itself (entry 1), as ISO 9660 "
	 "has it; the BIOS looks up only the root's children, so no loader is named for it.",
	 "The BIOS of every console and the open BIOS, which find a directory through the path "
	 "table alone.",
	 "Build the image again with a disc builder.",
	 "The open BIOS's cdrom/filesystem.c 59-100."},
	{rule_id::path_table_m, "path-table-m", "The M path table says what the L path table says.",
	 "note", "", "No loader is named: the BIOS reads the L path table.",
	 "Build the image again with a disc builder.", "ISO 9660 (ECMA-119)."},
	{rule_id::fs_limit, "file-system-limit",
	 "The file system holds no more directories and files than the check walks.", "error", "",
	 "No loader: vellox stops the walk.", "Check the disc in parts, or with --boot-only.",
	 "vellox's own limit."},
	{rule_id::xa_form, "xa-form",
	 "A file's XA attributes mark it Form 2 exactly when its sectors are Form 2.", "note", "",
	 "No loader is named: no loader reads the XA attributes to load a file.",
	 "Build the image again with a disc builder that writes the attributes.",
	 "The CD-ROM XA system use field (psx-spx, CD-ROM format)."},
	{rule_id::xa_size, "xa-size",
	 "A Form 2 file's record size counts 2048 bytes for each of its sectors.", "warning", "",
	 "The BIOS of every console and the open BIOS, whose reads of a file go through its "
	 "record's size.",
	 "Write the record's size as 2048 bytes for each of the file's sectors.",
	 "The open BIOS's cdrom/filesystem.c."},
	{rule_id::disc_capacity, "disc-capacity",
	 "The image fits the discs it is burnt to and the drives that read them.", "warning, note",
	 "A note past 71 minutes, a warning past 74 and 80 minutes; a note counts the sectors "
	 "past 99:59:74, the last address a CD has.",
	 "Every console past 80 minutes; a PS2 in PS1 mode past 74.",
	 "Make the image smaller: fewer or smaller files.",
	 "psx80mp (early PS2 models, SCPH-10000 to 39004)."},
	{rule_id::end_gap, "end-gap",
	 "150 blank sectors follow the last data sector, for the drive's read-ahead.", "note", "",
	 "No loader is named: real drives read ahead past the last data sector.",
	 "vellox -y --region america|europe|japan writes it into an empty LBA 4, in a copy; or "
	 "build the image again with a disc builder that writes the gap.",
	 "pcsx-redux's tools/exe2iso/README.md; mkpsxiso's dumper."},
	{rule_id::sector_ecc, "sector-ecc",
	 "Every Mode 1 and Mode 2 Form 1 sector's ECC (P and Q parity) matches its data.",
	 "warning", "",
	 "The retail BIOS of every region and a PS2 in PS1 mode: the drive corrects a sector by "
	 "its ECC before it checks the EDC; pcsxr and mednafen check no ECC.",
	 "vellox -y makes the EDC and ECC again for the data the EDC vouches for, in a copy; or "
	 "write the image again with a disc builder, which writes every sector's EDC and ECC.",
	 "ECMA-130 annex A; pcsxr and mednafen measured."},
	{rule_id::sector_zero, "sector-zero",
	 "No raw sector of the data track is zeros alone, as a dump that stopped leaves them.",
	 "warning, note",
	 "Such a sector is one fault, not a missing sync, header and mode; all of a track's are "
	 "one finding with their runs, a warning where a file or directory lies in them, a note "
	 "where none does.",
	 "The retail BIOS of every region and a PS2 in PS1 mode: a console's drive delivers no "
	 "sector without its sync and header.",
	 "Dump the disc again.", "psx-spx (CD-ROM format); ECMA-130."},
	{rule_id::ps2_disc, "ps2-disc", "The disc is a PS1 disc: its SYSTEM.CNF has a BOOT line.",
	 "error",
	 "A SYSTEM.CNF with BOOT2 and no BOOT names a PS2 program; such a disc is not checked "
	 "further, and --check ends with status 2.",
	 "No loader is named: a PS2 boots the disc as a PS2 program, which these checks are "
	 "not for.",
	 "Check a PS1 disc, or the PS1 EXE on its own.",
	 "OSDMenu's launcher/src/handler_cdrom.c: PS2 menus treat BOOT as PS1 and BOOT2 as "
	 "PS2."},

	{rule_id::elf_target, "elf-target",
	 "An ELF file written as a PS-X EXE is a 32-bit little-endian MIPS executable.", "error",
	 "With any option but --check alone an ELF file is converted; its identification, type "
	 "and machine say what it is.",
	 "Every loader: the console's processor is a 32-bit little-endian MIPS R3000.",
	 "Link the program for the console: mipsel-linux-gnu-gcc -march=r3000, or ld -m "
	 "elf32ltsmip.",
	 "The ELF header: EI_CLASS 1, EI_DATA 1, e_type ET_EXEC, e_machine EM_MIPS (8)."},
	{rule_id::elf_bounds, "elf-bounds",
	 "Every header, table and segment the ELF file describes lies inside it.", "error",
	 "Each offset and size of the ELF header, the program and section header tables, the "
	 "section names, the symbol table and every loadable segment's bytes is checked against "
	 "the file's length before it is read.",
	 "vellox writes no EXE of a file cut short or damaged.",
	 "Link the program again; a file cut short in a copy or a download is copied again.",
	 "The ELF format: offsets from the start of the file."},
	{rule_id::elf_no_load, "elf-no-load",
	 "The ELF file has a loadable segment with bytes in the file.", "warning",
	 "Segments are chosen by their type, PT_LOAD, never by their flags.",
	 "vellox writes no EXE: there is no program to load.",
	 "Link an executable whose linker script places the program's sections.",
	 "The ELF program header table."},
	{rule_id::elf_overlap, "elf-segments-overlap", "No two loadable segments share an address.",
	 "warning", "Each segment's addresses run from p_vaddr for p_memsz bytes (or p_filesz).",
	 "vellox writes no EXE: one EXE holds one byte at each address.",
	 "Give each segment addresses of its own in the linker script.",
	 "The ELF program header table."},
	{rule_id::elf_segment_ram, "elf-outside-ram",
	 "Every loadable segment, its zero-filled part included, lies in RAM above the BIOS's "
	 "first 64 KiB, and all of them in one window.",
	 "warning",
	 "The limits of the loader checks, --ram included: 2 MiB (or 8) in any of the windows "
	 "at 0x00000000, 0x80000000 and 0xA0000000, from 64 KiB in.",
	 "The retail BIOS of every region and a PS2 in PS1 mode load the text past the RAM or "
	 "over the BIOS's own data.",
	 "Link the program at 0x80010000 or above (the linker script's first address), and keep "
	 "it within the RAM.",
	 "The console's memory map; the loader checks."},
	{rule_id::elf_entry, "elf-entry-outside",
	 "The entry point lies in the bytes a segment loads from the file.", "warning",
	 "e_entry becomes pc0; it must lie in the bytes from the file of a loadable segment, and "
	 "where the file names its sections, in one that holds code (SHF_EXECINSTR).",
	 "The retail BIOS of every region and a PS2 in PS1 mode jump to what is not the program.",
	 "Name the entry point in the linker script (ENTRY) and link it into the text.",
	 "The ELF header's e_entry; the BIOS jumps to pc0."},
	{rule_id::elf_overlays, "elf-overlays",
	 "No two sections are laid at the same addresses: one EXE holds one of them.", "warning",
	 "Allocated sections of some size whose addresses overlap, each pair named; the zero "
	 "fill of thread-local data aside.",
	 "vellox writes no EXE: overlays are loaded by the program itself, one at a time.",
	 "Cut each overlay out of the ELF with objcopy and write it as a file of its own, loaded "
	 "by the program.",
	 "The ELF section header table; the linker's OVERLAY statement."},
	{rule_id::elf_bss_first, "elf-bss-before-data",
	 "No loadable segment without bytes in the file lies below one with them.", "warning",
	 "A segment with p_filesz 0 below the last byte from the file would be written into "
	 "the EXE as zeros.",
	 "vellox writes no EXE: a linker script that places .bss before .data is a mistake "
	 "users report.",
	 "Place .bss behind .data in the linker script.",
	 "User reports of converters that took .data for bss."},
	{rule_id::elf_abi_segment, "elf-abi-segment",
	 "A loadable segment that holds only the MIPS ABI's records (.MIPS.abiflags, .reginfo) "
	 "is left out of the EXE.",
	 "note",
	 "The linker's default script puts these records, and the build-id note gcc asks for, in "
	 "a loadable segment far below the program; laid into the EXE they would pull t_addr down "
	 "out of RAM. A note (SHT_NOTE) in such a segment is left out with them.",
	 "No loader: no program reads them when it runs.",
	 "Nothing to mend; a linker script that discards them leaves no such segment.",
	 "The MIPS ABI's section types SHT_MIPS_REGINFO and SHT_MIPS_ABIFLAGS; the ELF "
	 "section type SHT_NOTE."},
	{rule_id::copy_unchanged, "copy-unchanged",
	 "-o NAME leaves NAME also when nothing needed repair: a copy of the file as it is.",
	 "note",
	 "The copy has the input's bytes, its blocks shared with the input where the file system "
	 "can; a build rule whose target is NAME then always has its target.",
	 "No loader: the copy is the input, byte for byte.", "Nothing to mend.",
	 "vellox's own -o."},
};

// Walks the table at compile time with a counter beside it and compares each row's rule with the
// counter. This is what lets rule_of use the enum value as an index without a search. A row in the
// wrong place would not crash anything: rule_of would hand back another rule's id and advice, and
// the report would look sound. in_order in loaders.cpp holds the loader table to its enum in the
// same way.
constexpr bool in_order()
{
	// Counts from 0, so the first row has to be the enumerator with the value 0; as the table
	// stands that is rule_id::none, which all_rules relies on when it skips one row. The
	// comparison uses the old value and then adds 1. If exe_sectors (1) and exe_t_size (2) changed
	// places, the second row would compare 2 with 1 and the walk would end there with false. A row
	// entered twice fails as well, since its second copy meets a counter that has moved on.
	std::size_t i = 0;
	for (const rule_info &r : table)
		if (static_cast<std::size_t>(r.rule) != i++)
			return false;
	// Behind the loop i is the number of rows. The loop alone would accept a table that stops
	// early, because the rows it does have are all in place; comparing with rule_id::count catches
	// an enumerator added at the end of the enum without a row. This holds as long as count stays
	// the last enumerator and the ones before it are numbered without gaps.
	return i == static_cast<std::size_t>(rule_id::count);
}

// To add a rule, put its enumerator and its row at the same position; doing one without the other
// stops the build here. A row put in the middle raises the number of every rule behind it, so a
// number kept anywhere outside the program would come to mean another rule, while the id strings
// stay with their rows. This check does not reach the refusers table in loaders.cpp: refusers_of
// returns an empty set for a rule that has no entry there, so a rule that makes a loader refuse a
// disc needs one added by hand.
static_assert(in_order(), "one entry for every rule, in the order of rule_id");

// Tells a text that is there from one that is null or empty. Both cases matter to complete: a
// member left without an initializer is a null pointer, while "" is a valid pointer to a text that
// says nothing. It is constexpr because complete calls it inside a static_assert.
constexpr bool said(const char *s)
{
	// The pointer is tested before it is read. The order counts at compile time too: reading
	// through a null pointer is not allowed in a constant expression, so with the operands swapped
	// a row with a null text would give a compiler error about the expression and not the message
	// of the static_assert. Just the first character is looked at, which is enough to tell an
	// empty string from any other.
	return s && *s;
}

// Checks the texts of each row where in_order checks its place. The compiler accepts a row with
// too few initializers and leaves the last members null. That happens easily here, since many
// texts are split over adjacent literals: drop the comma between two texts and they join into one,
// each later text moves up a member, and source is left null. This function turns such a row into
// a failed build; otherwise it would become a null pointer in a std::string at run time.
constexpr bool complete()
{
	// detail is held to a weaker rule than the other texts: it may be empty but not null. An empty
	// detail means that the summary says it all, and full_description then leaves it out. It still
	// has to be a real pointer, because full_description reads its first character without testing
	// the pointer. The other texts must have content: id is what find_rule compares, levels is
	// what default_level cuts, and refuses, mend and source each stand behind a label in
	// rule_help, which would otherwise introduce nothing.
	for (const rule_info &r : table)
		if (!said(r.id) || !said(r.summary) || !said(r.levels) || !r.detail ||
		    !said(r.refuses) || !said(r.mend) || !said(r.source))
			return false;
	// Reached when no row was found wanting. What the texts say is not judged: a misspelt level or
	// an id used twice passes. Two things are therefore left to whoever edits the table, that
	// levels begins with the level default_level is to give, and that each id is its own, since
	// find_rule stops at the first match.
	return true;
}

// The functions below build std::string objects straight from these members, and a std::string
// made from a null pointer is undefined behaviour; this assertion is why they carry no null tests.
// When it fails, look first at the row edited last for a missing comma or a missing text. A new
// text member of rule_info is covered once complete tests it too.
static_assert(complete(), "every rule says its levels, detail, who refuses, mend and source");

} // namespace

// Gives the row for an enum value in constant time. Unlike find_rule it also serves rule_id::none:
// junit_log writes rule_of(...).id as the type of an error element, and a finding that belongs to
// no rule gets "error" there, the same word junit_log writes itself for a refused command line.
// Changing the id of row 0 would make those two differ. The reference is to static data, so it may
// be kept for as long as the program runs.
const rule_info &rule_of(rule_id rule)
{
	// No range check: the argument has to be a real enumerator below rule_id::count. count itself
	// would index one past the last row, and so would a number cast to rule_id without a test go
	// astray. For cue_sheet the value is 17, and table[17] is the row with the id "cue-sheet";
	// in_order has proved that match for each row before the program could be built.
	return table[static_cast<std::size_t>(rule)];
}

// Looks a rule up by the id that the reports print, for callers that hold a string and not an
// enumerator. The match is exact: the whole id, in the same case, so "cue-sheet" is found and
// "Cue-Sheet" or "cue" is not. The pointer returned leads into the table, not to the argument, so
// it stays good after the string is gone and must not be freed.
const rule_info *find_rule(const std::string &id)
{
	// A linear search from the first row on, which is enough for a table of this size and needs no
	// second index kept in step with it. Row 0 is passed over by its rule and not by its position:
	// its id, "error", is a word for reports and names no rule, so a lookup of "error" ends
	// without a match. If an id stood in the table twice, the earlier row would be returned and
	// the later one could not be reached by its id.
	for (const rule_info &r : table)
		if (r.rule != rule_id::none && id == r.id)
			return &r;
	// An unknown id is an ordinary result and not a fault in the program, so it is told by a null
	// pointer, which the caller has to test before it passes *result to rule_help or the other
	// functions that take a reference. An empty id ends here as well, because complete allows no
	// row with an empty id.
	return nullptr;
}

// Hands out the rules as a pointer and a length, for a caller that walks them all. n is purely an
// output: what it held before is overwritten. Row 0 is left out, so each row listed is one whose
// id find_rule accepts, and the two agree on what counts as a rule. all_loaders in loaders.cpp has
// the same shape but gives its whole table, having no such first row to hide.
const rule_info *all_rules(std::size_t &n)
{
	// The division gives the number of rows, and it works because table is an array here; on a
	// pointer the same expression would give a wrong number. The 1 taken off is row 0, so n equals
	// rule_id::count less 1: a table of three rows would give 2. This and the offset in the return
	// belong together. With one changed and not the other, a caller would miss the last rule or
	// read one row past the end.
	n = sizeof table / sizeof table[0] - 1;
	// The start moves by one row, so index and enum value differ by one for the caller: element 0
	// of the result is exe_sectors, whose value is 1, and element i is the rule with the value i +
	// 1. Use the row's own rule member, not the position in this list, when calling rule_of or
	// refusers_of. The last valid index is n - 1.
	return table + 1;
}

// Reduces a row's list of levels to a single one, the first. The order within levels therefore
// carries meaning: the first word is the rule's usual level, and it need not be the gravest.
// "warning, error, note" on the layout rule gives "warning", and "note, warning" on cnf_boot_lines
// gives "note". Sorting those lists by severity, or by alphabet, would change what this returns.
// The level of an actual finding is not decided here.
std::string default_level(const rule_info &r)
{
	// Makes a std::string of the constant text so that find and substr can work on it. levels must
	// not be null; for rows of the table complete has made sure of that, but a rule_info put
	// together elsewhere has had no such check.
	const std::string levels = r.levels;
	// For "warning, note" the comma is at position 7 and substr(0, 7) is "warning"; for "error,
	// warning, note" it is at 5 and the result is "error". A list of one, such as "note", has no
	// comma: find returns npos, and substr takes that length to mean up to the end, so the whole
	// word comes back without a case of its own. The blank behind the comma is never part of the
	// result, so nothing has to be trimmed.
	return levels.substr(0, levels.find(','));
}

// Joins the summary, which states the rule, and the detail, which says how it is judged, into one
// paragraph. For entry_unaligned that is "pc0 is a multiple of 4. MIPS instructions are whole
// words." The join puts in a blank and no punctuation, so a summary has to end with its own full
// stop. rule_help opens with this paragraph, so a change here shows there too.
std::string full_description(const rule_info &r)
{
	std::string text = r.summary;
	// Tests for an empty detail, not for a null one, which complete rules out. Without the test a
	// rule with no detail would end in a stray blank. The std::string around " " is needed: a
	// literal and r.detail are both plain character pointers, and two pointers can't be added.
	if (*r.detail)
		text += std::string(" ") + r.detail;
	return text;
}

// Lays out the longer help for one rule as plain text: the description, then who refuses, how to
// mend it and the source, each a paragraph with a blank line between. The id and the levels are
// not in it, so a caller that wants them shown has to print them itself. It works for row 0 as
// well, whose texts are written to fit the same labels.
std::string rule_help(const rule_info &r)
{
	// full_description comes first and returns a std::string, so each + after it appends to a
	// string even where its right side is a literal or a character pointer. "\n\n" ends a
	// paragraph and leaves one empty line; the single "\n" at the end closes the last line, so a
	// caller that adds its own line end gets an empty line behind the text. The labels stand
	// without a condition because complete lets no row through with refuses, mend or source empty.
	return full_description(r) + "\n\nWho refuses: " + r.refuses + "\n\nMend: " + r.mend +
	       "\n\nSource: " + r.source + "\n";
}
