// The decoder of directory records and path-table entries at each of its
// length boundaries: the record's own length, the name's, the bytes left
// in the sector and the XA attributes behind the name.
#include "iso9660.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A record of the given length byte and name length byte, its name
// "A..." filling what the name length says, padded with zeros to avail
// bytes (at least the record's).
std::string record(unsigned length, unsigned name_length, std::size_t avail = 0)
{
	std::string r(std::max<std::size_t>({avail, length, 34}), '\0');
	r[0] = static_cast<char>(length);
	r[2] = 0x14;  // LBA 20, little-endian
	r[9] = 0x14;  // and big-endian
	r[11] = 0x08; // 2048 bytes
	r[16] = 0x08;
	r[25] = 0x02;
	r[32] = static_cast<char>(name_length);
	for (unsigned i = 0; i < name_length && 33 + i < r.size(); i++)
		r[33 + i] = 'A';
	return r;
}

const unsigned char *bytes_of(const std::string &s)
{
	return reinterpret_cast<const unsigned char *>(s.data());
}

struct record_row {
	const char *what;
	unsigned length, name_length;
	std::size_t avail;
	iso_fault fault;
	unsigned past;
};

TEST(Iso9660, DirectoryRecordLengthsAtTheirBoundaries)
{
	const record_row rows[] = {
		{"the shortest record", 34, 1, 34, iso_fault::none, 0},
		{"a byte short of it", 33, 0, 34, iso_fault::too_short, 0},
		{"a length of 0 is padding", 0, 0, 34, iso_fault::end, 0},
		{"the name fills the record", 40, 7, 40, iso_fault::none, 0},
		{"the name one byte past the record", 40, 8, 48, iso_fault::name_past, 0},
		{"the record ends at the sector's end", 48, 10, 48, iso_fault::none, 0},
		{"the record one byte past the sector's end", 49, 10, 48, iso_fault::past_end, 1},
		{"the record 14 bytes past it", 62, 10, 48, iso_fault::past_end, 14},
	};
	for (const record_row &row : rows) {
		SCOPED_TRACE(row.what);
		std::string bytes = record(row.length, row.name_length, row.avail);
		iso_dir_record r;
		const iso_record_result got = decode_dir_record(bytes_of(bytes), row.avail, r);
		EXPECT_EQ(got.fault, row.fault);
		EXPECT_EQ(got.length, row.length);
		EXPECT_EQ(got.past, row.past);
		if (row.fault == iso_fault::none) {
			EXPECT_EQ(r.length, row.length);
			EXPECT_EQ(r.name, std::string(row.name_length, 'A'));
			EXPECT_EQ(r.lba, 20u);
			EXPECT_EQ(r.lba_be, 20u);
			EXPECT_EQ(r.size, 2048u);
			EXPECT_EQ(r.size_be, 2048u);
			EXPECT_TRUE(r.is_directory());
		} else {
			EXPECT_TRUE(r.name.empty());
		}
	}
	// Fewer than 33 bytes before the sector's end: the name length is
	// not read from beyond them.
	const std::string cut = record(34, 1, 34);
	iso_dir_record r;
	EXPECT_EQ(decode_dir_record(bytes_of(cut), 32, r).name_length, 0u);
	EXPECT_EQ(decode_dir_record(bytes_of(cut), 33, r).name_length, 1u);
}

TEST(Iso9660, XaAttributesBehindTheNameAndItsPadding)
{
	struct row {
		unsigned name_length; // odd: no padding byte; even: one
		unsigned length;      // the record's, with or without the 14 bytes
		bool has_xa;
	};
	const row rows[] = {{3, 33 + 3 + 14, true},
			    {4, 33 + 4 + 1 + 14, true},
			    {4, 33 + 4 + 1 + 13, false},
			    {3, 33 + 3 + 13, false}};
	for (const row &w : rows) {
		SCOPED_TRACE(testing::Message()
			     << "name " << w.name_length << ", record " << w.length);
		std::string bytes = record(w.length, w.name_length);
		const unsigned su = 33 + w.name_length + (w.name_length % 2 == 0);
		if (su + 8 <= bytes.size()) {
			bytes[su + 4] = 0x15; // Form 2, big-endian
			bytes[su + 5] = 0x55;
			bytes[su + 6] = 'X';
			bytes[su + 7] = 'A';
		}
		iso_dir_record r;
		ASSERT_EQ(decode_dir_record(bytes_of(bytes), bytes.size(), r).fault,
			  iso_fault::none);
		EXPECT_EQ(r.has_xa, w.has_xa);
		EXPECT_EQ(r.xa_attributes, w.has_xa ? 0x1555 : 0);
	}
}

TEST(Iso9660, DotRecords)
{
	std::string bytes = record(34, 1);
	iso_dir_record r;
	bytes[33] = '\0';
	ASSERT_EQ(decode_dir_record(bytes_of(bytes), 34, r).fault, iso_fault::none);
	EXPECT_TRUE(r.is_dot());
	EXPECT_FALSE(r.is_dotdot());
	bytes[33] = '\1';
	ASSERT_EQ(decode_dir_record(bytes_of(bytes), 34, r).fault, iso_fault::none);
	EXPECT_TRUE(r.is_dotdot());
}

TEST(Iso9660, PathTableEntriesAtTheirBoundaries)
{
	// Entry: name length, 0, LBA (4), parent (2), name, padding to even.
	const std::string l_entry("\x03\x00\x18\x00\x00\x00\x01\x00"
				  "DIR\x00",
				  12);
	const std::string m_entry("\x03\x00\x00\x00\x00\x18\x00\x01"
				  "DIR\x00",
				  12);
	struct row {
		const char *what;
		std::size_t avail;
		iso_fault fault;
	};
	const row rows[] = {
		{"whole, padding included", 12, iso_fault::none},
		{"whole without its padding", 11, iso_fault::none},
		{"the name a byte short", 10, iso_fault::name_past},
		{"the fields alone", 8, iso_fault::name_past},
		{"the fields cut", 7, iso_fault::too_short},
		{"nothing", 0, iso_fault::end},
	};
	for (const bool big : {false, true})
		for (const row &w : rows) {
			SCOPED_TRACE(testing::Message() << w.what << (big ? " (M)" : " (L)"));
			iso_path_entry e;
			EXPECT_EQ(decode_path_entry(bytes_of(big ? m_entry : l_entry), w.avail, big,
						    e),
				  w.fault);
			if (w.fault == iso_fault::none) {
				EXPECT_EQ(e.name, "DIR");
				EXPECT_EQ(e.lba, 0x18u);
				EXPECT_EQ(e.parent, 1u);
				EXPECT_EQ(e.length, 12u);
			}
		}
	// A name length of 0 is the table's padding, even with bytes behind.
	iso_path_entry e;
	EXPECT_EQ(decode_path_entry(bytes_of(std::string(12, '\0')), 12, false, e), iso_fault::end);
	EXPECT_EQ(decode_path_entry(bytes_of(std::string(12, '\0')), 5, false, e),
		  iso_fault::too_short);
}

} // namespace
