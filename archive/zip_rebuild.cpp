// The rebuild copies the image in member order, slice by slice; only a replaced member's local
// header fields, data and descriptor, and every central offset, change. Archives whose bytes
// cannot all be accounted for as stub, members, directory and end (gaps, zip64 records, several
// disks) are refused rather than written differently.
#include "archive/zip_rebuild.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "archive/zip_member.h"

namespace {

// Stores the reason only when the caller asked for one, and returns false so that callers can
// write return Fail(...) in a single step.
bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// Overwrites four bytes that already exist, least significant byte first; the string never grows,
// so at + 3 must already lie inside it.
void Put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The low word goes first, so the eight bytes read back the same through ZipRead64.
void Put64(std::string* s, size_t at, uint64_t v) {
  Put32(s, at, static_cast<uint32_t>(v));
  Put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}

// Where in a local header its zip64 field lies (both sizes in it, as a local one must hold
// them), or 0.
size_t LocalZip64Field(const uint8_t* header, size_t localLength) {
  // The local header keeps the name length at offset 26 and the extra length at 28; the extra
  // records begin right after the 30-byte fixed part and the name.
  const size_t nameLength = ZipRead16(header + 26);
  const size_t extraLength = ZipRead16(header + 28);
  // Each extra record is a 2-byte id and a 2-byte length followed by its data; the walk stops at
  // the end of the extra area or of localLength, whichever comes first.
  for (size_t p = 30 + nameLength; p + 4 <= 30 + nameLength + extraLength && p + 4 <= localLength;) {
    const size_t length = ZipRead16(header + p + 2);
    // The first 0x0001 record decides the result: it needs 16 data bytes for both 8-byte sizes.
    // The result is the offset of the record's own header, so the sizes lie at +4 and +12; a valid
    // offset is at least 30, so 0 cannot be mistaken for one.
    if (ZipRead16(header + p) == 0x0001) return length >= 16 && p + 4 + length <= localLength ? p : 0;
    p += 4 + length;
  }
  return 0;
}

// Unlike Put32, this grows the string.
void Append32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Indices sorted by local header offset, so members are written in their file order while entries
// keeps directory order.
std::vector<size_t> ByPlace(const ZipArchive& a) {
  std::vector<size_t> order(a.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&a](size_t x, size_t y) { return a.entries[x].local < a.entries[y].local; });
  return order;
}

// One past the member's last byte. For example, data at 100 with 50 compressed bytes and a 16-byte
// descriptor ends at 166.
size_t MemberEnd(const ZipEntry& e) { return e.data + static_cast<size_t>(e.compressedSize) + e.descriptorLength; }

}  // namespace

std::string WhyNotRebuildable(const ZipArchive& a) {
  if (a.spanned) return "spanned over several disks";
  if (a.zip64) return "a zip64 archive (not rewritten)";
  // Each member must start exactly where the one before it ended, the first one where the stub
  // ends. For example, if a member ends at 166, the next local header must be at 166.
  size_t at = a.prefixEnd;
  for (size_t i : ByPlace(a)) {
    const ZipEntry& e = a.entries[i];
    if (e.local != at) return "bytes between members that no entry accounts for";
    at = MemberEnd(e);
  }
  if (at != a.centralStart) return "bytes between the last member and the directory";
  if (a.centralEnd != a.endRecord) return "bytes between the directory and its end record";
  // The empty string means nothing blocks an exact rebuild.
  return "";
}

bool RebuildZip(const ZipArchive& a, const std::vector<MemberReplacement>& replaced, const uint8_t* newStub,
                std::string* out, std::string* why) {
  const std::string refused = WhyNotRebuildable(a);
  if (!refused.empty()) return Fail(why, refused);
  const uint8_t* image = a.image;
  try {
    out->clear();
    out->reserve(a.size);
    // newStub must hold prefixEnd bytes, because only that many are taken from it.
    out->append(reinterpret_cast<const char*>(newStub != nullptr ? newStub : image), a.prefixEnd);
    std::vector<const MemberReplacement*> replacementOf(a.entries.size(), nullptr);
    // at() throws out_of_range for an index past the entries; the handler at the end reports it.
    // When an entry is named twice, the later replacement wins.
    for (const MemberReplacement& r : replaced) replacementOf.at(r.entry) = &r;
    std::vector<uint64_t> newLocal(a.entries.size());
    std::vector<uint32_t> newCrc(a.entries.size());
    std::vector<uint64_t> newCompressed(a.entries.size()), newUncompressed(a.entries.size());
    for (size_t i : ByPlace(a)) {
      const ZipEntry& e = a.entries[i];
      // Recorded relative to base, as the central directory stores offsets. The stub keeps its
      // length, so base still applies to the new image.
      newLocal[i] = out->size() - a.base;
      newCrc[i] = e.crc;
      newCompressed[i] = e.compressedSize;
      newUncompressed[i] = e.uncompressedSize;
      const MemberReplacement* r = replacementOf[i];
      if (r == nullptr) {
        // A member that is not replaced keeps its header, data and descriptor byte for byte.
        out->append(reinterpret_cast<const char*>(image + e.local), MemberEnd(e) - e.local);
        continue;
      }
      if ((e.flags & kZipFlagEncrypted) != 0) return Fail(why, "an encrypted member cannot be written again");
      if (e.method != kZipStored && e.method != kZipDeflated) return Fail(why, "a member's compression cannot be written again");
      std::string data;
      if (!CompressMember(e.method, r->contents.data(), r->contents.size(), &data)) return Fail(why, "out of memory");
      // 0xFFFFFFFF is the value that calls for a zip64 field, so that value and anything above it
      // are refused.
      if (data.size() >= 0xFFFFFFFF || r->contents.size() >= 0xFFFFFFFF) return Fail(why, "a member would need zip64");
      newCrc[i] = ZipCrc32(r->contents.data(), r->contents.size());
      newCompressed[i] = data.size();
      newUncompressed[i] = r->contents.size();
      const size_t header = out->size();
      // The old local header is copied first, and then its CRC (offset 14) and sizes (18 and 22)
      // are patched at header.
      out->append(reinterpret_cast<const char*>(image + e.local), e.localLength);
      // A descriptor's member may carry zeros in its local header: kept so, as its writer left it.
      const bool localZeros = (e.flags & kZipFlagDescriptor) != 0 && ZipRead32(image + e.local + 14) == 0 &&
                              ZipRead32(image + e.local + 18) == 0 && ZipRead32(image + e.local + 22) == 0;
      if (!localZeros) {
        Put32(out, header + 14, newCrc[i]);
        // A local header that gives its sizes in a zip64 field (all ones here) keeps that form,
        // its 64-bit sizes written anew.
        const bool localWide = ZipRead32(image + e.local + 18) == 0xFFFFFFFF || ZipRead32(image + e.local + 22) == 0xFFFFFFFF;
        if (localWide) {
          const size_t field = LocalZip64Field(image + e.local, e.localLength);
          if (field == 0) return Fail(why, "a member's local zip64 field is not the form this scanner writes");
          // Inside the zip64 record the uncompressed size comes first, at +4, and the compressed
          // size follows at +12.
          Put64(out, header + field + 4, newUncompressed[i]);
          Put64(out, header + field + 12, newCompressed[i]);
        } else {
          Put32(out, header + 18, static_cast<uint32_t>(newCompressed[i]));
          Put32(out, header + 22, static_cast<uint32_t>(newUncompressed[i]));
        }
      }
      out->append(data);
      // A 16-byte descriptor carries the signature; a 12-byte one starts straight with the CRC.
      if (e.descriptorLength == 16) Append32(out, 0x08074b50);
      if (e.descriptorLength == 12 || e.descriptorLength == 16) {
        Append32(out, newCrc[i]);
        Append32(out, static_cast<uint32_t>(newCompressed[i]));
        Append32(out, static_cast<uint32_t>(newUncompressed[i]));
      } else if (e.descriptorLength != 0) {
        // Refusing here leaves out partly written; only the false result counts.
        return Fail(why, "a zip64 data descriptor (not rewritten)");
      }
    }
    // The directory follows the last member, written again in its original entry order.
    const size_t centralStart = out->size();
    for (size_t i = 0; i < a.entries.size(); ++i) {
      const ZipEntry& e = a.entries[i];
      const size_t at = out->size();
      out->append(reinterpret_cast<const char*>(image + e.central), e.centralLength);
      // The central header offsets patched below are: CRC at 16, compressed size at 20,
      // uncompressed size at 24, local header offset at 42.
      if (newLocal[i] >= 0xFFFFFFFF) return Fail(why, "the archive would need zip64");
      Put32(out, at + 16, newCrc[i]);
      Put32(out, at + 20, static_cast<uint32_t>(newCompressed[i]));
      Put32(out, at + 24, static_cast<uint32_t>(newUncompressed[i]));
      Put32(out, at + 42, static_cast<uint32_t>(newLocal[i]));
    }
    const size_t centralSize = out->size() - centralStart;
    const size_t end = out->size();
    // This copy includes the end record's comment and any bytes after it; the entry counts stay
    // valid because no member is added or removed.
    out->append(reinterpret_cast<const char*>(image + a.endRecord), a.endLength);
    if (centralStart - a.base >= 0xFFFFFFFF) return Fail(why, "the archive would need zip64");
    // The directory size goes at offset 12 and its offset from base at 16.
    Put32(out, end + 12, static_cast<uint32_t>(centralSize));
    Put32(out, end + 16, static_cast<uint32_t>(centralStart - a.base));
  } catch (const std::bad_alloc&) {
    return Fail(why, "out of memory");
  } catch (const std::out_of_range&) {
    return Fail(why, "a replacement names no member");
  }
  return true;
}

bool CheckRebuiltZip(const ZipArchive& old, const std::vector<MemberReplacement>& replaced, const std::string& rebuilt,
                     std::string* why) {
  ZipArchive now;
  std::string readWhy;
  const uint8_t* image = reinterpret_cast<const uint8_t*>(rebuilt.data());
  if (ReadZipArchive(image, rebuilt.size(), &now, &readWhy) != ZipRead::kOk) {
    return Fail(why, "the rebuilt archive does not read back (" + readWhy + ")");
  }
  // The stub length and base must come back unchanged, or the offsets written would be measured
  // from the wrong place.
  if (now.entries.size() != old.entries.size() || now.base != old.base || now.prefixEnd != old.prefixEnd) {
    return Fail(why, "the rebuilt archive does not read back with the same members");
  }
  std::vector<bool> isReplaced(old.entries.size(), false);
  for (const MemberReplacement& r : replaced) isReplaced[r.entry] = true;
  for (size_t i = 0; i < now.entries.size(); ++i) {
    const ZipEntry& e = now.entries[i];
    const ZipEntry& o = old.entries[i];
    // Entries are paired by index, so matching names show that the directory order held.
    if (e.name != o.name) return Fail(why, "the rebuilt archive's members are not in their old order");
    if (!isReplaced[i]) {
      const size_t length = MemberEnd(o) - o.local;
      // Local headers hold no offsets, so an untouched member must come back identical over its
      // header, data and descriptor.
      if (MemberEnd(e) - e.local != length || std::memcmp(image + e.local, old.image + o.local, length) != 0) {
        return Fail(why, "a member that was not cleaned differs in the rebuilt archive");
      }
    }
    // Every member that can be read is read again, whatever its part in the clean.
    if ((e.flags & kZipFlagEncrypted) != 0 || (e.method != kZipStored && e.method != kZipDeflated)) continue;
    // Encrypted members, and members with another method, cannot be read here, so they were
    // skipped above.
    if (!MemberMatchesCrc(now, e)) return Fail(why, "a member of the rebuilt archive does not match its CRC");
  }
  return true;
}
