// The vector EDC and ECC code against the plain one over a fuzz target's
// bytes: every whole 2352-byte sector as each layout, and EDCs of many
// lengths, the same verdicts by every path.
#ifndef VELLOX_FUZZ_SECTOR_PATHS_H
#define VELLOX_FUZZ_SECTOR_PATHS_H

#include "fuzz_check.h"
#include "sector_code.h"

#include <cstddef>
#include <cstdint>

inline bool same_code(const sector_code &a, const sector_code &b)
{
	return a.edc == b.edc && a.ecc_p == b.ecc_p && a.ecc_q == b.ecc_q && a.has_edc == b.has_edc;
}

inline void check_paths(const std::uint8_t *data, std::size_t size)
{
	for (std::size_t at = 0; at + 2352 <= size; at += 2352) {
		const unsigned char *s = data + at;
		for (code_path path : {code_path::vector, code_path::avx2}) {
			CHECK(same_code(check_mode1(s, path), check_mode1(s, code_path::plain)));
			CHECK(same_code(check_form1(s, path), check_form1(s, code_path::plain)));
			CHECK(same_code(check_form2(s, path), check_form2(s, code_path::plain)));
		}
	}
	for (std::size_t len = 0; len <= size && len <= 4096; len += len < 80 ? 1 : 61)
		CHECK(edc_update(0, data, len, code_path::vector) ==
		      edc_update(0, data, len, code_path::plain));
}

#endif
