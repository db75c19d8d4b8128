// A named run of sectors of the disc, as the file system lays them out:
// what a scan of every sector attributes each sector to.
#ifndef VELLOX_DISC_EXTENT_H
#define VELLOX_DISC_EXTENT_H

#include <cstdint>
#include <string>

// clang-format off
// A run of sectors with a name: a file, a directory, or an area of the disc.
struct disc_extent {
	std::uint32_t lba = 0;     // its first sector
	std::uint32_t sectors = 0; // how many
	std::string name;          // a path on the disc ("MOVIE.STR", "DATA\\LEVEL1.BIN"), or an area ("system area", "path table")
	bool form2 = false;        // its directory record's XA attributes say Form 2
};
// clang-format on

#endif
