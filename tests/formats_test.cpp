// The four forms of the findings, as machines read them: every check's
// rule in each form with the same level and text, JSON Lines parsed by
// Python's json, SARIF validated by the official validator (where
// VELLOX_SARIF_MULTITOOL names it), GitHub's escaping undone as the runner
// does, hostile names recovered exactly, and parallel runs whose lines
// never splice. tests/parse_findings.py reads each form back.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char *const forms[] = {"text", "json", "sarif", "github"};

bool have_python()
{
	return access("/usr/bin/python3", X_OK) == 0;
}

// The records of an output in form, one "[file hex, member hex, level,
// rule, message]" line each, as parse_findings.py reads them back.
std::vector<std::string> parsed(const scratch_dir &dir, const std::string &form,
				const std::string &out)
{
	write_file(dir / "out.txt", out);
	const std::string cmd = "/usr/bin/python3 " VELLOX_SOURCE_DIR "/tests/parse_findings.py " +
				form + " <" + dir / "out.txt" + " >" + dir / "parsed.txt";
	EXPECT_EQ(std::system(cmd.c_str()), 0) << form << ":\n" << out;
	std::vector<std::string> lines;
	std::istringstream s(read_file(dir / "parsed.txt"));
	for (std::string l; std::getline(s, l);)
		lines.push_back(l);
	return lines;
}

std::string record(const std::string &file, const std::string &level, const std::string &rule,
		   const std::string &message)
{
	std::string hex;
	for (unsigned char c : file) {
		char b[3];
		std::snprintf(b, sizeof b, "%02x", c);
		hex += b;
	}
	return "[\"" + hex + "\", \"\", \"" + level + "\", \"" + rule + "\", \"" + message + "\"]";
}

run_result run_form(const scratch_dir &dir, const std::string &form, std::vector<std::string> args)
{
	args.insert(args.begin(), "--format=" + form);
	run_options opt;
	// The text form's errors go to standard error, in order with the rest.
	opt.separate_stderr = form != "text";
	return run_vellox(dir.path, args, opt);
}

// One file for each check of an EXE, each with the findings it must get.
TEST(Formats, EveryRuleInEveryFormAlike)
{
	if (!have_python())
		GTEST_SKIP() << "no python3 here";
	scratch_dir dir;
	const struct {
		const char *file;
		std::string bytes;
		std::vector<std::pair<std::string, std::string>> found; // rule, message
	} files[] = {
		{"sectors.exe",
		 loadable_image(3856, 1808),
		 {{"size-not-sectors",
		   "EXE size 3856 is not a multiple of 2048 (240 bytes short of 4096)"}}},
		{"t_size.exe",
		 loadable_image(6144, 2048),
		 {{"t-size-mismatch", "EXE header t_size 0x00000800 does not match filesize-2048 "
				      "0x00001000: Mednafen refuses it"}}},
		{"tiny.exe",
		 make_image(600, 0),
		 {{"size-not-sectors",
		   "EXE size 600 is not a multiple of 2048 (1448 bytes short of 2048)"},
		  {"shorter-than-header", "EXE size 600 is shorter than its 2048-byte header; only "
					  "padding can repair it"}}},
	};
	std::vector<std::string> args = {"-q", "--check"};
	std::set<std::string> want;
	for (const auto &f : files) {
		write_file(dir / f.file, f.bytes);
		args.push_back(f.file);
	}
	// Each loader fault, and the signatures of what is no PS-X EXE.
	struct words_case {
		const char *file;
		std::vector<std::pair<std::size_t, std::uint32_t>> words;
		const char *rule;
	};
	const words_case loaders[] = {
		{"cut.exe", {{28, 0x1000}}, "text-cut-short"},
		{"ram.exe", {{16, 0x801ffc00}, {24, 0x801ffc00}}, "text-outside-ram"},
		{"taddr.exe", {{16, 0x80010004}, {24, 0x80010002}}, "text-unaligned"},
		{"entry.exe", {{16, 0x80010800}}, "entry-outside-text"},
		{"pc0.exe", {{16, 0x80010006}}, "entry-unaligned"},
		{"baddr.exe", {{40, 0x80010802}, {44, 0x1000}}, "bss-addr-unaligned"},
		{"bsize.exe", {{40, 0x80100000}, {44, 0x1001}}, "bss-size-unaligned"},
		{"bram.exe", {{40, 0x80100000}, {44, 0x100004}}, "bss-outside-ram"},
		{"bbios.exe", {{40, 0x8000f000}, {44, 0x800}}, "bss-in-bios-area"},
		{"bover.exe", {{40, 0x80010400}, {44, 0x800}}, "bss-over-text"},
		{"sce.exe", {{0, 0x20454353}, {4, 0x00455845}}, "sce-signature"},
		{"elf.exe", {{0, 0x464c457f}}, "elf-file"},
	};
	for (const auto &l : loaders) {
		std::string img = loadable_image(4096, 2048);
		for (const auto &w : l.words)
			set_word(img, w.first, w.second);
		write_file(dir / l.file, img);
		args.push_back(l.file);
	}
	std::map<std::string, std::vector<std::string>> seen;
	for (const char *form : forms)
		seen[form] = parsed(dir, form, run_form(dir, form, args).out);
	// Every form says the same, line for line.
	for (const char *form : forms)
		EXPECT_EQ(seen[form], seen["text"]) << form;
	// And what it says is right.
	for (const auto &f : files)
		for (const auto &r : f.found)
			want.insert(record(f.file, "warning", r.first, r.second));
	std::set<std::string> got(seen["text"].begin(), seen["text"].end());
	for (const std::string &w : want)
		EXPECT_EQ(got.count(w), 1u) << w;
	for (const auto &l : loaders) {
		bool found = false;
		for (const std::string &g : seen["text"])
			found |= g.find(std::string("\"") + l.rule + "\"") != std::string::npos &&
				 g.find(record(l.file, "", "", "")
						.substr(1, 2 * std::strlen(l.file) + 2)) !=
					 std::string::npos;
		EXPECT_TRUE(found) << l.rule;
	}
	EXPECT_NE(std::find(seen["text"].begin(), seen["text"].end(),
			    record("elf.exe", "error", "elf-file",
				   "an ELF file, not a PS-X EXE: convert it first")),
		  seen["text"].end());
}

// JSON Lines: a verdict for every file, whether it could be checked or
// not, and last the run's; every line parsed by Python's json.
TEST(Formats, JsonVerdictForEveryFile)
{
	if (!have_python())
		GTEST_SKIP() << "no python3 here";
	scratch_dir dir;
	write_file(dir / "good.exe", loadable_image(4096, 2048));
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	write_file(dir / "\xff.exe", loadable_image(4096, 2048));
	// Under -q only notes go: the verdicts stay.
	run_result r = run_form(
		dir, "json", {"-q", "--check", "good.exe", "short.exe", "nosuch.exe", "\xff.exe"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "");
	write_file(dir / "out.txt", r.out);
	const std::string script = "import json, sys\n"
				   "for line in open(sys.argv[1], encoding='utf-8'):\n"
				   "    o = json.loads(line)\n"
				   "    if o['type'] == 'file':\n"
				   "        name = bytes.fromhex(o['file_hex']) if 'file_hex' in o "
				   "else o['file'].encode()\n"
				   "        print(name.hex(), o['checked'], o['status'], "
				   "o['failed'], o.get('rule', ''))\n"
				   "    elif o['type'] == 'run':\n"
				   "        print('run', o['status'], o['files'])\n";
	write_file(dir / "verdicts.py", script);
	const std::string cmd = "/usr/bin/python3 " + dir / "verdicts.py" + " " + dir / "out.txt" +
				" >" + dir / "verdicts.txt";
	ASSERT_EQ(std::system(cmd.c_str()), 0) << r.out;
	// A Windows program is given the name in UTF-16, where Wine has made
	// the byte 0xff U+FFFD: the name it knows is that one.
	const std::string odd_name = is_windows_binary() ? "efbfbd2e657865" : "ff2e657865";
	EXPECT_EQ(read_file(dir / "verdicts.txt"), "676f6f642e657865 True pass 0 \n"
						   "73686f72742e657865 True fail 1 \n"
						   "6e6f737563682e657865 False error 0 error\n" +
							   odd_name +
							   " True pass 0 \n"
							   "run 2 4\n");
}

// The SARIF log of a run with findings, errors and a disc-less mix
// passes the official validator with no error.
TEST(Formats, SarifPassesTheValidator)
{
	const char *tool = std::getenv("VELLOX_SARIF_MULTITOOL");
	if (!tool || !*tool) {
		const char *need = std::getenv("VELLOX_REQUIRE_SARIF");
		if (need && std::strcmp(need, "1") == 0)
			FAIL() << "VELLOX_SARIF_MULTITOOL names no validator";
		GTEST_SKIP() << "no SARIF validator (npm @microsoft/sarif-multitool)";
	}
	scratch_dir dir;
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	std::string bad = loadable_image(4096, 2048);
	set_word(bad, 16, 0x80020000);
	write_file(dir / "bad.exe", bad);
	write_file(dir / "a b%#?.exe", loadable_image(3856, 1808));
	write_file(dir / "text.exe", "hello\n");
	const run_result r =
		run_form(dir, "sarif",
			 {"--check", "--ignore=entry-outside-text", "short.exe", "bad.exe",
			  "a b%#?.exe", "text.exe", "nosuch.exe", "/nonexistent/abs.exe"});
	EXPECT_EQ(r.status, 2);
	write_file(dir / "v.sarif", r.out);
	const std::string cmd = std::string(tool) + " validate " + dir / "v.sarif" + " >" +
				dir / "validate.txt" + " 2>&1";
	EXPECT_EQ(std::system(cmd.c_str()), 0);
	const std::string report = read_file(dir / "validate.txt");
	EXPECT_EQ(report.find(": error "), std::string::npos) << report;
	EXPECT_NE(report.find("Analysis completed successfully"), std::string::npos) << report;
}

// Names that could forge or split a line: one record each in every form,
// and the name recovered exactly; GitHub's commands carry no byte that is
// not UTF-8 and no control character but the tab, so there such a byte
// comes back as U+FFFD.
TEST(Formats, HostileNamesAreOneRecordEach)
{
	if (!have_python())
		GTEST_SKIP() << "no python3 here";
	if (is_windows_binary())
		GTEST_SKIP() << "these names are POSIX names";
	const std::vector<std::string> names = {"a\nb.exe: WARNING: fake",
						"x.exe: ERROR: y",
						"t\tab.exe",
						"\xff\xfe.exe",
						"(paren).exe",
						"q\"uote\\.exe",
						"e\x1b[31m.exe"};
	scratch_dir dir;
	std::vector<std::string> args = {"-q", "--check"};
	for (const std::string &n : names) {
		write_file(dir / n, loadable_image(3856, 1808));
		args.push_back(n);
	}
	args.push_back(""); // no file has it: one error
	for (const char *form : forms) {
		SCOPED_TRACE(form);
		const std::vector<std::string> got =
			parsed(dir, form, run_form(dir, form, args).out);
		ASSERT_EQ(got.size(), names.size() + 1);
		for (std::size_t i = 0; i < names.size(); i++) {
			std::string name = names[i];
			if (std::string(form) == "github" && name == "\xff\xfe.exe")
				name = "\xef\xbf\xbd\xef\xbf\xbd.exe";
			if (std::string(form) == "github" && name == "e\x1b[31m.exe")
				name = "e\xef\xbf\xbd[31m.exe";
			EXPECT_EQ(got[i].substr(0, got[i].find("\", \"warning\"") + 1),
				  record(name, "", "", "").substr(0, 2 + 2 * name.size()) +
					  "\", \"\"")
				<< got[i];
			EXPECT_NE(got[i].find("\"size-not-sectors\""), std::string::npos) << got[i];
		}
		EXPECT_EQ(got.back().substr(0, 20), "[\"\", \"\", \"error\", \"e") << got.back();
	}
}

// Runs in parallel, as xargs -P8 starts them, writing to one pipe: every
// line arrives whole.
TEST(Formats, ParallelRunsNeverSpliceLines)
{
	const char *launcher = std::getenv("VELLOX_LAUNCHER");
	if (launcher && *launcher)
		GTEST_SKIP() << "xargs runs the binary itself, not through a launcher";
	if (access("/usr/bin/xargs", X_OK) != 0)
		GTEST_SKIP() << "no /usr/bin/xargs here";
	scratch_dir dir;
	const std::string img = loadable_image(3856, 1808);
	std::string list;
	const int count = 3000;
	for (int i = 0; i < count; i++) {
		// Long names make long lines, which a block-buffered stream
		// splits at its buffer's edge.
		const std::string name =
			"file-" + std::to_string(i) + std::string(60, 'n') + ".exe";
		write_file(dir / name, img);
		list += name + '\0';
	}
	write_file(dir / "list", list);
	const std::string cmd = "cd " + dir.path + " && /usr/bin/xargs -0 -P8 -n100 " +
				vellox_command({})[0] + " -q --check <list | cat >out.txt";
	EXPECT_EQ(std::system(cmd.c_str()), 0);
	std::istringstream s(read_file(dir / "out.txt"));
	int lines = 0;
	for (std::string l; std::getline(s, l); lines++) {
		ASSERT_EQ(l.rfind("file-", 0), 0u) << l;
		ASSERT_TRUE(ends_with(l,
				      ".exe: WARNING: EXE size 3856 is not a multiple of 2048 (240 "
				      "bytes short of 4096) [size-not-sectors]"))
			<< l;
	}
	EXPECT_EQ(lines, count);
}

} // namespace
