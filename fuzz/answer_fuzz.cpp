// Any bytes as standard input to the yes/no question: it must return, and
// the answer it takes must be the first odd-numbered character (first,
// third, fifth, ...) that folds to Y or N, with end of input as no.
#include "vellox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	bool want = false;
	std::size_t used = size;
	for (std::size_t i = 0; i < size; i += 2) {
		std::uint8_t c = data[i];
		if (c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
			want = c == 'y' || c == 'Y';
			used = i + 2 < size ? i + 2 : size;
			break;
		}
	}

	static std::FILE *sink = std::fopen("/dev/null", "w");
	std::FILE *in = size ? fmemopen(const_cast<std::uint8_t *>(data), size, "rb")
			     : std::fopen("/dev/null", "rb");
	if (!in || !sink)
		std::abort();
	unsigned char answer = 'Z';
	bool got = ask_yes_no("? ", answer, in, sink);
	if (got != want || answer != (want ? 'Y' : 'N'))
		std::abort();
	if (size && std::ftell(in) != static_cast<long>(used))
		std::abort();
	std::fclose(in);
	return 0;
}
