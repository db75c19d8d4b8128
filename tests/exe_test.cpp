// The format library on its own: word codec, header reader and image
// writer, over small files made by the tests.
#include "exe_image.h"
#include "file_ops.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct file_closer {
	// unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
	void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

file_ptr open_read(const std::string &path)
{
	file_ptr f(std::fopen(path.c_str(), "rb"));
	// A failed open marks the test failed and still returns the null pointer: gtest's fatal
	// assertions need a function that returns void.
	if (!f)
		ADD_FAILURE() << "cannot open " << path;
	return f;
}

struct word_case {
	unsigned char bytes[4];
	std::uint32_t word;
};

// The same table drives both directions of the codec. 0x80 sits once in the top byte and once in
// the lowest: read as a signed char, the lowest would widen to 0xffffff80 instead of 0x00000080.
const word_case word_cases[] = {
	{{0x78, 0x56, 0x34, 0x12}, 0x12345678u}, {{0xff, 0xff, 0xff, 0xff}, 0xffffffffu},
	{{0x00, 0x00, 0x00, 0x80}, 0x80000000u}, {{0x80, 0x00, 0x00, 0x00}, 0x00000080u},
	{{0x00, 0x00, 0x00, 0x00}, 0x00000000u}, {{0x10, 0x07, 0x00, 0x00}, 0x00000710u},
};

TEST(WordCodec, DecodesLeastSignificantByteFirstWithoutSignExtension)
{
	for (const auto &c : word_cases)
		EXPECT_EQ(char2int(c.bytes), c.word) << std::hex << c.word;
}

TEST(WordCodec, EncodesLeastSignificantByteFirst)
{
	for (const auto &c : word_cases) {
		// 0xaa occurs in none of the expected bytes, so a byte that int2char leaves unwritten
		// shows up as a mismatch.
		unsigned char out[4] = {0xaa, 0xaa, 0xaa, 0xaa};
		int2char(c.word, out);
		// Strings built from a pointer range keep zero bytes and compare by content; the bare
		// arrays would compare as pointers.
		EXPECT_EQ(std::string(out, out + 4), std::string(c.bytes, c.bytes + 4))
			<< std::hex << c.word;
	}
}

read_result read_bytes(const std::string &bytes, exe_header &h)
{
	scratch_dir dir;
	write_file(dir / "in", bytes);
	// Declared after dir, so the stream is closed before the folder object is destroyed.
	file_ptr f = open_read(dir / "in");
	return read_header(f.get(), h);
}

TEST(ReadHeader, SignatureMustMatchAllEightBytesExactly)
{
	// The image without its signature, so that each head below takes the signature's place. A head
	// of 7 or 9 bytes shifts everything behind it by one.
	const std::string rest = make_image(2048, 0).substr(8);
	struct {
		std::string head;
		read_result want;
	} cases[] = {
		{"PS-X EXE", read_result::ok},
		{"ps-x exe", read_result::bad_signature},
		{"PS-X EXe", read_result::bad_signature},
		{"PS-X EX", read_result::bad_signature},         // with the pattern after it
		{std::string("PS-X EXE\0", 9), read_result::ok}, // only eight bytes count
	};
	for (const auto &c : cases) {
		exe_header h{};
		EXPECT_EQ(read_bytes(c.head + rest, h), c.want) << c.head;
	}
	// One wrong byte at each position.
	for (std::size_t i = 0; i < 8; i++) {
		std::string bad = std::string("PS-X EXE") + rest;
		// Flipping the lowest bit changes any byte, for example 'P' from 0x50 to 0x51.
		bad[i] ^= 0x01;
		exe_header h{};
		EXPECT_EQ(read_bytes(bad, h), read_result::bad_signature) << "byte " << i;
	}
}

TEST(ReadHeader, ShortFiles)
{
	// The header needs 8 signature bytes and 12 words of 4, 56 in all. Below 8 bytes, an empty
	// file included, the answer is a bad signature; from 8 to 55 it is a truncated header.
	struct {
		std::size_t length;
		read_result want;
	} cases[] = {
		{0, read_result::bad_signature}, {7, read_result::bad_signature},
		{8, read_result::truncated},     {55, read_result::truncated},
		{56, read_result::ok},
	};
	for (const auto &c : cases) {
		exe_header h{};
		EXPECT_EQ(read_bytes(make_image(c.length, 0), h), c.want) << c.length;
	}
}

TEST(ReadHeader, DecodesTheTwelveWordsInFileOrder)
{
	std::string img = make_image(2048, 0);
	// Each word gets its own value with the top bit set: word 0 is 0x80000001, word 1 is
	// 0x81010102, word 11 is 0x8b0b0b0c. Swapped, skipped or sign-extended words therefore fail
	// the comparison.
	for (std::size_t i = 0; i < exe_header::words; i++)
		set_word(img, 8 + 4 * i, 0x80000001u + 0x01010101u * static_cast<std::uint32_t>(i));
	exe_header h{};
	ASSERT_EQ(read_bytes(img, h), read_result::ok);
	for (std::size_t i = 0; i < exe_header::words; i++)
		EXPECT_EQ(h.word[i], 0x80000001u + 0x01010101u * i) << "word " << i;
	// Ties the index t_size to byte 28 of the file, which is word (28 - 8) / 4 = 5.
	EXPECT_EQ(h.word[exe_header::t_size], word_at(img, 28));
}

TEST(ReadHeader, DirectoryIsAReadError)
{
	scratch_dir dir;
	file_ptr f(std::fopen(dir.path.c_str(), "rb"));
	if (!f)
		GTEST_SKIP() << "directories cannot be opened as streams here";
	exe_header h{};
	// Where such a stream opens, its reads fail without delivering a byte. That must stay distinct
	// from an empty file, which gives bad_signature.
	EXPECT_EQ(read_header(f.get(), h), read_result::read_error);
}

// Reads the header of path and writes it (changed by edit) to out.
write_result copy_image(const std::string &path, const std::string &out, std::uint32_t zero_fill,
			void (*edit)(exe_header &) = nullptr, std::uint32_t extra_body = 0)
{
	file_ptr f = open_read(path);
	exe_header h{};
	EXPECT_EQ(read_header(f.get(), h), read_result::ok);
	if (edit)
		edit(h);
	std::uint32_t length = static_cast<std::uint32_t>(read_file(path).size());
	// The body is counted from byte 2048, in unsigned arithmetic: a file of 600 bytes passes 2^32
	// - 1448. extra_body makes the claimed size larger than what the file holds.
	return write_image(out.c_str(), h, f.get(), length - 2048 + extra_body, zero_fill);
}

TEST(WriteImage, HeaderAsReadReproducesTheInput)
{
	// 56: nothing behind the words; 600: the copy count wraps through
	// body_size (2^32 - 1448) back to 544; the rest straddle sectors and
	// the copy's block size.
	for (std::size_t length : {56u, 57u, 600u, 2047u, 2048u, 2049u, 3856u, 262144u + 2049u}) {
		scratch_dir dir;
		// This t_size fits none of the lengths, so a writer that recomputed the word instead of
		// copying it from the header would fail.
		const std::string img = make_image(length, 0x12345678u);
		write_file(dir / "in.exe", img);
		ASSERT_EQ(copy_image(dir / "in.exe", dir / "out.exe", 0), write_result::ok);
		EXPECT_EQ(read_file(dir / "out.exe"), img) << length;
		EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"in.exe", "out.exe"}));
	}
}

TEST(WriteImage, ReplacedSizeAndZeroFill)
{
	scratch_dir dir;
	// 3856 + 240 is 4096, two whole sectors, and 4096 - 2048 gives the 0x800 put into t_size. The
	// size word and the fill are separate arguments, so the test sets both.
	const std::string img = make_image(3856, 0);
	write_file(dir / "in.exe", img);
	ASSERT_EQ(copy_image(dir / "in.exe", dir / "out.exe", 240,
			     [](exe_header &h) { h.word[exe_header::t_size] = 0x800; }),
		  write_result::ok);
	std::string want = img + std::string(240, '\0');
	set_word(want, 28, 0x800);
	EXPECT_EQ(read_file(dir / "out.exe"), want);
}

TEST(WriteImage, ReplacesAnExistingFileAndTheOpenInputItself)
{
	scratch_dir dir;
	const std::string img = make_image(300000, 7);
	write_file(dir / "out.exe", "old contents");
	write_file(dir / "in.exe", img);
	ASSERT_EQ(copy_image(dir / "in.exe", dir / "out.exe", 0), write_result::ok);
	EXPECT_EQ(read_file(dir / "out.exe"), img);

	// The input is the output: it is read whole before it is replaced.
	ASSERT_EQ(copy_image(dir / "in.exe", dir / "in.exe", 2048 - 300000 % 2048),
		  write_result::ok);
	// 300000 is 146 sectors and 992 bytes, so the fill is 1056 bytes and the result 301056, or 147
	// sectors.
	EXPECT_EQ(read_file(dir / "in.exe"), img + std::string(2048 - 300000 % 2048, '\0'));
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"in.exe", "out.exe"}));
}

// Both ways of building a copy give the same file and leave nothing
// else, whether the name is new, taken, or the input's own.
TEST(WriteImage, EachKindOfTemporaryFile)
{
	const temp_kind kinds[] = {temp_kind::unnamed, temp_kind::named};
	for (temp_kind kind : kinds) {
		// This setting lives outside the test and selects how write_image builds its copy, so it
		// has to be set before copy_image runs.
		output_temp = kind;
		for (const char *target : {"new.exe", "old.exe", "in.exe"}) {
			SCOPED_TRACE(std::string(kind == temp_kind::named ? "named " : "unnamed ") +
				     target);
			scratch_dir dir;
			const std::string img = make_image(300000, 7);
			write_file(dir / "in.exe", img);
			write_file(dir / "old.exe", "old contents");
			ASSERT_EQ(copy_image(dir / "in.exe", dir / target, 0), write_result::ok);
			EXPECT_EQ(read_file(dir / target), img);
			// The set merges duplicates: old.exe and in.exe as targets leave two names, new.exe
			// leaves three.
			EXPECT_EQ(list_dir(dir.path),
				  (std::set<std::string>{"in.exe", "old.exe", target}));
		}
	}
	// The setting outlasts this test, and a leftover named would carry over into later tests of
	// the same process.
	output_temp = temp_kind::unnamed;
}

TEST(WriteImage, InputEndingEarlyLeavesNothingBehind)
{
	scratch_dir dir;
	write_file(dir / "in.exe", make_image(5000, 0));
	write_file(dir / "out.exe", "keep me");
	// Claim 100 bytes more than the file holds, as if it shrank.
	EXPECT_EQ(copy_image(dir / "in.exe", dir / "out.exe", 0, nullptr, 100),
		  write_result::read_error);
	// The old contents survive only if the target is left alone until the whole body has been
	// read.
	EXPECT_EQ(read_file(dir / "out.exe"), "keep me");
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"in.exe", "out.exe"}));
}

TEST(WriteImage, UnwritableTargetsFailAndLeaveNothingBehind)
{
	scratch_dir dir;
	write_file(dir / "in.exe", make_image(3000, 0));
	// A folder with a file in it can be neither replaced by a rename nor removed as an empty one.
	std::filesystem::create_directory(dir / "busy");
	write_file(dir / "busy/x", "x");
	EXPECT_EQ(copy_image(dir / "in.exe", dir / "missing/out.exe", 0),
		  write_result::write_error);
	EXPECT_EQ(copy_image(dir / "in.exe", dir / "busy", 0), write_result::write_error);
	EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"in.exe", "busy"}));
	// The listing of the parent shows just the name busy, so the file inside is checked
	// separately.
	EXPECT_EQ(list_dir(dir / "busy"), (std::set<std::string>{"x"}));
}

} // namespace
