// The whole output of each form for one fixed set of runs, against the
// files in tests/golden/ byte for byte: EXE faults, disc faults of every
// layer, files that can't be read, hostile names, a repair, --ignore, a
// refused command line and --list-rules. A change of output is a change
// of those files: VELLOX_UPDATE_GOLDEN=1 writes them from the binary
// under test (see doc/building.md), and the diff is what is reviewed.
// The runs take relative names in a scratch folder, so no path of this
// machine is in them.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char *const forms[] = {"text", "json", "sarif", "github", "gitlab", "junit"};

// Names of every class a printer must escape or may keep, each a file
// with one fault. The bytes at each UTF-8 length's ends, what is not
// UTF-8 (overlong forms, surrogates, past U+10FFFF, a lone byte), line
// and paragraph separators, bidi controls, C0, DEL, C1, and the marks
// the forms themselves use.
const char *const hostile_names[] = {
	"nl\nname.exe",
	"cr\rname.exe",
	"tab\tname.exe",
	"esc\x1b[31mname.exe",
	"nul-less\x01name.exe",
	"del\x7fname.exe",
	"c1-first\xc2\x80name.exe",
	"c1-csi\xc2\x9bname.exe",
	"c1-last\xc2\x9fname.exe",
	"nbsp\xc2\xa0name.exe",
	"two-last\xdf\xbfname.exe",
	"three-first\xe0\xa0\x80name.exe",
	"devanagari\xe0\xa4\x85name.exe",
	"ls\xe2\x80\xa8name.exe",
	"ps\xe2\x80\xa9name.exe",
	"lre\xe2\x80\xaaname.exe",
	"rlo\xe2\x80\xaename.exe",
	"rli\xe2\x81\xa7name.exe",
	"rlm\xe2\x80\x8fname.exe",
	"fullwidth\xef\xbc\xa1name.exe",
	"three-last\xef\xbf\xbfname.exe",
	"four-first\xf0\x90\x80\x80name.exe",
	"four-last\xf4\x8f\xbf\xbfname.exe",
	"past-max\xf4\x90\x80\x80name.exe",
	"overlong2\xc0\xafname.exe",
	"overlong3\xe0\x80\xafname.exe",
	"overlong4\xf0\x80\x80\xafname.exe",
	"surrogate\xed\xa0\x80name.exe",
	"lone\xffname.exe",
	"cut\xe2\x80name.exe",
	"c: name.exe",
	"quote\"name.exe",
	"apostrophe'name.exe",
	"paren(name).exe",
	"colons::name.exe",
	"##[group]name.exe",
	"percent%41name.exe",
	"comma,name=.exe",
	"back\\slash.exe",
};

// The runs, each in every form (the form's option first).
const std::vector<std::vector<std::string>> runs()
{
	std::vector<std::string> hostile = {"-q", "--check"};
	for (const char *n : hostile_names)
		hostile.push_back(n);
	return {
		// EXE faults and files that can't be read, with the report.
		{"--check", "sectors.exe", "t_size.exe", "tiny.exe", "cut.exe", "ram.exe",
		 "entry.exe", "bss.exe", "elf.exe", "good.exe", "missing.exe", "folder.exe"},
		hostile,
		// A disc's faults in each layer: its cue sheet, the file it
		// names, the sectors, the file system, SYSTEM.CNF and the boot
		// EXE.
		{"--check", "bad.cue", "lower.cue", "lost.cue", "edc.bin", "empty.iso", "game.iso"},
		{"-q", "--check", "--boot-only", "bad.cue"},
		// A repair, then the copy checked.
		{"-y", "-o", "mended.exe", "t_size.exe"},
		{"--check", "mended.exe"},
		{"--ignore", "t-size-mismatch,size-not-sectors", "--check", "sectors.exe",
		 "t_size.exe"},
		// Command lines refused.
		{"--ram", "3", "good.exe"},
		{"--ignore", "no-such-rule", "good.exe"},
		{"-o", "x.exe", "good.exe", "t_size.exe"},
		{"--list-rules"},
	};
}

void write_inputs(const scratch_dir &dir)
{
	write_file(dir / "sectors.exe", loadable_image(3856, 1808));
	write_file(dir / "t_size.exe", loadable_image(6144, 2048));
	write_file(dir / "tiny.exe", make_image(600, 0));
	std::string cut = loadable_image(4096, 2048);
	set_word(cut, 28, 0x1000);
	write_file(dir / "cut.exe", cut);
	std::string ram = loadable_image(4096, 2048);
	set_word(ram, 16, 0x801ffc00);
	set_word(ram, 24, 0x801ffc00);
	write_file(dir / "ram.exe", ram);
	std::string entry = loadable_image(4096, 2048);
	set_word(entry, 16, 0x80010800);
	write_file(dir / "entry.exe", entry);
	std::string bss = loadable_image(4096, 2048);
	set_word(bss, 40, 0x80010400);
	set_word(bss, 44, 0x800);
	write_file(dir / "bss.exe", bss);
	std::string elf = loadable_image(4096, 2048);
	set_word(elf, 0, 0x464c457f);
	write_file(dir / "elf.exe", elf);
	write_file(dir / "good.exe", loadable_image(4096, 2048));
	mkdir((dir / "folder.exe").c_str(), 0755);
	for (const char *n : hostile_names)
		write_file(dir / n, loadable_image(6144, 2048));

	const std::string iso = iso_image(good_disc());
	write_file(dir / "game.iso", iso);
	write_file(dir / "game.bin", raw_image(iso));
	write_file(dir / "bad.bin", bad_raw_disc());
	write_file(dir / "bad.cue", cue_sheet_for("bad.bin"));
	write_file(dir / "lower.cue", "file \"game.bin\" binary\r\n  track 01 mode2/2352\r\n"
				      "    index 01 00:00:00\r\n");
	write_file(dir / "lost.cue", cue_sheet_for("lost.bin"));
	std::string edc = raw_image(iso);
	edc[23 * 2352 + 0x10 + 100] ^= 1; // in MAIN.EXE's text
	write_file(dir / "edc.bin", edc);
	disc_layout empty_record = good_disc();
	empty_record.files[1].record_size = 0;
	write_file(dir / "empty.iso", iso_image(empty_record));
}

// An argument as this file shows it: printable ASCII as it is, every
// other byte and the backslash as \xHH, so that the command line is one
// line.
std::string shown(const std::string &arg)
{
	std::string s;
	for (const unsigned char c : arg) {
		if (c >= 0x20 && c < 0x7f && c != '\\') {
			s += static_cast<char>(c);
			continue;
		}
		char hex[5];
		std::snprintf(hex, sizeof hex, "\\x%02x", c);
		s += hex;
	}
	return s;
}

// Every run in form: its command line, status, standard output and
// standard error, each marked off.
std::string all_runs(const scratch_dir &dir, const std::string &form)
{
	std::string out;
	for (std::vector<std::string> args : runs()) {
		args.insert(args.begin(), "--format=" + form);
		run_options opt;
		opt.separate_stderr = true;
		const run_result r = run_vellox(dir.path, args, opt);
		out += "$ vellox";
		for (const std::string &a : args)
			out += " " + shown(a);
		out += "\n--- status " + std::to_string(r.status) + "\n--- stdout\n" + r.out +
		       "--- stderr\n" + r.err + "--- end\n\n";
	}
	return out;
}

bool updating()
{
	const char *u = std::getenv("VELLOX_UPDATE_GOLDEN");
	return u && std::strcmp(u, "1") == 0;
}

TEST(Golden, EveryFormsWholeOutput)
{
	// Wine gives a Windows build its names in UTF-16 and its lines end in
	// CR LF: the files are this build's.
	if (is_windows_binary())
		GTEST_SKIP() << "the golden files are the POSIX build's";
	for (const char *form : forms) {
		SCOPED_TRACE(form);
		// A folder of its own, so that one form's repair is not there
		// for the next.
		scratch_dir dir;
		write_inputs(dir);
		const std::string got = all_runs(dir, form);
		const std::string file =
			std::string(VELLOX_SOURCE_DIR) + "/tests/golden/" + form + ".txt";
		if (updating()) {
			write_file(file, got);
			continue;
		}
		ASSERT_TRUE(file_exists(file)) << file
					       << " is missing: VELLOX_UPDATE_GOLDEN=1 "
						  "writes it";
		const std::string want = read_file(file);
		if (got == want)
			continue;
		// The first line that differs, then the whole output.
		std::size_t at = 0;
		while (at < got.size() && at < want.size() && got[at] == want[at])
			at++;
		const std::size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
		const std::size_t from = line == std::string::npos ? 0 : line + 1;
		ADD_FAILURE() << file << " differs from byte " << at
			      << ":\nwant: " << want.substr(from, want.find('\n', at) - from)
			      << "\ngot:  " << got.substr(from, got.find('\n', at) - from)
			      << "\n(VELLOX_UPDATE_GOLDEN=1 writes the files from this build)";
	}
}

} // namespace
