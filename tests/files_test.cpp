// The file layer on its own, over small files made by the tests.
#include "file_ops.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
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

} // namespace
