// The --check of one PS-X EXE as records: the two size rules, a text cut
// short, what loaders demand of the header, and what a file that is no
// PS-X EXE is instead. Like the rest of the format library it only
// judges: each check returns the findings it makes, with the rule, the
// place in the file, the text with its values and the loaders that
// refuse, and the caller decides how they are shown. The file's name is
// the caller's to fill in.
#ifndef VELLOX_EXE_CHECK_H
#define VELLOX_EXE_CHECK_H

#include "exe_image.h"
#include "finding.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A length that is not a multiple of 2048.
std::optional<finding> sector_finding(std::uint64_t length);
// A t_size other than length - 2048, or a file shorter than its header.
std::optional<finding> t_size_finding(std::uint32_t t_size, std::uint64_t length);
// A t_size that announces more text than the file holds.
std::optional<finding> cut_finding(std::uint32_t t_size, std::uint64_t length);
// What a loader with ram bytes of RAM refuses, one finding a fault.
// padding: the zeros at the text's end, as load_faults takes them.
std::vector<finding> loader_findings(const exe_header &header, std::uint32_t ram,
				     std::uint32_t padding = 0);

// All of them for a file of length bytes, in that order.
std::vector<finding> check_exe(const exe_header &header, std::uint64_t length, std::uint32_t ram,
			       std::uint32_t padding = 0);

// What the first bytes of a file without the PS-X EXE signature are,
// where they are something vellox knows: an EXE signed "SCE EXE", whose
// header the other checks can still judge (a warning), or an ELF file,
// which has to be converted first (an error). len is how many of the
// bytes the file has, at most 8 are looked at.
std::optional<finding> signature_finding(const unsigned char *bytes, std::size_t len);

// The signature some EXEs carry instead of "PS-X EXE", without the byte
// behind it.
constexpr char sce_signature[] = {'S', 'C', 'E', ' ', 'E', 'X', 'E'};
constexpr std::size_t sce_signature_len = sizeof sce_signature;

#endif
