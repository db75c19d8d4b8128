#include "load_check.h"
#include "vellox.h"

#include <cstring>

namespace {

enum class opt_id { check, yes, output, in_place, quiet, ram, help, version };

struct opt_spec {
	char short_name; // 0 for none
	const char *long_name;
	bool takes_value;
	opt_id id;
};

const opt_spec specs[] = {
	{'c', "check", false, opt_id::check},  {'y', "yes", false, opt_id::yes},
	{'o', "output", true, opt_id::output}, {'i', "in-place", false, opt_id::in_place},
	{'q', "quiet", false, opt_id::quiet},  {0, "ram", true, opt_id::ram},
	{'h', "help", false, opt_id::help},    {0, "version", false, opt_id::version},
};

const opt_spec *find_long(const std::string &name)
{
	for (const opt_spec &s : specs)
		if (name == s.long_name)
			return &s;
	return nullptr;
}

const opt_spec *find_short(char c)
{
	for (const opt_spec &s : specs)
		if (s.short_name != 0 && s.short_name == c)
			return &s;
	return nullptr;
}

void refuse(run_options &opt, const std::string &why)
{
	if (opt.error.empty())
		opt.error = why;
}

void apply(run_options &opt, const opt_spec &s, const char *value)
{
	switch (s.id) {
	case opt_id::check:
		opt.check = true;
		break;
	case opt_id::yes:
		opt.yes = true;
		break;
	case opt_id::output:
		opt.output = value;
		break;
	case opt_id::in_place:
		opt.in_place = true;
		break;
	case opt_id::quiet:
		opt.quiet = true;
		break;
	case opt_id::ram:
		if (std::strcmp(value, "2") == 0)
			opt.ram = console_ram;
		else if (std::strcmp(value, "8") == 0)
			opt.ram = devkit_ram;
		else
			refuse(opt, std::string("--ram takes 2 or 8 (MiB), not ") + value);
		break;
	case opt_id::help:
		opt.help = true;
		break;
	case opt_id::version:
		opt.version = true;
		break;
	}
}

// The option's value: what stands behind it in the same argument, else
// the next argument, which is then used up.
const char *value_of(const std::vector<std::string> &args, std::size_t &i, const char *attached,
		     const std::string &shown, run_options &opt)
{
	const char *v = attached;
	if (!v && i + 1 < args.size())
		v = args[++i].c_str();
	if (v && *v)
		return v;
	refuse(opt, "Option " + shown + " needs a value");
	return nullptr;
}

void parse_long(const std::vector<std::string> &args, std::size_t &i, run_options &opt)
{
	const std::string &arg = args[i];
	const std::size_t eq = arg.find('=');
	const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
	const char *attached = eq == std::string::npos ? nullptr : arg.c_str() + eq + 1;
	const opt_spec *s = find_long(name);
	if (!s) {
		refuse(opt, "Unknown option --" + name);
		return;
	}
	if (!s->takes_value) {
		if (attached)
			refuse(opt, "Option --" + name + " takes no value");
		else
			apply(opt, *s, nullptr);
		return;
	}
	if (const char *v = value_of(args, i, attached, "--" + name, opt))
		apply(opt, *s, v);
}

void parse_short(const std::vector<std::string> &args, std::size_t &i, run_options &opt)
{
	const char *p = args[i].c_str() + 1;
	for (; *p; p++) {
		const opt_spec *s = find_short(*p);
		if (!s) {
			refuse(opt, std::string("Unknown option -") + *p);
			return;
		}
		if (!s->takes_value) {
			apply(opt, *s, nullptr);
			continue;
		}
		const char *v =
			value_of(args, i, p[1] ? p + 1 : nullptr, std::string("-") + *p, opt);
		if (v)
			apply(opt, *s, v);
		return;
	}
}

} // namespace

run_options parse_options(const std::vector<std::string> &args)
{
	run_options opt;
	std::size_t i = 1;
	for (; i < args.size(); i++) {
		const std::string &arg = args[i];
		if (arg == "--") {
			i++;
			break;
		}
		if (arg.size() < 2 || arg[0] != '-')
			break;
		if (arg[1] == '-')
			parse_long(args, i, opt);
		else
			parse_short(args, i, opt);
	}
	for (; i < args.size(); i++)
		opt.files.push_back(args[i].c_str());

	// --check writes nothing, and a copy has one name.
	if (opt.check && opt.yes)
		refuse(opt, "--check and --yes can't be used together");
	if (opt.check && opt.output)
		refuse(opt, "--check and --output can't be used together");
	if (opt.check && opt.in_place)
		refuse(opt, "--check and --in-place can't be used together");
	if (opt.output && opt.in_place)
		refuse(opt, "--output and --in-place can't be used together");
	return opt;
}
