// SYSTEM.CNF as the BIOS reads it: a C string of at most 2048 bytes,
// keys matched case-sensitively at the start of a line, only blanks
// before "=", the BOOT path ending at the first blank or line end,
// numbers in hex. pcsxr and DuckStation match keys in any case; where
// they would take another line, the finding says so.
#include "disc_internal.h"

#include "load_check.h"

#include <cstring>

namespace {

const char cnf[] = "SYSTEM.CNF";

bool blank(char c)
{
	return c == ' ' || c == '\t';
}

// Hex digits, one to eight of them.
bool parse_hex(const std::string &s, std::uint32_t &value)
{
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
		value = value << 4 | d;
	}
	return true;
}

// Whether addr is a place a stack may start: in one window of RAM,
// above the BIOS's first 64 KiB, at most at the RAM's end (the first
// push goes below it).
bool stack_in_ram(std::uint32_t addr, std::uint32_t ram)
{
	for (std::uint32_t base : ram_windows)
		if (addr >= std::uint64_t{base} + bios_area && addr <= std::uint64_t{base} + ram)
			return true;
	return false;
}

enum class line_end { crlf, lf, cr, none };

struct cnf_line {
	unsigned number;
	std::size_t offset; // of its first byte in the file
	std::string text;   // without its line end
	line_end end;
};

// The lines of the first len bytes: each ends with CR LF, LF alone, CR
// alone, or the bytes' end; a CR at the end is told from a CR LF by the
// byte behind it, of full bytes in all.
std::vector<cnf_line> lines_of(const unsigned char *bytes, std::size_t len, std::size_t full)
{
	std::vector<cnf_line> lines;
	std::size_t pos = 0;
	for (unsigned number = 1; pos < len; number++) {
		std::size_t end = pos;
		while (end < len && bytes[end] != '\n' && bytes[end] != '\r')
			end++;
		cnf_line l{number, pos,
			   std::string(reinterpret_cast<const char *>(bytes) + pos, end - pos),
			   line_end::none};
		if (end >= len) {
			pos = end;
		} else if (bytes[end] == '\n') {
			l.end = line_end::lf;
			pos = end + 1;
		} else if (end + 1 < full && bytes[end + 1] == '\n') {
			l.end = line_end::crlf;
			pos = end + 2;
		} else {
			l.end = line_end::cr;
			pos = end + 1;
		}
		lines.push_back(l);
	}
	return lines;
}

// One "KEY = VALUE REST" line: the key as written, whether it starts the
// line, the value up to the first blank and what follows it.
struct key_line {
	bool valid = false;
	std::size_t key_at = 0;
	std::string key, value, rest;
};

key_line parse_line(const std::string &t)
{
	key_line k;
	std::size_t i = 0;
	while (i < t.size() && blank(t[i]))
		i++;
	k.key_at = i;
	while (i < t.size() && !blank(t[i]) && t[i] != '=')
		i++;
	k.key = t.substr(k.key_at, i - k.key_at);
	while (i < t.size() && blank(t[i]))
		i++;
	if (k.key.empty() || i >= t.size() || t[i] != '=')
		return k;
	i++;
	while (i < t.size() && blank(t[i]))
		i++;
	std::size_t value_end = i;
	while (value_end < t.size() && !blank(t[value_end]))
		value_end++;
	k.value = t.substr(i, value_end - i);
	k.rest = t.substr(value_end);
	k.valid = true;
	return k;
}

bool is_key(const std::string &key)
{
	return same_folded(key, "BOOT") || same_folded(key, "TCB") || same_folded(key, "EVENT") ||
	       same_folded(key, "STACK");
}

finding &warn(std::vector<finding> &findings, rule_id rule, const cnf_line &line,
	      const std::string &fact, loader_set refusers, const std::string &mend)
{
	finding &f = add_warning(findings, rule, cnf, fact, refusers, mend);
	f.place.line = line.number;
	return f;
}

finding &note(std::vector<finding> &findings, rule_id rule, const cnf_line &line,
	      const std::string &text, loader_set loaders)
{
	finding &f = add_finding(findings, severity::note, rule, cnf, text, loaders);
	f.place.line = line.number;
	return f;
}

constexpr loader_set kind_readers = one(loader::pcsxr) | one(loader::duckstation);

void read_number(const cnf_line &line, const key_line &k, std::uint32_t ram, cnf_result &r,
		 std::vector<finding> &findings)
{
	std::uint32_t v = 0;
	if (!parse_hex(k.value, v)) {
		warn(findings, rule_id::cnf_number, line,
		     text_of("%s value \"%s\" on line %u is not a hex number of up to 8 digits",
			     k.key.c_str(), escaped(k.value).c_str(), line.number),
		     bioses, "write it in hex without 0x");
		return;
	}
	if (!k.rest.empty())
		warn(findings, rule_id::cnf_trailing, line,
		     text_of("\"%s\" follows the %s value on line %u", escaped(k.rest).c_str(),
			     k.key.c_str(), line.number),
		     one(loader::openbios), "end the line behind the value");
	if (k.key != "STACK")
		return;
	r.have_stack = true;
	r.stack = v;
	if (v % 4 != 0)
		warn(findings, rule_id::cnf_stack, line,
		     text_of("STACK 0x%08lx is not a multiple of 4", static_cast<unsigned long>(v)),
		     bioses, "give a word-aligned address");
	else if (!stack_in_ram(v, ram))
		warn(findings, rule_id::cnf_stack, line,
		     text_of("STACK 0x%08lx is not in %u MiB of RAM above its first 64 KiB",
			     static_cast<unsigned long>(v), ram / mib),
		     bioses, "give an address in RAM, e.g. 801FFF00");
}

void check_boot_rest(const cnf_line &line, const key_line &k, std::vector<finding> &findings)
{
	if (k.rest.empty())
		return;
	bool all_blank = true;
	for (char c : k.rest)
		all_blank = all_blank && blank(c);
	if (all_blank)
		warn(findings, rule_id::cnf_trailing, line,
		     text_of("blanks follow the BOOT path on line %u", line.number),
		     one(loader::openbios), "end the line behind the path");
	else
		note(findings, rule_id::cnf_trailing, line,
		     text_of("\"%s\" follows the BOOT path on line %u: %s passes it to the "
			     "program as its argument",
			     escaped(k.rest).c_str(), line.number,
			     loader_names(one(loader::openbios)).c_str()),
		     one(loader::openbios));
}

} // namespace

cnf_result read_system_cnf(const unsigned char *bytes, std::size_t len, std::uint32_t size,
			   std::size_t bios_len, std::uint32_t ram, std::vector<finding> &findings)
{
	cnf_result r;
	if (bios_len > len)
		bios_len = len;
	// The BIOS reads the file as a C string: a NUL ends it.
	const unsigned char *nul =
		static_cast<const unsigned char *>(std::memchr(bytes, 0, bios_len));
	const std::size_t text_len = nul ? static_cast<std::size_t>(nul - bytes) : bios_len;
	std::vector<cnf_line> lines = lines_of(bytes, text_len, len);
	if (nul) {
		std::size_t more = text_len;
		while (more < bios_len && bytes[more] == 0)
			more++;
		if (more < bios_len) {
			const cnf_line at{lines.empty() ? 1 : lines.back().number, text_len, "",
					  line_end::none};
			const unsigned long behind =
				static_cast<unsigned long>(bios_len - text_len - 1);
			note(findings, rule_id::cnf_nul, at,
			     text_of("a NUL byte at offset %lu ends SYSTEM.CNF for %s, which read "
				     "it as a C string: the %lu byte%s behind it %s not read",
				     static_cast<unsigned long>(text_len),
				     loader_names(bioses).c_str(), behind, behind == 1 ? "" : "s",
				     behind == 1 ? "is" : "are"),
			     bioses);
		}
	}

	bool lf_reported = false;
	for (const cnf_line &line : lines)
		if ((line.end == line_end::lf || line.end == line_end::cr) && !lf_reported) {
			// One comment in the open BIOS is all that is known, and it
			// names no line and no console: a note that quotes it.
			note(findings, rule_id::cnf_line_end, line,
			     text_of("line %u ends with %s alone, not CR LF; the open BIOS's "
				     "comment says the retail parser \"will screw things up fairly "
				     "badly if the file isn't terminated using CRLFs\"",
				     line.number, line.end == line_end::lf ? "LF" : "CR"),
			     0);
			lf_reported = true;
		}

	// The BOOT line each loader takes: the BIOS the first BOOT in
	// capitals at a line's start, pcsxr and DuckStation the first in any
	// case behind any blanks.
	const cnf_line *bios_line = nullptr, *kind_line = nullptr;
	key_line bios_key, kind_key;
	for (const cnf_line &line : lines) {
		const key_line k = parse_line(line.text);
		if (!k.valid)
			continue;
		if (same_folded(k.key, "BOOT")) {
			if (!kind_line) {
				kind_line = &line;
				kind_key = k;
			}
			if (!bios_line && k.key == "BOOT" && k.key_at == 0) {
				bios_line = &line;
				bios_key = k;
				check_boot_rest(line, k, findings);
			}
			continue;
		}
		if (k.key == "BOOT2" && k.key_at == 0 && !r.boot2_line)
			r.boot2_line = line.number;
		if (k.key == "TCB" || k.key == "EVENT" || k.key == "STACK") {
			if (k.key_at > 0)
				warn(findings, rule_id::cnf_boot_key, line,
				     text_of("%s on line %u does not start its line: the BIOS "
					     "matches keys at the start of a line only",
					     k.key.c_str(), line.number),
				     bioses, "remove the blanks before it");
			read_number(line, k, ram, r, findings);
		}
	}

	if (!kind_line && r.boot2_line) {
		// A PS2 disc: its menu boots BOOT2, and no PS1 loader has a
		// file to boot; the caller ends the check.
	} else if (!kind_line) {
		const cnf_line at{1, 0, "", line_end::none};
		warn(findings, rule_id::cnf_boot_key, at,
		     "no BOOT line: the BIOS has no file to boot", bioses | kind_readers,
		     "add a line BOOT = cdrom:\\NAME.EXE;1");
	} else if (!bios_line) {
		const std::string why =
			kind_key.key_at > 0
				? text_of("%s on line %u does not start its line",
					  escaped(kind_key.key).c_str(), kind_line->number)
				: text_of("key \"%s\" on line %u is not BOOT in capitals",
					  escaped(kind_key.key).c_str(), kind_line->number);
		warn(findings, rule_id::cnf_boot_key, *kind_line,
		     why + ", which is all the BIOS matches, so it finds no BOOT line (" +
			     loader_names(kind_readers) + " take it)",
		     bioses, "write BOOT in capitals at the start of the line");
	} else if (kind_line != bios_line) {
		// Whether that line's file is on the disc only the boot path
		// can tell: it says which finding this is.
		r.other_boot = kind_key.value;
		r.other_key = kind_key.key;
		r.other_line = kind_line->number;
	}
	const cnf_line *boot_line = bios_line ? bios_line : kind_line;
	const key_line &boot_key = bios_line ? bios_key : kind_key;
	if (boot_line) {
		if (!bios_line)
			check_boot_rest(*boot_line, boot_key, findings);
		r.have_boot = true;
		r.boot = boot_key.value;
		r.boot_line = boot_line->number;
		r.bios_boot = bios_line != nullptr;
	}

	// Past what the BIOS reads: the keys there are lost to it.
	if (len > bios_len) {
		bool lost = false;
		for (const cnf_line &line : lines_of(bytes, len, len)) {
			if (line.offset + line.text.size() < bios_len && line.end != line_end::none)
				continue;
			const key_line k = parse_line(line.text);
			if (!k.valid || !is_key(k.key))
				continue;
			warn(findings, rule_id::cnf_size, line,
			     text_of("SYSTEM.CNF is %lu bytes, and line %u (%s) lies past its "
				     "first 2048, which are all the BIOS reads",
				     static_cast<unsigned long>(size), line.number,
				     escaped(k.key).c_str()),
			     bioses, "move the keys to the file's start or shorten it");
			lost = true;
			break;
		}
		if (!lost) {
			const cnf_line at{1, 0, "", line_end::none};
			note(findings, rule_id::cnf_size, at,
			     text_of("SYSTEM.CNF is %lu bytes: %s read only its first 2048, which "
				     "hold every key",
				     static_cast<unsigned long>(size),
				     loader_names(bioses).c_str()),
			     bioses);
		}
	}
	return r;
}

std::string cnf_with_crlf(const unsigned char *bytes, std::size_t len)
{
	const unsigned char *nul = static_cast<const unsigned char *>(std::memchr(bytes, 0, len));
	const std::size_t text_len = nul ? static_cast<std::size_t>(nul - bytes) : len;
	std::string out;
	std::size_t pos = 0;
	for (const cnf_line &line : lines_of(bytes, text_len, len)) {
		out += line.text;
		pos = line.offset + line.text.size();
		switch (line.end) {
		case line_end::none:
			break;
		case line_end::crlf:
			pos++;
			[[fallthrough]];
		case line_end::lf:
		case line_end::cr:
			out += "\r\n";
			pos++;
			break;
		}
	}
	out.append(reinterpret_cast<const char *>(bytes) + pos, len - pos);
	return out;
}
