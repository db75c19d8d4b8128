// The sarif form: one SARIF 2.1.0 log for the whole run, in the subset
// GitHub code scanning documents (GitLab and Azure DevOps read the same).
// Every rule of the table is in tool.driver.rules with its descriptions,
// help and default level, from the table the man page's RULES come from.
// Each finding is a result with its ruleId, level, message, one location
// whose region always has a startLine (1 for a binary file, whose byte
// range stays beside it; a cue sheet's line for a cue's own finding) and
// a partialFingerprint from its rule, file, member and occurrence, not
// its place, so that an alert stays one alert when its fault moves. A
// file on a disc is located on the image (on the data file, where the
// byte range counts in it), its name in the result's properties (member)
// and at the start of the message. An ignored finding is no result:
// code scanning opens suppressed results as alerts. Errors, files that
// could not be checked, are the invocation's toolExecutionNotifications,
// one each.
#include "escape.h"
#include "formats.h"
#include "rules.h"

namespace {

std::string text_object(const std::string &text)
{
	return "{\"text\":" + json_string(text) + "}";
}

std::string message_of(const finding &f)
{
	std::string text = f.text;
	if (!f.member.empty())
		text = shown_name(f.member) + ": " + text;
	return text_object(text);
}

std::string artifact(const std::string &file, bool windows)
{
	return "{\"uri\":" + json_string(uri_reference(file, windows)) + "}";
}

std::string location_of(const finding &f, bool windows, bool with_region)
{
	const bool in_data = !f.data_file.empty() && f.place.offset != finding_place::none;
	std::string out = "{\"physicalLocation\":{\"artifactLocation\":" +
			  artifact(in_data ? f.data_file : f.file, windows);
	if (with_region) {
		const unsigned line =
			f.member.empty() && !in_data && f.place.line ? f.place.line : 1;
		out += ",\"region\":{\"startLine\":" + std::to_string(line);
		if (f.place.offset != finding_place::none)
			out += ",\"byteOffset\":" + std::to_string(f.place.offset) +
			       ",\"byteLength\":" + std::to_string(f.place.length);
		out += "}";
	}
	return out + "}}";
}

std::string properties_of(const finding &f, bool windows)
{
	std::string out;
	auto add = [&out](const std::string &field) { out += (out.empty() ? "" : ",") + field; };
	if (!f.member.empty()) {
		add("\"member\":" + json_string(f.member));
		if (!is_utf8(f.member))
			add("\"member_hex\":\"" + hex_bytes(f.member) + "\"");
		if (f.place.line != 0)
			add("\"memberLine\":" + std::to_string(f.place.line));
	}
	if (!f.data_file.empty() && f.place.offset != finding_place::none)
		add("\"image\":" + json_string(uri_reference(f.file, windows)));
	if (!f.loaders.empty()) {
		std::string ids;
		for (std::size_t i = 0; i < f.loaders.size(); i++)
			ids += (i ? "," : "") + json_string(f.loaders[i]);
		add("\"loaders\":[" + ids + "]");
	}
	return out.empty() ? "" : ",\"properties\":{" + out + "}";
}

std::string result_of(const finding &f, unsigned occurrence, bool windows)
{
	std::string out = std::string("{\"ruleId\":\"") + rule_of(f.rule).id + "\"";
	out += ",\"ruleIndex\":" + std::to_string(static_cast<int>(f.rule) - 1);
	out += std::string(",\"level\":\"") + level_id(shown_level(f)) + "\"";
	out += ",\"message\":" + message_of(f);
	out += ",\"locations\":[" + location_of(f, windows, true) + "]";
	out += ",\"partialFingerprints\":{\"velloxFinding/v1\":\"" + fingerprint(f, occurrence) +
	       "\"}";
	return out + properties_of(f, windows) + "}";
}

std::string notification_of(const finding &f, bool windows)
{
	std::string out = "{\"level\":\"error\",\"message\":" + message_of(f);
	if (!f.file.empty())
		out += ",\"locations\":[" + location_of(f, windows, false) + "]";
	if (f.rule != rule_id::none)
		out += std::string(",\"associatedRule\":{\"id\":\"") + rule_of(f.rule).id +
		       "\",\"index\":" + std::to_string(static_cast<int>(f.rule) - 1) + "}";
	return out + "}";
}

std::string rule_of_log(const rule_info &r)
{
	std::string level = default_level(r);
	return std::string("{\"id\":\"") + r.id +
	       "\",\"shortDescription\":" + text_object(r.summary) +
	       ",\"fullDescription\":" + text_object(full_description(r)) +
	       ",\"help\":" + text_object(rule_help(r)) +
	       ",\"defaultConfiguration\":{\"level\":\"" + level + "\"}}";
}

} // namespace

std::string sarif_log(const std::vector<finding> &results, const std::vector<finding> &errors,
		      int exit_status, const char *version, bool windows)
{
	std::string out = "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\","
			  "\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{"
			  "\"name\":\"vellox\",\"fullName\":\"vellox, the PS-X EXE and PlayStation "
			  "disc image checker\",\"version\":" +
			  json_string(version) + ",\"rules\":[";
	std::size_t n = 0;
	const rule_info *rules = all_rules(n);
	for (std::size_t i = 0; i < n; i++)
		out += (i ? "," : "") + rule_of_log(rules[i]);
	out += "]}},\"invocations\":[{\"executionSuccessful\":";
	out += errors.empty() && exit_status != 2 && exit_status != 255 ? "true" : "false";
	out += ",\"exitCode\":" + std::to_string(exit_status);
	out += ",\"toolExecutionNotifications\":[";
	for (std::size_t i = 0; i < errors.size(); i++)
		out += (i ? "," : "") + notification_of(errors[i], windows);
	out += "]}],\"results\":[";
	std::vector<finding> shown;
	for (const finding &f : results)
		if (!f.ignored)
			shown.push_back(f);
	const std::vector<unsigned> occurrence = occurrences(shown);
	for (std::size_t i = 0; i < shown.size(); i++)
		out += (i ? ",\n" : "\n") + result_of(shown[i], occurrence[i], windows);
	return out + "]}]}\n";
}
