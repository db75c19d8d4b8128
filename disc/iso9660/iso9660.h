// ISO 9660's directory records and path-table entries as plain records:
// bytes in, fields out, every length checked against the bytes given.
// It judges nothing; the boot path applies the BIOS's limits on top and
// the walk of the file system its own rules.
#ifndef VELLOX_ISO9660_H
#define VELLOX_ISO9660_H

#include <cstddef>
#include <cstdint>
#include <string>

// The shortest directory record: 33 bytes of fields and a name of one.
constexpr unsigned iso_min_record = 34;
// The longest path-table entry: 8 bytes of fields, a name of 255 and
// its padding byte.
constexpr unsigned iso_max_path_entry = 8 + 255 + 1;

enum class iso_fault {
	none,
	end,       // a length byte of 0: the rest of the sector (or table) is padding
	too_short, // a record shorter than iso_min_record, or an entry's 8 bytes cut
	past_end,  // the record runs past the bytes given (the sector's end)
	name_past, // the name runs past the record's (or the bytes') end
};

struct iso_dir_record {
	unsigned length = 0; // its bytes, padding and system use included
	std::uint32_t lba = 0, lba_be = 0;
	std::uint32_t size = 0, size_be = 0;
	unsigned flags = 0;  // bit 1: a directory
	std::string name;    // as written, e.g. "MAIN.EXE;1"; "\0" is ".", "\1" ".."
	bool has_xa = false; // XA attributes behind the name and its padding
	std::uint16_t xa_attributes = 0;
	bool is_directory() const { return (flags & 0x02) != 0; }
	bool is_dot() const { return name.size() == 1 && name[0] == '\0'; }
	bool is_dotdot() const { return name.size() == 1 && name[0] == '\1'; }
};

// The record at bytes, of which avail lie before the sector's end.
// What the fault is when it is not a whole record; for too_short and
// past_end out.length holds the length byte, for name_past the name
// length is in name_length.
struct iso_record_result {
	iso_fault fault = iso_fault::none;
	unsigned length = 0;      // the length byte, whatever the fault
	unsigned name_length = 0; // the name length byte, when the bytes hold it
	unsigned past = 0;        // for past_end: the bytes past the end
};
iso_record_result decode_dir_record(const unsigned char *bytes, std::size_t avail,
				    iso_dir_record &out);

// A record's size or extent as it is written: the number in 4 bytes
// little-endian, then in 4 big-endian.
void encode_both32(std::uint32_t value, unsigned char out[8]);

// What is wrong with a record that is not whole, as a text follows
// "the record ...": "runs 3 bytes past the sector's end".
std::string iso_fault_text(const iso_record_result &r);

struct iso_path_entry {
	unsigned length = 0; // its bytes, padding included
	std::uint32_t lba = 0;
	std::uint32_t parent = 0; // the number of its parent's entry, from 1
	std::string name;
};

// The entry at bytes, of which avail belong to the table; big for the
// M table, whose numbers are big-endian. end for a name length of 0,
// too_short when the 8 bytes of fields are cut, name_past when the name
// runs past avail.
iso_fault decode_path_entry(const unsigned char *bytes, std::size_t avail, bool big,
			    iso_path_entry &out);

#endif
