// The four forms of the findings, as machines read them: every check's
// rule in each form with the same level and text, JSON Lines parsed by
// Python's json, SARIF validated by the official validator (where
// VELLOX_SARIF_MULTITOOL names it), GitHub's escaping undone as the runner
// does, hostile names recovered exactly, and parallel runs whose lines
// never splice. tests/parse_findings.py reads each form back.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const forms[] = {"text", "json", "sarif", "github"};

// slow.py in dir: copies its input to its output 4 KiB at a time with a
// pause between, a reader that keeps a pipe nearly full.
void write_slow_reader(const scratch_dir &dir)
{
	write_file(dir / "slow.py", "import sys, time\n"
				    "while True:\n"
				    "    b = sys.stdin.buffer.read1(4096)\n"
				    "    if not b:\n"
				    "        break\n"
				    "    sys.stdout.buffer.write(b)\n"
				    "    time.sleep(0.0002)\n");
}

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
	// The error, besides its verdict, on standard error for a person.
	EXPECT_EQ(r.err, console_text("nosuch.exe: ERROR: Can't open nosuch.exe: No such file or "
				      "directory [error]\n"));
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

	// After a repair the check is of the copy: its verdict, and the
	// input's unjudged.
	run_options yes;
	yes.separate_stderr = true;
	r = run_vellox(dir.path,
		       {"--format=json", "-q", "-y", "--check", "-o", "out.exe", "short.exe"}, yes);
	EXPECT_EQ(r.status, 0);
	write_file(dir / "out.txt", r.out);
	ASSERT_EQ(std::system(cmd.c_str()), 0) << r.out;
	EXPECT_EQ(read_file(dir / "verdicts.txt"), "73686f72742e657865 False unchecked 0 \n"
						   "6f75742e657865 True pass 0 \n"
						   "run 0 1\n");
}

// What code scanning reads of a SARIF log: for each result its rule, the
// artifact's URI, the region's startLine and byte range and the
// fingerprint (with "suppressed" where it has suppressions), one line
// each; then each notification, its URI and text.
std::string sarif_as_read(const scratch_dir &dir, const std::string &log)
{
	write_file(dir / "read.sarif", log);
	write_file(dir / "read.py",
		   "import json, sys\n"
		   "run = json.load(open(sys.argv[1]))['runs'][0]\n"
		   "for r in run['results']:\n"
		   "    loc = r['locations'][0]['physicalLocation']\n"
		   "    reg = loc['region']\n"
		   "    print(r['ruleId'], loc['artifactLocation']['uri'], reg['startLine'],\n"
		   "          reg.get('byteOffset', '-'), reg.get('byteLength', '-'),\n"
		   "          r['partialFingerprints']['velloxFinding/v1'],\n"
		   "          r.get('properties', {}).get('member', '-'),\n"
		   "          r.get('properties', {}).get('image', '-'),\n"
		   "          'suppressed' if 'suppressions' in r else '')\n"
		   "for n in run['invocations'][0]['toolExecutionNotifications']:\n"
		   "    uri = n['locations'][0]['physicalLocation']['artifactLocation']['uri'] \\\n"
		   "        if 'locations' in n else '-'\n"
		   "    print('notification', uri, n['message']['text'])\n");
	const std::string cmd = "/usr/bin/python3 " + dir / "read.py" + " " + dir / "read.sarif" +
				" >" + dir / "read.txt";
	EXPECT_EQ(std::system(cmd.c_str()), 0) << log;
	return read_file(dir / "read.txt");
}

// The validator's report of a log under its own rules and GitHub's, or ""
// where there is no validator. The npm wrapper hands its arguments to a
// shell: the list separator is escaped for it.
std::string validated(const scratch_dir &dir, const std::string &log)
{
	const char *tool = std::getenv("VELLOX_SARIF_MULTITOOL");
	if (!tool || !*tool)
		return "";
	write_file(dir / "v.sarif", log);
	const std::string cmd = std::string(tool) + " validate --rule-kind 'Gh\\;Sarif' " +
				dir / "v.sarif" + " >" + dir / "validate.txt" + " 2>&1";
	EXPECT_EQ(std::system(cmd.c_str()), 0);
	return read_file(dir / "validate.txt");
}

bool have_validator()
{
	const char *tool = std::getenv("VELLOX_SARIF_MULTITOOL");
	if (tool && *tool)
		return true;
	const char *need = std::getenv("VELLOX_REQUIRE_SARIF");
	if (need && std::strcmp(need, "1") == 0)
		ADD_FAILURE() << "VELLOX_SARIF_MULTITOOL names no validator";
	return false;
}

// The first sector of a file on the disc, from its record in the image.
std::uint32_t lba_of(const std::string &iso, const std::string &record)
{
	const std::size_t at = iso.find(record, 20 * 2048) - 33;
	return static_cast<unsigned char>(iso[at + 2]) +
	       (static_cast<unsigned char>(iso[at + 3]) << 8);
}

// A disc whose MOVIE.STR has a sector with a wrong EDC, that file's
// sector at index (of 4), and whose LEVEL.EXE's t_size is wrong, in a
// raw image with its cue sheet; the LBAs of that sector and of LEVEL.EXE.
std::pair<std::uint32_t, std::uint32_t>
write_movie_disc(const scratch_dir &dir, const std::string &stem, std::uint32_t index)
{
	disc_layout d = good_disc();
	d.files.push_back({"", "LEVEL.EXE;1", boot_exe(0x1000, 4096)});
	d.files.push_back({"", "MOVIE.STR;1", std::string(4 * 2048, 'm')});
	const std::string iso = iso_image(d);
	const std::uint32_t lba = lba_of(iso, "MOVIE.STR;1") + index;
	std::string raw = raw_image(iso);
	raw[std::size_t{lba} * 2352 + 500] ^= 0x40;
	write_file(dir / (stem + ".bin"), raw);
	write_file(dir / (stem + ".cue"), cue_sheet_for(stem + ".bin"));
	return {lba, lba_of(iso, "LEVEL.EXE;1")};
}

// The log as GitHub code scanning documents what it reads: every result
// with a startLine (1 for a binary file, its byte range beside it) and a
// fingerprint; an ignored finding no result; a sound file, under -q,
// none; a disc's byte range on its data file, the cue sheet named
// beside it; each error one notification, a refused command line's too.
// With the validator at hand, GitHub's rules and its own find no error,
// and a rule without help is found, so it read the log.
TEST(Formats, SarifAsCodeScanningReadsIt)
{
	if (!have_python())
		GTEST_SKIP() << "no python3 here";
	scratch_dir dir;
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	std::string bad = loadable_image(4096, 2048);
	set_word(bad, 16, 0x80020000);
	write_file(dir / "bad.exe", bad);
	write_file(dir / "sound.exe", loadable_image(4096, 2048));
	write_file(dir / "a b%#.exe", loadable_image(6144, 2048));
	write_file(dir / "text.exe", "hello\n");
	const std::uint32_t level = write_movie_disc(dir, "game", 1).second;
	run_result r =
		run_form(dir, "sarif",
			 {"-q", "--check", "--ignore=entry-outside-text", "short.exe", "bad.exe",
			  "sound.exe", "a b%#.exe", "game.cue", "text.exe", "nosuch.exe"});
	EXPECT_EQ(r.status, 2);
	const std::string log = r.out;
	// LEVEL.EXE's t_size, in its first raw sector's data.
	const std::string t_size_at = std::to_string(std::uint64_t{level} * 2352 + 24 + 28);
	const std::string read = sarif_as_read(dir, log);
	// Each result: its rule, where, and a fingerprint of 16 digits.
	std::vector<std::string> where;
	std::set<std::string> prints;
	std::istringstream again(read);
	std::vector<std::string> notifications;
	for (std::string l; std::getline(again, l);) {
		std::istringstream w(l);
		std::string rule, uri, line, offset, length, print, member, image, suppressed;
		w >> rule >> uri;
		if (rule == "notification") {
			notifications.push_back(uri);
			continue;
		}
		w >> line >> offset >> length >> print >> member >> image >> suppressed;
		where.push_back(rule + " " + uri + " " + line + " " + offset + " " + member + " " +
				image);
		EXPECT_EQ(print.size(), 16u) << l;
		EXPECT_TRUE(prints.insert(print).second) << "fingerprint twice: " << l;
		EXPECT_EQ(suppressed, "") << l;
	}
	const std::vector<std::string> want = {
		"size-not-sectors short.exe 1 - - -",
		"t-size-mismatch a%20b%25%23.exe 1 28 - -",
		"sector-edc game.cue 1 - MOVIE.STR -",
		"t-size-mismatch game.bin 1 " + t_size_at + " LEVEL.EXE game.cue",
		"text-cut-short game.bin 1 " + t_size_at + " LEVEL.EXE game.cue",
	};
	EXPECT_EQ(where, want) << read;
	EXPECT_EQ(notifications, (std::vector<std::string>{"text.exe", "nosuch.exe"})) << read;

	// A refused command line: one notification, no location.
	r = run_form(dir, "sarif", {"--check", "--no-such-option", "short.exe"});
	EXPECT_EQ(r.status, 2);
	const std::string refused = sarif_as_read(dir, r.out);
	EXPECT_EQ(refused, "notification - Unknown option --no-such-option\n");

	if (!have_validator())
		return;
	for (const std::string &l : {log, r.out}) {
		const std::string report = validated(dir, l);
		EXPECT_EQ(report.find(": error "), std::string::npos) << report;
		EXPECT_NE(report.find("Analysis completed successfully"), std::string::npos)
			<< report;
	}
	// The validator read the log: without one rule's help, GitHub's
	// rule GH2012 names it.
	std::string planted = log;
	const std::size_t help = planted.find(",\"help\":");
	ASSERT_NE(help, std::string::npos);
	planted.erase(help, planted.find("}", help) + 1 - help);
	const std::string report = validated(dir, planted);
	EXPECT_NE(report.find(": error GH2012: runs[0].tool.driver.rules[0]"), std::string::npos)
		<< report;
}

// A fault that moves by two sectors in its file keeps its fingerprint:
// code scanning keeps it one alert. Its text moves with it.
TEST(Formats, FingerprintStaysWhenTheFaultMoves)
{
	if (!have_python())
		GTEST_SKIP() << "no python3 here";
	scratch_dir dir;
	std::vector<std::string> prints, texts;
	for (std::uint32_t index : {0u, 2u}) {
		const std::uint32_t lba = write_movie_disc(dir, "game", index).first;
		const run_result r = run_form(dir, "sarif", {"-q", "--check", "game.cue"});
		EXPECT_EQ(r.status, 1);
		std::istringstream lines(sarif_as_read(dir, r.out));
		std::string edc;
		for (std::string l; std::getline(lines, l);)
			if (l.compare(0, 11, "sector-edc ") == 0)
				edc = l;
		std::istringstream w(edc);
		std::string rule, uri, line, offset, length, print;
		w >> rule >> uri >> line >> offset >> length >> print;
		EXPECT_EQ(rule, "sector-edc") << r.out;
		prints.push_back(print);
		EXPECT_NE(r.out.find("LBA " + std::to_string(lba) + ":"), std::string::npos)
			<< r.out;
	}
	EXPECT_EQ(prints[1], prints[0]);
	EXPECT_EQ(prints[0].size(), 16u);
}

// The GitLab Code Quality report as GitLab documents it: an array of
// issues, each with description, check_name, fingerprint (unique),
// severity (one of info, minor, major, critical, blocker), location.path
// and location.lines.begin (an integer from 1). The JUnit XML report as
// Jenkins' JUnit plugin and GitLab read it: well-formed XML, testsuites
// holding a testsuite with name and tests, failures and errors counts
// that agree with its testcases; each testcase with name and classname,
// and at most one failure or error, each with a message. One file the
// consumer can't read fails the test: python's json and xml parsers are
// strict.
const char consumer_schemas[] =
	"import json, sys, xml.etree.ElementTree as ET\n"
	"form, path = sys.argv[1], sys.argv[2]\n"
	"data = open(path, 'rb').read()\n"
	"if form == 'gitlab':\n"
	"    issues = json.loads(data)\n"
	"    assert isinstance(issues, list)\n"
	"    prints = set()\n"
	"    for i in issues:\n"
	"        for key in ('description', 'check_name', 'fingerprint', 'severity'):\n"
	"            assert isinstance(i[key], str) and i[key], key\n"
	"        assert i['severity'] in ('info', 'minor', 'major', 'critical', 'blocker')\n"
	"        assert isinstance(i['location']['path'], str) and i['location']['path']\n"
	"        begin = i['location']['lines']['begin']\n"
	"        assert isinstance(begin, int) and not isinstance(begin, bool) and begin >= 1\n"
	"        assert i['fingerprint'] not in prints, 'fingerprint twice'\n"
	"        prints.add(i['fingerprint'])\n"
	"        print(i['check_name'], i['severity'], i['location']['path'].encode().hex(),\n"
	"              begin)\n"
	"else:\n"
	"    root = ET.fromstring(data)\n"
	"    assert root.tag == 'testsuites'\n"
	"    suites = root.findall('testsuite')\n"
	"    assert len(suites) == 1\n"
	"    suite = suites[0]\n"
	"    assert suite.get('name')\n"
	"    cases = suite.findall('testcase')\n"
	"    assert int(suite.get('tests')) == len(cases)\n"
	"    fails = sum(1 for c in cases if c.find('failure') is not None)\n"
	"    errors = sum(1 for c in cases if c.find('error') is not None)\n"
	"    assert int(suite.get('failures')) == fails\n"
	"    assert int(suite.get('errors')) == errors\n"
	"    assert int(root.get('tests')) == len(cases)\n"
	"    for c in cases:\n"
	"        assert c.get('name') and c.get('classname')\n"
	"        verdicts = c.findall('failure') + c.findall('error')\n"
	"        assert len(verdicts) <= 1\n"
	"        for v in verdicts:\n"
	"            assert v.get('message') is not None\n"
	"        v = verdicts[0].tag if verdicts else 'pass'\n"
	"        lines = len(verdicts[0].text.splitlines()) if verdicts else 0\n"
	"        print(c.get('name').encode().hex(), v, lines)\n";

std::vector<std::string> as_consumer_reads(const scratch_dir &dir, const std::string &form,
					   const std::string &out)
{
	write_file(dir / "schema.py", consumer_schemas);
	write_file(dir / "report.out", out);
	const std::string cmd = "/usr/bin/python3 " + dir / "schema.py" + " " + form + " " +
				dir / "report.out" + " >" + dir / "read.txt";
	EXPECT_EQ(std::system(cmd.c_str()), 0) << form << ":\n" << out;
	std::vector<std::string> lines;
	std::istringstream in(read_file(dir / "read.txt"));
	for (std::string l; std::getline(in, l);)
		lines.push_back(l);
	return lines;
}

std::string hex_of(const std::string &s)
{
	std::string out;
	for (unsigned char c : s) {
		char b[3];
		std::snprintf(b, sizeof b, "%02x", c);
		out += b;
	}
	return out;
}

// Both forms on EXEs and a disc, with an ignored finding, a sound file,
// one that can't be read and names hostile to JSON and XML; and a
// refused command line.
TEST(Formats, GitlabAndJunitAsTheirConsumersReadThem)
{
	if (!have_python())
		GTEST_SKIP() << "no python3 here";
	scratch_dir dir;
	write_file(dir / "short.exe", loadable_image(3856, 1808));
	std::string bad = loadable_image(4096, 2048);
	set_word(bad, 16, 0x80020000);
	write_file(dir / "bad.exe", bad);
	write_file(dir / "sound.exe", loadable_image(4096, 2048));
	const bool windows = is_windows_binary();
	// Names XML and JSON must escape; on POSIX also U+FFFF, which XML
	// can't hold at all, and "##[".
	const std::string odd = windows ? "a&b'c.exe" : "a<b&c>'\"\xef\xbf\xbf##[x].exe";
	write_file(dir / odd, loadable_image(3856, 1808));
	write_movie_disc(dir, "game", 1);
	const std::vector<std::string> args = {
		"-q",        "--check",  "--ignore=entry-outside-text",
		"short.exe", "bad.exe",  "sound.exe",
		odd,         "game.cue", "nosuch.exe"};

	run_result r = run_form(dir, "gitlab", args);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(as_consumer_reads(dir, "gitlab", r.out),
		  (std::vector<std::string>{
			  "size-not-sectors major " + hex_of("short.exe") + " 1",
			  "size-not-sectors major " + hex_of(odd) + " 1",
			  "sector-edc major " + hex_of("game.cue") + " 1",
			  "t-size-mismatch major " + hex_of("game.cue") + " 1",
			  "text-cut-short major " + hex_of("game.cue") + " 1",
			  "error critical " + hex_of("nosuch.exe") + " 1",
		  }));

	r = run_form(dir, "junit", args);
	EXPECT_EQ(r.status, 2);
	// The text form's name: quoted where it needs it.
	const std::string odd_shown = windows ? odd : "\"a<b&c>'\\x22\xef\xbf\xbf\\x23#[x].exe\"";
	EXPECT_EQ(as_consumer_reads(dir, "junit", r.out),
		  (std::vector<std::string>{
			  hex_of("short.exe") + " failure 1",
			  hex_of("bad.exe") + " pass 0",
			  hex_of("sound.exe") + " pass 0",
			  hex_of(windows ? odd : "\"a<b&c>'\\x22\xef\xbf\xbd\\x23#[x].exe\"") +
				  " failure 1",
			  hex_of("game.cue") + " failure 3",
			  hex_of("nosuch.exe") + " error 1",
		  }))
		<< odd_shown;

	// A refused command line: an empty report (an issue names a file),
	// or one error testcase.
	r = run_form(dir, "gitlab", {"--check", "--no-such-option", "short.exe"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, console_text("[]\n"));
	EXPECT_TRUE(as_consumer_reads(dir, "gitlab", r.out).empty());
	r = run_form(dir, "junit", {"--check", "--no-such-option", "short.exe"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(as_consumer_reads(dir, "junit", r.out),
		  (std::vector<std::string>{hex_of("vellox") + " error 1"}));
	EXPECT_EQ(r.err, console_text("vellox: ERROR: Unknown option --no-such-option [error]\n"));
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
						"e\x1b[31m.exe",
						"::stop-commands::abcdefgh.exe",
						"::error file=main.c,line=1::x.exe",
						"x##[warning]y.exe",
						"a##vso[task.setvariable variable=x]b.exe"};
	scratch_dir dir;
	std::vector<std::string> args = {"-q", "--check"};
	for (const std::string &n : names) {
		write_file(dir / n, loadable_image(3856, 1808));
		args.push_back(n);
	}
	args.push_back(""); // no file has it: one error
	for (const char *form : forms) {
		SCOPED_TRACE(form);
		const run_result r = run_form(dir, form, args);
		// No line a CI runner reads as a command: none starts with "::"
		// but the github form's own, and none holds "##[" or "##vso[".
		std::istringstream lines(r.out + r.err);
		for (std::string l; std::getline(lines, l);) {
			if (std::string(form) == "github")
				EXPECT_TRUE(l.compare(0, 10, "::warning ") == 0 ||
					    l.compare(0, 8, "::error ") == 0 || l.find("::") != 0)
					<< l;
			else
				EXPECT_NE(l.compare(0, 2, "::"), 0) << l;
			EXPECT_EQ(l.find("##["), std::string::npos) << l;
			EXPECT_EQ(l.find("##vso["), std::string::npos) << l;
		}
		const std::vector<std::string> got = parsed(dir, form, r.out);
		ASSERT_EQ(got.size(), names.size() + 1);
		for (std::size_t i = 0; i < names.size(); i++) {
			std::string name = names[i];
			if (std::string(form) == "github" && name == "\xff\xfe.exe")
				name = "\xef\xbf\xbd\xef\xbf\xbd.exe";
			if (std::string(form) == "github" && name == "e\x1b[31m.exe")
				name = "e\xef\xbf\xbd[31m.exe";
			// A command's mark has no escape there: its first '#' goes.
			const std::size_t mark = name.find("##");
			if (std::string(form) == "github" && mark != std::string::npos)
				name.replace(mark, 1, "\xef\xbf\xbd");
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

// Lines longer than a pipe keeps whole (PIPE_BUF, 4096 bytes on Linux):
// names near PATH_MAX, of bytes that are not UTF-8, so that the text
// form's escapes and the json form's U+FFFD and file_hex make lines of
// 10 to 20 KiB, from 16 runs at once into one pipe. Every line arrives
// whole: the runs share a lock on the pipe.
TEST(Formats, LongLinesNeverSpliceUnderXargs)
{
	const char *launcher = std::getenv("VELLOX_LAUNCHER");
	if (launcher && *launcher)
		GTEST_SKIP() << "xargs runs the binary itself, not through a launcher";
	if (access("/usr/bin/xargs", X_OK) != 0 || !have_python())
		GTEST_SKIP() << "no /usr/bin/xargs or python3 here";
	scratch_dir dir;
	std::string path;
	for (int level = 0; level < 15; level++) {
		std::string part;
		for (int k = 0; k < 100; k++)
			part += k % 2 ? "\xff\xfe" : "dir";
		path += (path.empty() ? "" : "/") + part;
		ASSERT_EQ(mkdir((dir / path).c_str(), 0755), 0) << path.size();
	}
	const std::string img = loadable_image(3856, 1808);
	std::string list;
	for (int i = 0; i < 16; i++) {
		const std::string name = path + "/f" + std::to_string(i) + "\xff.exe";
		write_file(dir / name, img);
		for (int k = 0; k < 12; k++)
			list += name + '\0';
	}
	ASSERT_GT(path.size(), 3700u);
	write_file(dir / "list", list);
	// A slow reader keeps the pipe nearly full, so that a write beyond
	// what it holds goes in pieces, between which another run's can land
	// (without the lock, every round here has such lines).
	write_slow_reader(dir);
	for (const char *form : {"text", "json"}) {
		SCOPED_TRACE(form);
		const std::string cmd = "cd " + dir.path + " && /usr/bin/xargs -0 -P16 -n1 " +
					vellox_command({})[0] + " -q --check --format=" + form +
					" <list | /usr/bin/python3 slow.py >out.txt";
		EXPECT_EQ(std::system(cmd.c_str()), 0);
		const std::vector<std::string> got = parsed(dir, form, read_file(dir / "out.txt"));
		EXPECT_EQ(got.size(), 16u * 12);
		for (const std::string &g : got)
			EXPECT_NE(g.find("\"size-not-sectors\""), std::string::npos)
				<< g.substr(0, 80);
	}
}

// The Windows build under Wine: lines longer than the 2 KiB pieces the C
// runtime's text mode writes, from 8 runs at once into one pipe and a
// slow reader, arrive whole, with their CR LF.
TEST(Formats, WindowsLinesLeaveWholeUnderXargs)
{
	if (!is_windows_binary())
		GTEST_SKIP() << "for the Windows build";
	if (access("/usr/bin/xargs", X_OK) != 0 || !have_python())
		GTEST_SKIP() << "no /usr/bin/xargs or python3 here";
	scratch_dir dir;
	std::string path;
	for (int level = 0; level < 12; level++) {
		path += (path.empty() ? "" : "/") +
			("d" + std::to_string(level) + std::string(200, 'n'));
		ASSERT_EQ(mkdir((dir / path).c_str(), 0755), 0);
	}
	const std::string img = loadable_image(3856, 1808);
	std::string list;
	for (int i = 0; i < 24; i++) {
		const std::string name = path + "/f" + std::to_string(i) + ".exe";
		write_file(dir / name, img);
		for (int k = 0; k < 4; k++)
			list += name + '\0';
	}
	write_file(dir / "list", list);
	write_slow_reader(dir);
	std::string command;
	for (const std::string &w : vellox_command({}))
		command += (command.empty() ? "" : " ") + w;
	const std::string cmd =
		"cd " + dir.path + " && /usr/bin/xargs -0 -P8 -n1 " + command +
		" -q --check --format=json <list | /usr/bin/python3 slow.py >out.txt";
	EXPECT_EQ(std::system(cmd.c_str()), 0);
	const std::string out = read_file(dir / "out.txt");
	const std::vector<std::string> got = parsed(dir, "json", out);
	EXPECT_EQ(got.size(), 24u * 4);
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'),
		  std::count(out.begin(), out.end(), '\r'));
}

} // namespace
