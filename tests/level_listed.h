// A check shared by the tests of the disc's findings.
#ifndef VELLOX_TEST_LEVEL_LISTED_H
#define VELLOX_TEST_LEVEL_LISTED_H

#include "finding.h"
#include "rules.h"

#include <string>

// Whether the finding's level is among those its rule lists (the man
// page's RULES and --list-rules give them): the program says no level
// its documentation does not.
inline bool level_listed(const finding &f)
{
	const char *name = f.level == severity::error     ? "error"
			   : f.level == severity::warning ? "warning"
							  : "note";
	const std::string levels = std::string(", ") + rule_of(f.rule).levels + ",";
	return levels.find(std::string(" ") + name + ",") != std::string::npos;
}

#endif
