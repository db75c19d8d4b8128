// The sarif form: one SARIF 2.1.0 log for the whole run, as code scanning
// (GitHub, GitLab, Azure DevOps) takes it. Every rule of the table is in
// tool.driver.rules; each finding is a result with its ruleId, level,
// message and the file as an artifactLocation, with a region where the
// finding has a place in the file itself (byteOffset and byteLength, or
// startLine); a file on a disc is located on the image, its name in the
// result's properties (member) and at the start of the message. An
// ignored finding is a note with an external suppression. Errors, files
// that could not be checked, are the invocation's
// toolExecutionNotifications.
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
	if (f.ignored)
		text += " (ignored)";
	return text_object(text);
}

std::string location_of(const finding &f, bool windows, bool with_region)
{
	std::string out = "{\"physicalLocation\":{\"artifactLocation\":{\"uri\":" +
			  json_string(uri_reference(f.file, windows)) + "}";
	if (with_region && f.member.empty()) {
		if (f.place.offset != finding_place::none)
			out += ",\"region\":{\"byteOffset\":" + std::to_string(f.place.offset) +
			       ",\"byteLength\":" + std::to_string(f.place.length) + "}";
		else if (f.place.line != 0)
			out += ",\"region\":{\"startLine\":" + std::to_string(f.place.line) + "}";
	}
	return out + "}}";
}

std::string properties_of(const finding &f)
{
	std::string out;
	if (!f.member.empty()) {
		out += "\"member\":" + json_string(f.member);
		if (!is_utf8(f.member))
			out += ",\"member_hex\":\"" + hex_bytes(f.member) + "\"";
	}
	if (!f.loaders.empty()) {
		out += std::string(out.empty() ? "" : ",") + "\"loaders\":[";
		for (std::size_t i = 0; i < f.loaders.size(); i++)
			out += (i ? "," : "") + json_string(f.loaders[i]);
		out += "]";
	}
	return out.empty() ? "" : ",\"properties\":{" + out + "}";
}

std::string result_of(const finding &f, bool windows)
{
	std::string out = std::string("{\"ruleId\":\"") + rule_of(f.rule).id + "\"";
	out += ",\"ruleIndex\":" + std::to_string(static_cast<int>(f.rule) - 1);
	out += std::string(",\"level\":\"") + level_id(shown_level(f)) + "\"";
	out += ",\"message\":" + message_of(f);
	if (!f.file.empty())
		out += ",\"locations\":[" + location_of(f, windows, true) + "]";
	if (f.ignored)
		out += ",\"suppressions\":[{\"kind\":\"external\",\"justification\":"
		       "\"--ignore\"}]";
	return out + properties_of(f) + "}";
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

} // namespace

std::string sarif_log(const std::vector<finding> &results, const std::vector<finding> &errors,
		      int exit_status, const char *version, bool windows)
{
	std::string out = "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\","
			  "\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{"
			  "\"name\":\"vellox\",\"version\":" +
			  json_string(version) + ",\"rules\":[";
	std::size_t n = 0;
	const rule_info *rules = all_rules(n);
	for (std::size_t i = 0; i < n; i++) {
		out += i ? "," : "";
		out += std::string("{\"id\":\"") + rules[i].id +
		       "\",\"shortDescription\":" + text_object(rules[i].summary) + "}";
	}
	out += "]}},\"invocations\":[{\"executionSuccessful\":";
	out += errors.empty() && exit_status != 2 && exit_status != 255 ? "true" : "false";
	out += ",\"exitCode\":" + std::to_string(exit_status);
	out += ",\"toolExecutionNotifications\":[";
	for (std::size_t i = 0; i < errors.size(); i++)
		out += (i ? "," : "") + notification_of(errors[i], windows);
	out += "]}],\"results\":[";
	for (std::size_t i = 0; i < results.size(); i++)
		out += (i ? ",\n" : "\n") + result_of(results[i], windows);
	return out + "]}]}\n";
}
