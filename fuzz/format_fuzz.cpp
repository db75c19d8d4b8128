// Any bytes as a file's name, the name of a file on a disc and a
// finding's text: every printer must give exactly one line of UTF-8
// with no control character but its line end, and the text form's NAME
// field must give the name back.
#include "escape.h"
#include "formats.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>

namespace {

// The bytes of a quoted name, as printf's %b reads its inside.
std::string unquoted(const std::string &q)
{
	std::string out;
	for (std::size_t i = 1; i + 1 < q.size(); i++) {
		if (q[i] != '\\') {
			out += q[i];
			continue;
		}
		const char e = q[++i];
		CHECK(e == 'n' || e == 'r' || e == 't' || e == '\\' || e == 'x');
		if (e == 'x') {
			out += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
			i += 2;
		} else {
			out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : '\\';
		}
	}
	return out;
}

void one_line(const std::string &line)
{
	CHECK(!line.empty() && line.back() == '\n');
	CHECK(is_utf8(line));
	for (std::size_t i = 0; i + 1 < line.size(); i++)
		CHECK(static_cast<unsigned char>(line[i]) >= 0x20 || line[i] == '\t');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string bytes(reinterpret_cast<const char *>(data), size);
	// Three parts, split at the first two zero bytes.
	const std::size_t a = bytes.find('\0');
	const std::size_t b = a == std::string::npos ? a : bytes.find('\0', a + 1);
	finding f;
	f.rule = rule_id::exe_sectors;
	f.file = bytes.substr(0, a);
	f.member = a == std::string::npos ? "" : bytes.substr(a + 1, b - a - 1);
	f.text = b == std::string::npos ? "" : bytes.substr(b + 1);
	f.loaders = {f.member};
	for (severity level : {severity::error, severity::warning, severity::note}) {
		f.level = level;
		const std::string text = text_line(f);
		// Tabs are escaped in the text form.
		CHECK(text.find('\t') == std::string::npos);
		one_line(text);
		one_line(json_finding(f));
		one_line(github_line(f));
		CHECK(github_line(f).find('\r') == std::string::npos);
	}
	const std::string shown = shown_name(f.file);
	CHECK(shown.find(": ") == std::string::npos);
	CHECK(needs_quotes(f.file) ? unquoted(shown) == f.file : shown == f.file);
	// Where '\' is the separator a bare name may hold parentheses, but
	// never a '"' or a ')' at its end, where a member's would stand.
	const std::string windows = shown_name(f.file, true);
	CHECK(windows.find(": ") == std::string::npos);
	if (needs_quotes(f.file, true))
		CHECK(unquoted(windows) == f.file);
	else
		CHECK(windows == f.file && f.file.find('"') == std::string::npos &&
		      f.file.back() != ')');
	const std::string uri = uri_reference(f.file, false);
	for (char c : uri)
		CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f);
	return 0;
}
