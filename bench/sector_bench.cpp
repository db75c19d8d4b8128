// For bench/run only, until the program has an option for the whole
// disc: the scan of every raw sector through the file layer, as the
// disc check reads an image, and the throughput of one core's EDC and
// ECC. Not installed.
//   sector_bench raw ISO BIN    makes BIN of ISO's 2048-byte sectors as
//                               Mode 2 Form 1 sectors, EDC and ECC written
//   sector_bench scan BIN       scans BIN; status 1 on any fault
//   sector_bench rates          one core's EDC and ECC in MB/s, checked
//                               and written
//   sector_bench spoil BIN N    flips a byte of the EDC of every Nth sector,
//                               from LBA 20 on, where the mend makes it again
#include "disc_check.h"
#include "file_ops.h"
#include "sector_code.h"
#include "sector_scan.h"
#include "sector_seal.h"
#include "sector_write.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

bool read_stream(void *context, std::uint64_t offset, unsigned char *buf, std::size_t len)
{
	return read_exactly(static_cast<std::FILE *>(context), offset, buf, len);
}

unsigned char bcd(unsigned v)
{
	return static_cast<unsigned char>((v / 10) << 4 | v % 10);
}

// A Form 1 sector's EDC and ECC depend on its subheaders and data only:
// sectors of the same data are sealed once.
int make_raw(const char *iso_name, const char *bin_name)
{
	std::FILE *in = std::fopen(iso_name, "rb");
	std::FILE *out = std::fopen(bin_name, "wb");
	if (!in || !out) {
		std::perror("sector_bench");
		return 2;
	}
	std::map<std::string, std::string> sealed;
	unsigned char s[2352];
	std::vector<unsigned char> data(2048);
	for (std::uint32_t lba = 0; std::fread(data.data(), 1, 2048, in) == 2048; lba++) {
		std::memset(s, 0, sizeof s);
		std::memset(s + 1, 0xff, 10);
		const unsigned at = lba + 150;
		s[12] = bcd(at / 4500);
		s[13] = bcd(at / 75 % 60);
		s[14] = bcd(at % 75);
		s[15] = 2;
		s[18] = s[22] = 8;
		std::memcpy(s + 24, data.data(), 2048);
		const std::string key(reinterpret_cast<const char *>(data.data()), 2048);
		auto it = sealed.find(key);
		if (it == sealed.end()) {
			plain_seal(s);
			it = sealed.emplace(key, std::string(reinterpret_cast<char *>(s) + 0x818,
							     2352 - 0x818))
				     .first;
		}
		std::memcpy(s + 0x818, it->second.data(), it->second.size());
		if (std::fwrite(s, 1, sizeof s, out) != sizeof s) {
			std::perror("sector_bench");
			return 2;
		}
	}
	std::fclose(in);
	return std::fclose(out) == 0 ? 0 : 2;
}

int scan(const char *name)
{
	std::FILE *f = nullptr;
	std::uint64_t length = 0;
	if (open_input(name, f) != input_status::ok || !file_length(f, length)) {
		std::fprintf(stderr, "sector_bench: can't open %s\n", name);
		return 2;
	}
	disc_reader r;
	r.context = f;
	r.read = read_stream;
	r.length = length;
	r.concurrent = true;
	r.read_through = [](void *context) {
		advise_sequential(static_cast<std::FILE *>(context));
	};
	const disc_track track = measured_track(r, recognise_disc(r).format);
	const sector_scan s = scan_sectors(r, track, {});
	std::fclose(f);
	std::uint64_t faults = 0;
	for (unsigned k = 0; k < sector_fault_kinds; k++)
		if (k != static_cast<unsigned>(sector_fault::form2_blank))
			faults += s.total[k].sectors;
	std::printf("%llu of %llu sectors judged, %llu faults%s\n",
		    static_cast<unsigned long long>(s.scanned),
		    static_cast<unsigned long long>(s.sectors),
		    static_cast<unsigned long long>(faults),
		    s.read_failed ? ", a read failed" : "");
	return s.raw && faults == 0 && !s.read_failed ? 0 : 1;
}

// Runs f over the sectors until a second has passed; the sectors a second.
template <class F> double per_second(std::vector<unsigned char> &sectors, F f)
{
	const std::size_t count = sectors.size() / 2352;
	using clock = std::chrono::steady_clock;
	const auto start = clock::now();
	std::uint64_t done = 0;
	unsigned sink = 0;
	double seconds = 0;
	do {
		for (std::size_t i = 0; i < count; i++)
			sink += f(sectors.data() + i * 2352);
		done += count;
		seconds = std::chrono::duration<double>(clock::now() - start).count();
	} while (seconds < 1.0);
	if (sink == 1)
		std::printf(" ");
	return static_cast<double>(done) / seconds;
}

int rates()
{
	// 64 sealed Form 1 sectors of noise: 147 KiB, in the core's caches.
	std::vector<unsigned char> sectors(64 * 2352);
	std::uint32_t x = 1;
	for (std::size_t i = 0; i < sectors.size(); i++) {
		x = x * 1103515245u + 12345u;
		sectors[i] = static_cast<unsigned char>(x >> 24);
	}
	for (std::size_t i = 0; i < 64; i++) {
		unsigned char *s = sectors.data() + i * 2352;
		std::memset(s, 0, 12);
		std::memset(s + 1, 0xff, 10);
		s[15] = 2;
		s[18] = s[22] = 8;
		plain_seal(s);
	}
	std::printf("vector path: %s\n", vector_code_name());
	for (code_path path : {code_path::plain, code_path::vector}) {
		const char *name = path == code_path::plain ? "plain" : "vector";
		const double edc = per_second(sectors, [path](const unsigned char *s) {
			return static_cast<unsigned>(edc_update(0, s + 16, 0x808, path) == 0);
		});
		const double ecc = per_second(sectors, [path](const unsigned char *s) {
			return static_cast<unsigned>(ecc_p_ok(s, true, path)) +
			       static_cast<unsigned>(ecc_q_ok(s, true, path));
		});
		const double both = per_second(sectors, [path](const unsigned char *s) {
			const sector_code c = check_form1(s, path);
			return static_cast<unsigned>(c.edc && c.ecc_p && c.ecc_q);
		});
		std::printf("%s EDC: %.0f MB/s of the 2056 bytes it covers (%.0f sectors/s)\n",
			    name, edc * 2056 / 1e6, edc);
		std::printf("%s ECC, P and Q: %.0f MB/s of the 2340 bytes they cover (%.0f "
			    "sectors/s)\n",
			    name, ecc * 2340 / 1e6, ecc);
		std::printf("%s Form 1 sector, EDC and ECC: %.0f MB/s of raw sectors (%.0f "
			    "sectors/s)\n",
			    name, both * 2352 / 1e6, both);
		// The mend's seal: the sectors' own EDC and ECC written again.
		std::vector<unsigned char> copy = sectors;
		const double seal = per_second(copy, [path](unsigned char *s) {
			seal_form1(s, path);
			return 0u;
		});
		std::printf("%s Form 1 seal, EDC and ECC written: %.0f MB/s of raw sectors (%.0f "
			    "sectors/s)\n",
			    name, seal * 2352 / 1e6, seal);
	}
	return 0;
}

} // namespace

// Every nth sector's EDC wrong, in place.
int spoil(const char *bin_name, long every)
{
	std::FILE *f = std::fopen(bin_name, "r+b");
	if (!f || every < 1) {
		std::perror("sector_bench");
		return 2;
	}
	std::fseek(f, 0, SEEK_END);
	const long long sectors = static_cast<long long>(std::ftell(f)) / 2352;
	for (long long lba = 20; lba < sectors; lba += every) {
		unsigned char b = 0;
		std::fseek(f, static_cast<long>(lba * 2352 + 0x818), SEEK_SET);
		if (std::fread(&b, 1, 1, f) != 1)
			return 2;
		b ^= 0xff;
		std::fseek(f, static_cast<long>(lba * 2352 + 0x818), SEEK_SET);
		std::fwrite(&b, 1, 1, f);
	}
	return std::fclose(f) == 0 ? 0 : 2;
}

int main(int argc, char **argv)
{
	if (argc == 4 && std::strcmp(argv[1], "raw") == 0)
		return make_raw(argv[2], argv[3]);
	if (argc == 3 && std::strcmp(argv[1], "scan") == 0)
		return scan(argv[2]);
	if (argc == 4 && std::strcmp(argv[1], "spoil") == 0)
		return spoil(argv[2], std::atol(argv[3]));
	if (argc == 2 && std::strcmp(argv[1], "rates") == 0)
		return rates();
	std::fprintf(stderr, "usage: sector_bench raw ISO BIN | scan BIN | rates\n");
	return 2;
}
