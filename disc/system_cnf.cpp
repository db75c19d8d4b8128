// SYSTEM.CNF as the BIOS reads it: keys matched case-sensitively at the
// start of a line, only blanks before "=", the BOOT path ending at the
// first blank, numbers in hex. Where loaders read it more kindly, the
// strictest reading is the one a disc must satisfy.
#include "disc_internal.h"

#include "load_check.h"

namespace {

const char cnf[] = "SYSTEM.CNF";

// A CR is not a blank here, so one left inside a line stays part of its key or value.
bool blank(char c)
{
	return c == ' ' || c == '\t';
}

// Hex digits, one to eight of them.
bool parse_hex(const std::string &s, std::uint32_t &value)
{
	// Eight digits fill the 32 bits exactly, so the shift below loses nothing. A "0x" prefix fails
	// at the x.
	if (s.empty() || s.size() > 8)
		return false;
	value = 0;
	for (char c : s) {
		unsigned d;
		if (c >= '0' && c <= '9')
			d = static_cast<unsigned>(c - '0');
		else if (upper(c) >= 'A' && upper(c) <= 'F')
			d = static_cast<unsigned>(upper(c) - 'A' + 10);
		else
			return false;
		// Each digit moves the earlier ones up four bits: "1F" gives 1, then 0x1F. When a later
		// digit fails, value holds the part read so far, so a caller uses it only on true.
		value = value << 4 | d;
	}
	return true;
}

// Whether addr is a place a stack may start: in one window of RAM,
// above the BIOS's first 64 KiB, at most at the RAM's end (the first
// push goes below it).
bool stack_in_ram(std::uint32_t addr, std::uint32_t ram)
{
	// The sums are made in 64 bits so that a high base plus the RAM size cannot wrap. With a base
	// of 0x80000000, 2 MiB of RAM and the 64 KiB area, 0x80010000 to 0x80200000 pass, both ends
	// included.
	for (std::uint32_t base : ram_windows)
		if (addr >= std::uint64_t{base} + bios_area && addr <= std::uint64_t{base} + ram)
			return true;
	return false;
}

// Printable for a message: control bytes and bytes past ASCII as \xNN.
std::string shown(const std::string &s)
{
	std::string out;
	for (char ch : s) {
		// Where char is signed, a byte past ASCII would be negative and print with its sign
		// extended; as unsigned char, 0xE9 gives \xe9.
		const unsigned char c = static_cast<unsigned char>(ch);
		if (c == '\t')
			out += "\\t";
		else if (c < 0x20 || c >= 0x7f)
			out += text_of("\\x%02x", c);
		else
			out += ch;
	}
	return out;
}

struct cnf_line {
	unsigned number;
	std::string text; // without its line end
};

void warn(std::vector<finding> &findings, rule_id rule, const std::string &text)
{
	add_finding(findings, severity::warning, rule, cnf, text);
}

// TCB, EVENT and STACK share the checks of digits and of trailing text, but only STACK's number is
// kept in r. Trailing text, blanks included, draws a warning and the number still counts.
void read_number(const cnf_line &line, const std::string &key, const std::string &value,
		 const std::string &rest, std::uint32_t ram, cnf_result &r,
		 std::vector<finding> &findings)
{
	std::uint32_t v = 0;
	if (!parse_hex(value, v)) {
		warn(findings, rule_id::cnf_number,
		     text_of("%s value \"%s\" on line %u is not a hex number of up to 8 digits",
			     key.c_str(), shown(value).c_str(), line.number));
		return;
	}
	if (!rest.empty())
		warn(findings, rule_id::cnf_trailing,
		     text_of("\"%s\" follows the %s value on line %u: the open BIOS's reader "
			     "stumbles on anything behind a value",
			     shown(rest).c_str(), key.c_str(), line.number));
	if (key != "STACK")
		return;
	// Stored before the checks below, so a stack address that draws a warning is still handed
	// back. A later STACK line with a valid number replaces it.
	r.have_stack = true;
	r.stack = v;
	if (v % 4 != 0)
		warn(findings, rule_id::cnf_stack,
		     text_of("STACK 0x%08lx is not a multiple of 4",
			     static_cast<unsigned long>(v)));
	else if (!stack_in_ram(v, ram))
		warn(findings, rule_id::cnf_stack,
		     text_of("STACK 0x%08lx is not in %u MiB of RAM above its first 64 KiB",
			     static_cast<unsigned long>(v), ram / mib));
}

} // namespace

// Splits the bytes into numbered lines, then takes each apart as key, "=", value and rest.
// Problems go to findings and do not stop the reading; an empty file gives just the warning that
// BOOT is missing.
cnf_result read_system_cnf(const unsigned char *bytes, std::size_t len, std::uint32_t ram,
			   std::vector<finding> &findings)
{
	cnf_result r;
	std::vector<cnf_line> lines;
	bool lf_reported = false;
	std::size_t pos = 0;
	for (unsigned number = 1; pos < len; number++) {
		std::size_t end = pos;
		while (end < len && bytes[end] != '\n')
			end++;
		std::string text(reinterpret_cast<const char *>(bytes) + pos, end - pos);
		// False only for a last line that the file's end cuts off, which then draws no line end
		// warning.
		const bool has_lf = end < len;
		const bool has_cr = !text.empty() && text.back() == '\r';
		if (has_cr)
			text.pop_back();
		if (has_lf && !has_cr && !lf_reported) {
			warn(findings, rule_id::cnf_line_end,
			     text_of("line %u ends in LF alone, not CRLF: the retail BIOS's reader "
				     "misreads a file not ended with CRLFs",
				     number));
			// One warning stands for the whole file, naming the first such line.
			lf_reported = true;
		}
		lines.push_back(cnf_line{number, text});
		pos = end + 1;
	}

	bool boot_seen = false;
	for (const cnf_line &line : lines) {
		const std::string &t = line.text;
		std::size_t i = 0;
		while (i < t.size() && blank(t[i]))
			i++;
		const std::size_t key_at = i;
		while (i < t.size() && !blank(t[i]) && t[i] != '=')
			i++;
		const std::string key = t.substr(key_at, i - key_at);
		while (i < t.size() && blank(t[i]))
			i++;
		// Empty lines, and lines with no "=" right after the key and its blanks, are passed over
		// without a finding.
		if (key.empty() || i >= t.size() || t[i] != '=')
			continue;
		i++;
		while (i < t.size() && blank(t[i]))
			i++;
		std::size_t value_end = i;
		while (value_end < t.size() && !blank(t[value_end]))
			value_end++;
		const std::string value = t.substr(i, value_end - i);
		// Keeps the blank that ended the value: "BOOT=A.EXE x" gives the value "A.EXE" and the
		// rest " x".
		const std::string rest = t.substr(value_end);

		// Matched in any case so that "boot" still yields a path, with a warning below; the other
		// keys must match exactly.
		const bool is_boot = same_folded(key, "BOOT");
		// The first BOOT line wins; later ones are dropped before any check, so they draw no key
		// or trailing warnings.
		if (is_boot && boot_seen)
			continue;
		if (is_boot || key == "TCB" || key == "EVENT" || key == "STACK") {
			if (key_at > 0)
				warn(findings, rule_id::cnf_boot_key,
				     text_of("%s on line %u does not start its line: the open BIOS "
					     "matches keys at the start of a line only",
					     shown(key).c_str(), line.number));
		}
		if (!is_boot) {
			if (key == "TCB" || key == "EVENT" || key == "STACK")
				read_number(line, key, value, rest, ram, r, findings);
			continue;
		}
		boot_seen = true;
		if (key != "BOOT")
			warn(findings, rule_id::cnf_boot_key,
			     text_of("key \"%s\" on line %u: the open BIOS matches BOOT in "
				     "capitals "
				     "only",
				     shown(key).c_str(), line.number));
		if (!rest.empty()) {
			bool all_blank = true;
			for (char c : rest)
				all_blank = all_blank && blank(c);
			if (all_blank)
				warn(findings, rule_id::cnf_trailing,
				     text_of("blanks follow the BOOT path on line %u: they break "
					     "the "
					     "open BIOS and other loaders",
					     line.number));
			else
				warn(findings, rule_id::cnf_trailing,
				     text_of("\"%s\" follows the BOOT path on line %u: the open "
					     "BIOS "
					     "passes it to the program, other loaders trip on it",
					     shown(rest).c_str(), line.number));
		}
		r.have_boot = true;
		r.boot = value;
	}
	if (!boot_seen)
		warn(findings, rule_id::cnf_boot_key, "no BOOT line: the BIOS has no file to boot");
	return r;
}
