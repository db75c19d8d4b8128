// The file operations both platforms share: the block loop under every
// copy and the hidden names; each platform's own calls live in its
// *_posix.cpp and *_win.cpp files.
#include "file_ops.h"
#include "file_ops_platform.h"

#include <cerrno>
#include <memory>

temp_kind output_temp = temp_kind::unnamed;

namespace {

// Large enough that a copy costs a handful of system calls per megabyte,
// small enough that memory stays flat whatever the input size.
constexpr std::size_t block_size = 256 * 1024;

// The longest name part the common file systems take, in bytes.
constexpr std::size_t name_max = 255;

copy_status copy_blocks(int in_fd, std::uint64_t from, int out_fd, std::uint64_t count)
{
	if (count == 0)
		return copy_status::ok;
	std::size_t size = count < block_size ? count : block_size;
	std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
	while (count > 0) {
		std::size_t want = count < size ? count : size;
		long long n = read_at(in_fd, buf.get(), want, from);
		if (n < 0)
			return copy_status::read_error;
		if (n == 0) {
			errno = 0; // the input ended: no error of the system's
			return copy_status::short_input;
		}
		if (!write_all(out_fd, buf.get(), static_cast<std::size_t>(n)))
			return copy_status::write_error;
		from += static_cast<std::uint64_t>(n);
		count -= static_cast<std::uint64_t>(n);
	}
	return copy_status::ok;
}

} // namespace

bool read_exactly(std::FILE *f, std::uint64_t at, void *buf, std::size_t len)
{
	unsigned char *p = static_cast<unsigned char *>(buf);
	while (len > 0) {
		long long n = read_at(stream_fd(f), p, len, at);
		if (n <= 0) {
			if (n == 0)
				errno = 0;
			return false;
		}
		p += n;
		at += static_cast<std::uint64_t>(n);
		len -= static_cast<std::size_t>(n);
	}
	return true;
}

copy_status copy_range(int in_fd, std::uint64_t from, int out_fd, std::uint64_t count,
		       copy_method how)
{
	if (how != copy_method::blocks)
		copy_in_kernel(in_fd, from, out_fd, count, how);
	return copy_blocks(in_fd, from, out_fd, count);
}

std::string hidden_name(const std::string &path, unsigned n)
{
	std::size_t cut = path.find_last_of(path_separators);
	std::size_t base = cut == std::string::npos ? 0 : cut + 1;
	const std::string tail = "." + std::to_string(process_id()) + "." + std::to_string(n);
	// A name part may have at most 255 bytes: a long name is shortened,
	// never inside a UTF-8 character, to leave room for the dot and tail.
	const std::size_t room = name_max - 1 - tail.size();
	std::size_t len = path.size() - base;
	if (len > room) {
		len = room;
		while (len > 0 && (static_cast<unsigned char>(path[base + len]) & 0xc0) == 0x80)
			len--;
	}
	return path.substr(0, base) + "." + path.substr(base, len) + tail;
}
