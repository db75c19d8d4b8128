// The command line, read by the C library's getopt_long, whose own
// messages are off: a refusal is vellox's one error line.
#include "formats.h"
#include "load_check.h"
#include "rules.h"
#include "vellox.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

namespace {

// The long options without a short one have codes beyond any character.
enum : int {
	ram_code = 256,
	version_code,
	boot_only_code,
	format_code,
	ignore_code,
	correct_code,
	list_rules_code,
	explain_code,
	stack_code,
	gp_code,
	region_code,
	color_code,
};

const option long_options[] = {
	{"check", no_argument, nullptr, 'c'},
	{"yes", no_argument, nullptr, 'y'},
	{"output", required_argument, nullptr, 'o'},
	{"in-place", no_argument, nullptr, 'i'},
	{"quiet", no_argument, nullptr, 'q'},
	{"ram", required_argument, nullptr, ram_code},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, version_code},
	{"boot-only", no_argument, nullptr, boot_only_code},
	{"format", required_argument, nullptr, format_code},
	{"ignore", required_argument, nullptr, ignore_code},
	{"stack", required_argument, nullptr, stack_code},
	{"gp", required_argument, nullptr, gp_code},
	{"region", required_argument, nullptr, region_code},
	{"correct", no_argument, nullptr, correct_code},
	{"list-rules", no_argument, nullptr, list_rules_code},
	{"explain", required_argument, nullptr, explain_code},
	{"color", required_argument, nullptr, color_code},
	{nullptr, 0, nullptr, 0},
};

// "-": file names come back in their place among the options (code 1),
// so options may follow them whatever POSIXLY_CORRECT says; ":": a
// missing value is told apart from an unknown option.
const char short_options[] = "-:cyo:iqh";

const option *find_option(int code)
{
	for (const option *o = long_options; o->name; o++)
		if (o->val == code)
			return o;
	return nullptr;
}

void refuse(run_options &opt, const std::string &why)
{
	if (opt.error.empty())
		opt.error = why;
}

// The argument the last option stood in: the one before its value when
// the value was the next argument, else the last one used.
const char *option_word(char *const *argv)
{
	if (optarg && optind >= 2 && optarg == argv[optind - 1])
		return argv[optind - 2];
	return argv[optind - 1];
}

// The option as the user wrote it, long or short, in its full name.
std::string shown(const option &o, char *const *argv)
{
	if (std::strncmp(option_word(argv), "--", 2) == 0 || o.val >= ram_code)
		return std::string("--") + o.name;
	return std::string("-") + static_cast<char>(o.val);
}

// Why getopt_long returned '?' or ':'.
std::string refusal(char *const *argv)
{
	if (optopt == 0) {
		// A long option that is unknown (or fits several): its name as
		// typed, without a value.
		std::string word = argv[optind - 1];
		return "Unknown option " + word.substr(0, word.find('='));
	}
	const option *o = find_option(optopt);
	if (!o)
		return std::string("Unknown option -") + static_cast<char>(optopt);
	if (o->has_arg == no_argument)
		return "Option " + shown(*o, argv) + " takes no value";
	return "Option " + shown(*o, argv) + " needs a value";
}

// An address for --stack or --gp: a 32-bit number, in hexadecimal with
// 0x, else in decimal.
bool address(const char *text, std::uint32_t &value)
{
	const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	const char *digits = hex ? text + 2 : text;
	if (!std::isxdigit(static_cast<unsigned char>(*digits)))
		return false;
	errno = 0;
	char *end = nullptr;
	const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
	if (errno != 0 || *end || v > 0xffffffffu)
		return false;
	value = static_cast<std::uint32_t>(v);
	return true;
}

// --ignore's list of rule ids, separated by commas.
void ignore_rules(run_options &opt, const std::string &list)
{
	for (std::size_t from = 0;;) {
		const std::size_t comma = list.find(',', from);
		const std::string id = list.substr(from, comma - from);
		if (const rule_info *r = find_rule(id))
			opt.ignored.push_back(r->rule);
		else
			refuse(opt, "Unknown rule \"" + id + "\" for --ignore");
		if (comma == std::string::npos)
			return;
		from = comma + 1;
	}
}

void apply(run_options &opt, int code, char *const *argv)
{
	const option *o = find_option(code);
	if (o && o->has_arg == required_argument && !*optarg) {
		refuse(opt, "Option " + shown(*o, argv) + " needs a value");
		return;
	}
	switch (code) {
	case 'c':
		opt.check = true;
		break;
	case 'y':
		opt.yes = true;
		break;
	case 'o':
		opt.output = optarg;
		break;
	case 'i':
		opt.in_place = true;
		break;
	case 'q':
		opt.quiet = true;
		break;
	case ram_code:
		if (std::strcmp(optarg, "2") == 0)
			opt.ram = console_ram;
		else if (std::strcmp(optarg, "8") == 0)
			opt.ram = devkit_ram;
		else
			refuse(opt, std::string("--ram takes 2 or 8 (MiB), not ") + optarg);
		break;
	case 'h':
		opt.help = true;
		break;
	case version_code:
		opt.version = true;
		break;
	case boot_only_code:
		opt.boot_only = true;
		break;
	case format_code:
		if (!format_named(optarg, opt.format))
			refuse(opt, std::string("--format takes text, json, sarif, github, gitlab "
						"or junit, not ") +
					    optarg);
		break;
	case ignore_code:
		ignore_rules(opt, optarg);
		break;
	case stack_code:
	case gp_code: {
		std::uint32_t v = 0;
		if (!address(optarg, v))
			refuse(opt, "--" + std::string(o->name) +
					    " takes an address, as 0x801ffff0, not " + optarg);
		else
			(code == stack_code ? opt.stack : opt.gp) = v;
		break;
	}
	case region_code:
		if (std::strcmp(optarg, "america") == 0 || std::strcmp(optarg, "europe") == 0 ||
		    std::strcmp(optarg, "japan") == 0)
			opt.region = optarg;
		else
			refuse(opt, std::string("--region takes america, europe or japan, not ") +
					    optarg);
		break;
	case correct_code:
		opt.correct = true;
		break;
	case list_rules_code:
		opt.list_rules = true;
		break;
	case explain_code:
		if (std::strcmp(optarg, rule_of(rule_id::none).id) == 0)
			opt.explain = &rule_of(rule_id::none);
		else if (!(opt.explain = find_rule(optarg)))
			refuse(opt, std::string("Unknown rule \"") + optarg + "\" for --explain");
		break;
	case color_code:
		if (std::strcmp(optarg, "auto") == 0)
			opt.color = run_options::colour::automatic;
		else if (std::strcmp(optarg, "always") == 0)
			opt.color = run_options::colour::always;
		else if (std::strcmp(optarg, "never") == 0)
			opt.color = run_options::colour::never;
		else
			refuse(opt,
			       std::string("--color takes auto, always or never, not ") + optarg);
		break;
	default:
		// "--check=yes" still asks for --check's statuses.
		if (optopt == 'c')
			opt.check = true;
		refuse(opt, refusal(argv));
		break;
	}
}

// What the options ask of the file names: at least one, one for a copy
// of a name of its own, and several only where no two copies would take
// the same name.
void check_files(run_options &opt)
{
	const std::size_t n = opt.files.size();
	if (n == 0)
		refuse(opt, "No file name given");
	else if (opt.output && n > 1)
		refuse(opt,
		       "--output names one copy, but " + std::to_string(n) + " files were given");
	else if (n > 1 && repairs(opt) && !opt.in_place)
		refuse(opt, "Several files are repaired only with --in-place: each copy would "
			    "take the name padded.exe or fixed.exe");
}

} // namespace

bool repairs(const run_options &opt)
{
	return !opt.check || opt.yes || opt.output || opt.in_place;
}

run_options parse_options(const std::vector<std::string> &args)
{
	run_options opt;
	// getopt_long takes the arguments as a writable array; it reorders
	// nothing here (file names come back in place) and writes no string.
	std::vector<char *> argv;
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	const int argc = static_cast<int>(args.size());
	opterr = 0;
	optind = 0; // from the start, as if no command line had been read yet
	for (int c;
	     (c = getopt_long(argc, argv.data(), short_options, long_options, nullptr)) != -1;) {
		if (c == 1) {
			opt.files.push_back(optarg);
			continue;
		}
		opt.lines = true;
		apply(opt, c, argv.data());
	}
	for (int i = optind > 0 ? optind : argc; i < argc; i++)
		opt.files.push_back(argv[static_cast<std::size_t>(i)]);
	if (!opt.lines) {
		// Without options the command line is one file name, after a
		// "--" at the most: a "--" anywhere else counts as a name, so
		// "vellox a.exe --" has two and gets the usage text.
		opt.files.clear();
		const std::size_t first = args.size() > 1 && args[1] == "--" ? 2 : 1;
		for (std::size_t i = first; i < args.size(); i++)
			opt.files.push_back(args[i].c_str());
	}

	if (opt.output && opt.in_place)
		refuse(opt, "--output and --in-place can't be used together");
	// The stack pointer the BIOS sets: a word in RAM, never 0.
	if (opt.stack &&
	    (*opt.stack % 4 != 0 || !area_in_ram(*opt.stack, 0, opt.ram, 0) || *opt.stack == 0))
		refuse(opt,
		       format_text("--stack 0x%.8lx is no word-aligned address in %u MiB of RAM",
				   static_cast<unsigned long>(*opt.stack),
				   static_cast<unsigned>(opt.ram / mib)));
	// --help, --version, --list-rules and --explain print their text
	// whatever else is named; any other option needs the files to work
	// on. Under --check, though, a file named beside them would pass a
	// build unchecked.
	const char *text = opt.help         ? "--help"
			   : opt.version    ? "--version"
			   : opt.list_rules ? "--list-rules"
			   : opt.explain    ? "--explain"
					    : nullptr;
	if (opt.lines && !text)
		check_files(opt);
	else if (opt.check && !opt.files.empty())
		refuse(opt, std::string(text) +
				    " checks no file: give it without --check and file names");
	return opt;
}
