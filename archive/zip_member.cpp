// Inflating and deflating members with zlib, raw streams (zip keeps no zlib header).
#include "archive/zip_member.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace {

// Stores text in why when the caller gave one and always returns false; callers here return their
// own code after it.
bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

// zlib counts in 32 bits: a longer input is given in steps.
constexpr size_t kZlibStep = 1u << 30;

// Raw deflate (negative window bits) inflated into out until want bytes are out or the stream
// stops.
MemberRead Inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t want, bool whole, std::string* why) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return MemberRead::kMemory;
  size_t inLeft = inSize;
  size_t outDone = 0;
  const uint8_t* next = in;
  int rc = Z_OK;
  while (outDone < want) {
    // New input is handed over only once zlib has taken the last step, at most 1 GiB at a time so
    // the count fits in uInt.
    if (z.avail_in == 0 && inLeft > 0) {
      const size_t step = inLeft < kZlibStep ? inLeft : kZlibStep;
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = static_cast<uInt>(step);
      next += step;
      inLeft -= step;
    }
    const size_t room = want - outDone < kZlibStep ? want - outDone : kZlibStep;
    z.next_out = out + outDone;
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    outDone = static_cast<size_t>(z.next_out - out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) {
      inflateEnd(&z);
      return MemberRead::kMemory;
    }
    // Z_BUF_ERROR alone only means no progress; once all input is given, it means the stream was
    // cut short, and the loop ends.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) break;
  }
  // The whole member must end its stream exactly at its stated size, within its stated data.
  bool ok = outDone == want;
  if (ok && whole && rc != Z_STREAM_END) {
    // The output is full; the stream must end here with nothing more to give.
    uint8_t extra = 0;
    if (z.avail_in == 0 && inLeft > 0) {
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = static_cast<uInt>(inLeft < kZlibStep ? inLeft : kZlibStep);
    }
    z.next_out = &extra;
    z.avail_out = 1;
    // With one byte of room, a stream holding more than the stated size writes that byte and
    // fails; one that ends returns Z_STREAM_END with avail_out still 1.
    rc = inflate(&z, Z_NO_FLUSH);
    ok = rc == Z_STREAM_END && z.avail_out == 1;
  }
  inflateEnd(&z);
  // A stream that ends early, 900 bytes for a member said to hold 1000, leaves outDone below want
  // and is damaged too.
  if (!ok) {
    Fail(why, "its compressed data is damaged or its size is not what the directory says");
    return MemberRead::kDamaged;
  }
  return MemberRead::kOk;
}

}  // namespace

uint32_t ZipCrc32(const uint8_t* data, size_t size) {
  // crc32 with a null buffer gives the starting value; data then goes in steps of at most 1 GiB.
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const size_t step = size < kZlibStep ? size : kZlibStep;
    crc = crc32(crc, data, static_cast<uInt>(step));
    data += step;
    size -= step;
  }
  return static_cast<uint32_t>(crc);
}

MemberRead ReadMemberInto(const ZipArchive& archive, const ZipEntry& entry, uint8_t* out, size_t want, std::string* why) {
  const size_t size = static_cast<size_t>(entry.uncompressedSize);
  // A want at or past the member's size means the whole member, clamped to it; only then are the
  // stream's end and the CRC checked.
  const bool whole = want >= size;
  if (whole) want = size;
  const uint8_t* data = archive.image + entry.data;
  const size_t compressed = static_cast<size_t>(entry.compressedSize);
  if (entry.method == kZipStored) {
    // Stored data is copied as it is, so its two sizes must agree.
    if (compressed != size) {
      Fail(why, "a stored member whose two sizes differ");
      return MemberRead::kDamaged;
    }
    if (want > 0) std::memcpy(out, data, want);
  } else {
    const MemberRead r = Inflate(data, compressed, out, want, whole, why);
    if (r != MemberRead::kOk) return r;
  }
  if (whole && ZipCrc32(out, size) != entry.crc) {
    Fail(why, "its CRC is not what the directory says");
    return MemberRead::kDamaged;
  }
  return MemberRead::kOk;
}

MemberRead ReadMember(const ZipArchive& archive, const ZipEntry& entry, size_t want, std::vector<uint8_t>* out,
                      std::string* why) {
  // A stated size above half of size_t is refused as out of memory before allocating; otherwise
  // out holds min(want, size) bytes, such as 2 of a 1 MiB member, read without the CRC.
  if (entry.uncompressedSize > std::numeric_limits<size_t>::max() / 2) return MemberRead::kMemory;
  const size_t size = static_cast<size_t>(entry.uncompressedSize);
  try {
    out->resize(want < size ? want : size);
  } catch (const std::bad_alloc&) {
    return MemberRead::kMemory;
  }
  return ReadMemberInto(archive, entry, out->data(), out->size(), why);
}

bool CompressMember(uint16_t method, const uint8_t* data, size_t size, std::string* out) {
  try {
    if (method == kZipStored) {
      out->assign(reinterpret_cast<const char*>(data), size);
      return true;
    }
    if (size > std::numeric_limits<uLong>::max() / 2) return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Sized by deflateBound, out has room for the single Z_FINISH call to end the stream; it is
    // then cut to total_out.
    out->resize(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    z.avail_out = static_cast<uInt>(out->size());
    const int rc = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// No buffer of the member's size is needed: the output passes through one 64 KiB chunk, its CRC
// and count added up as it goes.
bool MemberMatchesCrc(const ZipArchive& archive, const ZipEntry& entry) {
  const uint8_t* data = archive.image + entry.data;
  const uint64_t compressed = entry.compressedSize;
  if (entry.method == kZipStored) {
    return compressed == entry.uncompressedSize && ZipCrc32(data, static_cast<size_t>(compressed)) == entry.crc;
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::vector<uint8_t> chunk(1 << 16);
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t total = 0;
  size_t inLeft = static_cast<size_t>(compressed);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // All input given and taken without the stream's end: the loop stops and the result is
      // false.
      if (inLeft == 0) break;
      const size_t step = inLeft < kZlibStep ? inLeft : kZlibStep;
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = static_cast<uInt>(step);
      data += step;
      inLeft -= step;
    }
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = chunk.size() - z.avail_out;
    crc = crc32(crc, chunk.data(), static_cast<uInt>(got));
    total += got;
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  inflateEnd(&z);
  // True only for a stream that ends with both its total and its CRC the stated ones; output
  // beyond the stated size makes total differ.
  return rc == Z_STREAM_END && total == entry.uncompressedSize && static_cast<uint32_t>(crc) == entry.crc;
}
