// The json form: JSON Lines, one object a line. Each finding is
//   {"type":"finding","file":F,"member":M,"level":L,"rule":R,"message":T,
//    "data_file":D,"offset":N,"length":N,"line":N,"loaders":[...],
//    "ignored":true}
// (member only for a file on a disc, offset and length or line only
// where the finding has a place, data_file with an offset into the data
// file of a cue sheet, ignored only when it is), each file
//   {"type":"file","file":F,"checked":B,"status":"pass"|"fail"|"error"|
//    "unchecked","failed":N,"error":T,"rule":R}
// (error and rule only where it could not be checked; unchecked, and
// checked false, for a run without --check that ended well), and the last
// line
//   {"type":"run","status":N,"files":N}
// with "error" where the command line was refused. A name that is not
// UTF-8 is given twice: in file (or member) with U+FFFD for each byte
// that is no UTF-8, and exactly, its bytes in hexadecimal, in file_hex
// (member_hex).
#include "escape.h"
#include "formats.h"
#include "rules.h"

namespace {

// ,"key":"value" and, for a value that is not UTF-8, ,"key_hex":"bytes".
std::string name_fields(const char *key, const std::string &name)
{
	std::string out = std::string(",\"") + key + "\":" + json_string(name);
	if (!is_utf8(name))
		out += std::string(",\"") + key + "_hex\":\"" + hex_bytes(name) + "\"";
	return out;
}

} // namespace

std::string json_finding(const finding &f)
{
	std::string out = "{\"type\":\"finding\"" + name_fields("file", f.file);
	if (!f.member.empty())
		out += name_fields("member", f.member);
	out += std::string(",\"level\":\"") + level_id(shown_level(f)) + "\"";
	out += std::string(",\"rule\":\"") + rule_of(f.rule).id + "\"";
	out += ",\"message\":" + json_string(f.text);
	if (f.place.offset != finding_place::none) {
		if (!f.data_file.empty())
			out += name_fields("data_file", f.data_file);
		out += ",\"offset\":" + std::to_string(f.place.offset);
		out += ",\"length\":" + std::to_string(f.place.length);
	}
	if (f.place.line != 0)
		out += ",\"line\":" + std::to_string(f.place.line);
	out += ",\"loaders\":[";
	for (std::size_t i = 0; i < f.loaders.size(); i++)
		out += (i ? "," : "") + json_string(f.loaders[i]);
	out += "]";
	if (f.ignored)
		out += ",\"ignored\":true";
	return out + "}\n";
}

std::string json_file(const file_verdict &v)
{
	std::string out = "{\"type\":\"file\"" + name_fields("file", v.file);
	const char *status = !v.checked  ? "error"
			     : !v.judged ? "unchecked"
			     : v.failed  ? "fail"
					 : "pass";
	out += std::string(",\"checked\":") + (v.checked && v.judged ? "true" : "false");
	out += std::string(",\"status\":\"") + status + "\"";
	out += ",\"failed\":" + std::to_string(v.failed);
	if (!v.checked) {
		out += ",\"error\":" + json_string(v.error.text);
		out += std::string(",\"rule\":\"") + rule_of(v.error.rule).id + "\"";
	}
	return out + "}\n";
}

std::string json_run(int status, unsigned files, const finding *error)
{
	std::string out = "{\"type\":\"run\",\"status\":" + std::to_string(status) +
			  ",\"files\":" + std::to_string(files);
	if (error)
		out += ",\"error\":" + json_string(error->text);
	return out + "}\n";
}
