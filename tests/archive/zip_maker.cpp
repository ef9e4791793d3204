// The test archives' writer: straightforward headers, zlib for deflate.
#include "tests/archive/zip_maker.h"

#include "archive/zip_member.h"

namespace {

// Appends the low 16 bits of v little-endian, low byte first, and drops any higher bits; 0x0403
// becomes bytes 03 04.
void Add16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Add32(std::string* s, uint32_t v) {
  Add16(s, v & 0xFFFF);
  Add16(s, v >> 16);
}

}  // namespace

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes AsBytes(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Overwrites four bytes already in the image, little-endian, so tests can patch a made zip; s must
// hold at least at+4 bytes.
void Put32At(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16At(std::string* s, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

MadeZip MakeZip(const std::vector<MadeMember>& members, const std::string& comment, const std::string& prefix,
                bool adjusted) {
  MadeZip zip;
  std::string& s = zip.bytes;
  s = prefix;
  // When not adjusted, offsets count from the zip's own start, so the prefix length is subtracted:
  // with a 100-byte prefix, the first local header at image offset 100 is recorded as 0.
  const size_t base = adjusted ? 0 : prefix.size();
  std::vector<std::string> datas;
  std::vector<uint32_t> crcs;
  for (const MadeMember& m : members) {
    std::string data;
    // Only method 8 is deflated; any other method stores the raw bytes while the headers still
    // carry m.method.
    CompressMember(m.method == 8 ? 8 : 0, m.data.data(), m.data.size(), &data);
    const uint32_t crc = ZipCrc32(m.data.data(), m.data.size());
    // With a descriptor, bit 3 is set and the local CRC and sizes are zero; the real values follow
    // the data in a signed descriptor.
    const uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 0x0008 : 0));
    zip.locals.push_back(s.size());
    Add32(&s, 0x04034b50);
    Add16(&s, 20);
    Add16(&s, flags);
    Add16(&s, m.method);
    Add16(&s, 0x6000);
    Add16(&s, 0x5021);
    Add32(&s, m.descriptor ? 0 : crc);
    Add32(&s, m.descriptor ? 0 : static_cast<uint32_t>(data.size()));
    Add32(&s, m.descriptor ? 0 : static_cast<uint32_t>(m.data.size()));
    Add16(&s, static_cast<uint32_t>(m.name.size()));
    Add16(&s, static_cast<uint32_t>(m.extra.size()));
    s += m.name;
    s += m.extra;
    s += data;
    if (m.descriptor) {
      Add32(&s, 0x08074b50);
      Add32(&s, crc);
      Add32(&s, static_cast<uint32_t>(data.size()));
      Add32(&s, static_cast<uint32_t>(m.data.size()));
    }
    // Kept so the central directory repeats each member's CRC and compressed size without
    // compressing again.
    datas.push_back(data);
    crcs.push_back(crc);
  }
  zip.central = s.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const MadeMember& m = members[i];
    Add32(&s, 0x02014b50);
    Add16(&s, 0x031E);
    Add16(&s, 20);
    // The flags must match the local header's, bit 3 included.
    Add16(&s, static_cast<uint16_t>(m.flags | (m.descriptor ? 0x0008 : 0)));
    Add16(&s, m.method);
    Add16(&s, 0x6000);
    Add16(&s, 0x5021);
    Add32(&s, crcs[i]);
    Add32(&s, static_cast<uint32_t>(datas[i].size()));
    Add32(&s, static_cast<uint32_t>(m.data.size()));
    Add16(&s, static_cast<uint32_t>(m.name.size()));
    Add16(&s, static_cast<uint32_t>(m.extra.size()));
    Add16(&s, static_cast<uint32_t>(m.comment.size()));
    Add16(&s, 0);
    Add16(&s, 0);
    Add32(&s, 0x81A40000);
    // Uses the same base as the end record, so both offsets count from one origin.
    Add32(&s, static_cast<uint32_t>(zip.locals[i] - base));
    s += m.name;
    s += m.extra;
    s += m.comment;
  }
  // The central directory spans every byte written since zip.central.
  const size_t centralSize = s.size() - zip.central;
  Add32(&s, 0x06054b50);
  Add16(&s, 0);
  Add16(&s, 0);
  // Entries on this disk and entries in total are the same count, since the image is one disk.
  Add16(&s, static_cast<uint32_t>(members.size()));
  Add16(&s, static_cast<uint32_t>(members.size()));
  Add32(&s, static_cast<uint32_t>(centralSize));
  Add32(&s, static_cast<uint32_t>(zip.central - base));
  Add16(&s, static_cast<uint32_t>(comment.size()));
  s += comment;
  return zip;
}
