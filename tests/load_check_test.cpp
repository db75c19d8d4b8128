// The loader checks on their own: where a header's text, entry point and
// zero-filled area stop fitting the machine's RAM, or each other.
#include "load_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using F = load_fault;

// One row of the table: five header words, the RAM size to judge them against and the faults that
// must come back. Rows tend to come in pairs on either side of a limit, so a changed comparison in
// load_faults fails at least one of them. With t_addr 0x80010000, a t_size of 0x1f0000 ends
// exactly at 2 MiB and passes, while 0x1f0004 is a fault.
struct load_case {
	const char *what;
	// Full 32-bit values as the header holds them. A sum of address and size can pass 32 bits:
	// 0xfffff000 + 0x2000 would wrap to 0x1000 and look like a low address, which one row guards
	// against.
	std::uint32_t t_addr, t_size, pc0, b_addr, b_size;
	// The same header can pass with one size and fail with the other: a text of 0x300000 bytes at
	// offset 0x10000 ends at 0x310000, beyond 2 MiB but well within 8 MiB.
	std::uint32_t ram;
	// In the order load_faults reports them: the text's faults, the entry point's, then those of
	// the zero-filled area. Empty means the header is accepted. A new kind of fault has to be
	// placed in these lists where the function emits it.
	std::vector<load_fault> faults;
};

// Short names keep the table's columns narrow. The boundary rows rely on these being 2 MiB and 8
// MiB; with other values they would no longer sit on the limit.
const std::uint32_t ram2 = console_ram, ram8 = devkit_ram;

// clang-format off
const load_case load_cases[] = {
	// what                                 t_addr      t_size    pc0         b_addr      b_size    ram
	{"a usual program",                     0x80010000, 0x800,    0x80010000, 0,          0,        ram2, {}},
	{"text ends at the end of RAM",         0x80010000, 0x1f0000, 0x80010000, 0,          0,        ram2, {}},
	{"text a word past the end of RAM",     0x80010000, 0x1f0004, 0x80010000, 0,          0,        ram2, {F::text_outside_ram}},
	{"text starts in the BIOS area",        0x8000fffc, 0x800,    0x80010000, 0,          0,        ram2, {F::text_outside_ram}},
	{"text starts at the last BIOS byte",   0x8000ffff, 0x800,    0x80010000, 0,          0,        ram2, {F::text_outside_ram, F::text_unaligned}},
	{"uncached window",                     0xa0010000, 0x800,    0xa0010000, 0,          0,        ram2, {}},
	{"low window",                          0x00010000, 0x800,    0x00010000, 0,          0,        ram2, {}},
	{"no RAM there",                        0x40010000, 0x800,    0x40010000, 0,          0,        ram2, {F::text_outside_ram}},
	{"text runs past 4 GiB",                0xfffff000, 0x2000,   0xfffff000, 0,          0,        ram2, {F::text_outside_ram}},
	{"3 MiB text in 8 MiB",                 0x80010000, 0x300000, 0x80010000, 0,          0,        ram8, {}},
	{"3 MiB text in 2 MiB",                 0x80010000, 0x300000, 0x80010000, 0,          0,        ram2, {F::text_outside_ram}},
	{"text ends at the end of 8 MiB",       0x80010000, 0x7f0000, 0x80010000, 0,          0,        ram8, {}},
	{"text a word past 8 MiB",              0x80010000, 0x7f0004, 0x80010000, 0,          0,        ram8, {F::text_outside_ram}},
	{"text a byte past 8 MiB",              0x80010000, 0x7f0001, 0x80010000, 0,          0,        ram8, {F::text_outside_ram}},
	{"entry at the last word of the text",  0x80010000, 0x800,    0x800107fc, 0,          0,        ram2, {}},
	{"entry just behind the text",          0x80010000, 0x800,    0x80010800, 0,          0,        ram2, {F::entry_outside_text}},
	{"entry before the text",               0x80010000, 0x800,    0x8000fffc, 0,          0,        ram2, {F::entry_outside_text}},
	{"empty text has no entry",             0x80010000, 0,        0x80010000, 0,          0,        ram2, {F::entry_outside_text}},
	{"entry not a whole word",              0x80010000, 0x800,    0x80010002, 0,          0,        ram2, {F::entry_unaligned}},
	{"bss in RAM",                          0x80010000, 0x800,    0x80010000, 0x80010800, 0x1000,   ram2, {}},
	{"no bss, any b_addr",                  0x80010000, 0x800,    0x80010000, 0x12345,    0,        ram2, {}},
	{"bss address not a whole word",        0x80010000, 0x800,    0x80010000, 0x80010802, 0x1000,   ram2, {F::bss_addr_unaligned}},
	{"bss size not a whole word",           0x80010000, 0x800,    0x80010000, 0x80010800, 0x1002,   ram2, {F::bss_size_unaligned}},
	{"bss size a byte past a whole word",   0x80010000, 0x800,    0x80010000, 0x80010800, 0x1001,   ram2, {F::bss_size_unaligned}},
	{"bss ends at the end of RAM",          0x80010000, 0x800,    0x80010000, 0x80100000, 0x100000, ram2, {}},
	{"bss a word past the end of RAM",      0x80010000, 0x800,    0x80010000, 0x80100000, 0x100004, ram2, {F::bss_outside_ram}},
	{"entry in the text, given in another window",  0x00010000, 0x800, 0x80010000, 0,        0,        ram2, {}},
	{"entry in the uncached window of the text",    0x80010000, 0x800, 0xa00107fc, 0,        0,        ram2, {}},
	{"entry in another window, behind the text",    0x80010000, 0x800, 0xa0010800, 0,        0,        ram2, {F::entry_outside_text}},
	{"entry at the text's offset but in no RAM",    0x80010000, 0x800, 0x40010000, 0,        0,        ram2, {F::entry_outside_text}},
	{"text and entry past 2 MiB, other windows",    0x80300000, 0x800, 0x00300000, 0,        0,        ram8, {}},
	{"the same in 2 MiB",                           0x80300000, 0x800, 0x00300000, 0,        0,        ram2, {F::text_outside_ram, F::entry_outside_text}},
	// RAM's end: 2 MiB in, where a 2 MiB machine has none left.
	{"text and entry at 2 MiB, other windows",      0x80200000, 0x800, 0x00200000, 0,        0,        ram8, {}},
	{"the same in 2 MiB",                           0x80200000, 0x800, 0x00200000, 0,        0,        ram2, {F::text_outside_ram, F::entry_outside_text}},
	{"entry at the text's last word, another window", 0x80200000, 0x800, 0x002007fc, 0,      0,        ram8, {}},
	{"entry behind that text, another window",      0x80200000, 0x800, 0x00200800, 0,        0,        ram8, {F::entry_outside_text}},
	{"text not a whole word",                       0x80010002, 0x800, 0x80010004, 0,        0,        ram2, {F::text_unaligned}},
	{"bss at the start of RAM",                     0x80010000, 0x800, 0x80010000, 0x80000000, 4,      ram2, {F::bss_in_bios_area}},
	{"bss ends where the BIOS area ends",           0x80020000, 0x800, 0x80020000, 0x8000f000, 0x1000, ram2, {F::bss_in_bios_area}},
	{"bss starts where the BIOS area ends",         0x80020000, 0x800, 0x80020000, 0x80010000, 0x1000, ram2, {}},
	{"bss ends where the text starts",              0x80020000, 0x800, 0x80020000, 0x80010000, 0x10000, ram2, {}},
	{"bss a word into the text",                    0x80020000, 0x800, 0x80020000, 0x80010000, 0x10004, ram2, {F::bss_over_text}},
	{"bss inside the text",                         0x80010000, 0x800, 0x80010000, 0x80010400, 0x100,  ram2, {F::bss_over_text}},
	{"bss over the text, given in another window",  0x80010000, 0x800, 0x80010000, 0xa00107fc, 0x100,  ram2, {F::bss_over_text}},
	{"bss around an empty text",                    0x80010000, 0,     0x80010000, 0x80010000, 0x100,  ram2, {F::entry_outside_text}},
	{"everything wrong at once",            0x1000,     0x800,    0x3,        0x40000002, 0x6,      ram2,
	 {F::text_outside_ram, F::entry_outside_text, F::entry_unaligned, F::bss_addr_unaligned,
	  F::bss_size_unaligned, F::bss_outside_ram}},
	{"every fault of a bss in RAM at once",         0x80000002, 0x800,    0x1,        0x00000002, 0x6,      ram2,
	 {F::text_outside_ram, F::text_unaligned, F::entry_outside_text, F::entry_unaligned,
	  F::bss_addr_unaligned, F::bss_size_unaligned, F::bss_in_bios_area, F::bss_over_text}},
};
// clang-format on

TEST(LoadCheck, FaultsAtTheirBoundaries)
{
	// A mismatch is recorded without leaving the loop, so one run shows each row that fails, named
	// by its trace.
	for (const auto &c : load_cases) {
		SCOPED_TRACE(c.what);
		// Made anew for each row, so no word carries over from the row before.
		exe_header h{};
		h.word[exe_header::t_addr] = c.t_addr;
		h.word[exe_header::t_size] = c.t_size;
		// The text is a half-open range: with t_addr 0x80010000 and t_size 0x800 the last word an
		// entry may name is 0x800107fc, and 0x80010800 is already outside. A size of 0 therefore
		// leaves no valid entry, not even t_addr itself.
		h.word[exe_header::pc0] = c.pc0;
		// Judged only when b_size is not 0: the row with b_addr 0x12345, which is not a whole
		// word, and size 0 expects no fault.
		h.word[exe_header::b_addr] = c.b_addr;
		h.word[exe_header::b_size] = c.b_size;
		// Compares whole vectors, so a missing fault, an extra one or a different order fails the
		// row. The padding argument is left at its default here; the test below passes it.
		EXPECT_EQ(load_faults(h, c.ram), c.faults);
	}
}

} // namespace

namespace {

// A zero fill over the zeros that pad the text to whole sectors writes
// zeros over zeros: no fault. Over one byte before them, or with more
// padding claimed than a sector's, it is.
TEST(LoadCheck, BssOverThePaddingAlone)
{
	// The text's address and entry point are the same in each row and so are not fields.
	struct pad_case {
		const char *what;
		// padding counts the zero bytes at the text's end, which the header itself cannot tell.
		// With t_size 0x800 and padding 0x100 they start at 0x80010700: a fill from there is
		// accepted, one from 0x800106ff touches a byte of the program. The most that is honoured
		// is 0x7ff, as in the row where 0x80011000 - 0x7ff gives 0x80010801.
		std::uint32_t t_size, b_addr, b_size, padding;
		// Speaks of bss_over_text alone; a row may raise other faults as well.
		bool fault;
	};
	// The text at 0x80010000.
	const pad_case cases[] = {
		{"bss over the padding alone", 0x800, 0x80010700, 0x1000, 0x100, false},
		{"bss from a byte before the padding", 0x800, 0x800106ff, 0x1000, 0x100, true},
		{"bss inside the padding, ending in it", 0x800, 0x80010780, 0x40, 0x100, false},
		{"no padding known", 0x800, 0x80010700, 0x1000, 0, true},
		{"a whole sector claimed as padding", 0x800, 0x80010000, 0x1000, 0x800, true},
		{"the last 2047 bytes", 0x1000, 0x80010801, 0x1000, 0x7ff, false},
		{"bss before the text, reaching the padding", 0x800, 0x8000f000, 0x1800, 0x100,
		 true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		exe_header h{};
		h.word[exe_header::t_addr] = 0x80010000;
		h.word[exe_header::t_size] = c.t_size;
		h.word[exe_header::pc0] = 0x80010000;
		h.word[exe_header::b_addr] = c.b_addr;
		h.word[exe_header::b_size] = c.b_size;
		// The padding is passed as a claim by the caller, since load_faults gets only the header
		// and no text bytes to look at.
		const auto faults = load_faults(h, console_ram, c.padding);
		// Counts one kind of fault instead of comparing the list, because some rows bring others
		// along: 0x800106ff and 0x80010801 are not whole words, and 0x8000f000 lies in the BIOS
		// area. Expecting exactly 1 also catches the fault being reported twice.
		EXPECT_EQ(std::count(faults.begin(), faults.end(), F::bss_over_text),
			  c.fault ? 1 : 0);
	}
}

} // namespace
