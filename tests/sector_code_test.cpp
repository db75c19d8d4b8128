// The disc reader's EDC and ECC against the standard's definitions
// written out plainly (sector_seal.cpp), on sectors of a disc's own
// content, of text and of noise.
#include "disc_check.h"
#include "disc_images.h"
#include "sector_code.h"
#include "sector_seal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sector = std::vector<unsigned char>;

// 2048-byte payloads: a disc's licence sector, its volume descriptor, its
// root directory, an EXE's header and text, text, noise, zeros.
std::vector<std::string> payloads()
{
	const std::string iso = iso_image(good_disc());
	std::vector<std::string> p;
	for (std::size_t lba : {4u, 16u, 22u, 24u, 25u})
		if ((lba + 1) * 2048 <= iso.size())
			p.push_back(iso.substr(lba * 2048, 2048));
	std::string text;
	while (text.size() < 2048)
		text += "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n";
	p.push_back(text.substr(0, 2048));
	for (std::uint32_t seed = 1; seed <= 4; seed++) {
		std::string noise(2048, '\0');
		fill_noise(reinterpret_cast<unsigned char *>(&noise[0]), noise.size(), seed);
		p.push_back(noise);
	}
	p.push_back(std::string(2048, '\0'));
	return p;
}

// A raw sector at lba holding the payload: Mode 1, or Mode 2 with the
// submode given (bit 5 set: Form 2, whose 2324 bytes are the payload and
// noise behind it), sealed plainly.
sector raw_sector(const std::string &payload, std::uint32_t lba, unsigned mode,
		  unsigned submode = 0x08)
{
	sector s(2352, 0);
	std::memset(&s[1], 0xff, 10);
	const unsigned at = lba + 150;
	auto bcd = [](unsigned v) { return static_cast<unsigned char>((v / 10) << 4 | v % 10); };
	s[12] = bcd(at / 4500);
	s[13] = bcd(at / 75 % 60);
	s[14] = bcd(at % 75);
	s[15] = static_cast<unsigned char>(mode);
	std::size_t data = 16;
	if (mode == 2) {
		s[16] = s[20] = 1;
		s[17] = s[21] = 2;
		s[18] = s[22] = static_cast<unsigned char>(submode);
		data = 24;
		if (submode & 0x20)
			fill_noise(&s[24], 2324, lba);
	}
	std::memcpy(&s[data], payload.data(), payload.size());
	plain_seal(s.data());
	return s;
}

TEST(SectorCode, EdcIsThePolynomialDivision)
{
	const std::vector<std::string> all = payloads();
	std::string bytes;
	for (const std::string &p : all)
		bytes += p;
	const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
	// Every length up to 40 from every start up to 7, so that each path
	// through the 16-byte steps and the bytes behind them is taken.
	for (std::size_t from = 0; from < 8; from++)
		for (std::size_t len = 0; len <= 40; len++)
			ASSERT_EQ(edc_update(0, b + from, len), plain_edc(b + from, len))
				<< "from " << from << ", " << len << " bytes";
	// The three spans sectors have, over each payload.
	for (std::size_t i = 0; i + 1 < all.size(); i++)
		for (std::size_t len : {0x808u, 0x810u, 0x91cu}) {
			const unsigned char *p = b + i * 2048 + 5;
			EXPECT_EQ(edc_update(0, p, len), plain_edc(p, len)) << "payload " << i;
			EXPECT_EQ(sector_edc(p, len), plain_edc(p, len));
			// Continued over two parts.
			EXPECT_EQ(edc_update(edc_update(0, p, 1000), p + 1000, len - 1000),
				  plain_edc(p, len));
		}
	EXPECT_EQ(edc_update(0, nullptr, 0), 0u);
}

TEST(SectorCode, GfMultiplicationIsTheField)
{
	// The plain multiplication the checks are measured against: alpha
	// generates all 255 non-zero elements, and x^8 is x^4 + x^3 + x^2 + 1.
	EXPECT_EQ(plain_gf_mul(0x80, 2), 0x1du);
	std::vector<bool> seen(256, false);
	unsigned v = 1;
	for (int k = 0; k < 255; k++) {
		EXPECT_FALSE(seen[v]) << "alpha^" << k;
		seen[v] = true;
		v = plain_gf_mul(v, 2);
	}
	EXPECT_EQ(v, 1u);
}

struct layout_case {
	const char *what;
	unsigned mode;
	sector_code (*check)(const unsigned char *);
};

const layout_case ecc_layouts[] = {
	{"Mode 1", 1, check_mode1},
	{"Mode 2 Form 1", 2, check_form1},
};

std::string verdict(const sector_code &c)
{
	return std::string(c.edc ? "" : " edc") + (c.ecc_p ? "" : " p") + (c.ecc_q ? "" : " q") +
	       (c.has_edc ? "" : " no-edc");
}

TEST(SectorCode, EccChecksWhatTheStandardsEquationsGive)
{
	for (const layout_case &l : ecc_layouts) {
		SCOPED_TRACE(l.what);
		std::uint32_t lba = 16;
		for (const std::string &p : payloads()) {
			const sector s = raw_sector(p, lba++, l.mode);
			EXPECT_EQ(verdict(l.check(s.data())), "");
			EXPECT_TRUE(ecc_p_ok(s.data(), l.mode == 2));
			EXPECT_TRUE(ecc_q_ok(s.data(), l.mode == 2));
		}
	}
}

// Which part each byte the ECC covers is in, and what a change of it
// breaks: the data (and header, subheaders, EDC) lie in a column and a
// diagonal; P parity is in its column and in a diagonal too, since Q
// covers it; Q parity only in its diagonal.
TEST(SectorCode, EveryChangedByteIsSeenWhereItLies)
{
	for (const layout_case &l : ecc_layouts) {
		SCOPED_TRACE(l.what);
		const sector good = raw_sector(payloads()[0], 1234, l.mode);
		for (std::size_t at = 12; at < 2352; at++) {
			sector s = good;
			s[at] ^= static_cast<unsigned char>(1u << (at % 8));
			const sector_code c = l.check(s.data());
			std::string want;
			if (at < 16 && l.mode == 2)
				want = ""; // the header counts as zero
			else if (at < ecc_p_at)
				want = std::string(at < (l.mode == 1 ? mode1_edc_at + 4
								     : form1_edc_at + 4)
							   ? " edc"
							   : "") +
				       " p q";
			else if (at < ecc_q_at)
				want = " p q";
			else
				want = " q";
			if (l.mode == 1 && at >= mode1_edc_at + 4 && at < ecc_p_at)
				want = " p q"; // the 8 bytes of zeros behind the EDC
			ASSERT_EQ(verdict(c), want) << "byte " << at;
		}
	}
}

struct row {
	const char *what;
	unsigned submode;
	void (*damage)(sector &s);
	sector_code (*check)(const unsigned char *);
	const char *want;
};

// clang-format off
const row rows[] = {
	{"a sound Form 1 sector", 0x08, [](sector &) {}, check_form1, ""},
	{"data changed, EDC rewritten, ECC not", 0x08, [](sector &s) {
		s[1000] ^= 0x40; std::uint32_t e = plain_edc(&s[16], 0x808);
		for (int i = 0; i < 4; i++) s[0x818 + i] = static_cast<unsigned char>(e >> (8 * i)); },
	 check_form1, " p q"},
	{"data changed, ECC rewritten, EDC not", 0x08, [](sector &s) {
		s[1000] ^= 0x40; plain_p_parity(s.data(), true); plain_q_parity(s.data(), true); },
	 check_form1, " edc"},
	{"a wrong ECC, P only: P parity changed, Q rewritten over it", 0x08, [](sector &s) {
		s[ecc_p_at + 17] ^= 0x01; plain_q_parity(s.data(), true); }, check_form1, " p"},
	{"a wrong ECC, Q only: Q parity changed", 0x08, [](sector &s) { s[ecc_q_at + 50] ^= 0x80; },
	 check_form1, " q"},
	{"the ECC left zero", 0x08, [](sector &s) { std::memset(&s[ecc_p_at], 0, 276); }, check_form1, " p q"},
	{"a Form 1 sector's header changed", 0x08, [](sector &s) { s[12] = 0x99; s[15] = 7; }, check_form1, ""},
	{"a sound Form 2 sector", 0x20, [](sector &) {}, check_form2, ""},
	{"a Form 2 sector with an EDC of 0: none written", 0x20, [](sector &s) {
		std::memset(&s[form2_edc_at], 0, 4); }, check_form2, " no-edc"},
	{"a Form 2 sector with a wrong EDC", 0x20, [](sector &s) { s[form2_edc_at + 3] ^= 0x10; },
	 check_form2, " edc"},
	{"a Form 2 sector's last data byte changed", 0x20, [](sector &s) { s[form2_edc_at - 1] ^= 1; },
	 check_form2, " edc"},
	{"a Form 2 sector's ECC bytes are its data", 0x20, [](sector &s) {
		std::memset(&s[ecc_p_at], 0, 100); std::uint32_t e = plain_edc(&s[16], 0x91c);
		for (int i = 0; i < 4; i++) s[form2_edc_at + i] = static_cast<unsigned char>(e >> (8 * i)); },
	 check_form2, ""},
};
// clang-format on

// The vector path (whatever this processor has) and the plain one give
// the same verdicts: on sealed sectors of each kind with every byte
// changed in turn, on noise, and for the EDC at every length and start.
class SectorCodePaths : public ::testing::TestWithParam<code_path> {};

TEST_P(SectorCodePaths, AgreeWithThePlainPath)
{
	const code_path path = GetParam();
	std::printf("vector path here: %s\n", vector_code_name());
	std::vector<unsigned char> noise(4096 + 64);
	fill_noise(noise.data(), noise.size(), 99);
	for (std::size_t from = 0; from < 32; from++)
		for (std::size_t len = 0; len <= 2400; len += from < 2 ? 1 : 37)
			ASSERT_EQ(edc_update(0x12345678u * (from & 1), &noise[from], len, path),
				  edc_update(0x12345678u * (from & 1), &noise[from], len,
					     code_path::plain))
				<< "from " << from << ", " << len << " bytes";
	auto same = [path](const sector &s, const char *what, std::size_t at) {
		for (bool zero_header : {false, true}) {
			ASSERT_EQ(ecc_p_ok(s.data(), zero_header, path),
				  ecc_p_ok(s.data(), zero_header, code_path::plain))
				<< what << ", byte " << at << ", zero header " << zero_header;
			ASSERT_EQ(ecc_q_ok(s.data(), zero_header, path),
				  ecc_q_ok(s.data(), zero_header, code_path::plain))
				<< what << ", byte " << at << ", zero header " << zero_header;
		}
		ASSERT_EQ(verdict(check_mode1(s.data(), path)),
			  verdict(check_mode1(s.data(), code_path::plain)))
			<< what << ", byte " << at;
		ASSERT_EQ(verdict(check_form1(s.data(), path)),
			  verdict(check_form1(s.data(), code_path::plain)))
			<< what << ", byte " << at;
		ASSERT_EQ(verdict(check_form2(s.data(), path)),
			  verdict(check_form2(s.data(), code_path::plain)))
			<< what << ", byte " << at;
	};
	struct kind {
		const char *what;
		unsigned mode, submode;
	};
	const kind kinds[] = {{"Mode 1", 1, 0}, {"Form 1", 2, 0x08}, {"Form 2", 2, 0x20}};
	std::uint32_t seed = 7;
	for (const kind &k : kinds)
		for (std::uint32_t lba : {16u, 4321u}) {
			std::string payload(2048, '\0');
			fill_noise(reinterpret_cast<unsigned char *>(&payload[0]), payload.size(),
				   lba);
			const sector good = raw_sector(payload, lba, k.mode, k.submode);
			same(good, k.what, 0);
			for (std::size_t at = 0; at < good.size(); at++) {
				sector s = good;
				seed = seed * 1103515245u + 12345u;
				s[at] ^= static_cast<unsigned char>((seed >> 24) | 1);
				same(s, k.what, at);
			}
		}
	for (std::uint32_t i = 0; i < 64; i++) {
		sector s(2352);
		fill_noise(s.data(), s.size(), 1000 + i);
		same(s, "noise", i);
	}
}

INSTANTIATE_TEST_SUITE_P(Vector, SectorCodePaths,
			 ::testing::Values(code_path::vector, code_path::avx2));

TEST(SectorCode, Rows)
{
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		sector s = raw_sector(payloads()[2], 5000, 2, r.submode);
		r.damage(s);
		EXPECT_EQ(verdict(r.check(s.data())), r.want);
	}
}

} // namespace
