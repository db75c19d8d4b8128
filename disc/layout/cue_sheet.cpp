// The cue sheet: the first FILE, its first TRACK and that track's INDEX
// 01, which is where the disc's LBA 0 lies in the file. Commands and
// types are read in any case, behind a byte order mark too, as most
// loaders read them; pcsxr refuses both, which its findings say.
#include "disc_internal.h"

#include <cstdio>

namespace {

// The words of one line; a word in double quotes may hold blanks.
std::vector<std::string> words_of(const std::string &line)
{
	std::vector<std::string> words;
	std::size_t i = 0;
	while (i < line.size()) {
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
			i++;
		if (i >= line.size())
			break;
		std::string w;
		if (line[i] == '"') {
			const std::size_t end = line.find('"', i + 1);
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
	if (std::sscanf(msf.c_str(), "%3u:%2u:%2u%c", &m, &s, &f, &tail) != 3 || s >= 60 || f >= 75)
		return -1;
	return (static_cast<long>(m) * 60 + s) * 75 + f;
}

struct track_mode {
	const char *name;
	std::uint32_t sector_size;
	unsigned mode;
};

const track_mode modes[] = {
	{"MODE1/2048", user_sector_size, 1},
	{"MODE1/2352", raw_sector_size, 1},
	{"MODE2/2352", raw_sector_size, 2},
};

} // namespace

cue_sheet parse_cue(const std::string &text)
{
	cue_sheet cue;
	enum { before_file, before_track, in_track, done } state = before_file;
	std::string file_type, mode;
	bool have_index = false;
	long index_frames = 0;
	unsigned line_number = 0, file_line = 0, track_line = 0, index_line = 0;
	const loader_set pcsxr = one(loader::pcsxr);
	std::size_t pos = 0;
	if (text.compare(0, sizeof utf8_bom, utf8_bom, sizeof utf8_bom) == 0) {
		pos = sizeof utf8_bom;
		add_warning(cue.findings, rule_id::cue_bom, "",
			    "the cue sheet starts with a UTF-8 byte order mark", pcsxr,
			    "save it without one")
			.place = finding_place{0, sizeof utf8_bom, 1};
	}
	bool case_reported = false;
	// A command or type not in capitals, which pcsxr does not match.
	const auto check_case = [&](const std::string &word) {
		if (case_reported || word == folded(word))
			return;
		case_reported = true;
		add_warning(cue.findings, rule_id::cue_case, "",
			    text_of("\"%s\" on line %u is not in capitals", escaped(word).c_str(),
				    line_number),
			    pcsxr, "write the cue sheet's commands and types in capitals")
			.place.line = line_number;
	};
	while (pos < text.size() && state != done) {
		line_number++;
		std::size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(pos, end - pos);
		pos = end + 1;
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
			check_case(w[0]);
			cue.file = w.size() > 1 ? w[1] : "";
			file_type = w.size() > 2 ? folded(w[2]) : "";
			if (w.size() > 2)
				check_case(w[2]);
			file_line = line_number;
			state = before_track;
		} else if (command == "TRACK" && state == before_track) {
			check_case(w[0]);
			mode = w.size() > 2 ? folded(w[2]) : "";
			if (w.size() > 2)
				check_case(w[2]);
			track_line = line_number;
			state = in_track;
		} else if (command == "TRACK" && state == in_track) {
			state = done;
		} else if (command == "INDEX" && state == in_track && w.size() > 2 &&
			   (w[1] == "01" || w[1] == "1")) {
			check_case(w[0]);
			have_index = true;
			index_frames = frames_of(w[2]);
			index_line = line_number;
		}
	}

	auto fail = [&](const std::string &text, unsigned line) {
		add_finding(cue.findings, severity::error, rule_id::cue_sheet, "", text)
			.place.line = line;
		return cue;
	};
	const std::string file = escaped(cue.file);
	if (cue.file.empty())
		return fail("The cue sheet names no FILE", file_line);
	if (mode.empty())
		return fail(text_of("The cue sheet has no TRACK for FILE \"%s\"", file.c_str()),
			    file_line);
	const track_mode *found = nullptr;
	for (const track_mode &m : modes)
		if (mode == m.name)
			found = &m;
	if (mode == "AUDIO") {
		// A definite fault of the disc, not a cue sheet this checker
		// can't read: every loader looks for the volume descriptor in
		// the first track.
		add_warning(cue.findings, rule_id::cue_sheet, "",
			    "the first track is AUDIO, so the disc's LBA 16 holds no volume "
			    "descriptor",
			    every, "put the data track first")
			.place.line = track_line;
		return cue;
	}
	if (!found)
		return fail(text_of("The first track's mode %s is not one read here (MODE1/2048, "
				    "MODE1/2352, MODE2/2352)",
				    escaped(mode).c_str()),
			    track_line);
	cue.track.sector_size = found->sector_size;
	cue.track.mode = found->mode;
	cue.track.mode_name = found->name;
	cue.track.from_cue = true;
	if (file_type != "BINARY")
		add_warning(cue.findings, rule_id::cue_sheet, "",
			    text_of("FILE \"%s\" is of type %s, not BINARY, which a data track's "
				    "file is",
				    file.c_str(),
				    file_type.empty() ? "(none)" : escaped(file_type).c_str()),
			    one(loader::mednafen), "write BINARY")
			.place.line = file_line;
	if (!have_index || index_frames < 0)
		add_finding(cue.findings, severity::note, rule_id::cue_sheet, "",
			    "the first track has no INDEX 01 mm:ss:ff: its data is taken to start "
			    "at the file's start")
			.place.line = index_line ? index_line : track_line;
	else if (index_frames > 0) {
		add_finding(cue.findings, severity::note, rule_id::cue_sheet, "",
			    text_of("the first track's INDEX 01 is at frame %ld, not 00:00:00: the "
				    "disc's LBA 0 lies that far into the file",
				    index_frames))
			.place.line = index_line;
		cue.track.start = static_cast<std::uint64_t>(index_frames) * found->sector_size;
	}
	cue.readable = true;
	return cue;
}
