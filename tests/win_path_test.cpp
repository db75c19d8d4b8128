// The names the Windows build hands to the wide file calls. Windows
// refuses a path of MAX_PATH or more unless it is in the \\?\ form, and
// what counts is the full path, not the name as typed; Wine has no such
// limit, so only these cases show that the rule is kept.
#include "escape.h"
#include "win_path.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A folder path of exactly len characters below root, made of parts of
// up to 40 letters.
std::string folder(const std::string &root, std::size_t len)
{
	std::string s = root;
	while (s.size() < len) {
		std::size_t part = len - s.size() - 1;
		if (part > 40)
			part = 40;
		if (part == 0) {
			s += "x";
			break;
		}
		s += "\\" + std::string(part, 'd');
	}
	return s;
}

const std::string deep = folder("C:", 240);    // "C:\ddd...": 240 characters
const std::string shallow = "C:\\work\\games"; // far from the limit

// The longest full path that still leaves room for the files made beside
// it, and one more.
const std::size_t last_short = windows_max_path - beside_room - 1;

struct path_case {
	const char *what;
	std::string name, working_dir, full, system;
};

void PrintTo(const path_case &c, std::ostream *os)
{
	*os << c.what;
}

class WinPath : public testing::TestWithParam<path_case> {};

TEST_P(WinPath, FullPathAndSystemName)
{
	const path_case &c = GetParam();
	SCOPED_TRACE(c.what);
	EXPECT_EQ(full_path(c.name, c.working_dir), c.full);
	EXPECT_EQ(system_name(c.name, c.working_dir), c.system);
}

const std::string long_dir = folder("Z:\\home", 320);
const std::string share = "\\\\server\\share";

INSTANTIATE_TEST_SUITE_P(
	Names, WinPath,
	testing::Values(
		path_case{"a short name in a short folder stays as typed", "game.exe", shallow,
			  shallow + "\\game.exe", "game.exe"},
		path_case{"a short name in a deep folder takes the full path", "game.exe", deep,
			  deep + "\\game.exe", "\\\\?\\" + deep + "\\game.exe"},
		path_case{"a new padded.exe in a deep folder", "padded.exe", deep,
			  deep + "\\padded.exe", "\\\\?\\" + deep + "\\padded.exe"},
		path_case{"the longest full path that keeps room beside it", "g.exe",
			  folder("C:", last_short - 6), folder("C:", last_short - 6) + "\\g.exe",
			  "g.exe"},
		path_case{"one character more", "g.exe", folder("C:", last_short - 5),
			  folder("C:", last_short - 5) + "\\g.exe",
			  "\\\\?\\" + folder("C:", last_short - 5) + "\\g.exe"},
		path_case{"'..' climbs out of the deep folder to a short path",
			  "..\\..\\..\\..\\..\\..\\game.exe", deep, folder("C:", 0) + "\\game.exe",
			  "..\\..\\..\\..\\..\\..\\game.exe"},
		path_case{"'..' never climbs above the drive", "C:\\..\\..\\a\\.\\game.exe",
			  shallow, "C:\\a\\game.exe", "C:\\..\\..\\a\\.\\game.exe"},
		path_case{"'..' in a long path is resolved before the prefix",
			  long_dir + "\\sub\\..\\.\\game.exe", shallow, long_dir + "\\game.exe",
			  "\\\\?\\" + long_dir + "\\game.exe"},
		path_case{"forward slashes become separators, runs of them one",
			  "Z:/home//" + std::string(250, 'f') + "///game.exe", shallow,
			  "Z:\\home\\" + std::string(250, 'f') + "\\game.exe",
			  "\\\\?\\Z:\\home\\" + std::string(250, 'f') + "\\game.exe"},
		path_case{"trailing dots and spaces of the last part go", "sub\\game.exe. .", deep,
			  deep + "\\sub\\game.exe", "\\\\?\\" + deep + "\\sub\\game.exe"},
		path_case{"a typed \\\\?\\ path is used as typed, even long",
			  "\\\\?\\" + long_dir + "\\a\\..\\game.exe", shallow,
			  "\\\\?\\" + long_dir + "\\a\\..\\game.exe",
			  "\\\\?\\" + long_dir + "\\a\\..\\game.exe"},
		path_case{"a short \\\\.\\ path is used as typed", "\\\\.\\Z:\\games\\game.exe",
			  shallow, "\\\\.\\Z:\\games\\game.exe", "\\\\.\\Z:\\games\\game.exe"},
		path_case{"a long \\\\.\\ path takes the \\\\?\\ form, never \\\\?\\UNC\\.",
			  "\\\\.\\" + long_dir + "\\game.exe", shallow,
			  "\\\\.\\" + long_dir + "\\game.exe", "\\\\?\\" + long_dir + "\\game.exe"},
		path_case{"'..' never climbs above a device's drive",
			  "\\\\.\\Z:\\..\\" + std::string(300, 'g') + ".exe", shallow,
			  "\\\\.\\Z:\\" + std::string(300, 'g') + ".exe",
			  "\\\\?\\Z:\\" + std::string(300, 'g') + ".exe"},
		path_case{"a short share path is used as typed", share + "\\games\\game.exe",
			  shallow, share + "\\games\\game.exe", share + "\\games\\game.exe"},
		path_case{"a long share path takes the \\\\?\\UNC\\ form",
			  share + "\\" + std::string(300, 'g') + ".exe", shallow,
			  share + "\\" + std::string(300, 'g') + ".exe",
			  "\\\\?\\UNC\\server\\share\\" + std::string(300, 'g') + ".exe"},
		path_case{"'..' never climbs above the share", share + "\\..\\..\\game.exe",
			  shallow, share + "\\game.exe", share + "\\..\\..\\game.exe"},
		path_case{"a short name in a deep folder on a share", "game.exe",
			  share + "\\" + std::string(240, 'd'),
			  share + "\\" + std::string(240, 'd') + "\\game.exe",
			  "\\\\?\\UNC\\server\\share\\" + std::string(240, 'd') + "\\game.exe"},
		path_case{"a name from the drive's root", "\\games\\game.exe", deep,
			  "C:\\games\\game.exe", "\\games\\game.exe"},
		path_case{"a name from the share's root", "\\games\\game.exe",
			  share + "\\" + std::string(240, 'd'), share + "\\games\\game.exe",
			  "\\games\\game.exe"},
		path_case{"a name on top of the drive's working folder", "c:game.exe", deep,
			  deep + "\\game.exe", "\\\\?\\" + deep + "\\game.exe"},
		path_case{"A: is a drive", "A:\\games\\game.exe", shallow, "A:\\games\\game.exe",
			  "A:\\games\\game.exe"},
		path_case{"C:\\ is the drive's root, not its working folder", "C:\\", deep, "C:\\",
			  "C:\\"},
		path_case{"C:x is on top of C:'s working folder", "C:x", deep, deep + "\\x",
			  "\\\\?\\" + deep + "\\x"},
		path_case{"UNC in any case names a share, which '..' never climbs above",
			  "\\\\.\\unC\\server\\share\\..\\game.exe", shallow,
			  "\\\\.\\unC\\server\\share\\game.exe",
			  "\\\\.\\unC\\server\\share\\..\\game.exe"},
		path_case{"UNCX is a device, not UNC", "\\\\.\\UNCX\\server\\..\\game.exe", shallow,
			  "\\\\.\\UNCX\\game.exe", "\\\\.\\UNCX\\server\\..\\game.exe"},
		path_case{"\\\\?\\ alone is used as typed", "\\\\?\\", shallow, "\\\\?\\",
			  "\\\\?\\"},
		// The root of the devices, with its separator, is the path's root;
		// the separator a path with no parts ends in comes behind it.
		path_case{"\\\\? is the root of the devices", "\\\\?", shallow, "\\\\?\\\\",
			  "\\\\?"},
		path_case{"\\\\. is the root of the devices", "\\\\.", shallow, "\\\\.\\\\",
			  "\\\\."},
		path_case{"\\\\.\\ has no parts", "\\\\.\\", shallow, "\\\\.\\\\", "\\\\.\\"},
		path_case{"a name on top of another drive's working folder, its root", "d:out.exe",
			  "D:\\", "D:\\out.exe", "d:out.exe"},
		path_case{"'..' on top of a drive's working folder", "c:..\\x.exe", shallow,
			  "C:\\work\\x.exe", "c:..\\x.exe"},
		path_case{"a drive-relative name past the limit", "D:" + std::string(250, 'o'),
			  "D:\\games", "D:\\games\\" + std::string(250, 'o'),
			  "\\\\?\\D:\\games\\" + std::string(250, 'o')},
		path_case{"a working folder in the \\\\?\\ form, itself past the limit", "game.exe",
			  "\\\\?\\" + long_dir, "\\\\?\\" + long_dir + "\\game.exe",
			  "\\\\?\\" + long_dir + "\\game.exe"},
		path_case{"a shared working folder in the \\\\?\\UNC\\ form", "..\\game.exe",
			  "\\\\?\\UNC\\server\\share\\" + std::string(260, 'd') + "\\sub",
			  "\\\\?\\UNC\\server\\share\\" + std::string(260, 'd') + "\\game.exe",
			  "\\\\?\\UNC\\server\\share\\" + std::string(260, 'd') + "\\game.exe"}),
	[](const testing::TestParamInfo<path_case> &info) {
		return "case" + std::to_string(info.index);
	});

std::string repeat(const std::string &s, int n)
{
	std::string r;
	for (int i = 0; i < n; i++)
		r += s;
	return r;
}

// The limit counts UTF-16 units: a letter of three UTF-8 bytes is one, a
// letter outside the basic plane (four bytes) is two.
TEST(WinPath, LengthIsCountedInUtf16Units)
{
	const std::string han = "\xe6\xbc\xa2", smile = "\xf0\x9f\x98\x80";
	EXPECT_EQ(utf16_length("game.exe"), 8u);
	EXPECT_EQ(utf16_length(han + "a" + smile), 4u);

	// 600 bytes, but 200 units: far enough from the limit.
	const std::string wide = "C:\\" + repeat(han, 200);
	EXPECT_EQ(system_name("game.exe", wide), "game.exe");
	// 480 bytes and 240 units: past it.
	const std::string pairs = "C:\\" + repeat(smile, 120);
	EXPECT_EQ(system_name("game.exe", pairs), "\\\\?\\" + pairs + "\\game.exe");
}

std::string upper(std::string s)
{
	for (char &c : s)
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
	return s;
}

// A moved-aside name fits 255 UTF-16 units (and bytes) for any name, and
// is recognised for its own name alone, in either case; the user's names
// of the same look are not.
TEST(WinPath, MovedAsideNames)
{
	const std::string han = "\xe6\xbc\xa2", smile = "\xf0\x9f\x98\x80";
	const std::string names[] = {
		"padded.exe",          std::string(250, 'n') + ".exe",
		std::string(255, 'n'), repeat(han, 255),
		repeat(smile, 127),    "a" + repeat(smile, 127),
	};
	for (const auto &name : names) {
		SCOPED_TRACE(name);
		const std::string folded = upper(name);
		for (unsigned long pid : {1ul, 4294967295ul}) {
			for (unsigned m : {0u, 999u}) {
				const std::string aside = moved_aside_name(name, folded, pid, m);
				EXPECT_LE(aside.size(), 255u);
				EXPECT_LE(utf16_length(aside), 255u);
				EXPECT_EQ(aside.compare(aside.size() - 4, 4, ".old"), 0);
				moved_aside_parts parts;
				ASSERT_TRUE(parse_moved_aside(aside, upper(aside), folded, parts));
				EXPECT_EQ(parts.pid, pid);
				EXPECT_EQ(parts.whole, parts.kept == name);
				EXPECT_EQ(name.compare(0, parts.kept.size(), parts.kept), 0);
				// The name typed in another case finds it too.
				EXPECT_TRUE(parse_moved_aside(upper(aside), upper(aside), folded,
							      parts));
			}
		}
	}
	moved_aside_parts parts;
	const std::string aside = moved_aside_name("game.exe", "GAME.EXE", 1234, 0);
	EXPECT_TRUE(parse_moved_aside(aside, upper(aside), "GAME.EXE", parts));
	EXPECT_EQ(parts.kept, "game.exe");
	EXPECT_TRUE(parts.whole);
	// Another name, one that shares its first 250 characters, a changed
	// digit anywhere, and the user's own names of that shape.
	EXPECT_FALSE(parse_moved_aside(aside, upper(aside), "GAME.EX", parts));
	EXPECT_FALSE(parse_moved_aside(aside, upper(aside), "GAME.EXE.BAK", parts));
	const std::string a = std::string(250, 'a') + "1.exe", b = std::string(250, 'a') + "2.exe";
	const std::string long_aside = moved_aside_name(a, upper(a), 1234, 0);
	EXPECT_NE(long_aside, moved_aside_name(b, upper(b), 1234, 0));
	EXPECT_FALSE(parse_moved_aside(long_aside, upper(long_aside), upper(b), parts));
	for (std::size_t i = 9; i < aside.size() - 4; i++) {
		std::string changed = aside;
		changed[i] = changed[i] == '0' ? '1' : '0';
		EXPECT_FALSE(parse_moved_aside(changed, upper(changed), "GAME.EXE", parts))
			<< changed;
	}
	for (const char *look_alike :
	     {".game.exe.1.old", ".game.exe.123.0.old", ".game.exe.999999.7.old",
	      ".game.exe.1234.0.old", ".game.exe.1234.00.0123456789abcdef.old",
	      ".game.exe.01234.0.0123456789abcdef.old", ".game.exe..0.0123456789abcdef.old",
	      "game.exe.1234.0.0123456789abcdef.old", ".old", ""}) {
		EXPECT_FALSE(parse_moved_aside(look_alike, upper(look_alike), "GAME.EXE", parts))
			<< look_alike;
	}
}

// The device names Windows reserves in every folder, and names that only
// look like them.
TEST(WinPath, ReservedDeviceNames)
{
	for (const char *name : {"nul",
				 "NUL",
				 "nul.exe",
				 "Nul.tar.gz",
				 "con",
				 "prn",
				 "aux",
				 "com1",
				 "COM9.txt",
				 "lpt1",
				 "LPT9.exe",
				 "com\xc2\xb9",
				 "lpt\xc2\xb3.exe",
				 "conin$",
				 "CONOUT$",
				 "nul ",
				 "nul .exe",
				 "nul.",
				 "nul:",
				 "nul:stream",
				 "C:\\games\\nul.exe",
				 "\\\\?\\C:\\g\\con",
				 "\\\\.\\nul",
				 "d:aux.exe",
				 "games/con.exe"}) {
		EXPECT_TRUE(is_reserved_name(name)) << name;
	}
	for (const char *name :
	     {"nul1", "null.exe", "com0", "com10", "lpt", "console", "conin$.txt", ".nul", "xnul",
	      "nul\\game.exe", "C:\\nul\\game.exe", "game.exe", "c", ""}) {
		EXPECT_FALSE(is_reserved_name(name)) << name;
	}
}

// A ':' behind the drive, share or device names a stream; the folder of
// named pipes in either device form.
TEST(WinPath, NamesNoWindowsFileCanHave)
{
	const struct {
		const char *name, *why;
	} cases[] = {
		{"x*.exe", "a '*' is not allowed in a Windows file name"},
		{"x?.exe", "a '?' is not allowed in a Windows file name"},
		{"x|y.exe", "a '|' is not allowed in a Windows file name"},
		{"C:\\g\\x<y.exe", "a '<' is not allowed in a Windows file name"},
		{"x>y", "a '>' is not allowed in a Windows file name"},
		{"\"x\".exe", "a '\"' is not allowed in a Windows file name"},
		{"x\ty.exe", "a control character is not allowed in a Windows file name"},
		{"\\\\?\\C:\\g\\x*.exe", "a '*' is not allowed in a Windows file name"},
		{"out\\", "a name that ends in a '\\' or '/' names a folder, not a file"},
		{"d:out/", "a name that ends in a '\\' or '/' names a folder, not a file"},
	};
	for (const auto &c : cases) {
		const char *why = invalid_name_reason(c.name);
		EXPECT_STREQ(why ? why : "(none)", c.why) << c.name;
	}
	// The \\?\ and \\.\ prefixes hold a '?' of their own.
	for (const char *name : {"out.exe", "\\\\?\\C:\\g\\out.exe", "\\\\.\\C:\\out.exe",
				 "\\\\?\\UNC\\server\\share\\x", "[x] game.exe", "d:out.exe"}) {
		EXPECT_EQ(invalid_name_reason(name), nullptr) << name;
	}
}

// Which arguments of a command line had a quote in them, split as the C
// runtime splits it: the program name up to its closing quote, then
// blanks between arguments, 2n backslashes before a quote giving n and
// the quote, 2n+1 giving n and a plain '"'.
TEST(WinPath, QuotedArguments)
{
	const struct {
		const char *line;
		std::vector<bool> quoted;
	} cases[] = {
		{"vellox.exe -q *.exe", {false, false, false}},
		{"\"C:\\Program Files\\vellox.exe\" *.exe", {true, false}},
		{"vellox.exe \"*.exe\" a*.exe", {false, true, false}},
		{"vellox.exe \"a b\"*.exe c", {false, true, false}},
		{"vellox.exe a\\\"b *.exe", {false, true, false}},
		{"vellox.exe a\\\\\"b c\" *.exe", {false, true, false}},
		{"vellox.exe \"\" x", {false, true, false}},
		{"vellox.exe \"a \"\" b\" *.exe", {false, true, false}},
		{"vellox.exe dir\\ *.exe\t?.exe  ", {false, false, false, false}},
		{"vellox.exe", {false}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(quoted_arguments(c.line), c.quoted) << c.line;
}

TEST(WinPath, WildcardMatch)
{
	// The '?' of a \\?\ prefix is none.
	EXPECT_FALSE(has_wildcard("\\\\?\\C:\\game.exe"));
	EXPECT_FALSE(has_wildcard("//?/C:/game.exe"));
	EXPECT_FALSE(has_wildcard("\\??\\C:\\game.exe"));
	EXPECT_TRUE(has_wildcard("\\\\?\\C:\\*.exe"));
	EXPECT_TRUE(has_wildcard("?.exe"));
	EXPECT_EQ(device_prefix_length("\\\\.\\C:\\x"), 4u);
	EXPECT_EQ(device_prefix_length("C:\\x"), 0u);
	const struct {
		const char *pattern, *name;
		bool match;
	} cases[] = {
		{"*.exe", "game.exe", true},
		{"*.exe", "game.exe.bak", false},
		{"*.exe", ".exe", false}, // a leading dot only for a pattern that has one
		{".*", ".hidden", true},
		{"*", "a b [c].exe", true},
		{"?.exe", "a.exe", true},
		{"?.exe", "ab.exe", false},
		{"?.exe", "\xe3\x82\xb2.exe", true}, // one character, three bytes
		{"??.exe", "\xe3\x82\xb2.exe", false},
		{"[x]*", "[x].exe", true},
		{"[x]*", "x.exe", false}, // '[' is no wildcard
		{"*a*b*c", "xaxxbxxxc", true},
		{"*a*b*c", "xaxxbxxxcx", false},
		{"a**", "a", true},
		{"", "", true},
		{"*", "", true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(WinPath, StreamsAndPipes)
{
	for (const char *name :
	     {"out.exe:extra", "out.exe::$DATA", "d:out.exe:s", "sub\\a:b\\out.exe",
	      "\\\\?\\C:\\g\\out.exe:s", "\\\\server\\share\\x:y"}) {
		EXPECT_TRUE(names_stream(name)) << name;
	}
	// Behind GLOBALROOT the drive is a device of the system's names, not
	// a stream; so is one behind \??\, which \\?\ stands for.
	for (const char *name :
	     {"out.exe", "d:out.exe", "C:\\g\\out.exe", "\\\\?\\C:\\g\\out.exe",
	      "\\\\.\\C:\\out.exe", "\\\\?\\UNC\\server\\share\\x",
	      "\\\\?\\GLOBALROOT\\??\\C:\\t1\\g.exe", "\\\\.\\globalroot\\GLOBAL??\\C:\\g.exe",
	      "\\\\?\\GLOBALROOT\\DosDevices\\C:\\g.exe",
	      "\\\\?\\GLOBALROOT\\??\\UNC\\server\\share\\g.exe",
	      "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\t1\\g.exe", "\\??\\C:\\t1\\g.exe"}) {
		EXPECT_FALSE(names_stream(name)) << name;
	}
	for (const char *name :
	     {"\\\\?\\GLOBALROOT\\??\\C:\\t1\\g.exe:s",
	      "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\g.exe:s", "\\??\\C:\\g.exe::$DATA"}) {
		EXPECT_TRUE(names_stream(name)) << name;
	}
	for (const char *name :
	     {"\\\\.\\pipe\\name", "\\\\.\\PIPE\\name", "//./pipe/name", "\\\\?\\pipe\\name",
	      "\\??\\pipe\\name", "\\\\?\\GLOBALROOT\\??\\pipe\\name",
	      "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\name"}) {
		EXPECT_TRUE(is_pipe_name(name)) << name;
	}
	for (const char *name :
	     {"pipe\\name", "C:\\pipe\\name", "\\\\.\\pipes\\x", "\\\\server\\pipe\\x",
	      "\\\\.\\C:\\pipe\\x", "\\\\?\\GLOBALROOT\\??\\C:\\pipe\\x",
	      "\\\\?\\GLOBALROOT\\pipe\\x"}) {
		EXPECT_FALSE(is_pipe_name(name)) << name;
	}
	// Only names in a device form are handed to the system as they are.
	for (const char *name : {"\\\\?\\C:\\g\\nul.exe", "\\\\.\\C:\\nul.exe", "\\??\\C:\\nul",
				 "\\\\?\\GLOBALROOT\\??\\C:\\nul.exe"}) {
		EXPECT_TRUE(is_device_form(name)) << name;
	}
	for (const char *name : {"nul.exe", "C:\\g\\nul.exe", "\\\\server\\share\\nul", "\\nul"}) {
		EXPECT_FALSE(is_device_form(name)) << name;
	}
}

// A cue sheet's FILE beside the cue: a cue named on a drive without a
// folder lies in that drive's working folder, and so does its file.
TEST(WinPath, NameBeside)
{
	struct {
		const char *beside, *file, *want;
	} cases[] = {
		{"game.cue", "game.bin", "game.bin"},
		{"d:rel.cue", "game.bin", "d:game.bin"},
		{"D:sub\\rel.cue", "game.bin", "D:sub\\game.bin"},
		{"C:\\g\\x.cue", "data\\game.bin", "C:\\g\\data\\game.bin"},
		{"sub/x.cue", "game.bin", "sub/game.bin"},
		{"d:rel.cue", "\\top\\game.bin", "d:\\top\\game.bin"},
		{"\\\\server\\share\\g\\x.cue", "\\game.bin", "\\\\server\\share\\game.bin"},
		{"\\\\server\\share\\g\\x.cue", "game.bin", "\\\\server\\share\\g\\game.bin"},
		{"x.cue", "\\game.bin", "\\game.bin"},
		{"d:rel.cue", "E:\\game.bin", "E:\\game.bin"},
		{"d:rel.cue", "e:game.bin", "e:game.bin"},
		{"d:rel.cue", "\\\\server\\share\\game.bin", "\\\\server\\share\\game.bin"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(name_beside(c.beside, c.file), c.want) << c.beside << " + " << c.file;
}

TEST(WinPath, Utf8OrNot)
{
	for (const char *s : {"", "game.bin", "\xc3\xbc.bin", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
		EXPECT_TRUE(is_utf8(s)) << s;
	// A byte of another code page, a cut sequence, an overlong form, a
	// surrogate, past U+10FFFF, a stray continuation byte.
	for (const char *s : {"\xfc.bin", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
			      "\xf4\x90\x80\x80", "\x80"})
		EXPECT_FALSE(is_utf8(s)) << s;
}

} // namespace
