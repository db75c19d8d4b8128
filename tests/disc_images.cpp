/*
 * Builds the tests' disc images in layers. iso_image() plans where directories and files go,
 * writes their records, then fills the volume descriptor and path tables into sectors left blank
 * at the front. raw_image() wraps each 2048-byte sector as a 2352-byte one with address, EDC and
 * ECC, and lay_tracks() puts further tracks and a cue sheet behind such data. The planned LBAs
 * hold only because the image is appended in the order in which they were given out.
 */
#include "disc_images.h"
#include "sector_seal.h"

#include <cstdio>
#include <cstring>

const char licence_america[] =
	"          Licensed  by          Sony Computer Entertainment Amer  ica ";
const char licence_europe[] = "          Licensed  by          Sony Computer Entertainment Euro pe";
const char good_cnf[] =
	"BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";

namespace {

const std::uint32_t sector = 2048;

void put16(std::string &s, std::size_t at, std::uint32_t v)
{
	s[at] = static_cast<char>(v & 0xff);
	s[at + 1] = static_cast<char>(v >> 8 & 0xff);
}

void put32(std::string &s, std::size_t at, std::uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xff);
}

void put32_be(std::string &s, std::size_t at, std::uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i) & 0xff);
}

// ISO 9660 stores such numbers twice, low byte first and then high byte first: 22 becomes 16 00 00
// 00 00 00 00 16 in hex.
void both32(std::string &s, std::size_t at, std::uint32_t v)
{
	put32(s, at, v);
	put32_be(s, at + 4, v);
}

// Rounds up: 4096 bytes take 2 sectors, 4097 take 3, and 0 take none.
std::uint32_t sectors_for(std::uint64_t bytes)
{
	return static_cast<std::uint32_t>((bytes + sector - 1) / sector);
}

// A directory record; with XA attributes (xa >= 0) its 14 bytes of
// them behind the name.
std::string record(const std::string &name, std::uint32_t lba, std::uint32_t size, bool dir,
		   int xa = -1)
{
	// 33 fixed bytes and the name, padded to an even length: "MAIN.EXE;1" gives 43, so 44. The XA
	// bytes then start at an even offset. The total is stored in one byte, so it must stay below
	// 256.
	std::size_t len = 33 + name.size();
	len += len & 1;
	const std::size_t su = len;
	if (xa >= 0)
		len += 14;
	std::string r(len, '\0');
	if (xa >= 0) {
		// The attributes are stored high byte first, unlike the fields written by put16(): 0x0d55
		// becomes 0d 55.
		r[su + 4] = static_cast<char>(xa >> 8 & 0xff);
		r[su + 5] = static_cast<char>(xa & 0xff);
		r[su + 6] = 'X';
		r[su + 7] = 'A';
	}
	r[0] = static_cast<char>(len);
	both32(r, 2, lba);
	both32(r, 10, size);
	r[18] = 126; // 2026
	r[19] = 12;
	r[20] = 24;
	r[25] = dir ? 2 : 0;
	// The volume number 1 in both byte orders: 01 00 here, then 00 01 in the two bytes behind.
	put16(r, 28, 1);
	r[30] = 0;
	r[31] = 1;
	r[32] = static_cast<char>(name.size());
	std::memcpy(&r[33], name.data(), name.size());
	return r;
}

struct dir_plan {
	std::string name; // "" for the root
	// One sector is a first guess, which iso_image() replaces once it knows the directory's
	// records.
	std::uint32_t lba = 0, sectors = 1;
	std::size_t parent = 0; // its index among the directories
	std::string leaf;       // its name in its parent
	std::vector<std::string> records;
};

// The records laid into sectors, none crossing a sector's end: into
// the given number of sectors, or with 0 into as many as they fill.
std::string lay_records(const std::vector<std::string> &records, std::uint32_t sectors)
{
	std::string out;
	for (const std::string &r : records) {
		// At a sector's start the room is a whole sector, so nothing is padded there. With 2040
		// bytes laid, a record of 42 doesn't fit the 8 left: they become zeros and the record
		// starts at 2048.
		const std::size_t room = sector - out.size() % sector;
		if (r.size() > room)
			out += std::string(room, '\0');
		out += r;
	}
	if (sectors == 0)
		sectors = sectors_for(out.size());
	out.resize(std::size_t{sectors} * sector, '\0');
	return out;
}

std::uint32_t laid_sectors(const std::vector<std::string> &records)
{
	const std::uint32_t n = sectors_for(lay_records(records, 0).size());
	return n == 0 ? 1 : n;
}

} // namespace

std::string iso_image(const disc_layout &layout)
{
	// Path table: the root, then each folder under it.
	std::string table;
	// Writes the numbers low byte first, as the first of the two path tables has them; the other
	// is derived from the finished table further down.
	auto add_entry = [&table](const std::string &name, std::uint32_t lba,
				  std::uint32_t parent) {
		std::string e(8 + name.size() + (name.size() & 1), '\0');
		e[0] = static_cast<char>(name.size());
		put32(e, 2, lba);
		put16(e, 6, parent);
		std::memcpy(&e[8], name.data(), name.size());
		table += e;
	};
	std::vector<dir_plan> dirs(1 + layout.dirs.size());
	// A path that is no known folder falls back to the root, index 0, without an error.
	auto dir_index = [&dirs](const std::string &name) {
		for (std::size_t i = 0; i < dirs.size(); i++)
			if (dirs[i].name == name)
				return i;
		return std::size_t{0};
	};
	// The root's entry: 8 bytes, a name of one byte and one of padding.
	std::size_t table_size = 10;
	for (std::size_t i = 0; i < layout.dirs.size(); i++) {
		dir_plan &d = dirs[i + 1];
		d.name = layout.dirs[i];
		const std::size_t slash = d.name.rfind('\\');
		d.leaf = slash == std::string::npos ? d.name : d.name.substr(slash + 1);
		// The parent is looked up among the names filled in so far, so a folder listed before its
		// parent would land in the root. For "DATA\\SUB" the leaf is SUB and the parent is the
		// index of DATA.
		d.parent = slash == std::string::npos ? 0 : dir_index(d.name.substr(0, slash));
		table_size += 8 + d.leaf.size() + (d.leaf.size() & 1);
	}
	const std::uint32_t table_sectors = sectors_for(table_size);
	// The descriptors are LBA 16 and 17, and the two path tables follow from 18. A table of one
	// sector puts the root directory at LBA 20.
	std::uint32_t next = 18 + 2 * table_sectors;

	// Directory sizes first (records of a fixed length), then places.
	for (int pass = 0; pass < 2; pass++) {
		// The first pass finds each directory's size, which doesn't depend on the LBAs because a
		// record's length doesn't. The second gives out the final places with those sizes; after
		// one pass alone, a directory of two sectors would overlap what follows it.
		std::uint32_t at = next;
		for (dir_plan &d : dirs) {
			d.lba = at;
			at += d.sectors;
		}
		std::uint32_t file_at = at;
		for (dir_plan &d : dirs)
			d.records.clear();
		for (dir_plan &d : dirs) {
			d.records.push_back(
				record(std::string(1, '\0'), d.lba, d.sectors * sector, true));
			// The root's parent is index 0, itself, so its ".." points back at it.
			const dir_plan &up = dirs[d.parent];
			d.records.push_back(
				record(std::string(1, '\1'), up.lba, up.sectors * sector, true));
		}
		for (const disc_file &f : layout.files) {
			const std::uint32_t size =
				f.record_size >= 0 ? static_cast<std::uint32_t>(f.record_size)
						   : static_cast<std::uint32_t>(f.data.size());
			const bool laid = f.lba < 0;
			dirs[dir_index(f.dir)].records.push_back(
				record(f.name, laid ? file_at : static_cast<std::uint32_t>(f.lba),
				       size, false, f.xa));
			// Moves on by the sectors of the data, not by the size in the record: record_size may
			// claim any length without shifting the files behind.
			if (laid)
				file_at += sectors_for(f.data.size());
		}
		for (std::size_t i = 1; i < dirs.size(); i++)
			dirs[dirs[i].parent].records.push_back(
				record(dirs[i].leaf, dirs[i].lba, dirs[i].sectors * sector, true));
		for (dir_plan &d : dirs)
			d.sectors = laid_sectors(d.records);
	}
	table.clear();
	// Parents in the path table are numbered from 1, and the root is its own parent. The entries
	// are written only now, when the LBAs are final.
	add_entry(std::string(1, '\0'), dirs[0].lba, 1);
	for (std::size_t i = 1; i < dirs.size(); i++)
		add_entry(dirs[i].leaf, dirs[i].lba,
			  static_cast<std::uint32_t>(dirs[i].parent + 1));

	// Blank room for everything before the root directory; the licence, descriptors and tables are
	// copied into it below.
	std::string img(std::size_t{next} * sector, '\0');
	for (const dir_plan &d : dirs)
		img += lay_records(d.records, d.sectors);
	for (const disc_file &f : layout.files) {
		// Must skip the same files as the planning did, or the data behind would no longer be at
		// the LBAs in their records.
		if (f.lba >= 0)
			continue;
		std::string data = f.data;
		data.resize(std::size_t{sectors_for(data.size())} * sector, '\0');
		img += data;
	}
	img += std::string(std::size_t{layout.extra_sectors} * sector, '\0');
	// Counts the blank sectors too: 24 and 150 make the good disc's 174.
	const std::uint32_t total = static_cast<std::uint32_t>(img.size() / sector);

	const std::string licence = layout.licence.empty() ? licence_america : layout.licence;
	std::memcpy(&img[4 * sector], licence.data(), licence.size());
	std::string pvd(sector, '\0');
	std::memcpy(&pvd[0], "\1CD001\1", 7);
	std::memcpy(&pvd[8], "PLAYSTATION                     ", 32);
	std::memcpy(&pvd[40], "VELLOX_TEST                     ", 32);
	both32(pvd, 80, total);
	put16(pvd, 120, 1);
	pvd[122] = 0;
	pvd[123] = 1;
	put16(pvd, 124, 1);
	pvd[126] = 0;
	pvd[127] = 1;
	put16(pvd, 128, sector);
	pvd[130] = 8;
	pvd[131] = 0;
	both32(pvd, 132, static_cast<std::uint32_t>(table.size()));
	put32(pvd, 140, 18);
	put32_be(pvd, 148, 18 + table_sectors);
	const std::string root =
		record(std::string(1, '\0'), dirs[0].lba, dirs[0].sectors * sector, true);
	// The root's record is 34 bytes, 33 and a name of one byte, which is just the space the
	// descriptor has for it.
	std::memcpy(&pvd[156], root.data(), 34);
	pvd[881] = 1;
	std::memcpy(&img[16 * sector], pvd.data(), sector);
	// The literal is split because C and D are hex digits, which "\xff" would otherwise take in.
	std::memcpy(&img[17 * sector],
		    "\xff"
		    "CD001\1",
		    7);
	std::string l_table = table, m_table = table;
	// Turns the copy into the table with the high byte first: the LBA is read from the untouched
	// table and the parent's two bytes are swapped. The step is an entry's length with its
	// padding, 10 for the root.
	for (std::size_t p = 0; p < m_table.size();) {
		const std::size_t len = static_cast<unsigned char>(m_table[p]);
		const std::uint32_t lba = static_cast<std::uint32_t>(
			static_cast<unsigned char>(l_table[p + 2]) |
			static_cast<unsigned char>(l_table[p + 3]) << 8 |
			static_cast<unsigned char>(l_table[p + 4]) << 16 |
			static_cast<unsigned char>(l_table[p + 5]) << 24);
		put32_be(m_table, p + 2, lba);
		std::swap(m_table[p + 6], m_table[p + 7]);
		p += 8 + len + (len & 1);
	}
	std::memcpy(&img[18 * sector], l_table.data(), l_table.size());
	std::memcpy(&img[(18 + table_sectors) * sector], m_table.data(), m_table.size());
	return img;
}

std::uint32_t edc_of(const std::string &bytes)
{
	// Starts from 0 and inverts nothing at the end, so bytes that are all zero have the EDC 0.
	std::uint32_t edc = 0;
	for (unsigned char c : bytes) {
		edc ^= c;
		for (int bit = 0; bit < 8; bit++)
			edc = edc & 1 ? (edc >> 1) ^ 0xd8018001u : edc >> 1;
	}
	return edc;
}

namespace {

char bcd(unsigned v)
{
	return static_cast<char>((v / 10) << 4 | (v % 10));
}

} // namespace

namespace {

// The EDC, and the ECC's P and Q parity written out plainly.
void seal(std::string &raw, std::size_t at)
{
	auto *s = reinterpret_cast<unsigned char *>(&raw[at]);
	if (raw[at + 15] == 2) {
		put32(raw, at + 0x818, edc_of(raw.substr(at + 0x10, 0x808)));
		if (s[18] & 0x20)
			return;
	} else {
		// In Mode 1 the EDC covers the sector from its first byte, address included, while in Mode
		// 2 it starts at the subheader. That is why raw_image() can reuse a sector's codes only in
		// Mode 2.
		put32(raw, at + 0x810, edc_of(raw.substr(at, 0x810)));
	}
	// The order matters: P parity covers the EDC written above, and Q parity covers P.
	plain_p_parity(s, raw[at + 15] == 2);
	plain_q_parity(s, raw[at + 15] == 2);
}

} // namespace

void reseal_sector(std::string &raw, std::uint32_t lba)
{
	seal(raw, std::size_t{lba} * 2352);
}

std::string raw_sector(const std::string &data, std::uint32_t lba, unsigned mode)
{
	std::string s(2352, '\0');
	for (int i = 1; i <= 10; i++)
		s[static_cast<std::size_t>(i)] = '\xff';
	// Addresses begin at 00:02:00, 150 frames in, with 75 frames a second. LBA 4 is frame 154, so
	// 00:02:04, each part in BCD.
	const unsigned at = lba + 150;
	s[12] = bcd(at / 4500 % 100);
	s[13] = bcd(at / 75 % 60);
	s[14] = bcd(at % 75);
	s[15] = static_cast<char>(mode);
	if (mode == 2) {
		s[18] = 8;
		s[22] = 8;
	}
	// Data shorter than a sector leaves zeros behind it, and longer data is cut at 2048 bytes.
	std::memcpy(&s[mode == 2 ? 24 : 16], data.data(),
		    data.size() < sector ? data.size() : sector);
	// The string holds this one sector, so its index is 0 whatever its address on the disc.
	reseal_sector(s, 0);
	return s;
}

std::string raw_image(const std::string &iso, unsigned mode)
{
	std::string raw;
	const std::uint32_t count = static_cast<std::uint32_t>(iso.size() / sector);
	raw.reserve(std::size_t{count} * 2352);
	for (std::uint32_t lba = 0; lba < count; lba++) {
		// A Mode 2 sector's EDC and parity leave its header out: a sector
		// whose data is the one before's (blank ones) takes its codes, with
		// its own address.
		const std::size_t data = std::size_t{lba} * sector;
		if (mode == 2 && lba > 0 &&
		    iso.compare(data, sector, iso, data - sector, sector) == 0) {
			const std::size_t here = raw.size();
			raw.append(raw, here - 2352, 2352);
			const unsigned at = lba + 150;
			raw[here + 12] = bcd(at / 4500 % 100);
			raw[here + 13] = bcd(at / 75 % 60);
			raw[here + 14] = bcd(at % 75);
			continue;
		}
		raw += raw_sector(iso.substr(data, sector), lba, mode);
	}
	return raw;
}

std::string with_subchannel(const std::string &raw)
{
	std::string out;
	for (std::size_t at = 0; at + 2352 <= raw.size(); at += 2352)
		out += raw.substr(at, 2352) + std::string(96, '\0');
	return out;
}

std::string cue_sheet_for(const std::string &bin, const std::string &mode)
{
	return "FILE \"" + bin + "\" BINARY\r\n  TRACK 01 " + mode +
	       "\r\n    INDEX 01 00:00:00\r\n";
}

// Has to change together with boot_exe()'s defaults, since the expected outputs are built from it.
const std::string boot_exe_fields = "id\tPS-X EXE\n"
				    "text\t0x00000000\n"
				    "data\t0x00000000\n"
				    "pc0\t0x80010000\n"
				    "gp0\t0x00000000\n"
				    "t_addr\t0x80010000\n"
				    "t_size\t0x00000800\n"
				    "d_addr\t0x00000000\n"
				    "d_size\t0x00000000\n"
				    "b_addr\t0x00000000\n"
				    "b_size\t0x00000000\n"
				    "s_addr\t0x801ffff0\n"
				    "s_size\t0x00000000\n"
				    "\n";

std::string boot_exe(std::uint32_t t_size, std::size_t length)
{
	// The length and t_size are independent, so a test can make a header that announces more than
	// the file holds. The defaults agree: 2048 bytes of header and 0x800 of text make 4096.
	std::string exe(length, '\0');
	std::memcpy(&exe[0], "PS-X EXE", 8);
	put32(exe, 16, 0x80010000); // pc0
	put32(exe, 24, 0x80010000); // t_addr
	put32(exe, 28, t_size);
	put32(exe, 48, 0x801ffff0); // s_addr
	const char marker[] = "Sony Computer Entertainment Inc. for North America area";
	std::memcpy(&exe[0x4c], marker, sizeof marker - 1);
	for (std::size_t i = 2048; i < length; i++)
		exe[i] = static_cast<char>(i * 7 + 3);
	return exe;
}

// The order is relied on: tests reach SYSTEM.CNF as files[0] and the EXE as files[1].
disc_layout good_disc()
{
	disc_layout d;
	d.files.push_back({"", "SYSTEM.CNF;1", good_cnf});
	d.files.push_back({"", "MAIN.EXE;1", boot_exe()});
	d.extra_sectors = 150; // the blank sectors builders leave behind the data
	return d;
}

std::string bad_raw_disc()
{
	disc_layout bad = good_disc();
	bad.licence = licence_europe;
	bad.files[0].data = "BOOT = cdrom:\\MAIN.EXE;1 \nSTACK = 801FFF02\r\n";
	bad.files[1].data = boot_exe(0x800, 3856);
	std::string raw = raw_image(iso_image(bad));
	// Done after the sector was sealed, so its stored EDC no longer fits its contents.
	raw[2 * 2352 + 0x818] ^= 0x55; // the EDC of LBA 2
	return raw;
}

std::string audio_sectors(std::uint32_t sectors, unsigned seed)
{
	std::string out(std::size_t{sectors} * 2352, '\0');
	// The bytes run from 1 to 251, so neither the 00 nor the ff of a sync pattern can occur.
	for (std::size_t i = 0; i < out.size(); i++)
		out[i] = static_cast<char>((i * 13 + seed * 101) % 251 + 1);
	return out;
}

std::vector<std::uint32_t> track_lbas(std::uint32_t data_sectors,
				      const std::vector<extra_track> &tracks)
{
	std::vector<std::uint32_t> lba{0};
	std::uint32_t at = data_sectors;
	for (const extra_track &t : tracks) {
		// The pregap counts on the disc whether or not a file holds it. Behind 174 data sectors, a
		// track with a pregap of 150 has its INDEX 01 at LBA 324.
		at += t.pregap;
		lba.push_back(at);
		at += t.sectors;
	}
	return lba;
}

tracks_image lay_tracks(const std::string &data, const std::vector<extra_track> &tracks,
			const std::string &stem)
{
	tracks_image img;
	img.lba = track_lbas(static_cast<std::uint32_t>(data.size() / 2352), tracks);
	// The first track's file gets "(Track 1)" unless the track behind it shares that file; then it
	// is "game.bin" for the default stem.
	auto file_name = [&](std::size_t n) {
		return tracks.empty() || tracks[0].own_file
			       ? stem + " (Track " + std::to_string(n) + ").bin"
			       : stem + ".bin";
	};
	img.files.emplace_back(file_name(1), data);
	img.cue = "FILE \"" + img.files[0].first +
		  "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
	auto msf = [](std::uint64_t frames) {
		char t[16];
		std::snprintf(t, sizeof t, "%02u:%02u:%02u", static_cast<unsigned>(frames / 4500),
			      static_cast<unsigned>(frames / 75 % 60),
			      static_cast<unsigned>(frames % 75));
		return std::string(t);
	};
	for (std::size_t i = 0; i < tracks.size(); i++) {
		const extra_track &t = tracks[i];
		if (t.own_file) {
			img.files.emplace_back(stem + " (Track " + std::to_string(i + 2) + ").bin",
					       "");
			img.cue += "FILE \"" + img.files.back().first + "\" " + t.type + "\r\n";
		}
		// Taken only after a new file may have been added, as growing the vector would leave an
		// earlier reference dangling.
		std::string &bytes = img.files.back().second;
		char head[32];
		std::snprintf(head, sizeof head, "  TRACK %02u %s\r\n",
			      static_cast<unsigned>(i + 2), t.raw.empty() ? "AUDIO" : "MODE2/2352");
		img.cue += head;
		// The cue's times count from the start of the file, not of the disc. In a file of its own,
		// a pregap of 150 gives INDEX 00 at 00:00:00 and INDEX 01 at 00:02:00.
		const std::uint64_t at = bytes.size() / 2352;
		if (t.pregap > 0 && t.pregap_in_file) {
			img.cue += "    INDEX 00 " + msf(at) + "\r\n";
			bytes += std::string(std::size_t{t.pregap} * 2352, '\0');
		} else if (t.pregap > 0) {
			// These sectors are in no file, so INDEX 01 stays where the file's bytes ended, though
			// track_lbas() still counts them.
			img.cue += "    PREGAP " + msf(t.pregap) + "\r\n";
		}
		img.cue += "    INDEX 01 " + msf(bytes.size() / 2352) + "\r\n";
		// A data track's bytes are laid as given, while the LBAs come from t.sectors: the two must
		// agree for the tracks behind to be where img.lba says.
		bytes += t.raw.empty() ? audio_sectors(t.sectors, static_cast<unsigned>(i + 2))
				       : t.raw;
	}
	return img;
}
