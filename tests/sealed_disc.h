// Raw images of sealed Form 1 sectors for the tests that write whole
// discs.
#ifndef VELLOX_SEALED_DISC_H
#define VELLOX_SEALED_DISC_H

#include "sector_write.h"

#include <cstdint>
#include <cstring>
#include <string>

// sectors Form 1 sectors from LBA 0, each sealed, byte i of the data of
// LBA lba being lba * step + i.
inline std::string sealed_disc(std::uint32_t sectors, unsigned step)
{
	std::string raw(std::size_t{sectors} * 2352, '\0');
	auto bcd = [](unsigned v) { return static_cast<char>((v / 10) << 4 | v % 10); };
	for (std::uint32_t lba = 0; lba < sectors; lba++) {
		char *s = &raw[std::size_t{lba} * 2352];
		std::memset(s + 1, '\xff', 10);
		const unsigned at = lba + 150;
		s[12] = bcd(at / 4500);
		s[13] = bcd(at / 75 % 60);
		s[14] = bcd(at % 75);
		s[15] = 2;
		s[18] = s[22] = 8;
		for (unsigned i = 0; i < 2048; i++)
			s[24 + i] = static_cast<char>(lba * step + i);
		seal_form1(reinterpret_cast<unsigned char *>(s));
	}
	return raw;
}

#endif
