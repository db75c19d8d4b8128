// The PS-X EXE image: the fixed part of its 2048-byte header, the byte
// order of its words, and the reader and writer of whole images.
// Nothing in here prints or exits; every operation reports success or
// failure and the caller decides what to say.
#ifndef VELLOX_EXE_IMAGE_H
#define VELLOX_EXE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The eight signature bytes at offset 0, without a terminator.
constexpr char exe_signature[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr std::size_t signature_len = sizeof exe_signature;

// The header is one CD sector long, and a well-formed image is a whole
// number of sectors.
constexpr std::uint32_t sector_size = 2048;

// Signature plus the twelve words: the part of the header the tool reads.
constexpr std::uint32_t fixed_header_len = 56;

// The longest file a 32-bit t_size can describe: t_size 0xfffff800.
constexpr std::uint64_t max_image_length = std::uint64_t{1} << 32;

// The twelve words at offsets 8 to 55, in file order.
struct exe_header {
	enum : std::size_t {
		text,
		data,
		pc0,
		gp0,
		t_addr,
		t_size,
		d_addr,
		d_size,
		b_addr,
		b_size,
		s_addr,
		s_size,
		words
	};
	std::uint32_t word[words];
};

// Decodes 4 bytes as they stand in the file, least significant first.
std::uint32_t char2int(const unsigned char bytes[4]);

// Encodes a word into 4 bytes, least significant first.
void int2char(std::uint32_t word, unsigned char bytes[4]);

// The twelve words of a header held in memory: bytes is its first 56
// bytes, the signature's included. The signature is not judged.
exe_header decode_header(const unsigned char bytes[fixed_header_len]);

enum class read_result {
	ok,            // signature matched, all twelve words read
	bad_signature, // first 8 bytes are not the signature (or fewer than 8)
	truncated,     // signature matched but the file ends inside the words
	read_error,    // the stream reported an error
};

// Reads the signature and the twelve words from a stream positioned at
// its start. On a bad signature nothing further is read.
read_result read_header(std::FILE *input, exe_header &header);

enum class write_result {
	ok,
	read_error,    // the input could not be read, or ended early
	write_error,   // the copy could not be created, written, closed or renamed
	input_changed, // the input is no longer the file it was when opened
};

// Writes the named file: the signature, the given header, the input's
// bytes from offset 56 on (body_size + 1992 of them, in 32-bit
// arithmetic, where body_size is the input length - 2048), then
// zero_fill zero bytes (at most 2048).
//
// The name is followed as a plain open for writing follows it, links
// included. The copy is built in a temporary file beside the file found
// there and takes its place, with its permissions, only once it is
// complete, so an existing file of that name, the input included, is
// replaced only by a whole copy. On failure nothing has changed.
//
// The input must be what it was when it was opened, unchanged, until the
// copy takes its name, and where the copy replaces the input itself, that
// name must still lead to the input; else the copy is discarded and the
// result is input_changed (read_error where the input has become shorter
// than its measured length).
//
// With copy, write_image says more: copy->why, where the copy was refused
// or the input is no longer what it was and no errno value says why (a
// device, a FIFO, an input that shrank, ...); and with copy->keep, the
// copy as written stays open for reading once it has its name, as
// copy->file (see commit_output), for the caller to read back and close.
struct image_copy {
	bool keep = false;         // leave the copy open for reading
	std::FILE *file = nullptr; // with keep and ok: the copy, or nullptr (errno says why)
	const char *why = nullptr; // the reason of a failure no errno value says
};
write_result write_image(const char *name, const exe_header &header, std::FILE *input,
			 std::uint32_t body_size, std::uint32_t zero_fill,
			 image_copy *copy = nullptr);

// Writes the named file as write_image does, its len bytes all given: a
// file made from input (a conversion), which must stay what it was until
// the copy has its name.
write_result write_bytes(const char *name, const unsigned char *bytes, std::size_t len,
			 std::FILE *input, image_copy *copy = nullptr);

// How many bytes at the end of the text of the file open in input, of
// length bytes, are zeros that may be the padding of a t_size of whole
// sectors: at most 2047, and 0 where t_size is no whole number of
// sectors, the file ends before the text does, or it can't be read.
std::uint32_t zero_padding(std::FILE *input, const exe_header &header, std::uint64_t length);

#endif
