// The cue sheet read whole: every FILE, every TRACK with its INDEX 00
// and 01, PREGAP and POSTGAP; the first track is the data track the
// boot path reads, its INDEX 01 where the disc's LBA 0 lies in the file.
// Commands and types are read in any case, behind a byte order mark
// too, as most loaders read them; pcsxr refuses both, which its
// findings say. The tracks are laid on the disc's axis as mednafen lays
// them (measured): each file's first byte follows the last file's last,
// a PREGAP adds sectors no file holds before INDEX 01, a POSTGAP after
// the track.
#include "disc_internal.h"

#include <cstdio>
#include <cstdlib>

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

// The modes the boot path reads a first track in.
const track_mode modes[] = {
	{"MODE1/2048", user_sector_size, 1},
	{"MODE1/2352", raw_sector_size, 1},
	{"MODE2/2352", raw_sector_size, 2},
};

// Every mode a later track may have.
const track_mode all_modes[] = {
	{"AUDIO", raw_sector_size, 0},      {"MODE1/2048", user_sector_size, 1},
	{"MODE1/2352", raw_sector_size, 1}, {"MODE2/2336", 2336, 2},
	{"MODE2/2352", raw_sector_size, 2},
};

file_kind kind_of(const std::string &type)
{
	return type == "BINARY"     ? file_kind::binary
	       : type == "MOTOROLA" ? file_kind::motorola
	       : type == "WAVE"     ? file_kind::wave
				    : file_kind::other;
}

unsigned long ul(std::uint64_t v)
{
	return static_cast<unsigned long>(v);
}

// The bytes of a file that hold sectors: a WAVE file's behind its
// header, which is 44 bytes as most writers lay it.
std::uint64_t sector_bytes(const image_file &f)
{
	constexpr std::uint64_t wave_header = 44;
	if (f.kind != file_kind::wave)
		return f.length;
	return f.length > wave_header ? f.length - wave_header : 0;
}

} // namespace

cue_sheet parse_cue(const std::string &text)
{
	cue_sheet cue;
	disc_model &model = cue.model;
	// The first file's first track: what the boot path reads.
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
	// A later track's fault that leaves the disc unlaid: mednafen
	// refuses such a sheet.
	bool later_fault = false;
	const auto later_error = [&](const std::string &what) {
		if (later_fault)
			return;
		later_fault = true;
		add_finding(cue.findings, severity::error, rule_id::cue_sheet, "",
			    text_of("Line %u of the cue sheet: %s", line_number, what.c_str()))
			.place.line = line_number;
	};
	while (pos < text.size()) {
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
		const bool first_track = model.files.size() == 1 && model.tracks.size() == 1;
		if (command == "FILE") {
			check_case(w[0]);
			image_file f;
			f.name = w.size() > 1 ? w[1] : "";
			f.type = w.size() > 2 ? folded(w[2]) : "";
			f.kind = kind_of(f.type);
			f.line = line_number;
			if (w.size() > 2)
				check_case(w[2]);
			if (model.files.empty()) {
				cue.file = f.name;
				file_type = f.type;
				file_line = line_number;
			} else if (f.name.empty()) {
				later_error("FILE names no file");
			}
			model.files.push_back(f);
		} else if (command == "TRACK" && !model.files.empty()) {
			check_case(w[0]);
			disc_track t;
			t.from_cue = true;
			t.line = line_number;
			t.file = model.files.size() - 1;
			t.number =
				w.size() > 1 ? static_cast<unsigned>(std::atoi(w[1].c_str())) : 0;
			t.mode_name = w.size() > 2 ? folded(w[2]) : "";
			if (w.size() > 2)
				check_case(w[2]);
			const track_mode *m = nullptr;
			for (const track_mode &each : all_modes)
				if (t.mode_name == each.name)
					m = &each;
			if (m) {
				t.sector_size = m->sector_size;
				t.mode = m->mode;
			}
			if (model.tracks.empty()) {
				mode = t.mode_name;
				track_line = line_number;
			} else if (!m) {
				later_error(text_of("TRACK %s's mode %s is not one read here",
						    escaped(w.size() > 1 ? w[1] : "").c_str(),
						    escaped(t.mode_name).c_str()));
			}
			model.tracks.push_back(t);
		} else if ((command == "INDEX" || command == "PREGAP" || command == "POSTGAP") &&
			   !model.tracks.empty()) {
			disc_track &t = model.tracks.back();
			const bool index = command == "INDEX";
			const std::string &at =
				w.size() > (index ? 2u : 1u) ? w[index ? 2 : 1] : "";
			const long frames = frames_of(at);
			const bool number01 =
				index && w.size() > 1 && (w[1] == "01" || w[1] == "1");
			const bool number00 =
				index && w.size() > 1 && (w[1] == "00" || w[1] == "0");
			if (first_track && number01) {
				check_case(w[0]);
				have_index = true;
				index_frames = frames;
				index_line = line_number;
				if (frames >= 0)
					t.start =
						static_cast<std::uint64_t>(frames) * t.sector_size;
				continue;
			}
			if (index && !number01 && !number00)
				continue; // INDEX 02 and on mark places inside the track
			check_case(w[0]);
			if (frames < 0) {
				later_error(text_of("%s's time \"%s\" is not mm:ss:ff (frames "
						    "0-74) (mednafen: \"Error opening CD\")",
						    command.c_str(), escaped(at).c_str()));
				continue;
			}
			const std::uint64_t n = static_cast<std::uint64_t>(frames);
			if (number01) {
				t.start = n * t.sector_size;
			} else if (number00) {
				t.has_index0 = true;
				t.index0 = n * t.sector_size;
			} else if (command == "PREGAP") {
				t.pregap = static_cast<std::uint32_t>(n);
			} else {
				t.postgap = static_cast<std::uint32_t>(n);
			}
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
	if (mode.empty() || model.tracks.front().file != 0)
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
	disc_track &first = model.tracks.front();
	first.mode_name = found->name;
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
	else if (index_frames > 0)
		add_finding(cue.findings, severity::note, rule_id::cue_sheet, "",
			    text_of("the first track's INDEX 01 is at frame %ld, not 00:00:00: the "
				    "disc's LBA 0 lies that far into the file",
				    index_frames))
			.place.line = index_line;
	cue.track = first;
	cue.readable = !later_fault;
	return cue;
}

void lay_tracks(disc_model &model, std::vector<finding> &findings)
{
	model.laid = false;
	for (const image_file &f : model.files)
		if (!f.opened)
			return;
	std::uint64_t at = 0; // the axis's next LBA
	for (std::size_t fi = 0; fi < model.files.size(); fi++) {
		image_file &f = model.files[fi];
		f.lba = static_cast<std::uint32_t>(at);
		std::uint64_t gaps = 0; // PREGAPs so far in this file, which it does not hold
		disc_track *last = nullptr;
		std::uint64_t file_sectors = 0;
		for (disc_track &t : model.tracks) {
			if (t.file != fi)
				continue;
			const std::uint64_t size = t.sector_size;
			file_sectors = sector_bytes(f) / size;
			const auto error = [&](const std::string &text) {
				add_finding(findings, severity::error, rule_id::cue_sheet, "", text)
					.place.line = t.line;
			};
			const std::uint64_t first = t.has_index0 ? t.index0 : t.start;
			if (first > t.start) {
				error(text_of("TRACK %02u on line %u: its INDEX 00 lies behind its "
					      "INDEX 01, so the disc can't be laid out",
					      t.number, t.line));
				return;
			}
			if (t.start > sector_bytes(f)) {
				error(text_of(
					"TRACK %02u on line %u: its INDEX 01 at byte %lu lies "
					"past the end of \"%s\", %lu bytes, so the disc can't be "
					"laid out (mednafen: \"Error opening CD\")",
					t.number, t.line, ul(t.start), escaped(f.name).c_str(),
					ul(sector_bytes(f))));
				return;
			}
			gaps += t.pregap;
			if (last) {
				const std::uint64_t last_end = last->start / last->sector_size;
				const std::uint64_t begin = first / size;
				if (begin < last_end) {
					error(text_of(
						"TRACK %02u on line %u starts at sector %lu of "
						"\"%s\", before TRACK %02u's INDEX 01 at sector "
						"%lu: the tracks overlap, so the disc can't be "
						"laid out",
						t.number, t.line, ul(begin),
						escaped(f.name).c_str(), last->number,
						ul(last_end)));
					return;
				}
				last->sectors = begin - last_end;
			}
			t.lba = static_cast<std::uint32_t>(at + gaps + t.start / size);
			gaps += t.postgap;
			last = &t;
		}
		if (last) {
			const std::uint64_t begin = last->start / last->sector_size;
			last->sectors = file_sectors > begin ? file_sectors - begin : 0;
			if (last->mode == 0 && sector_bytes(f) % raw_sector_size != 0)
				add_finding(
					findings, severity::note, rule_id::cue_sheet, "",
					text_of("\"%s\" holds %lu bytes, not whole 2352-byte "
						"sectors of audio: loaders leave the bytes behind "
						"the last whole sector unplayed",
						escaped(f.name).c_str(), ul(sector_bytes(f))))
					.place.line = f.line;
		}
		at += gaps + file_sectors;
	}
	model.sectors = at;
	model.laid = true;
}

disc_model single_track(const disc_reader &file, const disc_track &track)
{
	disc_model m;
	image_file f;
	f.opened = true;
	f.length = file.length;
	m.files.push_back(f);
	disc_track t = track;
	t.file = 0;
	t.lba = 0;
	t.sectors =
		file.length >= track.start ? (file.length - track.start) / track.sector_size : 0;
	m.tracks.push_back(t);
	m.sectors = t.sectors;
	m.laid = true;
	return m;
}

const disc_track *track_at(const disc_model &model, std::uint64_t lba)
{
	for (const disc_track &t : model.tracks)
		if (lba >= t.lba && lba - t.lba < t.sectors)
			return &t;
	return nullptr;
}
