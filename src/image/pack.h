#pragma once

#include <cstdint>

#include "common/diagnostics_sink.h"

namespace tarnbell {

// The all-in-one package container: form detection, lookup by partition id and building of a
// version-2 package. Pure functions over caller buffers; every result is a view into the buffer
// the caller passed and lives as long as that buffer. Nothing is read past a buffer's end.
//
// Every failure gives "ruvizuz:<status>\r\n" to the caller's diagnostics sink where it arises, so a
// failure inside a nested step reports once per level (a bad leading image in a lookup gives -2,
// then -6). Without a sink the functions are silent.

// A view of caller-owned bytes.
struct ByteRange {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// One partition handed to pack_build.
struct PackEntry {
  uint32_t id = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// Statuses of the package functions.
inline constexpr int kPackOk = 0;
// Neither header magic, no valid leading image, no version-1 header behind the leading image, or
// the buffer is too short for a field that has to be examined (magic, image fields, header+index).
inline constexpr int kPackNoHeader = -2;
// The index holds no entry with the requested id.
inline constexpr int kPackNoEntry = -4;
// Bad argument (no entries, null buffers), a leading image longer than the buffer, or a leading
// image whose length cannot be determined.
inline constexpr int kPackBadArgument = -6;
// The output buffer cannot hold the header, the index or a padded data block.
inline constexpr int kPackNoRoom = -7;
// The first index entry with the requested id points (partly) outside the package; such an entry
// is never handed out.
inline constexpr int kPackEntryOutside = -8;

inline constexpr uint32_t kPackFormatVersion = 0x16071515;
inline constexpr uint32_t kPackV2HeaderSize = 0x80;
inline constexpr uint32_t kPackV1HeaderSize = 28;
inline constexpr uint32_t kPackIndexEntrySize = 12;
inline constexpr uint32_t kPackV2Alignment = 64;
inline constexpr uint32_t kPackChecksumOffset = 0x24;
// Header fields read by everyone who looks into a package (both forms keep the count at 0x18).
inline constexpr uint32_t kPackEntryCountOffset = 0x18;
inline constexpr uint32_t kPackTotalSizeOffset = 0x1C;  // version 2 only
// Magic of each form, the GUIDs in their stored byte order.
extern const uint8_t kPackV2Magic[16];
extern const uint8_t kPackV1Magic[16];

// Length of the raw image at the start of a version-1 package: a "BCL1" image is 16 bytes plus
// the big-endian length at 12; an image whose chip name at 0x50 is "VQ7" has its little-endian
// length at 0x68. On success *image is the buffer's start with that length.
int pack_leading_image_length(ByteRange buffer, ByteRange* image,
                              const DiagnosticsSink& diagnostics = {});

// The package's form, 1 or 2, in *version.
int pack_version_of(ByteRange buffer, int* version, const DiagnosticsSink& diagnostics = {});

// The data of the first index entry with `id` (id 0 of a package that starts with a leading
// image is that image). *partition points into `buffer`; nothing is copied.
int pack_find_partition(ByteRange buffer, uint32_t id, ByteRange* partition,
                        const DiagnosticsSink& diagnostics = {});

// Lays out a version-2 package of `count` entries in `output` (capacity bytes): 0x80-byte header,
// the index, then each entry's data zero-padded to a multiple of 64, in input order. On success
// *package is the finished package at the start of `output`. The capacity needed is exactly
// 0x80 + 12 * count + the sum of the padded sizes. On failure `output` holds a partial layout.
int pack_build(const PackEntry* entries, int count, uint8_t* output, uint32_t capacity,
               ByteRange* package, const DiagnosticsSink& diagnostics = {});

// The streamed form of pack_build, for a package written piece by piece to a file: the header
// and index of `count` entries (only their ids and sizes are read) in `output`, the checksum
// field still 0, with *header_size the bytes written (0x80 + 12 * count) and *package_size the
// whole package's. Entry i's data then goes at the offset its index slot names, zero-padded to a
// multiple of 64. The same failures as pack_build, except that data is never looked at.
int pack_build_header(const PackEntry* entries, int count, uint8_t* output, uint32_t capacity,
                      uint32_t* header_size, uint64_t* package_size,
                      const DiagnosticsSink& diagnostics = {});
// The share of the package's word-index sum of `length` bytes that sit at package offset `at`;
// `at` must be even, and `length` too unless the piece ends the package. The shares of all the
// pieces (header included, padding included) add up to the package's sum.
uint32_t pack_piece_sum(const uint8_t* piece, uint64_t length, uint64_t at);
// The checksum to store at kPackChecksumOffset, given the sum of the package's shares taken
// while the field was 0.
inline uint16_t pack_checksum_from_sum(uint32_t sum) {
  return static_cast<uint16_t>(0u - sum);
}

// The raw word-index sum of `range` (not the stored checksum): a finished version-2 package sums
// to 0; the value pack_build stores is (0x10000 - sum of the package with the field at 0) & 0xFFFF.
uint16_t pack_checksum(ByteRange range);

}  // namespace tarnbell
