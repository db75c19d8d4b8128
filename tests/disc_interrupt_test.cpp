// A disc mended in place over its cue sheet's data file, ended by a
// signal at any moment of the run: the file is the old one or the whole
// mended one, never a mix, and nothing is left beside it. Run with the
// unnamed temporary copy and, as the fallback binary, with the named
// one that catchable signals remove.
#include "harness.h"
#include "sealed_disc.h"
#include "sector_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef VELLOX_NAMED_TEMP_BIN
const std::string bin = VELLOX_NAMED_TEMP_BIN;
#else
const std::string bin;
#endif

// Form 1 sectors, each sealed, whose every fourth sector has a patched
// byte and an old EDC and ECC: the mend writes a quarter of the image.
void make_disc(std::uint32_t sectors, std::string &raw, std::string &mended)
{
	raw = sealed_disc(sectors, 5);
	mended = raw;
	for (std::uint32_t lba = 20; lba < sectors; lba += 4) {
		raw[std::size_t{lba} * 2352 + 40] ^= 0x55;
		mended[std::size_t{lba} * 2352 + 40] ^= 0x55;
		seal_form1(reinterpret_cast<unsigned char *>(&mended[std::size_t{lba} * 2352]));
	}
}

TEST(DiscInterrupt, InPlaceMendIsWholeOrNotAtAll)
{
	scratch_dir dir;
	std::string raw, mended;
	make_disc(30000, raw, mended); // 70 MB
	const std::string cue =
		"FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
	write_file(dir / "game.cue", cue);
	const std::vector<std::string> args = {"-q", "-y", "-i", "game.cue"};

	write_file(dir / "game.bin", raw);
	auto t0 = std::chrono::steady_clock::now();
	ASSERT_EQ(wait_vellox(start_vellox(dir.path, args, "", bin)), 0);
	const double whole =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	ASSERT_TRUE(read_file(dir / "game.bin") == mended);

	std::mt19937 rng(38);
	const int per_signal = 10;
	int old_ones = 0, new_ones = 0;
	// A Windows binary under Wine is the very process started here, and
	// SIGKILL ends it as being terminated would; the console's own events
	// cannot be sent to it from here (a SIGINT reaches it as one now and
	// then, and it ends as Ctrl-C ends a process, status 0xC000013A).
	const std::vector<int> signals = is_windows_binary()
						 ? std::vector<int>{SIGKILL}
						 : std::vector<int>{SIGKILL, SIGTERM, SIGINT};
	for (int sig : signals) {
		for (int i = 0; i < per_signal; i++) {
			write_file(dir / "game.bin", raw);
			const double at = whole *
					  (i + std::uniform_real_distribution<>(0, 1)(rng)) /
					  per_signal;
			SCOPED_TRACE("signal " + std::to_string(sig) + " after " +
				     std::to_string(at) + " s");
			const int pid = start_vellox(dir.path, args, "", bin);
			std::this_thread::sleep_for(std::chrono::duration<double>(at));
			kill(pid, sig);
			const int status = wait_vellox(pid);
			EXPECT_TRUE(status == 0 || status == -sig) << status;
			const std::string now = read_file(dir / "game.bin");
			const bool is_old = now == raw, is_new = now == mended;
			EXPECT_TRUE(is_old || is_new) << "a mix of " << now.size() << " bytes";
			old_ones += is_old;
			new_ones += is_new;
			// SIGKILL can't be caught: a named copy stays behind then,
			// hidden, and only then.
			std::set<std::string> names = list_dir(dir.path);
			names.erase("game.bin");
			names.erase("game.cue");
			if (!bin.empty() && sig == SIGKILL)
				for (auto it = names.begin(); it != names.end();)
					it = (*it)[0] == '.' ? names.erase(it) : std::next(it);
			for (const auto &n : names) {
				ADD_FAILURE() << "left behind: " << n;
				std::remove((dir / n).c_str());
			}
			for (const auto &n : list_dir(dir.path))
				if (n[0] == '.')
					std::remove((dir / n).c_str());
		}
	}
	std::printf("interrupted mends (a whole run: %.0f ms): %d left the old file, %d the "
		    "mended one\n",
		    whole * 1000, old_ones, new_ones);
}

} // namespace
