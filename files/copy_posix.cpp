// The copy inside the kernel on Linux, run by run of data, so that a
// sparse input's holes stay holes; elsewhere the block loop does it all.
#include "file_ops.h"
#include "file_ops_platform.h"

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#ifdef __linux__
namespace {

// Calls step(bytes wanted) for as long as it moves bytes, keeping from and
// count up to date.
template <class Step> void drain(std::uint64_t &from, std::uint64_t &count, Step step)
{
	constexpr std::uint64_t chunk = 1u << 30;
	while (count > 0) {
		ssize_t n = step(static_cast<std::size_t>(count < chunk ? count : chunk));
		if (n <= 0)
			return;
		from += static_cast<std::uint64_t>(n);
		count -= static_cast<std::uint64_t>(n);
	}
}

// Moves what it can of one run of data inside the kernel.
void move_data(int in_fd, std::uint64_t &from, int out_fd, std::uint64_t &count, copy_method how)
{
	// On XFS and btrfs, copy_file_range shares the blocks instead of
	// copying them when the range starts block-aligned and runs to the
	// input's end or a hole, as a whole image from offset 0 does.
	if (how == copy_method::in_kernel)
		drain(from, count, [&](std::size_t want) {
			loff_t off = static_cast<loff_t>(from);
			return copy_file_range(in_fd, &off, out_fd, nullptr, want, 0);
		});
	drain(from, count, [&](std::size_t want) {
		off_t off = static_cast<off_t>(from);
		return sendfile(out_fd, in_fd, &off, want);
	});
}

// Where the next run of data at or after from begins, and where it ends,
// both no further than end. A file system that cannot say reports the
// whole file as data.
void next_data(int fd, std::uint64_t from, std::uint64_t end, std::uint64_t &data,
	       std::uint64_t &hole)
{
	off_t d = lseek(fd, static_cast<off_t>(from), SEEK_DATA);
	struct stat st;
	if (d < 0)
		// No data after from: a hole up to end, unless the input has
		// shrunk below end meanwhile, which the copy must then find.
		data = errno == ENXIO && fstat(fd, &st) == 0 &&
				       static_cast<std::uint64_t>(st.st_size) >= end
			       ? end
			       : from;
	else
		data = static_cast<std::uint64_t>(d) < end ? static_cast<std::uint64_t>(d) : end;
	off_t h = data < end ? lseek(fd, static_cast<off_t>(data), SEEK_HOLE) : -1;
	hole = h < 0 || static_cast<std::uint64_t>(h) > end || static_cast<std::uint64_t>(h) <= data
		       ? end
		       : static_cast<std::uint64_t>(h);
}

} // namespace

void copy_in_kernel(int in_fd, std::uint64_t &from, int out_fd, std::uint64_t &count,
		    copy_method how)
{
	// The holes of a sparse input stay holes in the copy, run by run, as
	// cp keeps them. An input whose blocks cover its length has none and
	// is copied in one run, without the search, which costs milliseconds
	// on a large tmpfs file.
	struct stat st;
	if (fstat(in_fd, &st) != 0 || st.st_blocks * 512 >= st.st_size) {
		move_data(in_fd, from, out_fd, count, how);
		return;
	}
	// Finding the holes moves the input's position, which is put back.
	const off_t pos = lseek(in_fd, 0, SEEK_CUR);
	const std::uint64_t end = from + count;
	// Holes lie within the input's length; the range may pass its end if
	// the input shrank, which the copy must then find.
	const std::uint64_t limit = static_cast<std::uint64_t>(st.st_size) < end
					    ? static_cast<std::uint64_t>(st.st_size)
					    : end;
	std::uint64_t last_hole = 0; // the length skipped last, when it ends the range
	while (count > 0) {
		std::uint64_t data = from, hole = end;
		if (from < limit)
			next_data(in_fd, from, limit, data, hole);
		if (hole == limit)
			hole = end;
		if (data > from) {
			if (lseek(out_fd, static_cast<off_t>(data - from), SEEK_CUR) < 0)
				break;
			last_hole = data - from;
			count -= last_hole;
			from = data;
			continue;
		}
		std::uint64_t run = hole - from, left = run;
		move_data(in_fd, from, out_fd, left, how);
		count -= run - left;
		last_hole = 0;
		if (left > 0)
			break; // the block loop takes the rest
	}
	// A hole at the end gives the copy its length only once the copy is
	// cut there; where that fails, the block loop writes the hole out.
	if (last_hole > 0) {
		off_t at = lseek(out_fd, 0, SEEK_CUR);
		if (at < 0 || ftruncate(out_fd, at) != 0) {
			lseek(out_fd, -static_cast<off_t>(last_hole), SEEK_CUR);
			from -= last_hole;
			count += last_hole;
		}
	}
	if (pos >= 0)
		lseek(in_fd, pos, SEEK_SET);
}
#else
// No in-kernel copy here: the block loop does it all.
void copy_in_kernel(int, std::uint64_t &, int, std::uint64_t &, copy_method) {}
#endif
