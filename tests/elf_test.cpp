// ELF files linked here by Debian's cross toolchain, written as PS-X EXEs
// by the built vellox: the header's words against what the linker's own
// tools say of the ELF (objdump's sections, nm's symbols), the text
// against objcopy -O binary, and every ELF the console can't load, or one
// EXE can't hold, refused with its finding and nothing written. CI
// installs the toolchain and sets VELLOX_REQUIRE_MIPSEL=1; elsewhere the
// tests say what they miss and skip.
#include "cross_link.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What a linker script leaves out unless a case places it.
const char discard[] = "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) "
		       "*(.pdr) *(.comment) *(.ov1) *(.ov2) }\n";

struct section {
	std::string name;
	std::uint32_t size = 0, vma = 0;
	bool load = false; // bytes in the file that are loaded
};

// The allocated sections as objdump lists them, the MIPS ABI's records
// and the build-id note left out.
std::vector<section> sections_of(const scratch_dir &dir)
{
	std::string out;
	run_tool(dir.path, {tool("objdump"), "-h", "-w", "game.elf"}, out);
	std::vector<section> found;
	std::istringstream lines(out);
	// -w keeps a section and its flags on one line, so a row parses by itself. The title and
	// column headings fail at the leading decimal index and are passed over. std::hex is set only
	// after that index and the name, since size and address are printed in hex without a prefix; a
	// last column such as 2**4 is read as text.
	for (std::string line; std::getline(lines, line);) {
		std::istringstream f(line);
		unsigned idx = 0;
		section s;
		std::string lma, off, align;
		if (!(f >> idx >> s.name >> std::hex >> s.size >> s.vma >> lma >> off >> align))
			continue;
		std::string flags;
		std::getline(f, flags);
		// Sections without ALLOC, debug records for example, have no place in memory, and their
		// address of 0 would drag the low end of the text down. The three named here are allocated
		// by the linker but are no part of the program; expected_exe takes the same three out with
		// objcopy, and the two lists have to stay alike.
		if (flags.find("ALLOC") == std::string::npos || s.name == ".MIPS.abiflags" ||
		    s.name == ".reginfo" || s.name == ".note.gnu.build-id")
			continue;
		s.load = flags.find("LOAD") != std::string::npos;
		found.push_back(s);
	}
	return found;
}

// A symbol's value as nm gives it (sign-extended to 64 bits), or -1.
long long symbol(const scratch_dir &dir, const std::string &name)
{
	std::string out;
	run_tool(dir.path, {tool("nm"), "game.elf"}, out);
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);) {
		std::istringstream f(line);
		std::string value, type, sym;
		// An undefined symbol has no value column, so its line yields two words, the third read
		// fails and the line is skipped. The mask undoes the sign extension: ffffffff80010000
		// becomes 0x80010000. A found value is thus from 0 to 0xffffffff and can't be mistaken for
		// the -1 below.
		if (f >> value >> type >> sym && sym == name)
			return static_cast<long long>(std::stoull(value, nullptr, 16) &
						      0xffffffffu);
	}
	return -1;
}

// Rounds v up to a multiple of to, which must not be 0. A multiple stays as it is: up(0x1040,
// 2048) gives 0x1800, and up(0x1800, 2048) gives 0x1800 again. The sum is made in 64 bits, so an
// address near the top of the 32-bit range doesn't wrap before the division.
std::uint32_t up(std::uint64_t v, std::uint64_t to)
{
	return static_cast<std::uint32_t>((v + to - 1) / to * to);
}

// The EXE vellox must write of game.elf, from the linker's tools alone:
// the header's words, and the text as objcopy lays it.
std::string expected_exe(const scratch_dir &dir, std::uint32_t gp, std::uint32_t stack,
			 const std::string &marker)
{
	// low and data_end span the sections with bytes in the file, mem_end all allocated ones. With
	// 0x40 bytes of text and data at 0x80010000 and 0x1000 of bss behind them, data_end is
	// 0x80010040 and mem_end 0x80011040. low starts at the largest value so that the first loaded
	// section replaces it, and the ends are summed in 64 bits so they can't wrap.
	std::uint64_t low = ~0ull, data_end = 0, mem_end = 0;
	for (const section &s : sections_of(dir)) {
		mem_end = std::max<std::uint64_t>(mem_end, std::uint64_t{s.vma} + s.size);
		if (s.load) {
			low = std::min<std::uint64_t>(low, s.vma);
			data_end = std::max<std::uint64_t>(data_end, std::uint64_t{s.vma} + s.size);
		}
	}
	std::string log;
	// EXPECT, not ASSERT, since gtest's ASSERT macros return without a value and this function
	// returns a string.
	EXPECT_EQ(run_tool(dir.path,
			   {tool("objcopy"), "-O", "binary", "-R", ".MIPS.abiflags", "-R",
			    ".reginfo", "-R", ".note.gnu.build-id", "game.elf", "game.bin"},
			   log),
		  0)
		<< log;
	const std::string text = read_file(dir / "game.bin");
	// objcopy's image runs from the lowest loaded byte to the end of the highest, gaps filled with
	// zeros, so its length must equal the span found from objdump. A difference means the two
	// tools were given different sets of sections, and the header worked out below would not
	// describe this text.
	EXPECT_EQ(text.size(), data_end - low);
	// t_size counts whole 2048-byte sectors. Segments at 0x80010000 and 0x80014000, the second of
	// 0x20 bytes, span 0x4020 bytes and give 0x4800.
	const std::uint32_t t_size = up(data_end - low, 2048);
	// Starting from zeros settles all that isn't set below: the header's unused words and the
	// padding behind the text.
	std::string exe(2048 + t_size, '\0');
	std::memcpy(&exe[0], "PS-X EXE", 8);
	set_word(exe, 16, static_cast<std::uint32_t>(symbol(dir, "_start")));
	set_word(exe, 20, gp);
	set_word(exe, 24, static_cast<std::uint32_t>(low));
	set_word(exe, 28, t_size);
	// The zero fill is whatever memory lies past the last loaded byte; where nothing does, both
	// words stay 0. It starts at data_end and not at the bss, so a gap before a distant bss is
	// cleared too: text ending at 0x80010040 and bss ending at 0x80015010 give b_size 0x4fd0.
	if (mem_end > data_end) {
		set_word(exe, 40, up(data_end, 4));
		// Each end is rounded to a word before subtracting. Ends of 0x80010041 and 0x80011045
		// become 0x80010044 and 0x80011048, so the size is 0x1004. Rounding the plain difference
		// would give the same here but could stop short of the last bss byte for other ends.
		set_word(exe, 44, up(mem_end, 4) - up(data_end, 4));
	}
	set_word(exe, 48, stack);
	// Replacing exactly as many bytes as are put in keeps the string's length, so the text still
	// lands at 2048. The same holds for the text below, which is never longer than t_size.
	exe.replace(0x4c, marker.size(), marker);
	exe.replace(2048, text.size(), text);
	return exe;
}

struct converted_case {
	const char *what;
	std::string script;            // empty: the linker's own
	std::vector<std::string> ld;   // the linker's arguments
	std::vector<std::string> args; // vellox's, before -q -y -o game.exe --check game.elf
	// Wider than the register so that an address such as 0x80012345 stays positive and -1 is free
	// to mean the symbol.
	long long gp;                  // gp0: -1 for the _gp symbol's
	std::uint32_t stack;
	std::string marker;
};

// With *(.bss) inside .text the linker stores its zeros in the file. The segment is 0x1040 bytes,
// all loaded, so t_size is 0x1800 and no zero fill is expected.
const std::string one_segment = "ENTRY(_start)\nSECTIONS {\n"
				"  .text 0x80010000 : { *(.text) *(.data) *(.bss) }\n" +
				std::string(discard) + "}\n";
// Here the bss has no bytes in the file, so it must come out as the header's zero fill.
// __bss_start marks its first byte, for the test that spells out b_addr.
const std::string trailing_bss = "ENTRY(_start)\nSECTIONS {\n"
				 "  .text 0x80010000 : { *(.text) *(.data) }\n"
				 "  .bss : { __bss_start = .; *(.bss) }\n" +
				 std::string(discard) + "}\n";

// Each case is linked in a directory of its own, converted, and compared with the EXE that
// expected_exe builds from the same game.elf. Expected addresses come from the link itself, so a
// change to the linked program moves both sides together.
TEST(Elf, WrittenAsTheLinkerLaidIt)
{
	NEED_TOOLCHAIN();
	// The scripts differ in where the loaded bytes and the memory end, which is what decides
	// t_size, b_addr and b_size. A new layout needs only a script here, but gp must be -1 only
	// where the link defines _gp.
	const converted_case cases[] = {
		{"one segment, the bss inside it", one_segment, {}, {}, 0, 0x801ffff0, ""},
		{"two segments with a gap",
		 "ENTRY(_start)\nPHDRS { t PT_LOAD; d PT_LOAD; }\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) } :t\n"
		 "  .data 0x80014000 : { *(.data) } :d\n"
		 "  .bss : { *(.bss) } :d\n" +
			 std::string(discard) + "}\n",
		 {},
		 {},
		 0,
		 0x801ffff0,
		 ""},
		{"a trailing bss, the zero fill over the padding",
		 trailing_bss,
		 {},
		 {},
		 0,
		 0x801ffff0,
		 ""},
		{"the file's bytes ending off a word, the zero fill from the next",
		 "ENTRY(_start)\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) *(.data) BYTE(0x55) }\n"
		 "  .bss : { *(.bss) }\n" +
			 std::string(discard) + "}\n",
		 {},
		 {},
		 0,
		 0x801ffff0,
		 ""},
		{"the bss ending a byte into a word, the zero fill to the word's end",
		 "ENTRY(_start)\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) *(.data) }\n"
		 "  .bss : { *(.bss) . = ALIGN(4); . += 5; }\n" +
			 std::string(discard) + "}\n",
		 {},
		 {},
		 0,
		 0x801ffff0,
		 ""},
		{"a segment of bss alone, far behind the text",
		 "ENTRY(_start)\nPHDRS { t PT_LOAD; b PT_LOAD; }\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) *(.data) } :t\n"
		 "  .bss 0x80014000 : { *(.bss) . += 16; } :b\n" +
			 std::string(discard) + "}\n",
		 {},
		 {},
		 0,
		 0x801ffff0,
		 ""},
		{"_gp from the symbol table",
		 "ENTRY(_start)\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) *(.data) }\n"
		 "  _gp = 0x80018000;\n"
		 "  .bss : { *(.bss) }\n" +
			 std::string(discard) + "}\n",
		 {},
		 {},
		 -1,
		 0x801ffff0,
		 ""},
		{"the linker's own script: its ABI records left out, its _gp",
		 "",
		 {"-Ttext=0x80010000", "-e", "_start"},
		 {},
		 -1,
		 0x801ffff0,
		 ""},
		{"the linker's own script with the build-id note gcc asks for, left out too",
		 "",
		 {"-Ttext=0x80010000", "-e", "_start", "--build-id"},
		 {},
		 -1,
		 0x801ffff0,
		 ""},
		{"--gp, --stack and --region",
		 trailing_bss,
		 {},
		 {"--gp", "0x80012345", "--stack", "0x801fff00", "--region", "europe"},
		 0x80012345,
		 0x801fff00,
		 "Sony Computer Entertainment Inc. for Europe area"},
		{"--region japan",
		 trailing_bss,
		 {},
		 {"--region=japan"},
		 0,
		 0x801ffff0,
		 "Sony Computer Entertainment Inc. for Japan area"},
		{"--region america",
		 trailing_bss,
		 {},
		 {"--region", "america"},
		 0,
		 0x801ffff0,
		 "Sony Computer Entertainment Inc. for North America area"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		ASSERT_TRUE(link(dir, c.script, c.ld));
		std::vector<std::string> args = c.args;
		args.insert(args.end(), {"-q", "-y", "-o", "game.exe", "--check", "game.elf"});
		const run_result r = run_vellox(dir.path, args);
		// With -q and -y even a successful conversion prints nothing, so stray warnings from
		// --check would show up here.
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 0);
		const long long gp = c.gp >= 0 ? c.gp : symbol(dir, "_gp");
		ASSERT_GE(gp, 0) << "no _gp symbol";
		const std::string want =
			expected_exe(dir, static_cast<std::uint32_t>(gp), c.stack, c.marker);
		const std::string got = read_file(dir / "game.exe");
		// Must stop the test on a difference: the loop below reads words at fixed offsets from
		// both strings.
		ASSERT_EQ(got.size(), want.size());
		// The 14 header words go one by one so that a failure names its offset. The whole files
		// are then compared inside EXPECT_TRUE, because EXPECT_EQ would print both binaries.
		for (std::size_t at = 0; at < 56; at += 4)
			EXPECT_EQ(word_at(got, at), word_at(want, at)) << "header offset " << at;
		EXPECT_TRUE(got == want) << "the bytes differ";
	}
}

// What a run says, in full, and the name it takes without -o.
TEST(Elf, TheQuestionTheNoteAndTheUsualName)
{
	NEED_TOOLCHAIN();
	scratch_dir dir;
	ASSERT_TRUE(link(dir, trailing_bss, {}));
	const run_result r = run_vellox(dir.path, {"game.elf"}, {"y\n"});
	// Without options it is no PS-X EXE, as ever.
	EXPECT_EQ(r.out, console_text("vellox v0.02 by the vellox authors <vellox@example.org>\n\n"
				      "ERROR: Not a PS-X EXE file\n"));
	EXPECT_EQ(r.status, 255);

	// The two addresses depend on the link, so they are asked of nm. The other numbers in the note
	// follow from the script: 0x40 loaded bytes round up to a t_size of 0x800.
	const std::uint32_t start = static_cast<std::uint32_t>(symbol(dir, "_start"));
	const std::uint32_t bss = static_cast<std::uint32_t>(symbol(dir, "__bss_start"));
	char note[512];
	std::snprintf(note, sizeof note,
		      "game.elf: NOTE: wrote game.exe: a PS-X EXE with t_addr 0x80010000, t_size "
		      "0x00000800, pc0 0x%.8x, gp0 0x00000000, b_addr 0x%.8x, b_size 0x00001000, "
		      "s_addr 0x801ffff0 [elf-file]\n",
		      start, bss);
	const run_result y = run_vellox(dir.path, {"-y", "game.elf"});
	// -y answers the question but doesn't hide it: the text appears with its y, followed by the
	// note. Only -q, as in the runs below, drops the banner and the note.
	EXPECT_EQ(y.out, console_text("vellox v0.02 by the vellox authors <vellox@example.org>\n\n"
				      "game.elf is an ELF file: write it as a PS-X EXE to "
				      "game.exe? y\n" +
				      std::string(note)));
	EXPECT_EQ(y.status, 0);
	EXPECT_TRUE(file_exists(dir / "game.exe"));

	// Answered no: nothing written.
	scratch_dir other;
	// A fresh directory, since the first one now holds game.exe and could not show that a refusal
	// writes nothing.
	ASSERT_TRUE(link(other, trailing_bss, {}));
	const run_result n = run_vellox(other.path, {"-q", "game.elf"}, {"n\n"});
	EXPECT_EQ(n.out, console_text("game.elf is an ELF file: write it as a PS-X EXE to "
				      "game.exe? n\n"));
	// The exact set is what link leaves behind, so a leftover temporary file fails as surely as a
	// game.exe would.
	EXPECT_EQ(list_dir(other.path),
		  (std::set<std::string>{"game.elf", "game.ld", "prog.o", "prog.s"}));
	// -i would replace the ELF with its EXE.
	const std::string elf = read_file(other / "game.elf");
	const run_result i = run_vellox(other.path, {"-q", "-y", "-i", "game.elf"});
	EXPECT_EQ(i.out,
		  console_text("game.elf: ERROR: game.elf is an ELF file: its PS-X EXE "
			       "takes a name of its own (-o NAME), not the ELF's [error]\n"));
	EXPECT_EQ(i.status, 255);
	EXPECT_TRUE(read_file(other / "game.elf") == elf);
}

// Each refusal points at the field of the ELF it is about, as the
// machine forms give it: e_entry, the segment's p_filesz, the section's
// sh_addr.
TEST(Elf, FindingsPointAtTheirFields)
{
	NEED_TOOLCHAIN();
	// offset works out the expected position from the linked ELF's own bytes, because tables can
	// move with the link. The lambdas capture nothing, which is what lets them convert to a plain
	// function pointer.
	const struct {
		const char *what;
		std::string script;
		std::vector<std::string> ld;
		const char *rule;
		std::uint32_t (*offset)(const std::string &elf);
		unsigned failed; // the warnings the file's verdict counts
	} cases[] = {
		{"the entry point",
		 one_segment,
		 {"-e", "0x80020000"},
		 "elf-entry-outside",
		 [](const std::string &) { return std::uint32_t{24}; },
		 1},
		{"a bss before the data",
		 "ENTRY(_start)\nPHDRS { b PT_LOAD; t PT_LOAD; }\nSECTIONS {\n"
		 "  .bss 0x80010000 : { *(.bss) } :b\n"
		 "  .text 0x80012000 : { *(.text) *(.data) } :t\n" +
			 std::string(discard) + "}\n",
		 {},
		 "elf-bss-before-data",
		 [](const std::string &elf) { return word_at(elf, 28) + 16; },
		 1},
		{"the second overlay",
		 "ENTRY(_start)\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) *(.data) }\n"
		 "  OVERLAY 0x80020000 : AT (0x80030000) { .ov1 { *(.ov1) } .ov2 { *(.ov2) } }\n"
		 "  .bss : { *(.bss) }\n"
		 "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) }\n}\n",
		 {},
		 "elf-overlays",
		 [](const std::string &elf) {
			 // .ov2: the section at 0x80020000 of 8 bytes.
			 const std::uint32_t shoff = word_at(elf, 32);
			 // Section headers are 40 bytes each, with sh_addr at 12 and sh_size at 20. The
			 // address alone would also match .ov1, which is 4 bytes long, so the size of 8 picks
			 // out .ov2. The script has to keep that pair, as a match is what ends the loop.
			 for (std::uint32_t i = 0;; i++)
				 if (word_at(elf, shoff + 40 * i + 12) == 0x80020000 &&
				     word_at(elf, shoff + 40 * i + 20) == 8)
					 return shoff + 40 * i + 12;
		 },
		 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		ASSERT_TRUE(link(dir, c.script, c.ld));
		const run_result r = run_vellox(
			dir.path, {"-q", "-y", "-o", "game.exe", "--format=json", "game.elf"});
		const std::string place = "\"rule\":\"" + std::string(c.rule) + "\"";
		const std::size_t at = r.out.find(place);
		ASSERT_NE(at, std::string::npos) << r.out;
		// Only the rest of the finding's own line is searched, so an offset reported by another
		// finding can't satisfy the check. This relies on the offset being printed after the rule.
		const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
		// The comma after the length is part of the match; without it a length of 40 would pass
		// for 4.
		EXPECT_NE(line.find("\"offset\":" +
				    std::to_string(c.offset(read_file(dir / "game.elf"))) +
				    ",\"length\":4,"),
			  std::string::npos)
			<< line;
		// Looked for in the whole output, since the verdict is apart from the finding. The overlay
		// case counts 2 because its segments overlap as well as its sections.
		EXPECT_NE(r.out.find("\"failed\":" + std::to_string(c.failed) + ","),
			  std::string::npos)
			<< r.out;
		EXPECT_FALSE(file_exists(dir / "game.exe"));
	}
}

struct refused_case {
	const char *what;
	std::string script;
	std::vector<std::string> ld;
	std::string out; // the whole output of -q -y -o game.exe --check game.elf
};

TEST(Elf, RefusedWithItsFindingAndNothingWritten)
{
	NEED_TOOLCHAIN();
	// Closes the expected output of every case below, after one or more warnings.
	const std::string not_written =
		"game.elf: ERROR: game.exe not written: the ELF fails the checks above [error]\n";
	// The numbers in the messages follow from the scripts. For instance, 0x1040 bytes at
	// 0x801ff000 end at 0x80200040, 0x40 past the 2 MiB. The overlapping case needs
	// --no-check-sections, or the linker itself would refuse the layout, and it expects two
	// findings: one for the segments and one for the sections.
	const refused_case cases[] = {
		{"an entry point outside the text",
		 one_segment,
		 {"-e", "0x80020000"},
		 "game.elf: WARNING: the entry point 0x80020000 lies outside the bytes the "
		 "segments "
		 "load: the BIOS jumps to what is not the program [elf-entry-outside]\n" +
			 not_written},
		{"an entry point in the data",
		 "ENTRY(_start)\nSECTIONS {\n  .text 0x80010000 : { *(.text) }\n"
		 "  .data 0x80010100 : { *(.data) }\n  .bss : { *(.bss) }\n" +
			 std::string(discard) + "}\n",
		 {"-e", "0x80010100"},
		 "game.elf: WARNING: the entry point 0x80010100 lies in .data, a section that "
		 "holds no code: the BIOS jumps to what is not the program [elf-entry-outside]\n" +
			 not_written},
		{"linked into the BIOS's area",
		 "ENTRY(_start)\nSECTIONS {\n  .text 0x80000000 : { *(.text) *(.data) *(.bss) }\n" +
			 std::string(discard) + "}\n",
		 {},
		 "game.elf: WARNING: segment 0 at 0x80000000, 0x00001040 bytes, reaches into the "
		 "first 64 KiB of RAM, which the BIOS uses: loaded there it wipes the BIOS's own "
		 "data [elf-outside-ram]\n" +
			 not_written},
		{"past the end of RAM",
		 "ENTRY(_start)\nSECTIONS {\n  .text 0x801ff000 : { *(.text) *(.data) *(.bss) }\n" +
			 std::string(discard) + "}\n",
		 {},
		 "game.elf: WARNING: segment 0 at 0x801ff000, 0x00001040 bytes, does not fit in 2 "
		 "MiB of RAM: the BIOS loads it past the RAM [elf-outside-ram]\n" +
			 not_written},
		{"segments in two windows of RAM",
		 "ENTRY(_start)\nPHDRS { t PT_LOAD; d PT_LOAD; }\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) } :t\n"
		 "  .data 0x00020000 : { *(.data) *(.bss) } :d\n" +
			 std::string(discard) + "}\n",
		 {},
		 "game.elf: WARNING: the segments, from 0x00020000 to 0x80010020, do not fit in "
		 "one "
		 "window of 2 MiB of RAM: one EXE's text can't hold them [elf-outside-ram]\n" +
			 not_written},
		{"overlapping segments",
		 "ENTRY(_start)\nPHDRS { a PT_LOAD; b PT_LOAD; }\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) } :a\n"
		 "  .data 0x80010010 : { *(.data) } :b\n"
		 "  .bss : { *(.bss) } :b\n" +
			 std::string(discard) + "}\n",
		 {"--no-check-sections"},
		 "game.elf: WARNING: segment 0 at 0x80010000, 0x00000020 bytes, and segment 1 at "
		 "0x80010010, 0x00001020 bytes, overlap: one EXE holds one byte at each address "
		 "[elf-segments-overlap]\n"
		 "game.elf: WARNING: sections .text (0x80010000, 0x00000020 bytes) and .data "
		 "(0x80010010, 0x00000020 bytes) share addresses: overlays, which one EXE can't "
		 "hold; write each as a file of its own [elf-overlays]\n" +
			 not_written},
		{"overlays",
		 "ENTRY(_start)\nSECTIONS {\n"
		 "  .text 0x80010000 : { *(.text) *(.data) }\n"
		 "  OVERLAY 0x80020000 : AT (0x80030000) { .ov1 { *(.ov1) } .ov2 { *(.ov2) } }\n"
		 "  .bss : { *(.bss) }\n"
		 "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) }\n}\n",
		 {},
		 "game.elf: WARNING: segment 1 at 0x80020000, 0x00000004 bytes, and segment 2 at "
		 "0x80020000, 0x00000008 bytes, overlap: one EXE holds one byte at each address "
		 "[elf-segments-overlap]\n"
		 "game.elf: WARNING: sections .ov1 (0x80020000, 0x00000004 bytes) and .ov2 "
		 "(0x80020000, 0x00000008 bytes) share addresses: overlays, which one EXE can't "
		 "hold; write each as a file of its own [elf-overlays]\n" +
			 not_written},
		{"the bss before the data",
		 "ENTRY(_start)\nPHDRS { b PT_LOAD; t PT_LOAD; }\nSECTIONS {\n"
		 "  .bss 0x80010000 : { *(.bss) } :b\n"
		 "  .text 0x80012000 : { *(.text) *(.data) } :t\n" +
			 std::string(discard) + "}\n",
		 {},
		 "game.elf: WARNING: segment 0 at 0x80010000, 0x00001000 bytes, has no bytes in "
		 "the "
		 "file but lies below the bytes of segment 1: its zeros would be written into the "
		 "EXE [elf-bss-before-data]\n" +
			 not_written},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		ASSERT_TRUE(link(dir, c.script, c.ld));
		// Taken after the link and before the run, so the comparison at the end covers only what
		// vellox did to the directory.
		const auto before = list_dir(dir.path);
		const run_result r =
			run_vellox(dir.path, {"-q", "-y", "-o", "game.exe", "--check", "game.elf"});
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(list_dir(dir.path), before);
	}
}

// ELF files that are no console program, or not whole: an error, and
// nothing written.
TEST(Elf, WhatIsNoConsoleProgram)
{
	// An x86-64 executable's header, as a PC's linker writes it.
	std::string x86(64, '\0');
	// The literal is split after \x7f because E is a hex digit and would be read as part of the
	// escape. The bytes after the magic say 64-bit, little-endian, version 1.
	std::memcpy(&x86[0],
		    "\x7f"
		    "ELF\x02\x01\x01",
		    7);
	x86[16] = 2;  // ET_EXEC
	x86[18] = 62; // EM_X86_64
	struct case_t {
		const char *what;
		std::string bytes;
		std::string out;
	};
	std::vector<case_t> cases = {
		{"an x86-64 executable", x86,
		 "game.elf: ERROR: an ELF 64-bit little-endian executable for x86-64, not the "
		 "32-bit little-endian MIPS executable the console runs [elf-target]\n"},
		{"the magic alone",
		 "\x7f"
		 "ELF",
		 "game.elf: ERROR: the file ends inside its 52-byte ELF header (4 bytes) "
		 "[elf-bounds]\n"},
	};
	// The cases above are made of plain bytes and run without the toolchain, so only the cut ones,
	// which need a real ELF, depend on it.
	if (missing_tools().empty()) {
		scratch_dir linked;
		ASSERT_TRUE(link(linked, one_segment, {}));
		const std::string elf = read_file(linked / "game.elf");
		// The ELF header takes 52 bytes and the one program header 32 more, up to 84, so 60 bytes
		// keep the first whole and cut the second.
		cases.push_back(
			{"cut inside its program headers", elf.substr(0, 60),
			 "game.elf: ERROR: the program header table at offset 0x00000034, "
			 "32 bytes, lies past the end of the file (60 bytes) [elf-bounds]\n"});
		// At 0x90 the program header is whole, but the segment it describes needs 96 + 4160 = 4256
		// bytes and the file has 144.
		cases.push_back(
			{"cut inside its segment", elf.substr(0, 0x90),
			 "game.elf: ERROR: segment 0's bytes at offset 0x00000060, 4160 "
			 "bytes, lies past the end of the file (144 bytes) [elf-bounds]\n"});
	}
	// The file is written directly, not linked, so game.elf must be the only name left in the
	// directory. Unlike the failed checks of the test above, these errors stand alone, with no
	// line saying game.exe was not written.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		write_file(dir / "game.elf", c.bytes);
		const run_result r =
			run_vellox(dir.path, {"-q", "-y", "-o", "game.exe", "--check", "game.elf"});
		EXPECT_EQ(r.out, console_text(c.out));
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(list_dir(dir.path), std::set<std::string>{"game.elf"});
	}
}

} // namespace
