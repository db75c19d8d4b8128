// A finding's fingerprint, as code scanning and GitLab tell one finding
// from another across runs: the rule, the file, the file on the disc and
// how many findings of that rule in that file came before it, hashed
// (64-bit FNV-1a). Not the place or the text: a fault that moves by a
// sector, or whose values change, keeps its fingerprint.
#include "formats.h"

#include <map>
#include <tuple>

namespace {

void mix(std::uint64_t &h, const std::string &s)
{
	for (unsigned char c : s) {
		h ^= c;
		h *= 0x100000001b3u;
	}
	// A separator no name holds, so ("ab", "c") and ("a", "bc") differ.
	h ^= 0xff;
	h *= 0x100000001b3u;
}

} // namespace

std::string fingerprint(const finding &f, unsigned occurrence)
{
	std::uint64_t h = 0xcbf29ce484222325u;
	mix(h, rule_of(f.rule).id);
	mix(h, f.file);
	mix(h, f.member);
	mix(h, std::to_string(occurrence));
	static const char digits[] = "0123456789abcdef";
	std::string out(16, '0');
	for (int i = 15; i >= 0; i--, h >>= 4)
		out[static_cast<std::size_t>(i)] = digits[h & 15];
	return out;
}

std::vector<unsigned> occurrences(const std::vector<finding> &found)
{
	std::map<std::tuple<rule_id, std::string, std::string>, unsigned> seen;
	std::vector<unsigned> out;
	out.reserve(found.size());
	for (const finding &f : found)
		out.push_back(seen[std::make_tuple(f.rule, f.file, f.member)]++);
	return out;
}
