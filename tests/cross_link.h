// Programs for the console linked in the tests by Debian's cross
// toolchain (binutils-mipsel-linux-gnu), and the toolchain's other tools
// run on them.
#ifndef VELLOX_CROSS_LINK_H
#define VELLOX_CROSS_LINK_H

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The toolchain's tools this needs that are not installed, or "".
std::string missing_tools();

// Skips the test where a tool is missing, unless VELLOX_REQUIRE_MIPSEL=1
// makes that a failure.
#define NEED_TOOLCHAIN()                                                                           \
	do {                                                                                       \
		const std::string missing = missing_tools();                                       \
		const char *need = std::getenv("VELLOX_REQUIRE_MIPSEL");                           \
		if (!missing.empty() && need && std::strcmp(need, "1") == 0)                       \
			FAIL() << "missing: " << missing;                                          \
		if (!missing.empty())                                                              \
			GTEST_SKIP() << "missing: " << missing                                     \
				     << " (Debian package binutils-mipsel-linux-gnu)";             \
	} while (0)

// The toolchain's tool (as, ld, objcopy, objdump, nm) by its full path.
std::string tool(const char *name);

// Runs argv in dir; its status, or -1. What it printed goes to log.
int run_tool(const std::string &dir, const std::vector<std::string> &argv, std::string &log);

// Links the program the tests link, code that prints "VELLOX BOOT
// MARKER" through the BIOS's printf (A0:3F) and loops, its message in
// .data, 4 KiB of bss, and two overlays' sections, .ov1 and .ov2: as
// game.elf in dir, with the linker script (none: the linker's own) and
// the linker's arguments.
::testing::AssertionResult link(const scratch_dir &dir, const std::string &script,
				const std::vector<std::string> &args);

#endif
