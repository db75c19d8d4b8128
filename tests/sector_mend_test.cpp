// The mend of one raw sector and the writer's EDC, ECC and corrections,
// each sector rewritten checked against the plain encoder's.
#include "sector_code.h"
#include "sector_mend.h"
#include "sector_seal.h"
#include "sector_write.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sector = std::vector<unsigned char>;

// Two BCD digits hold 0 to 99: 59 gives 0x59, while 100 gives 0xa0, whose high digit is no decimal
// one.
unsigned char bcd(unsigned v)
{
	return static_cast<unsigned char>((v / 10) << 4 | v % 10);
}

// A sector at lba of noise, Mode 1 or Mode 2 with the submode given
// (0x28: Form 2), sealed plainly.
sector sealed(std::uint32_t lba, unsigned mode, unsigned submode = 0x08, std::uint32_t seed = 7)
{
	sector s(2352, 0);
	// The noise runs to the sector's end, codes included, and plain_seal puts the right codes over
	// it. Adding lba to the seed gives sectors at different addresses different data.
	fill_noise(&s[16], 2352 - 16, seed + lba);
	std::memset(&s[1], 0xff, 10);
	s[0] = s[11] = 0;
	// Addresses begin 150 frames before LBA 0, at 75 frames a second and 4500 a minute. LBA 230 is
	// frame 380, written as 00:05:05.
	const unsigned at = lba + 150;
	s[12] = bcd(at / 4500);
	s[13] = bcd(at / 75 % 60);
	s[14] = bcd(at % 75);
	s[15] = static_cast<unsigned char>(mode);
	if (mode == 2) {
		// The submode is the third of the four subheader bytes, so it lands at 18 and, in the
		// copy, at 22. Both must be in place before the seal, as the EDC of a Mode 2 sector starts
		// at byte 16.
		const unsigned char sub[4] = {0, 0, static_cast<unsigned char>(submode), 0};
		std::memcpy(&s[16], sub, 4);
		std::memcpy(&s[20], sub, 4);
	}
	plain_seal(s.data());
	return s;
}

// The sector is taken by value, so a caller's harmed sector stays as it was for later comparisons.
sector plain_sealed(sector s)
{
	plain_seal(s.data());
	return s;
}

const code_path paths[] = {code_path::plain, code_path::vector, code_path::avx2};

TEST(SectorWrite, SealsAsThePlainEncoder)
{
	for (code_path path : paths)
		for (std::uint32_t seed = 1; seed <= 6; seed++) {
			// Kind 0 is Mode 1, 1 is Form 1 and 2 is Form 2.
			for (unsigned kind = 0; kind < 3; kind++) {
				sector s = sealed(100 + seed, kind == 0 ? 1 : 2,
						  kind == 2 ? 0x28 : 0x08, seed);
				sector ours = s;
				// The EDC follows 2048 data bytes: 16 + 2048 is 0x810 in Mode 1, and 24 + 2048 is
				// 0x818 in Form 1, behind the subheaders.
				const std::size_t code_at = kind == 0 ? 0x810 : 0x818;
				// Spoiling everything from the EDC on keeps codes already right from passing for
				// written ones. In Mode 1 this takes in the 8 zero bytes behind the EDC, which the
				// seal has to put back.
				std::memset(&ours[code_at], 0x5a, 2352 - code_at);
				if (kind == 0)
					seal_mode1(ours.data(), path);
				else if (kind == 1)
					seal_form1(ours.data(), path);
				else {
					// Form 2 data run on to 0x92c, so the fill has overwritten some of them. They
					// are copied back, and then only one bit of the EDC is made wrong.
					std::memcpy(&ours[0x810], &s[0x810], 2352 - 0x810);
					ours[0x92c] ^= 1;
					seal_form2(ours.data(), path);
				}
				EXPECT_EQ(ours, s) << "seed " << seed << ", kind " << kind
						   << ", path " << static_cast<int>(path);
			}
		}
}

// The parity writers of every path against the plain encoder, on noise
// (whatever the bytes that hold the codes held before), with the header
// as it is and as zero, and on sectors whose data are all one byte.
TEST(SectorWrite, ParityOfEveryPathIsThePlainEncoders)
{
	std::printf("vector path here: %s\n", vector_code_name());
	for (std::uint32_t seed = 0; seed < 200; seed++) {
		sector noise(2352);
		fill_noise(noise.data(), noise.size(), 5000 + seed);
		// Seed 190 has zeros and seeds 191 to 199 have 0xff in all bytes before the parity at
		// 0x81c. The parity bytes keep their noise, so a writer that leaves any of them alone is
		// caught.
		if (seed >= 190)
			std::memset(&noise[0], seed == 190 ? 0 : 0xff, 0x81c);
		for (bool zero_header : {false, true}) {
			sector want = noise;
			// P goes first because Q is computed over the P parity as well.
			plain_p_parity(want.data(), zero_header);
			plain_q_parity(want.data(), zero_header);
			for (code_path path : paths) {
				sector ours = noise;
				write_ecc(ours.data(), zero_header, path);
				ASSERT_EQ(ours, want)
					<< "seed " << seed << ", zero header " << zero_header
					<< ", path " << static_cast<int>(path);
			}
		}
	}
}

// Bytes at these offsets (from 12 on) damaged, then corrected or not.
struct damage_row {
	const char *what;
	// An empty list stands for the long run of bytes that the test fills in itself.
	std::vector<std::size_t> at;
	bool corrects;
};

TEST(SectorWrite, CorrectsWhatTheVectorsPlace)
{
	const damage_row rows[] = {
		{"one data byte", {0x100}, true},
		{"a subheader byte", {0x12}, true},
		{"one byte of P parity", {0x830}, true},
		{"one byte of Q parity", {0x900}, true},
		{"bytes in three rows", {0x20, 0x400, 0x7f0}, true},
		// Two bytes of one P column, and of one Q diagonal: P cannot
		// place them, Q places each, then P checks.
		{"two bytes of one column", {0x18, 0x18 + 86}, true},
		{"a whole row of 86 bytes", {}, false},
	};
	for (const auto &row : rows) {
		// The offsets are the same in both modes, so 0x12 is a subheader byte in Mode 2 but plain
		// data in Mode 1.
		for (unsigned mode : {1u, 2u}) {
			const sector good = sealed(300, mode);
			sector bad = good;
			std::vector<std::size_t> at = row.at;
			// With rows of 86 bytes, 258 bytes on end put three wrong bytes in each P column, more
			// than its two parity bytes can place.
			if (at.empty())
				for (std::size_t i = 0; i < 86 * 3; i++)
					at.push_back(0x20 + i);
			for (std::size_t a : at)
				bad[a] ^= 0xa5;
			const ecc_correction c = correct_ecc(bad.data(), mode == 2);
			if (row.corrects) {
				EXPECT_TRUE(c.clean) << row.what;
				// Each damaged byte is counted once, even where P and Q both had a part in placing
				// it.
				EXPECT_EQ(c.bytes, at.size()) << row.what;
				EXPECT_EQ(bad, good) << row.what;
			} else {
				EXPECT_NE(bad, good) << row.what;
			}
		}
	}
}

TEST(SectorMend, WholeSectorsStayAsTheyAre)
{
	for (unsigned kind = 0; kind < 3; kind++) {
		const sector good = sealed(12, kind == 0 ? 1 : 2, kind == 2 ? 0x28 : 0x08);
		sector s = good;
		// The second pass, with correction on, works on what the first one left.
		for (bool correct : {false, true}) {
			const sector_mending m =
				mend_sector(s.data(), 12, kind == 0 ? 1 : 2, all_changes, correct);
			EXPECT_EQ(m.changes, 0u);
			EXPECT_EQ(s, good);
		}
	}
}

// One harm done to a sealed sector and what mend_sector must report and leave behind.
struct mend_row {
	const char *what;
	unsigned mode;
	unsigned submode;
	void (*harm)(sector &);
	bool correct;
	// The exact set of bits, not a minimum. A wrong subheader copy is reported as subheader
	// without correction, but as corrected when the ECC gives the byte back.
	unsigned changes;
	bool original; // mended back to the sector before the harm; else kept, sealed
	// LBA 230 is 00:05:05, so rows that write 0 or 0x59 into the address really change it.
	std::uint32_t lba = 230;
};

constexpr unsigned bit(sector_change c)
{
	return change_bit(c);
}

TEST(SectorMend, Rows)
{
	const mend_row rows[] = {
		{"a patched Form 1 sector keeps its data", 2, 0x08,
		 [](sector &s) { std::memcpy(&s[0x200], "PATCHED", 7); }, false,
		 bit(sector_change::code), false},
		{"a patched Mode 1 sector keeps its data", 1, 0,
		 [](sector &s) { std::memcpy(&s[0x200], "PATCHED", 7); }, false,
		 bit(sector_change::code), false},
		{"a damaged byte without --correct is kept", 2, 0x08,
		 [](sector &s) { s[0x300] ^= 4; }, false, bit(sector_change::code), false},
		{"a damaged byte with --correct is given back", 2, 0x08,
		 [](sector &s) { s[0x300] ^= 4; }, true, bit(sector_change::corrected), true},
		{"a damaged Mode 1 byte with --correct", 1, 0, [](sector &s) { s[0x700] ^= 0x80; },
		 true, bit(sector_change::corrected), true},
		{"a damaged EDC byte with --correct", 2, 0x08, [](sector &s) { s[0x819] ^= 1; },
		 true, bit(sector_change::corrected), true},
		{"a zero Form 2 EDC stays zero", 2, 0x28,
		 [](sector &s) {
			 std::memset(&s[0x92c], 0, 4);
			 // The data change too, yet no change is expected: an EDC of 0 means none was written,
			 // so it is not made again.
			 s[0x40] ^= 1;
		 },
		 true, 0, false},
		{"a wrong Form 2 EDC is made again", 2, 0x28, [](sector &s) { s[0x40] ^= 1; }, true,
		 bit(sector_change::form2_edc), false},
		{"a wrong sync", 2, 0x08, [](sector &s) { s[5] = 0; }, false,
		 bit(sector_change::sync), true},
		{"a wrong address", 2, 0x08, [](sector &s) { s[14] = 0; }, false,
		 bit(sector_change::address), true},
		{"a wrong Mode 1 address", 1, 0, [](sector &s) { s[13] = 0x59; }, false,
		 bit(sector_change::address), true},
		{"a wrong address at 99:59:74, the last there is", 2, 0x08,
		 [](sector &s) { s[14] = 0; }, false, bit(sector_change::address), true,
		 100u * 60 * 75 - 1 - 150},
		{"a wrong mode", 2, 0x08, [](sector &s) { s[15] = 1; }, false,
		 bit(sector_change::mode), true},
		{"a zeroed header", 2, 0x08, [](sector &s) { std::memset(&s[0], 0, 16); }, false,
		 bit(sector_change::sync) | bit(sector_change::address) | bit(sector_change::mode),
		 true},
		{"the subheader wrong, its copy right", 2, 0x08, [](sector &s) { s[18] = 0x09; },
		 false, bit(sector_change::subheader), true},
		{"the copy wrong, the subheader right", 2, 0x08, [](sector &s) { s[21] = 0x01; },
		 false, bit(sector_change::subheader), true},
		{"a Form 2 copy wrong", 2, 0x28, [](sector &s) { s[22] = 0x08; }, false,
		 bit(sector_change::subheader), true},
		{"a Form 1 copy wrong, with --correct", 2, 0x08, [](sector &s) { s[22] = 0x28; },
		 true, bit(sector_change::corrected), true},
	};
	for (code_path path : paths)
		for (const auto &row : rows) {
			SCOPED_TRACE(static_cast<int>(path));
			const std::uint32_t lba = row.lba;
			const sector good = sealed(lba, row.mode, row.submode);
			sector s = good;
			row.harm(s);
			// Kept from before the mend, since the expected sector is built from the harmed data.
			const sector harmed = s;
			const sector_mending m = mend_sector(s.data(), lba, row.mode, all_changes,
							     row.correct, path);
			EXPECT_EQ(m.changes, row.changes) << row.what;
			if (row.original) {
				EXPECT_EQ(s, good) << row.what;
			} else {
				// The harmed data, sealed by the plain encoder.
				sector want = harmed;
				// Where no change is expected the harmed sector must stay byte for byte. Sealing
				// it here would write an EDC into the Form 2 row that has none.
				if (row.changes != 0)
					want = plain_sealed(harmed);
				EXPECT_EQ(s, want) << row.what;
				// Shows that the harm did alter the sector, so the row is not passing on an
				// untouched one.
				EXPECT_NE(s, good) << row.what;
			}
		}
}

TEST(SectorMend, WhatIsNotAllowedStays)
{
	const sector good = sealed(20, 2);
	sector s = good;
	// LBA 20 is 00:02:20, so a frame byte of 0 is a wrong address.
	s[14] = 0;
	s[0x400] ^= 1;
	const sector harmed = s;
	// Only the code change is allowed, so the EDC and ECC are made again while the wrong address
	// stays.
	const sector_mending m = mend_sector(s.data(), 20, 2, bit(sector_change::code));
	EXPECT_EQ(m.changes, bit(sector_change::code));
	EXPECT_EQ(s[14], 0);
	// The wrong address does not disturb the new codes: in Mode 2 the EDC starts behind the header
	// and the ECC counts the header as zero.
	EXPECT_EQ(s, plain_sealed(harmed));
	s = harmed;
	EXPECT_EQ(mend_sector(s.data(), 20, 2, 0).changes, 0u);
	EXPECT_EQ(s, harmed);
}

TEST(SectorMend, SubheadersNoEdcConfirmsAreLeft)
{
	const sector good = sealed(40, 2);
	sector s = good;
	// The two subheaders now differ, and the data byte changed next makes the EDC wrong with
	// either of them. Nothing is left to tell which is right, so the sector is not even sealed
	// again.
	s[18] = 0x09;
	s[0x500] ^= 1;
	const sector harmed = s;
	const sector_mending m = mend_sector(s.data(), 40, 2);
	EXPECT_TRUE(m.subheader_unsure);
	EXPECT_EQ(m.changes, 0u);
	EXPECT_EQ(s, harmed);
}

TEST(SectorMend, DamageTheEccCannotPlaceIsSealedAndSaid)
{
	const sector good = sealed(50, 2);
	sector s = good;
	// 300 bytes are more than three rows of 86, so each P column has at least three wrong bytes.
	// They start behind the subheaders and end before the EDC, so only data are hit.
	for (std::size_t i = 0; i < 300; i++)
		s[0x30 + i] ^= 0x11;
	const sector harmed = s;
	const sector_mending m = mend_sector(s.data(), 50, 2, all_changes, true);
	EXPECT_TRUE(m.uncorrectable);
	// After the failed correction the damaged data are kept and sealed as they stand, so code is
	// reported and corrected is not.
	EXPECT_EQ(m.changes, bit(sector_change::code));
	EXPECT_EQ(s, plain_sealed(harmed));
}

} // namespace
