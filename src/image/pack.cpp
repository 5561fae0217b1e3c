/*
 * Reads and writes the all-in-one package. A buffer is recognised as version 2 or version 1 by the
 * magic at offset 0, or as a version-1 package that follows a raw leading image whose length comes
 * from its "BCL1" or "VQ7" header. Lookups scan an index of 12-byte little-endian entries, each
 * holding offset, size and id, with offsets counted from the buffer's start. Building writes the
 * header and index, copies each entry zero-padded to 64 bytes, and collects the checksum piece by
 * piece through pack_piece_sum, storing it at 0x24 last. Every reported failure goes through Fail,
 * which hands the status text to the sink and returns the status unchanged.
 */
#include "image/pack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "common/byte_order.h"
#include "common/word_checksum.h"

namespace tarnbell {

const uint8_t kPackV2Magic[16] = {0x07, 0x2E, 0x01, 0xD6, 0xBC, 0x10, 0x91, 0x4F,
                                  0xB2, 0x8A, 0x35, 0x2F, 0x82, 0x26, 0x1A, 0x50};
const uint8_t kPackV1Magic[16] = {0x90, 0xBE, 0x27, 0x88, 0xCD, 0x36, 0xC2, 0x4F,
                                  0xA9, 0x87, 0x73, 0xA8, 0x48, 0x4E, 0x84, 0xB1};

namespace {

// The version-1 index starts right after its 28-byte header (0x1C is 28).
constexpr uint32_t kV1IndexOffset = 0x1C;
constexpr uint32_t kBclLengthOffset = 12;
constexpr uint32_t kBclHeaderSize = 16;
constexpr uint32_t kChipNameOffset = 0x50;
constexpr uint32_t kChipImageLengthOffset = 0x68;

int Fail(const DiagnosticsSink& diagnostics, int status) {
  if (diagnostics) {
    char line[32];
    // The longest possible line, with 11 characters for INT_MIN, comes to 21 bytes, so n is always
    // the full length and fits the buffer.
    const int n = std::snprintf(line, sizeof line, "ruvizuz:%d\r\n", status);
    diagnostics(std::string_view(line, static_cast<size_t>(n)));
  }
  return status;
}

std::span<const uint8_t> Span(ByteRange range) {
  return {range.data, range.length};
}

bool HasMagicAt(ByteRange buffer, uint64_t offset, const uint8_t (&magic)[16]) {
  // The offset is checked before the subtraction, so length - offset cannot wrap; an offset past
  // the end gives false.
  if (offset > buffer.length || buffer.length - offset < sizeof magic) return false;
  return std::memcmp(buffer.data + offset, magic, sizeof magic) == 0;
}

bool HasBytesAt(ByteRange buffer, uint64_t offset, const char* text, size_t size) {
  if (offset > buffer.length || buffer.length - offset < size) return false;
  return std::memcmp(buffer.data + offset, text, size) == 0;
}

// Where a package's index lives: its entry count, the index's first byte and the offset that
// entry offsets count from (always the buffer's start).
struct IndexPlace {
  // Offset of the 32-bit entry count.
  uint64_t count_offset;
  // Offset of the first 12-byte index entry.
  uint64_t index_offset;
};

// Scans the index for the first entry with `id`; every byte read is inside `buffer`.
int ScanIndex(ByteRange buffer, IndexPlace place, uint64_t header_end, uint32_t id,
              ByteRange* partition, const DiagnosticsSink& diagnostics) {
  const auto bytes = Span(buffer);
  // Fails only when the buffer is too short to hold the count field.
  const auto count = ReadLe32(bytes, place.count_offset);
  if (!count) return Fail(diagnostics, kPackNoHeader);
  // Computed in 64 bits, so no count can wrap it. For example, a count of 3 at 0x80 gives an end
  // of 0xA4.
  const uint64_t index_end = place.index_offset + uint64_t{*count} * kPackIndexEntrySize;
  // The header must fit as well, even when the index is small or empty.
  if (header_end > buffer.length || index_end > buffer.length)
    return Fail(diagnostics, kPackNoHeader);
  for (uint64_t at = place.index_offset; at < index_end; at += kPackIndexEntrySize) {
    // Every field read here lies inside the buffer, because at + 12 <= index_end <= length.
    if (*ReadLe32(bytes, at + 8) != id) continue;
    const uint64_t offset = *ReadLe32(bytes, at);
    const uint64_t size = *ReadLe32(bytes, at + 4);
    // Computed in 64 bits, so offset + size cannot wrap. Only the first entry with the id is
    // checked: if it lies outside, the lookup fails without trying any later duplicate.
    if (offset + size > buffer.length) return Fail(diagnostics, kPackEntryOutside);
    partition->data = buffer.data + offset;
    // The check above ensures size <= buffer.length, so the cast keeps the value.
    partition->length = static_cast<uint32_t>(size);
    return kPackOk;
  }
  return Fail(diagnostics, kPackNoEntry);
}

// Copies the entry's data to output + at, zero-fills it to `padded` bytes and returns the block's
// share of the package's word-index sum. Works in cache-sized pieces so each piece is summed
// while it is still hot; `at` and the piece size are even, so no word straddles two pieces.
uint32_t CopyPaddedBlock(uint8_t* output, uint64_t at, const PackEntry& entry, uint64_t padded) {
  constexpr uint64_t kPiece = 128 * 1024;
  const uint64_t size = entry.size;
  uint32_t sum = 0;
  for (uint64_t done = 0; done < padded;) {
    // Example: size 200001 gives padded 200064. The first piece copies 131072 bytes; the second
    // copies 68929 bytes and zeroes the last 63.
    const uint64_t n = std::min(kPiece, padded - done);
    uint8_t* piece = output + at + done;
    if (done < size) std::memcpy(piece, entry.data + done, std::min(n, size - done));
    const uint64_t zero_from = std::max(done, size);
    if (zero_from < done + n) std::memset(output + at + zero_from, 0, done + n - zero_from);
    sum += pack_piece_sum(piece, n, at + done);
    done += n;
  }
  return sum;
}

uint64_t PaddedSize(uint32_t size) {
  // Rounds up to a multiple of 64: 100 gives 128, 128 stays 128, 0 stays 0. The 64-bit sum cannot
  // wrap for sizes near 2^32.
  return (uint64_t{size} + kPackV2Alignment - 1) / kPackV2Alignment * kPackV2Alignment;
}

}  // namespace

int pack_leading_image_length(ByteRange buffer, ByteRange* image,
                              const DiagnosticsSink& diagnostics) {
  const auto bytes = Span(buffer);
  uint64_t length = 0;
  if (HasBytesAt(buffer, 0, "BCL1", 4)) {
    const auto stored = ReadBe32(bytes, kBclLengthOffset);
    if (!stored) return Fail(diagnostics, kPackNoHeader);
    // Stored length 0x1000 gives 4112. The 64-bit sum cannot wrap, and the check below rejects any
    // result longer than the buffer.
    length = kBclHeaderSize + uint64_t{*stored};
  } else if (HasBytesAt(buffer, kChipNameOffset, "VQ7", 3)) {
    const auto stored = ReadLe32(bytes, kChipImageLengthOffset);
    if (!stored) return Fail(diagnostics, kPackNoHeader);
    length = *stored;
  } else {
    return Fail(diagnostics, kPackNoHeader);
  }
  // After this check length <= buffer.length, so the cast keeps the value.
  if (length > buffer.length) return Fail(diagnostics, kPackBadArgument);
  image->data = buffer.data;
  image->length = static_cast<uint32_t>(length);
  return kPackOk;
}

int pack_version_of(ByteRange buffer, int* version, const DiagnosticsSink& diagnostics) {
  if (HasMagicAt(buffer, 0, kPackV2Magic)) {
    *version = 2;
    return kPackOk;
  }
  if (HasMagicAt(buffer, 0, kPackV1Magic)) {
    *version = 1;
    return kPackOk;
  }
  ByteRange image;
  if (pack_leading_image_length(buffer, &image, diagnostics) != kPackOk)
    return Fail(diagnostics, kPackBadArgument);
  // Version 1 counts both a bare leading image that fills the whole buffer and one followed by a
  // version-1 header.
  if (image.length == buffer.length || HasMagicAt(buffer, image.length, kPackV1Magic)) {
    *version = 1;
    return kPackOk;
  }
  return kPackNoHeader;  // deliberately silent: form detection only reports what it found
}

int pack_find_partition(ByteRange buffer, uint32_t id, ByteRange* partition,
                        const DiagnosticsSink& diagnostics) {
  // In both magic forms the index follows the form's own header directly.
  if (HasMagicAt(buffer, 0, kPackV2Magic)) {
    return ScanIndex(buffer, {kPackEntryCountOffset, kPackV2HeaderSize}, kPackV2HeaderSize, id,
                     partition, diagnostics);
  }
  if (HasMagicAt(buffer, 0, kPackV1Magic)) {
    return ScanIndex(buffer, {kPackEntryCountOffset, kV1IndexOffset}, kPackV1HeaderSize, id,
                     partition, diagnostics);
  }
  ByteRange image;
  if (pack_leading_image_length(buffer, &image, diagnostics) != kPackOk)
    return Fail(diagnostics, kPackBadArgument);
  // Id 0 is the leading image itself and needs no index.
  if (id == 0) {
    *partition = image;
    return kPackOk;
  }
  // Every header field is shifted by the image length; for a 4112-byte image the count is at 4136
  // and the index at 4140. Entry offsets still count from the buffer's start.
  const uint64_t header = image.length;
  if (!HasMagicAt(buffer, header, kPackV1Magic)) return Fail(diagnostics, kPackNoHeader);
  return ScanIndex(buffer, {header + kPackEntryCountOffset, header + kV1IndexOffset},
                   header + kPackV1HeaderSize, id, partition, diagnostics);
}

int pack_build_header(const PackEntry* entries, int count, uint8_t* output, uint32_t capacity,
                      uint32_t* header_size, uint64_t* package_size,
                      const DiagnosticsSink& diagnostics) {
  // All arguments are checked before anything is written to output.
  if (count <= 0 || entries == nullptr) return Fail(diagnostics, kPackBadArgument);
  if (capacity < kPackV2HeaderSize) return Fail(diagnostics, kPackNoRoom);
  if (output == nullptr) return Fail(diagnostics, kPackBadArgument);
  // Zeroing the whole header leaves the checksum field and every unwritten field at 0, which
  // pack_build relies on when it sums.
  std::memset(output, 0, kPackV2HeaderSize);
  std::memcpy(output, kPackV2Magic, sizeof kPackV2Magic);
  WriteLe32(output + 0x10, kPackFormatVersion);
  WriteLe32(output + 0x14, kPackV2HeaderSize);

  // count is known positive here; the 64-bit product cannot wrap.
  const uint64_t index_size = uint64_t{kPackIndexEntrySize} * static_cast<uint32_t>(count);
  if (kPackV2HeaderSize + index_size > capacity) return Fail(diagnostics, kPackNoRoom);
  std::memset(output + kPackV2HeaderSize, 0, index_size);
  WriteLe32(output + kPackEntryCountOffset, static_cast<uint32_t>(count));

  // Data starts right after the index. Two entries of 100 and 64 bytes give offsets 152 and 280
  // and a total of 344.
  uint64_t p = kPackV2HeaderSize + index_size;
  for (int i = 0; i < count; ++i) {
    const PackEntry& entry = entries[i];
    uint8_t* slot = output + kPackV2HeaderSize + uint64_t{kPackIndexEntrySize} * i;
    WriteLe32(slot, static_cast<uint32_t>(p));
    WriteLe32(slot + 4, entry.size);
    WriteLe32(slot + 8, entry.id);
    p += PaddedSize(entry.size);
    // Offsets and the total are 32-bit fields.
    if (p > std::numeric_limits<uint32_t>::max()) return Fail(diagnostics, kPackNoRoom);
  }
  // p has passed the 32-bit check on every step, so the cast keeps it.
  WriteLe32(output + kPackTotalSizeOffset, static_cast<uint32_t>(p));
  *header_size = kPackV2HeaderSize + static_cast<uint32_t>(index_size);
  *package_size = p;
  return kPackOk;
}

uint32_t pack_piece_sum(const uint8_t* piece, uint64_t length, uint64_t at) {
  // Word indexes count from the package's first byte: a piece's share is its own sum plus
  // (at / 2) for each of its words.
  return WordIndexSum({piece, length}) + static_cast<uint32_t>(at / 2 * (length / 2));
}

int pack_build(const PackEntry* entries, int count, uint8_t* output, uint32_t capacity,
               ByteRange* package, const DiagnosticsSink& diagnostics) {
  // Data pointers are checked before the header is written. The null-entries guard lets
  // pack_build_header report that case instead.
  for (int i = 0; entries != nullptr && i < count; ++i) {
    if (entries[i].data == nullptr && entries[i].size != 0) {
      return Fail(diagnostics, kPackBadArgument);
    }
  }
  uint32_t header_end = 0;
  uint64_t total = 0;
  if (int status =
          pack_build_header(entries, count, output, capacity, &header_end, &total, diagnostics);
      status != kPackOk) {
    return status;
  }
  uint64_t p = header_end;
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t padded = PaddedSize(entries[i].size);
    // The header step only bounded the total to 32 bits; each block is checked here against the
    // caller's capacity.
    if (p + padded > capacity) return Fail(diagnostics, kPackNoRoom);
    // p is always even: 0x80 + 12 * count is even and every padded size is a multiple of 64, so no
    // word straddles two blocks.
    sum += CopyPaddedBlock(output, p, entries[i], padded);
    p += padded;
  }
  // The checksum field is still 0 here.
  sum += pack_piece_sum(output, header_end, 0);
  // The shares are added with wrapping arithmetic, so taking the header's share last gives the
  // same sum as taking it first.
  WriteLe16(output + kPackChecksumOffset, pack_checksum_from_sum(sum));
  package->data = output;
  package->length = static_cast<uint32_t>(p);
  return kPackOk;
}

uint16_t pack_checksum(ByteRange range) {
  // The word-index sum narrowed to 16 bits. For a package built here it is 0 once the stored
  // checksum is included.
  return WordIndexSum(Span(range));
}

}  // namespace tarnbell
