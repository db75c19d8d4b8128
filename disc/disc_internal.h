// What the disc reader's files share, not part of its interface.
#ifndef VELLOX_DISC_INTERNAL_H
#define VELLOX_DISC_INTERNAL_H

#include "disc_check.h"
#include "loaders.h"

#include <cstdint>
#include <string>
#include <vector>

// printf-style text for a finding.
std::string text_of(const char *fmt, ...)
#ifdef __GNUC__
	__attribute__((format(printf, 1, 2)))
#endif
	;

// Adds a finding about file ("" for the image itself) that concerns the
// loaders given: for a warning those that refuse the disc.
finding &add_finding(std::vector<finding> &findings, severity level, rule_id rule,
		     const std::string &file, const std::string &text, loader_set loaders = 0);

// A warning: what was found, who refuses the disc for it, and how to
// mend it: "FACT: NAMES refuse it; MEND".
finding &add_warning(std::vector<finding> &findings, rule_id rule, const std::string &file,
		     const std::string &fact, loader_set refusers, const std::string &mend);

// How to mend a sector found faulty under the rule: vellox's own mend,
// or for a Form 2 sector where data are read, which no mend can make
// Form 1, a disc builder's.
const char *sector_mend(rule_id rule);

// Bytes from a disc or a cue sheet as a text may hold them: a tab as
// \t, every other byte that is not printable ASCII as \xNN.
std::string escaped(const std::string &bytes);

// The volume descriptor's first bytes: type 1 (primary), "CD001".
constexpr unsigned char volume_id[6] = {0x01, 'C', 'D', '0', '0', '1'};

// The byte order mark some editors put at the start of a UTF-8 text.
constexpr char utf8_bom[3] = {'\xef', '\xbb', '\xbf'};

// The 12 bytes every raw sector starts with.
bool has_sync(const unsigned char *bytes);

std::uint32_t get16(const unsigned char *bytes);
std::uint32_t get32(const unsigned char *bytes);
// ISO 9660 gives its numbers in both orders; these read the big-endian.
std::uint32_t get16_be(const unsigned char *bytes);
std::uint32_t get32_be(const unsigned char *bytes);

char upper(char c);
bool same_folded(const std::string &a, const std::string &b);

// What SYSTEM.CNF says, as the BIOS reads it.
struct cnf_result {
	bool have_boot = false;
	std::string boot; // the BOOT value as written, up to a blank, a line end or a NUL
	unsigned boot_line = 0;
	bool bios_boot = false; // a BOOT key the BIOS matches, not one only others take
	bool have_stack = false;
	std::uint32_t stack = 0;
	// A BOOT line in another case before the BIOS's, which pcsxr and
	// DuckStation take instead: its value, key and line.
	std::string other_boot, other_key;
	unsigned other_line = 0;
	unsigned boot2_line = 0; // a PS2's BOOT2 key, when there is no BOOT line
};

// Reads SYSTEM.CNF's bytes, len of them (of the size its record gives,
// which the texts name), of which the BIOS reads the first bios_len
// (2048 of a larger file), and adds a finding for each rule it breaks.
cnf_result read_system_cnf(const unsigned char *bytes, std::size_t len, std::uint32_t size,
			   std::size_t bios_len, std::uint32_t ram, std::vector<finding> &findings);

#endif
