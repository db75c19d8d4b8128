// The disc stage's two halves: the check (disc_stage.cpp) opens a disc's
// files and lays its tracks, the mend (disc_mend.cpp) writes copies of
// the files whose sectors it mends.
#ifndef VELLOX_DISC_MEND_H
#define VELLOX_DISC_MEND_H

#include "disc_check.h"
#include "vellox.h"

#include <cstdio>
#include <string>
#include <vector>

// A disc's files, open for reading, as its model lays them.
struct disc_files {
	disc_model model;
	std::vector<std::FILE *> streams; // one per model file
	std::vector<std::string> paths;   // their names, as opened
};

// With -y, -o or -i: every raw sector of every data track mended where
// asked, each file with a mended sector written as its copy (the file
// itself with -i, else one copy only: -o's NAME, or fixed.bin); with -o
// and nothing to mend, the data file's copy as it is. Returns
// whether anything was written; with --check, written holds each file's
// copy as written, open for reading (nullptr where its file was not
// written), for the check of the disc as it now is.
bool mend_disc(run_state &run, const disc_files &disc, std::vector<std::FILE *> &written);

#endif
