// The sectors themselves: the container a file is, the EDC, and the
// small helpers the rest of the reader shares.
#include "disc_internal.h"
#include "sector_code.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

std::string text_of(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int n = std::vsnprintf(nullptr, 0, fmt, ap);
	va_end(ap);
	std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
	va_start(ap, fmt);
	std::vsnprintf(&s[0], s.size() + 1, fmt, ap);
	va_end(ap);
	return s;
}

finding &add_finding(std::vector<finding> &findings, severity level, rule_id rule,
		     const std::string &file, const std::string &text, loader_set loaders)
{
	finding f;
	f.level = level;
	f.rule = rule;
	f.member = file;
	f.text = text;
	f.loaders = loader_ids(loaders);
	findings.push_back(std::move(f));
	return findings.back();
}

finding &add_warning(std::vector<finding> &findings, rule_id rule, const std::string &file,
		     const std::string &fact, loader_set refusers, const std::string &mend)
{
	return add_finding(findings, severity::warning, rule, file,
			   fact + ": " + refused_by(refusers) + (mend.empty() ? "" : "; " + mend),
			   refusers);
}

const char *sector_mend(rule_id rule)
{
	if (rule == rule_id::sector_form)
		return "write the image again with a disc builder, which writes every "
		       "sector's header, subheader and EDC";
	return "mend a copy with vellox -y (--correct first takes the bytes the ECC gives back)";
}

std::string escaped(const std::string &bytes)
{
	std::string out;
	for (char ch : bytes) {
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

namespace {

const unsigned char sync_pattern[12] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
					0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

bool read_bytes(const disc_reader &file, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	return offset <= file.length && len <= file.length - offset &&
	       file.read(file.context, offset, buf, len);
}

bool starts_with(const unsigned char *bytes, std::size_t len, const char *magic,
		 std::size_t magic_len)
{
	return len >= magic_len && std::memcmp(bytes, magic, magic_len) == 0;
}

// Whether the first bytes of a file read as a cue sheet: text without
// NUL bytes in which some line starts with the FILE command, in any
// case, as parse_cue reads it; a UTF-8 byte order mark may lead.
bool looks_like_cue(const unsigned char *bytes, std::size_t len, std::uint64_t length)
{
	if (length > max_cue_length || len == 0)
		return false;
	const std::size_t first =
		starts_with(bytes, len, utf8_bom, sizeof utf8_bom) ? sizeof utf8_bom : 0;
	bool line_start = true, found = false;
	for (std::size_t i = first; i < len; i++) {
		const unsigned char c = bytes[i];
		if (c == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n'))
			return false;
		if (line_start && c != ' ' && c != '\t') {
			if (len - i >= 5 &&
			    same_folded(std::string(reinterpret_cast<const char *>(bytes) + i, 4),
					"FILE") &&
			    (bytes[i + 4] == ' ' || bytes[i + 4] == '\t'))
				found = true;
			line_start = false;
		}
		if (c == '\n')
			line_start = true;
	}
	return found;
}

// The bytes a raw sector keeps its volume descriptor at: behind the
// sync and header, and for Mode 2 the subheader and its copy too.
bool raw_volume_at(const unsigned char *sector)
{
	return has_sync(sector) && (std::memcmp(sector + 16, volume_id, sizeof volume_id) == 0 ||
				    std::memcmp(sector + 24, volume_id, sizeof volume_id) == 0);
}

} // namespace

bool raw_sub_sectors(const disc_reader &file)
{
	// Raw sectors with 96 bytes of subchannel behind each: the sync
	// pattern every 2448 bytes, not every 2352.
	unsigned char head[sizeof sync_pattern];
	const auto sync_at = [&](std::uint64_t offset) {
		return read_bytes(file, offset, head, sizeof head) && has_sync(head);
	};
	for (std::uint64_t lba : {0u, 16u})
		if (sync_at(lba * raw_sub_sector_size) &&
		    sync_at((lba + 1) * raw_sub_sector_size) &&
		    !sync_at(lba * raw_sub_sector_size + raw_sector_size))
			return true;
	return false;
}

bool has_sync(const unsigned char *bytes)
{
	return std::memcmp(bytes, sync_pattern, sizeof sync_pattern) == 0;
}

std::uint32_t get32(const unsigned char *bytes)
{
	return char2int(bytes);
}

std::uint32_t get16(const unsigned char *bytes)
{
	const unsigned char word[4] = {bytes[0], bytes[1], 0, 0};
	return char2int(word);
}

char upper(char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_folded(const std::string &a, const std::string &b)
{
	if (a.size() != b.size())
		return false;
	for (std::size_t i = 0; i < a.size(); i++)
		if (upper(a[i]) != upper(b[i]))
			return false;
	return true;
}

disc_kind recognise_disc(const disc_reader &file)
{
	disc_kind kind;
	unsigned char head[4096];
	const std::size_t len =
		file.length < sizeof head ? static_cast<std::size_t>(file.length) : sizeof head;
	if (!read_bytes(file, 0, head, len))
		return kind;
	if (starts_with(head, len, exe_signature, signature_len))
		return kind;

	struct container {
		const char *magic;
		std::size_t len;
		const char *what;
	};
	static const container refused[] = {
		{"MComprHD", 8, "a CHD (compressed) image"},
		{"ECM\0", 4, "an ECM (error-code-stripped) image"},
		{"\0PBP", 4, "a PBP (PSP eboot) archive"},
		{"[CloneCD]", 9, "a CloneCD control file"},
		{"MEDIA DESCRIPTOR", 16,
		 "an MDS (Alcohol 120%) descriptor, whose sectors are in its .mdf"},
		{"PK\x03\x04", 4, "a ZIP archive (unpack it first)"},
		{"PK\x05\x06", 4, "a ZIP archive (unpack it first)"},
	};
	for (const container &c : refused)
		if (starts_with(head, len, c.magic, c.len)) {
			kind.format = disc_format::refused;
			kind.refused_as = c.what;
			return kind;
		}
	// A dump that kept the first track's 150-sector pregap in the file:
	// LBA 0 lies 150 sectors in, where only a cue sheet puts it.
	unsigned char sector[raw_sector_size];
	for (std::uint32_t size : {raw_sector_size, raw_sub_sector_size}) {
		if (read_bytes(file, 16u * size, sector, sizeof sector) && raw_volume_at(sector))
			break;
		if (read_bytes(file, (150u + 16) * size, sector, sizeof sector) &&
		    raw_volume_at(sector)) {
			kind.format = disc_format::pregap;
			kind.refused_as =
				"a raw image with the first track's 150-sector pregap in the file";
			return kind;
		}
	}
	if (len >= sizeof sync_pattern && has_sync(head)) {
		kind.format = disc_format::raw;
		return kind;
	}
	if (looks_like_cue(head, len, file.length)) {
		kind.format = disc_format::cue;
		return kind;
	}
	if (read_bytes(file, 16u * user_sector_size, sector, sizeof volume_id + 1) &&
	    std::memcmp(sector, volume_id, sizeof volume_id) == 0) {
		kind.format = disc_format::user;
		return kind;
	}
	// Raw sectors whose system area was written as zeros: the volume
	// descriptor still shows where it belongs.
	for (std::uint32_t size : {raw_sector_size, raw_sub_sector_size})
		if (read_bytes(file, 16u * size, sector, sizeof sector) && raw_volume_at(sector))
			kind.format = disc_format::raw;
	return kind;
}

disc_track measured_track(const disc_reader &file, disc_format format)
{
	disc_track track;
	if (format != disc_format::raw)
		return track;
	track.sector_size = raw_sub_sectors(file) ? raw_sub_sector_size : raw_sector_size;
	// The mode as the first sector with a sync pattern states it.
	unsigned char head[16];
	for (std::uint64_t lba : {0u, 16u})
		if (read_bytes(file, lba * track.sector_size, head, sizeof head) &&
		    has_sync(head)) {
			track.mode = head[15] == 1 ? 1 : 2;
			break;
		}
	return track;
}

std::uint32_t sector_edc(const unsigned char *bytes, std::size_t len)
{
	return edc_update(0, bytes, len);
}
