// Any bytes up to 2352 as a raw sector, with its LBA, its track's mode, the
// changes allowed and --correct taken from the bytes before them: the
// mend must never crash, change only what it says it changed, leave a
// sector it mended with all allowed whole by the checks, and find
// nothing more to do in what it wrote; and every code path (plain,
// vector, AVX2 alone) must write the same bytes and say the same.
#include "fuzz_check.h"
#include "sector_code.h"
#include "sector_mend.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 8)
		return 0;
	std::uint32_t lba = 0;
	std::memcpy(&lba, data, 4);
	const unsigned mode = 1 + (data[4] & 1);
	const unsigned allowed = data[5] & all_changes;
	const bool correct = (data[6] & 1) != 0;
	// Bytes short of a sector: the rest a sealed-looking zero tail.
	unsigned char s[2352] = {};
	std::memcpy(s, data + 8, size - 8 < sizeof s ? size - 8 : sizeof s);
	unsigned char before[2352];
	std::memcpy(before, s, sizeof s);
	const sector_mending m = mend_sector(s, lba, mode, allowed, correct);
	for (code_path path : {code_path::plain, code_path::avx2}) {
		unsigned char other[2352];
		std::memcpy(other, before, sizeof other);
		const sector_mending o = mend_sector(other, lba, mode, allowed, correct, path);
		CHECK(std::memcmp(other, s, sizeof s) == 0);
		CHECK(o.changes == m.changes && o.corrected == m.corrected &&
		      o.uncorrectable == m.uncorrectable &&
		      o.subheader_unsure == m.subheader_unsure);
	}
	CHECK((m.changes & ~allowed) == 0);
	if (m.changes == 0)
		CHECK(std::memcmp(s, before, sizeof s) == 0);
	if (allowed == all_changes && !m.subheader_unsure) {
		unsigned char again[2352];
		std::memcpy(again, s, sizeof s);
		const sector_mending n = mend_sector(again, lba, mode, allowed, correct);
		CHECK(n.changes == 0);
		CHECK(std::memcmp(again, s, sizeof s) == 0);
	}
	return 0;
}
