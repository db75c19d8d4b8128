// The rule table as --list-rules and --explain print it: in the text
// form one line a rule, "ID  LEVEL  SUMMARY", the ids in one column; in
// the json form one object a rule,
//   {"type":"rule","id":I,"level":L,"levels":[...],"summary":T,
//    "description":T,"refuses":T,"mend":T,"source":T}
// and --explain the rule's help under a line "ID (LEVELS)".
#include "escape.h"
#include "formats.h"
#include "rules.h"

#include <cstring>

namespace {

// The widest id of the table, "error" among them.
std::size_t id_width()
{
	std::size_t n = 0, width = std::strlen(rule_of(rule_id::none).id);
	const rule_info *rules = all_rules(n);
	for (std::size_t i = 0; i < n; i++)
		width = std::max(width, std::strlen(rules[i].id));
	return width;
}

std::string padded(const std::string &s, std::size_t width)
{
	return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

} // namespace

std::string rule_line(const rule_info &r)
{
	return padded(r.id, id_width()) + "  " + padded(default_level(r), 7) + "  " + r.summary +
	       "\n";
}

std::string rule_json(const rule_info &r)
{
	std::string out = std::string("{\"type\":\"rule\",\"id\":\"") + r.id + "\",\"level\":\"" +
			  default_level(r) + "\",\"levels\":[";
	const std::string levels = r.levels;
	for (std::size_t from = 0, i = 0; from < levels.size(); i++) {
		std::size_t comma = levels.find(", ", from);
		if (comma == std::string::npos)
			comma = levels.size();
		out += (i ? ",\"" : "\"") + levels.substr(from, comma - from) + "\"";
		from = comma + 2;
	}
	return out + "],\"summary\":" + json_string(r.summary) +
	       ",\"description\":" + json_string(full_description(r)) +
	       ",\"refuses\":" + json_string(r.refuses) + ",\"mend\":" + json_string(r.mend) +
	       ",\"source\":" + json_string(r.source) + "}\n";
}

std::string rule_explained(const rule_info &r)
{
	return std::string(r.id) + " (" + r.levels + ")\n" + rule_help(r);
}
