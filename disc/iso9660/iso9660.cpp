/*
 * Turns raw ISO 9660 bytes into directory records and path-table entries, and writes numbers in
 * both byte orders. Both decoders clear their output first, then check the lengths against the
 * bytes available, and fill the fields only once these checks pass. A fault is returned as a
 * value; for directory records it comes with the lengths that iso_fault_text puts into words.
 */
#include "iso9660.h"

#include "disc_internal.h"
#include "exe_image.h"

std::uint32_t get32_be(const unsigned char *b)
{
	const unsigned char word[4] = {b[3], b[2], b[1], b[0]};
	return get32(word);
}

void encode_both32(std::uint32_t value, unsigned char out[8])
{
	int2char(value, out);
	// Mirrors the four bytes just written, so int2char must run first: 0x12345678 becomes 78 56 34
	// 12 12 34 56 78.
	for (int i = 0; i < 4; i++)
		out[4 + i] = out[3 - i];
}

std::uint32_t get16_be(const unsigned char *b)
{
	const unsigned char word[2] = {b[1], b[0]};
	return get16(word);
}

iso_record_result decode_dir_record(const unsigned char *bytes, std::size_t avail,
				    iso_dir_record &out)
{
	iso_record_result r;
	out = iso_dir_record{};
	if (avail == 0) {
		r.fault = iso_fault::end;
		return r;
	}
	r.length = bytes[0];
	if (r.length == 0) {
		r.fault = iso_fault::end;
		return r;
	}
	// Read before the length checks, so that the result carries it even when one of them fails.
	if (avail > 32)
		r.name_length = bytes[32];
	if (r.length < iso_min_record) {
		r.fault = iso_fault::too_short;
		return r;
	}
	if (r.length > avail) {
		r.fault = iso_fault::past_end;
		r.past = static_cast<unsigned>(r.length - avail);
		return r;
	}
	// Past the two checks above at least 34 bytes are there, so the fixed fields can be read; this
	// one keeps the name inside the record.
	if (33u + r.name_length > r.length) {
		r.fault = iso_fault::name_past;
		return r;
	}
	out.length = r.length;
	out.lba = get32(bytes + 2);
	out.lba_be = get32_be(bytes + 6);
	out.size = get32(bytes + 10);
	out.size_be = get32_be(bytes + 14);
	out.flags = bytes[25];
	out.name.assign(reinterpret_cast<const char *>(bytes) + 33, r.name_length);
	// The system use area starts behind the name and, for a name of
	// even length, its padding byte; XA's 14 bytes end with "XA" at 6.
	const unsigned su = 33 + r.name_length + (r.name_length % 2 == 0);
	// A 10-byte name puts su at 44, so the record needs 58 bytes to hold XA. A shorter one is no
	// fault and just leaves has_xa false.
	if (su + 14 <= r.length && bytes[su + 6] == 'X' && bytes[su + 7] == 'A') {
		out.has_xa = true;
		out.xa_attributes = static_cast<std::uint16_t>(get16_be(bytes + su + 4));
	}
	return r;
}

std::string iso_fault_text(const iso_record_result &r)
{
	switch (r.fault) {
	case iso_fault::too_short:
		return text_of("is %u bytes long, less than a record's %u", r.length,
			       iso_min_record);
	case iso_fault::past_end:
		return text_of("runs %u byte%s past the sector's end", r.past,
			       r.past == 1 ? "" : "s");
	case iso_fault::name_past:
		return text_of("holds a name of %u bytes, which runs past its %u-byte record",
			       r.name_length, r.length);
	case iso_fault::none:
	case iso_fault::end:
		break;
	}
	return "";
}

iso_fault decode_path_entry(const unsigned char *bytes, std::size_t avail, bool big,
			    iso_path_entry &out)
{
	out = iso_path_entry{};
	// With no bytes left nothing is read. A zero length byte ends the table only if 8 bytes
	// remain; fewer count as a cut entry.
	if (avail == 0 || bytes[0] == 0)
		return avail < 8 && avail != 0 ? iso_fault::too_short : iso_fault::end;
	if (avail < 8)
		return iso_fault::too_short;
	const unsigned name_len = bytes[0];
	// avail is at least 8 here, so the subtraction cannot wrap.
	if (avail - 8 < name_len)
		return iso_fault::name_past;
	// The padding byte is counted but not checked against avail: a 3-byte name in the last 11
	// bytes gives a length of 12.
	out.length = 8 + name_len + (name_len & 1);
	out.lba = big ? get32_be(bytes + 2) : get32(bytes + 2);
	out.parent = big ? get16_be(bytes + 6) : get16(bytes + 6);
	out.name.assign(reinterpret_cast<const char *>(bytes) + 8, name_len);
	return iso_fault::none;
}
