// On file systems that share blocks between files (XFS with reflink,
// btrfs), a repaired copy must share all but a few blocks with its input
// and still hold exactly the right bytes. The directories to try are
// given, separated by colons, in VELLOX_SHARING_DIRS.
#include "harness.h"
#include "sealed_disc.h"
#include "sector_write.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::vector<std::string> sharing_dirs()
{
	std::vector<std::string> dirs;
	const char *v = std::getenv("VELLOX_SHARING_DIRS");
	std::istringstream s(v ? v : "");
	for (std::string d; std::getline(s, d, ':');)
		if (!d.empty())
			dirs.push_back(d);
	return dirs;
}

// The number of the file's blocks that it does not share with another
// file, as the file system reports them once the file is on disk.
long long own_blocks(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return -1;
	struct stat st;
	fstat(fd, &st);
	const std::size_t max = 512;
	std::vector<char> buf(sizeof(fiemap) + max * sizeof(fiemap_extent));
	long long own = 0;
	std::uint64_t start = 0;
	for (bool last = false; !last;) {
		std::memset(buf.data(), 0, buf.size());
		auto *fm = reinterpret_cast<fiemap *>(buf.data());
		fm->fm_start = start;
		fm->fm_length = FIEMAP_MAX_OFFSET;
		fm->fm_flags = FIEMAP_FLAG_SYNC;
		fm->fm_extent_count = max;
		if (ioctl(fd, FS_IOC_FIEMAP, fm) != 0) {
			close(fd);
			return -1;
		}
		if (fm->fm_mapped_extents == 0)
			break;
		for (unsigned i = 0; i < fm->fm_mapped_extents; i++) {
			const fiemap_extent &e = fm->fm_extents[i];
			if (!(e.fe_flags & FIEMAP_EXTENT_SHARED))
				own += static_cast<long long>(
					(e.fe_length + static_cast<std::uint64_t>(st.st_blksize) -
					 1) /
					static_cast<std::uint64_t>(st.st_blksize));
			start = e.fe_logical + e.fe_length;
			last = e.fe_flags & FIEMAP_EXTENT_LAST;
		}
	}
	close(fd);
	return own;
}

TEST(Sharing, CopiesShareTheInputsBlocks)
{
	const std::vector<std::string> dirs = sharing_dirs();
	if (dirs.empty()) {
		if (std::getenv("CI"))
			FAIL() << "CI must set VELLOX_SHARING_DIRS to XFS and btrfs mounts";
		GTEST_SKIP() << "VELLOX_SHARING_DIRS names no directory on a file system that "
				"shares blocks (XFS with reflink, btrfs)";
	}
	const std::size_t mib = 1024 * 1024;
	const struct {
		const char *copy;
		std::size_t length;
		std::uint32_t t_size;
		std::vector<std::string> args;
		long long own; // at most this many blocks of the copy its own
	} cases[] = {
		{"padded.exe", 40 * mib - 240, 0, {"game.exe"}, 4},
		{"fixed.exe", 40 * mib, 0, {"game.exe"}, 4},
		// Nothing to mend: -o's copy is the input's blocks, every one.
		{"game.ps-exe",
		 40 * mib,
		 40 * mib - 2048,
		 {"-q", "-o", "game.ps-exe", "game.exe"},
		 0},
	};
	for (const std::string &base : dirs) {
		for (const auto &c : cases) {
			SCOPED_TRACE(base + " " + c.copy);
			scratch_dir dir(base);
			const std::string img = make_image(c.length, c.t_size);
			write_file(dir / "game.exe", img);
			run_result r = run_vellox(dir.path, c.args, {"y\n"});
			ASSERT_EQ(r.status, 0) << r.out;
			const std::string want = padded_copy(img);
			EXPECT_EQ(read_file(dir / c.copy), want);
			EXPECT_EQ(read_file(dir / "game.exe"), img);
			const long long own = own_blocks(dir / c.copy);
			EXPECT_GE(own, 0) << "FIEMAP refused";
			EXPECT_LE(own, c.own) << "of " << want.size() / 4096 << " blocks";
			EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"game.exe", c.copy}));
		}
	}
}

// A disc's copy with three sectors mended owns only their blocks: the
// rest is the input's, shared, as -o and as -i on a cue sheet's file.
TEST(Sharing, MendedDiscSharesAllButItsMendedSectors)
{
	const std::vector<std::string> dirs = sharing_dirs();
	if (dirs.empty())
		GTEST_SKIP() << "VELLOX_SHARING_DIRS names no directory";
	const std::uint32_t sectors = 17000; // 40 MB
	std::string raw = sealed_disc(sectors, 7);
	std::string want = raw;
	for (std::uint32_t lba : {1000u, 1001u, 9000u}) {
		raw[std::size_t{lba} * 2352 + 100] ^= 1;
		want[std::size_t{lba} * 2352 + 100] ^= 1;
		seal_form1(reinterpret_cast<unsigned char *>(&want[std::size_t{lba} * 2352]));
	}
	for (const std::string &base : dirs)
		for (bool cue : {false, true}) {
			SCOPED_TRACE(base + (cue ? " -i on a cue" : " -o"));
			scratch_dir dir(base);
			write_file(dir / "game.bin", raw);
			std::vector<std::string> args = {"-q", "-y", "-o", "fixed.bin", "game.bin"};
			std::string copy = "fixed.bin";
			if (cue) {
				write_file(dir / "game.cue",
					   "FILE \"game.bin\" BINARY\r\n  TRACK 01 "
					   "MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
				args = {"-q", "-y", "-i", "game.cue"};
				copy = "game.bin";
				// The old file kept by a second name, so its blocks stay
				// and the copy's shared ones show as shared.
				ASSERT_EQ(
					link((dir / "game.bin").c_str(), (dir / "old.bin").c_str()),
					0);
			}
			const run_result r = run_vellox(dir.path, args);
			ASSERT_EQ(r.status, 0) << r.out;
			EXPECT_TRUE(read_file(dir / copy) == want);
			EXPECT_TRUE(read_file(dir / (cue ? "old.bin" : "game.bin")) == raw);
			const long long own = own_blocks(dir / copy);
			EXPECT_GE(own, 0) << "FIEMAP refused";
			// Three sectors, each across at most two blocks.
			EXPECT_LE(own, 6) << "of " << want.size() / 4096 << " blocks";
		}
}

} // namespace
