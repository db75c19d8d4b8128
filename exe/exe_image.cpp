#include "exe_image.h"

#include "file_ops.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

std::uint32_t char2int(const unsigned char bytes[4])
{
	return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
	       static_cast<std::uint32_t>(bytes[2]) << 16 |
	       static_cast<std::uint32_t>(bytes[3]) << 24;
}

void int2char(std::uint32_t word, unsigned char bytes[4])
{
	bytes[0] = static_cast<unsigned char>(word & 0xff);
	bytes[1] = static_cast<unsigned char>((word >> 8) & 0xff);
	bytes[2] = static_cast<unsigned char>((word >> 16) & 0xff);
	bytes[3] = static_cast<unsigned char>(word >> 24);
}

exe_header decode_header(const unsigned char bytes[fixed_header_len])
{
	exe_header header{};
	for (std::size_t i = 0; i < exe_header::words; i++)
		header.word[i] = char2int(bytes + signature_len + 4 * i);
	return header;
}

read_result read_header(std::FILE *input, exe_header &header)
{
	unsigned char sig[signature_len];
	std::size_t got = std::fread(sig, 1, sizeof sig, input);
	if (got < sizeof sig && std::ferror(input))
		return read_result::read_error;
	if (got < sizeof sig || std::memcmp(sig, exe_signature, sizeof sig) != 0)
		return read_result::bad_signature;

	unsigned char words[exe_header::words * 4];
	got = std::fread(words, 1, sizeof words, input);
	if (got < sizeof words)
		return std::ferror(input) ? read_result::read_error : read_result::truncated;
	for (std::size_t i = 0; i < exe_header::words; i++)
		header.word[i] = char2int(words + 4 * i);
	return read_result::ok;
}

namespace {

// Fills the copy: the whole input from offset 0, so that a file system
// that shares blocks between files can share all of them, then the zero
// fill behind it, then the signature and the twelve words over the
// first 56 bytes.
write_result fill_image(int out, const exe_header &header, std::FILE *input,
			std::uint32_t body_size, std::uint32_t zero_fill)
{
	// The input's length: 56 plus the rest of it, formed from body_size
	// as the header words are, in 32-bit arithmetic.
	const std::uint32_t rest = body_size + (sector_size - fixed_header_len);
	const std::uint64_t length = std::uint64_t{fixed_header_len} + rest;
	switch (copy_range(stream_fd(input), 0, out, length)) {
	case copy_status::ok:
		break;
	case copy_status::short_input:
	case copy_status::read_error:
		return write_result::read_error;
	case copy_status::write_error:
		return write_result::write_error;
	}

	static const unsigned char zeros[sector_size] = {};
	if (zero_fill > sizeof zeros || !write_all(out, zeros, zero_fill))
		return write_result::write_error;

	unsigned char head[fixed_header_len];
	std::memcpy(head, exe_signature, signature_len);
	for (std::size_t i = 0; i < exe_header::words; i++)
		int2char(header.word[i], head + signature_len + 4 * i);
	// A header that is already there stays unwritten, so that an exact
	// copy shares even its first block.
	unsigned char was[fixed_header_len];
	if (read_exactly(input, 0, was, sizeof was) && std::memcmp(was, head, sizeof head) == 0)
		return write_result::ok;
	if (!write_at(out, head, sizeof head, 0))
		return write_result::write_error;
	return write_result::ok;
}

// What a copy refused for its input says, whatever else failed; nothing
// where the input stood.
std::optional<write_result> input_verdict(const output_file &out, image_copy &c)
{
	c.why = out.why;
	switch (out.input) {
	case input_state::unchanged:
		break;
	case input_state::replaced:
		c.why = "its name no longer leads to it";
		return write_result::input_changed;
	case input_state::modified:
		c.why = "its modification time moved, so its bytes may have changed";
		return write_result::input_changed;
	case input_state::grew:
		c.why = "it has grown";
		return write_result::input_changed;
	case input_state::shrank:
		c.why = "it shrank while vellox ran";
		return write_result::read_error;
	case input_state::unseen:
		return write_result::read_error;
	}
	return std::nullopt;
}

} // namespace

write_result write_image(const char *name, const exe_header &header, std::FILE *input,
			 std::uint32_t body_size, std::uint32_t zero_fill, image_copy *copy)
{
	output_file out;
	image_copy ignored;
	image_copy &c = copy ? *copy : ignored;
	c.file = nullptr;
	c.why = nullptr;
	write_result r = write_result::write_error;
	if (open_output(name, stream_fd(input), out)) {
		r = fill_image(out.fd, header, input, body_size, zero_fill);
		if (r == write_result::ok && !commit_output(out, c.keep ? &c.file : nullptr))
			r = write_result::write_error;
		if (r != write_result::ok)
			discard_output(out);
	}
	if (const auto changed = input_verdict(out, c))
		return *changed;
	// An input that ended before the copy had all of it has shrunk
	// meanwhile: its length as fill_image forms it.
	std::uint64_t now = 0;
	const std::uint64_t want =
		fixed_header_len + std::uint32_t{body_size + (sector_size - fixed_header_len)};
	if (r == write_result::read_error && file_length(input, now) && now < want) {
		c.why = "it shrank while vellox ran";
		errno = 0;
	}
	return r;
}

write_result write_bytes(const char *name, const unsigned char *bytes, std::size_t len,
			 std::FILE *input, image_copy *copy)
{
	output_file out;
	image_copy ignored;
	image_copy &c = copy ? *copy : ignored;
	c.file = nullptr;
	c.why = nullptr;
	write_result r = write_result::write_error;
	if (open_output(name, stream_fd(input), out)) {
		if (write_all(out.fd, bytes, len) && commit_output(out, c.keep ? &c.file : nullptr))
			r = write_result::ok;
		else
			discard_output(out);
	}
	if (const auto changed = input_verdict(out, c))
		return *changed;
	return r;
}

std::uint32_t zero_padding(std::FILE *input, const exe_header &header, std::uint64_t length)
{
	const std::uint32_t t_size = header.word[exe_header::t_size];
	if (t_size == 0 || t_size % sector_size != 0 ||
	    length < std::uint64_t{sector_size} + t_size)
		return 0;
	unsigned char tail[sector_size - 1];
	if (!read_exactly(input, std::uint64_t{sector_size} + t_size - sizeof tail, tail,
			  sizeof tail))
		return 0;
	std::uint32_t n = 0;
	while (n < sizeof tail && tail[sizeof tail - 1 - n] == 0)
		n++;
	return n;
}
