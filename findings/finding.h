// One finding of any check, the EXE's or the disc's: the record every
// printer takes, whatever form the run prints it in. The checks fill it
// and never print it; the program adds the name of the file it was
// given and decides how the record is shown.
#ifndef VELLOX_FINDING_H
#define VELLOX_FINDING_H

#include "rules.h"

#include <cstdint>
#include <string>
#include <vector>

enum class severity {
	error,   // something could not be checked: the file gets no verdict
	warning, // a fault: some loader, or the console's BIOS, fails on it
	note,    // worth knowing, no fault
};

// Where in the file (or in the file on a disc) the finding is: a range
// of bytes, a line of a text file (SYSTEM.CNF, a cue sheet), both, or
// neither.
struct finding_place {
	static constexpr std::uint64_t none = ~std::uint64_t{0};
	std::uint64_t offset = none; // the first byte, from the start of the file
	std::uint64_t length = 0;    // how many bytes, 0 when only the offset is known
	unsigned line = 0;           // the line, counted from 1; 0 for none
};

struct finding {
	severity level = severity::warning;
	rule_id rule = rule_id::none;
	// The file the run was given, as named; the program fills it in.
	std::string file;
	// The file inside it, for a file on a disc ("SYSTEM.CNF",
	// "DATA\MAIN.EXE"); empty for the file itself.
	std::string member;
	finding_place place;
	// The file place.offset counts bytes of where it is not file: the
	// data file of a cue sheet. The program fills it in.
	std::string data_file;
	std::string text; // what was found, with its values
	// The loaders the finding concerns, by their ids in the loader
	// table: for a warning, those that refuse.
	std::vector<std::string> loaders;
	// Set by the program for a rule the run was told to ignore: the
	// finding is shown as a note and fails nothing.
	bool ignored = false;
};

#endif
