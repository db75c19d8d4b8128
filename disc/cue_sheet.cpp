// The cue sheet: the first FILE, its first TRACK and that track's INDEX
// 01, which is where the disc's LBA 0 lies in the file.
#include "disc_internal.h"

#include <cstdio>

namespace {

// The words of one line; a word in double quotes may hold blanks.
std::vector<std::string> words_of(const std::string &line)
{
	std::vector<std::string> words;
	std::size_t i = 0;
	while (i < line.size()) {
		// A line's trailing blanks are skipped here too, so the check after this loop stops them
		// from adding an empty word.
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
			i++;
		if (i >= line.size())
			break;
		std::string w;
		if (line[i] == '"') {
			const std::size_t end = line.find('"', i + 1);
			// A quote that is never closed takes the rest of the line, as npos for a count means
			// up to the end. For FILE "A B.BIN" BINARY, i is 5 and end is 13, so 7 characters are
			// taken from 6.
			w = line.substr(i + 1, end == std::string::npos ? end : end - i - 1);
			i = end == std::string::npos ? line.size() : end + 1;
		} else {
			while (i < line.size() && line[i] != ' ' && line[i] != '\t')
				w += line[i++];
		}
		words.push_back(w);
	}
	return words;
}

std::string folded(std::string s)
{
	for (char &c : s)
		c = upper(c);
	return s;
}

// mm:ss:ff in frames, or -1 when it is not that.
long frames_of(const std::string &msf)
{
	unsigned m = 0, s = 0, f = 0;
	char tail = 0;
	// The %c converts only if something follows the frames, which makes the count 4 and refuses
	// the word.
	if (std::sscanf(msf.c_str(), "%3u:%2u:%2u%c", &m, &s, &f, &tail) != 3 || s >= 60 || f >= 75)
		return -1;
	// 75 frames make a second: 00:02:16 gives 2 * 75 + 16 = 166.
	return (static_cast<long>(m) * 60 + s) * 75 + f;
}

struct track_mode {
	const char *name;
	std::uint32_t sector_size;
	unsigned mode;
};

// Names stand in capitals because parse_cue compares them with a folded word.
const track_mode modes[] = {
	{"MODE1/2048", user_sector_size, 1},
	{"MODE1/2352", raw_sector_size, 1},
	{"MODE2/2352", raw_sector_size, 2},
};

} // namespace

cue_sheet parse_cue(const std::string &text)
{
	cue_sheet cue;
	// The state moves forward only, so an INDEX counts only after a TRACK, and a TRACK only after
	// a FILE; a second FILE or TRACK ends the reading.
	enum { before_file, before_track, in_track, done } state = before_file;
	std::string file_type, mode;
	bool have_index = false;
	long index_frames = 0;
	// Left in place, the mark would stick to the first word and FILE would not be recognised.
	std::size_t pos = text.compare(0, sizeof utf8_bom, utf8_bom, sizeof utf8_bom) == 0
				  ? sizeof utf8_bom
				  : 0;
	while (pos < text.size() && state != done) {
		std::size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(pos, end - pos);
		pos = end + 1;
		// A CR kept here would join the last word: BINARY would not match, and an INDEX time would
		// fail on its tail.
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		const std::vector<std::string> w = words_of(line);
		if (w.empty())
			continue;
		const std::string command = folded(w[0]);
		if (command == "FILE") {
			if (state != before_file) {
				state = done;
				break;
			}
			cue.file = w.size() > 1 ? w[1] : "";
			file_type = w.size() > 2 ? folded(w[2]) : "";
			state = before_track;
		} else if (command == "TRACK" && state == before_track) {
			mode = w.size() > 2 ? folded(w[2]) : "";
			state = in_track;
		} else if (command == "TRACK" && state == in_track) {
			state = done;
		} else if (command == "INDEX" && state == in_track && w.size() > 2 &&
			   (w[1] == "01" || w[1] == "1")) {
			// A later INDEX 01 of the same track replaces this one.
			have_index = true;
			index_frames = frames_of(w[2]);
		}
	}

	// Returns a copy of cue with readable still false, along with whatever was set before the
	// failure.
	auto fail = [&](const std::string &text) {
		add_finding(cue.findings, severity::error, rule_id::cue_sheet, "", text);
		return cue;
	};
	if (cue.file.empty())
		return fail("The cue sheet names no FILE");
	// Also reached when the TRACK line gives no mode.
	if (mode.empty())
		return fail(
			text_of("The cue sheet has no TRACK for FILE \"%s\"", cue.file.c_str()));
	const track_mode *found = nullptr;
	for (const track_mode &m : modes)
		if (mode == m.name)
			found = &m;
	// AUDIO is not in modes, so it must be tested before the general refusal to get its own text.
	if (mode == "AUDIO")
		return fail(
			"The first track is AUDIO: a PlayStation disc starts with its data track");
	if (!found)
		return fail(text_of("The first track's mode %s is not one read here (MODE1/2048, "
				    "MODE1/2352, MODE2/2352)",
				    mode.c_str()));
	cue.track.sector_size = found->sector_size;
	cue.track.mode = found->mode;
	cue.track.mode_name = found->name;
	cue.track.from_cue = true;
	if (file_type != "BINARY")
		add_finding(cue.findings, severity::warning, rule_id::cue_sheet, "",
			    text_of("FILE \"%s\" is of type %s, not BINARY: a data track's file "
				    "is read as it stands",
				    cue.file.c_str(),
				    file_type.empty() ? "(none)" : file_type.c_str()));
	// Here start keeps its default of 0, and the sheet still counts as readable.
	if (!have_index || index_frames < 0)
		add_finding(cue.findings, severity::warning, rule_id::cue_sheet, "",
			    "the first track has no INDEX 01 mm:ss:ff: its data is taken to start "
			    "at the file's start");
	else if (index_frames > 0) {
		add_finding(cue.findings, severity::warning, rule_id::cue_sheet, "",
			    text_of("the first track's INDEX 01 is at frame %ld, not 00:00:00: the "
				    "disc's LBA 0 lies that far into the file",
				    index_frames));
		// Widened before multiplying, so the product is made in 64 bits: 150 frames of 2352 bytes
		// start at byte 352800.
		cue.track.start = static_cast<std::uint64_t>(index_frames) * found->sector_size;
	}
	cue.readable = true;
	return cue;
}
