#include "sector_mend.h"

#include "disc_internal.h"
#include "sector_code.h"
#include "sector_write.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t raw_size = 2352;

// The last LBA a CD addresses: 99:59:74 less the 150 frames before LBA 0.
constexpr std::uint32_t last_addressed = 100u * 60 * 75 - 1 - 150;

unsigned char bcd(unsigned v)
{
	return static_cast<unsigned char>(v / 10 * 16 + v % 10);
}

bool allows(unsigned allowed, sector_change c)
{
	return (allowed & change_bit(c)) != 0;
}

// Whether the sector's EDC and ECC both check; edc is set to the EDC
// of its bytes, which a seal then writes as it is. The ECC is not worked
// out where the EDC already fails: the sector is sealed again or
// corrected, which work it out themselves.
bool mode1_whole(const unsigned char *s, code_path path, std::uint32_t &edc)
{
	edc = edc_update(0, s, mode1_edc_at, path);
	return edc == get32(s + mode1_edc_at) && ecc_p_ok(s, false, path) &&
	       ecc_q_ok(s, false, path);
}

bool form1_whole(const unsigned char *s, code_path path, std::uint32_t &edc)
{
	edc = edc_update(0, s + 16, form1_edc_at - 16, path);
	return edc == get32(s + form1_edc_at) && ecc_p_ok(s, true, path) && ecc_q_ok(s, true, path);
}

bool is_form2(const unsigned char *subheader)
{
	return (subheader[2] & 0x20) != 0;
}

// The sector with both subheader copies set to the one at from: whether
// its EDC, for the Form that copy gives, is its data's.
bool copy_confirmed(const unsigned char *s, std::size_t from, code_path path)
{
	unsigned char t[raw_size];
	std::memcpy(t, s, raw_size);
	std::memmove(t + 16, s + from, 4);
	std::memmove(t + 20, s + from, 4);
	if (is_form2(t + 16)) {
		const sector_code c = check_form2(t, path);
		return c.has_edc && c.edc;
	}
	return check_form1(t, path).edc;
}

// Takes the ECC's corrections where they leave a whole sector of the
// layout (Mode 1, or Mode 2 Form 1 with equal subheaders).
bool take_correction(unsigned char *s, unsigned mode, code_path path, sector_mending &r)
{
	unsigned char t[raw_size];
	std::memcpy(t, s, raw_size);
	const ecc_correction c = correct_ecc(t, mode == 2);
	bool good = c.clean && c.bytes > 0;
	std::uint32_t edc;
	if (good && mode == 1)
		good = mode1_whole(t, path, edc);
	if (good && mode == 2)
		good = std::memcmp(t + 16, t + 20, 4) == 0 && !is_form2(t + 16) &&
		       form1_whole(t, path, edc);
	if (!good) {
		r.uncorrectable = true;
		return false;
	}
	std::memcpy(s, t, raw_size);
	r.changes |= change_bit(sector_change::corrected);
	r.corrected = c.bytes;
	return true;
}

} // namespace

sector_mending mend_sector(unsigned char *s, std::uint32_t lba, unsigned mode, unsigned allowed,
			   bool correct, code_path path)
{
	sector_mending r;
	if (!has_sync(s) && allows(allowed, sector_change::sync)) {
		s[0] = 0;
		std::memset(s + 1, 0xff, 10);
		s[11] = 0;
		r.changes |= change_bit(sector_change::sync);
	}
	if (lba <= last_addressed) {
		const std::uint32_t at = lba + 150;
		const unsigned char want[3] = {bcd(at / 4500), bcd(at / 75 % 60), bcd(at % 75)};
		if (std::memcmp(s + 12, want, 3) != 0 && allows(allowed, sector_change::address)) {
			std::memcpy(s + 12, want, 3);
			r.changes |= change_bit(sector_change::address);
		}
	}
	if (s[15] != mode && allows(allowed, sector_change::mode)) {
		s[15] = static_cast<unsigned char>(mode);
		r.changes |= change_bit(sector_change::mode);
	}
	// A mode other than the track's leaves the sector's layout unknown.
	if (s[15] != mode || (mode != 1 && mode != 2))
		return r;
	const bool may_correct = correct && allows(allowed, sector_change::corrected);
	std::uint32_t edc;
	if (mode == 1) {
		if (mode1_whole(s, path, edc))
			return r;
		if (may_correct && take_correction(s, mode, path, r))
			return r;
		if (allows(allowed, sector_change::code)) {
			seal_mode1(s, edc, path);
			r.changes |= change_bit(sector_change::code);
		}
		return r;
	}
	const bool same = std::memcmp(s + 16, s + 20, 4) == 0;
	if (!same || !is_form2(s + 16)) {
		// A Form 1 sector, by either copy, that does not check: the
		// ECC may give the damaged bytes back, the subheader's among them.
		const bool form1 = !is_form2(s + 16) || !is_form2(s + 20);
		if (may_correct && form1 && !(same && form1_whole(s, path, edc)) &&
		    take_correction(s, mode, path, r))
			return r;
	}
	if (!same) {
		std::size_t right = 0;
		if (copy_confirmed(s, 16, path))
			right = 16;
		else if (copy_confirmed(s, 20, path))
			right = 20;
		if (right == 0) {
			r.subheader_unsure = true;
			return r;
		}
		if (!allows(allowed, sector_change::subheader))
			return r;
		std::memmove(s + (right == 16 ? 20 : 16), s + right, 4);
		r.changes |= change_bit(sector_change::subheader);
	}
	if (!is_form2(s + 16)) {
		// The subheader's copies may have changed since any EDC above.
		if (!form1_whole(s, path, edc) && allows(allowed, sector_change::code)) {
			seal_form1(s, edc, path);
			r.changes |= change_bit(sector_change::code);
		}
		return r;
	}
	// An EDC of 0 is none, and stays so.
	const std::uint32_t stored = get32(s + form2_edc_at);
	if (stored == 0 || !allows(allowed, sector_change::form2_edc))
		return r;
	edc = edc_update(0, s + 16, form2_edc_at - 16, path);
	if (edc != stored) {
		seal_form2(s, edc);
		r.changes |= change_bit(sector_change::form2_edc);
	}
	return r;
}
