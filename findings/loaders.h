// The loaders a disc is judged for: the consoles' BIOS by region, a PS2
// in PS1 mode, the open BIOS and the emulators whose boot code is
// documented, each with the id that names it in every form the findings
// are printed in. An id, once released, is never renamed.
//
// For each rule of the disc check the table says which loaders refuse a
// disc that breaks it. A finding names the loaders it concerns: for a
// warning those that refuse the disc, for a note those that read it
// differently. Where a finding's own case narrows or widens the set (a
// fault in the system area, a boot file past a CD's capacity), the check
// gives the set itself.
#ifndef VELLOX_LOADERS_H
#define VELLOX_LOADERS_H

#include "rules.h"

#include <cstdint>
#include <string>
#include <vector>

enum class loader : unsigned {
	bios_america, // the retail BIOS of American (and Asian) consoles
	bios_japan,   // the retail BIOS of Japanese consoles
	bios_europe,  // the retail BIOS of PAL consoles, the PSone's included
	ps2,          // a PlayStation 2 in PS1 mode, running the PS1 BIOS in its ROM
	openbios,     // the open BIOS of PCSX-Redux, written after the retail one
	pcsxr,        // pcsxr's HLE BIOS with its fast CD boot
	duckstation,  // DuckStation, its fast boot and its image reader
	mednafen,     // Mednafen (Beetle PSX)
	count
};

// A set of loaders, one bit each.
using loader_set = std::uint32_t;

constexpr loader_set one(loader l)
{
	return loader_set{1} << static_cast<unsigned>(l);
}

// The retail BIOS of every region.
constexpr loader_set retail =
	one(loader::bios_america) | one(loader::bios_japan) | one(loader::bios_europe);
// Every console: the retail ones and a PS2, whose drive and BIOS read a
// PS1 disc alike.
constexpr loader_set consoles = retail | one(loader::ps2);
// Every BIOS that walks the path table: the consoles' and the open BIOS.
constexpr loader_set bioses = consoles | one(loader::openbios);
// Every loader in the table.
constexpr loader_set every = (loader_set{1} << static_cast<unsigned>(loader::count)) - 1;

struct loader_info {
	loader which;
	const char *id;   // stable kebab-case id, e.g. "bios-japan"
	const char *name; // as a text names it, e.g. "the Japanese retail BIOS"
};

const loader_info &loader_of(loader l);
// The table, in the order of loader.
const loader_info *all_loaders(std::size_t &n);

// The loaders that refuse a disc breaking the rule, as a rule of its own
// (a finding may say otherwise for its case).
loader_set refusers_of(rule_id rule);

// The ids of the set, in the table's order.
std::vector<std::string> loader_ids(loader_set set);

// The set named in a text: "pcsxr", "the retail BIOS of every region and
// a PS2 in PS1 mode", ...; the retail BIOS of all three regions is named
// once.
std::string loader_names(loader_set set);

// "NAMES refuses it" or "NAMES refuse it", as many as the set has.
std::string refused_by(loader_set set);

#endif
