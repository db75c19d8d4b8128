// Any bytes as a directory sector and as a path table: the decoder must
// never read past the bytes it is given, and every record it returns
// must lie inside them with its name inside the record.
#include "fuzz_check.h"
#include "iso9660.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	// A copy of exactly size bytes, so that a read past them is caught.
	const std::vector<unsigned char> bytes(data, data + size);
	const unsigned char *b = bytes.data();
	std::size_t p = 0;
	while (p < size) {
		iso_dir_record r;
		const iso_record_result got = decode_dir_record(b + p, size - p, r);
		if (got.fault != iso_fault::none) {
			CHECK(r.length == 0 && r.name.empty());
			break;
		}
		CHECK(r.length >= iso_min_record && r.length <= size - p);
		CHECK(33 + r.name.size() <= r.length);
		p += r.length;
	}
	for (const bool big : {false, true}) {
		p = 0;
		while (p < size) {
			iso_path_entry e;
			if (decode_path_entry(b + p, size - p, big, e) != iso_fault::none)
				break;
			CHECK(e.length >= 8 + e.name.size() && e.length <= 8 + e.name.size() + 1);
			CHECK(8 + e.name.size() <= size - p);
			p += e.length;
		}
	}
	return 0;
}
