#include "loaders.h"

namespace {

constexpr loader_info table[] = {
	{loader::bios_america, "bios-america", "the American retail BIOS"},
	{loader::bios_japan, "bios-japan", "the Japanese retail BIOS"},
	{loader::bios_europe, "bios-europe", "the PAL retail BIOS"},
	{loader::ps2, "ps2", "a PS2 in PS1 mode"},
	{loader::openbios, "openbios", "the open BIOS"},
	{loader::pcsxr, "pcsxr", "pcsxr"},
	{loader::duckstation, "duckstation", "DuckStation"},
	{loader::mednafen, "mednafen", "mednafen"},
};

constexpr bool in_order()
{
	unsigned i = 0;
	for (const loader_info &l : table)
		if (static_cast<unsigned>(l.which) != i++)
			return false;
	return i == static_cast<unsigned>(loader::count);
}

static_assert(in_order(), "one entry for every loader, in the order of loader");

constexpr loader_set pcsxr = one(loader::pcsxr);
constexpr loader_set duckstation = one(loader::duckstation);
constexpr loader_set mednafen = one(loader::mednafen);

struct rule_refusers {
	rule_id rule;
	loader_set refusers;
};

// Who refuses a disc that breaks each rule; the sources are in
// doc/discs.md. Rules of the EXE format itself, and rules whose
// findings are notes, have none.
constexpr rule_refusers refusers[] = {
	// A cue sheet is read by emulators only; the consoles read discs.
	{rule_id::cue_sheet, every},
	{rule_id::layout, pcsxr | duckstation | mednafen},
	{rule_id::image_length, every},
	// The drive delivers a sector only with its sync, its address, its
	// mode and a Form 1 subheader whose EDC matches; emulators read
	// the bytes at their place whatever the rest holds.
	{rule_id::sector_sync, consoles},
	{rule_id::sector_address, consoles},
	{rule_id::sector_mode, consoles},
	{rule_id::sector_subhead, consoles},
	{rule_id::sector_form, consoles},
	{rule_id::sector_edc, consoles},
	{rule_id::licence, one(loader::bios_japan) | one(loader::bios_europe) | mednafen},
	{rule_id::volume, every},
	{rule_id::path_table, bioses},
	{rule_id::cnf_size, bioses},
	{rule_id::cnf_boot_key, bioses},
	{rule_id::cnf_device, bioses | pcsxr},
	{rule_id::cnf_name_long, consoles},
	{rule_id::cnf_trailing, one(loader::openbios)},
	{rule_id::cnf_number, bioses},
	{rule_id::cnf_stack, bioses},
	{rule_id::boot_directory, bioses},
	{rule_id::boot_record, bioses},
	{rule_id::boot_read, bioses | pcsxr},
	{rule_id::exe_t_size_sectors, pcsxr},
	{rule_id::volume_root, pcsxr | duckstation},
	{rule_id::image_mode1, pcsxr},
	{rule_id::boot_capacity, consoles},
	{rule_id::cue_bom, pcsxr},
	{rule_id::cue_case, pcsxr},
	{rule_id::dir_record, bioses},
	{rule_id::boot_size, bioses | pcsxr},
	// The whole disc. The drive corrects a sector by its ECC before it
	// checks the EDC; emulators check neither.
	{rule_id::sector_ecc, consoles},
	{rule_id::sector_zero, consoles},
	// What lies past the image, or in the track behind the data, no
	// loader reads as the file's data.
	{rule_id::dir_extent, every},
	{rule_id::file_extent, every},
	// The BIOS's file functions find directories through the path
	// table and read a file as far as its record's size.
	{rule_id::path_table_dirs, bioses},
	{rule_id::xa_size, bioses},
	// No disc a console reads holds more than 80 minutes.
	{rule_id::disc_capacity, consoles},
};

} // namespace

const loader_info &loader_of(loader l)
{
	return table[static_cast<unsigned>(l)];
}

const loader_info *all_loaders(std::size_t &n)
{
	n = sizeof table / sizeof table[0];
	return table;
}

loader_set refusers_of(rule_id rule)
{
	for (const rule_refusers &r : refusers)
		if (r.rule == rule)
			return r.refusers;
	return 0;
}

std::vector<std::string> loader_ids(loader_set set)
{
	std::vector<std::string> ids;
	for (const loader_info &l : table)
		if (set & one(l.which))
			ids.push_back(l.id);
	return ids;
}

namespace {

std::vector<std::string> names_of(loader_set set)
{
	std::vector<std::string> names;
	if ((set & retail) == retail) {
		names.push_back("the retail BIOS of every region");
		set &= ~retail;
	}
	for (const loader_info &l : table)
		if (set & one(l.which))
			names.push_back(l.name);
	return names;
}

} // namespace

std::string loader_names(loader_set set)
{
	if (set == every)
		return "every loader";
	const std::vector<std::string> names = names_of(set);
	std::string s;
	for (std::size_t i = 0; i < names.size(); i++) {
		if (i > 0)
			s += i + 1 == names.size() ? " and " : ", ";
		s += names[i];
	}
	return s;
}

std::string refused_by(loader_set set)
{
	const std::vector<std::string> names = names_of(set);
	if (set == every)
		return "every loader refuses it";
	const bool many = names.size() > 1 || (set & retail) == retail;
	return loader_names(set) + (many ? " refuse it" : " refuses it");
}
