// Any bytes as an input file: the reader must classify them correctly,
// and every image it accepts must copy back byte for byte, also with a
// new t_size and a zero fill.
#include "exe_image.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

std::string scratch()
{
	char path[] = "/tmp/vellox-fuzz-XXXXXX";
	CHECK(mkdtemp(path) != nullptr);
	return path;
}

std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void copy_and_compare(const std::string &out, const exe_header &h, std::FILE *f,
		      std::uint32_t body_size, std::uint32_t zero_fill, const std::string &want)
{
	CHECK(write_image(out.c_str(), h, f, body_size, zero_fill) == write_result::ok);
	CHECK(slurp(out) == want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static const std::string dir = scratch();
	const std::string in = dir + "/in.exe", out = dir + "/out.exe";
	const std::string bytes(reinterpret_cast<const char *>(data), size);
	{
		std::ofstream o(in, std::ios::binary | std::ios::trunc);
		o.write(bytes.data(), static_cast<std::streamsize>(size));
		CHECK(o.flush());
	}
	std::FILE *f = std::fopen(in.c_str(), "rb");
	CHECK(f);
	exe_header h{};
	read_result r = read_header(f, h);
	const bool signed_file = size >= 8 && std::memcmp(data, "PS-X EXE", 8) == 0;
	if (!signed_file) {
		CHECK(r == read_result::bad_signature);
	} else if (size < fixed_header_len) {
		CHECK(r == read_result::truncated);
	} else {
		CHECK(r == read_result::ok);
		for (std::size_t i = 0; i < exe_header::words; i++)
			CHECK(h.word[i] == char2int(data + 8 + 4 * i));

		const std::uint32_t body_size = static_cast<std::uint32_t>(size) - sector_size;
		copy_and_compare(out, h, f, body_size, 0, bytes);

		// The padding repair: t_size from the data itself, zeros up to
		// the next whole sector.
		std::uint32_t pad = sector_size - (body_size & (sector_size - 1));
		if (pad == sector_size)
			pad = 0;
		h.word[exe_header::t_size] = ~h.word[exe_header::t_size] ^ body_size;
		std::string want = bytes + std::string(pad, '\0');
		int2char(h.word[exe_header::t_size], reinterpret_cast<unsigned char *>(&want[28]));
		copy_and_compare(out, h, f, body_size, pad, want);
	}
	std::fclose(f);
	return 0;
}
