// The file layer on its own, over small files made by the tests.
#include "file_ops.h"
#include "file_ops_platform.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(CopyRange, KernelAndBlockPathsGiveTheSameBytes)
{
	scratch_dir dir;
	const std::string img = make_image(3 * 262144 + 12345, 0);
	write_file(dir / "in", img);
	const struct {
		copy_method how;
		const char *name;
	} methods[] = {{copy_method::in_kernel, "in kernel"},
		       {copy_method::sendfile, "sendfile"},
		       {copy_method::blocks, "blocks"}};
	for (const auto &m : methods) {
		const copy_method how = m.how;
		int in = open((dir / "in").c_str(), O_RDONLY);
		int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(in, 0);
		ASSERT_GE(out, 0);
		ASSERT_TRUE(write_all(out, "head", 4));
		EXPECT_EQ(copy_range(in, 56, out, img.size() - 56, how), copy_status::ok);
		EXPECT_EQ(copy_range(in, img.size() - 10, out, 11, how), copy_status::short_input);
		close(in);
		close(out);
		EXPECT_EQ(read_file(dir / "out"),
			  "head" + img.substr(56) + img.substr(img.size() - 10))
			<< m.name;
	}
}

const struct {
	copy_method how;
	const char *name;
} all_methods[] = {{copy_method::in_kernel, "in kernel"},
		   {copy_method::sendfile, "sendfile"},
		   {copy_method::blocks, "blocks"}};

constexpr std::size_t kib = 1024, mib = 1024 * 1024;

// A sparse input: 8 KiB of data, a hole up to 1 MiB, 8 KiB of data, a
// hole up to 3 MiB. Returns its bytes, or "" where the file system keeps
// no holes.
std::string make_sparse(const std::string &path)
{
	const std::string head = make_image(8 * kib, 0), middle(8 * kib, 'V');
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	bool made = fd >= 0 && write(fd, head.data(), head.size()) == 8 * kib &&
		    pwrite(fd, middle.data(), middle.size(), mib) == 8 * kib &&
		    ftruncate(fd, 3 * mib) == 0;
	struct stat st {};
	made = made && fstat(fd, &st) == 0;
	if (fd >= 0)
		close(fd);
	if (!made)
		throw std::runtime_error("cannot make " + path);
	if (st.st_blocks * 512 >= static_cast<off_t>(mib))
		return std::string();
	std::string bytes(3 * mib, '\0');
	bytes.replace(0, head.size(), head);
	bytes.replace(mib, middle.size(), middle);
	return bytes;
}

// A range of a sparse input, by each method: exactly its bytes, no more,
// behind what the copy already holds, and the input's position where it
// was. The ranges end in data, a byte into a hole (which must still give
// the copy its length), and at the input's end, in a hole.
TEST(CopyRange, RangesOfASparseInput)
{
	scratch_dir dir;
	const std::string img = make_sparse(dir / "in");
	if (img.empty())
		GTEST_SKIP() << "the scratch folder's file system keeps no holes";
	const struct {
		std::uint64_t from, count;
	} ranges[] = {
		{56, mib + 100 - 56},
		{56, 8 * kib + 1 - 56},
		{0, mib + 8 * kib + 1},
		{4 * kib, 3 * mib - 4 * kib},
	};
	for (const auto &m : all_methods) {
		for (const auto &r : ranges) {
			SCOPED_TRACE(std::string(m.name) + ": " + std::to_string(r.from) + " + " +
				     std::to_string(r.count));
			int in = open((dir / "in").c_str(), O_RDONLY);
			int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			ASSERT_GE(in, 0);
			ASSERT_GE(out, 0);
			ASSERT_TRUE(write_all(out, "head", 4));
			ASSERT_EQ(lseek(in, 1234, SEEK_SET), 1234);
			EXPECT_EQ(copy_range(in, r.from, out, r.count, m.how), copy_status::ok);
			EXPECT_EQ(lseek(in, 0, SEEK_CUR), 1234) << "the input's position moved";
			EXPECT_EQ(lseek(out, 0, SEEK_CUR), static_cast<off_t>(4 + r.count));
			close(in);
			close(out);
			EXPECT_TRUE(read_file(dir / "out") == "head" + img.substr(r.from, r.count))
				<< "not the range's bytes";
		}
	}
}

// The next descriptor an open gets: the lowest one free.
int next_descriptor()
{
	int fd = open("/dev/null", O_RDONLY);
	if (fd >= 0)
		close(fd);
	return fd;
}

// An input that is refused leaves no descriptor open; one that is taken
// holds exactly the one its stream closes.
TEST(OpenInput, RefusedInputsLeaveNoDescriptorOpen)
{
	scratch_dir dir;
	std::filesystem::create_directory(dir / "folder");
	ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	write_file(dir / "game.exe", make_image(4096, 2048));
	const struct {
		const char *name;
		input_status want;
	} cases[] = {
		{"folder", input_status::cannot_open},
		{"fifo", input_status::not_a_file},
		{"missing", input_status::cannot_open},
		{"game.exe", input_status::ok},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const int before = next_descriptor();
		std::FILE *f = nullptr;
		EXPECT_EQ(open_input((dir / c.name).c_str(), f), c.want);
		if (c.want == input_status::ok) {
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(stream_fd(f), before);
			std::fclose(f);
		}
		EXPECT_EQ(next_descriptor(), before);
	}
}

// ".NAME.PID.N" in the name's own folder: a long name is shortened so
// that the hidden one fills 255 bytes but never passes them, and never
// inside a UTF-8 character.
TEST(HiddenName, FillsButNeverPassesTheLimit)
{
	const std::string tail = "." + std::to_string(process_id()) + ".7";
	const std::size_t room = 255 - 1 - tail.size();
	const std::string cut_letter = std::string(room - 1, 'a') + "\xc3\xa9" + "bbb";
	const struct {
		std::string name, hidden;
	} cases[] = {
		{"padded.exe", ".padded.exe" + tail},
		{"d/padded.exe", "d/.padded.exe" + tail},
		{std::string(room, 'a'), "." + std::string(room, 'a') + tail},
		{"d/" + std::string(254, 'a'), "d/." + std::string(room, 'a') + tail},
		{"d/" + std::string(255, 'a'), "d/." + std::string(room, 'a') + tail},
		{cut_letter, "." + std::string(room - 1, 'a') + tail},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(hidden_name(c.name, 7), c.hidden);
	}
	EXPECT_EQ(hidden_name("d/" + std::string(254, 'a'), 7).size(), 2u + 255u);
}

} // namespace
