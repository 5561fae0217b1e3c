/*
 * Tests the package code in image/pack.h. pack_build lays its entries out behind a 0x80-byte
 * header and a 12-byte-per-entry index, with each block padded to a multiple of 64 bytes.
 * pack_checksum sums little-endian 16-bit words plus their word indexes. pack_find_partition and
 * pack_version_of read version 2 packages back, and version 1 packages with and without a leading
 * image. Built packages are compared byte for byte with the fixture writer. Failures are checked
 * both by status and by the lines written to a diagnostics sink.
 */
#include "image/pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "fixtures/diagnostics_capture.h"
#include "fixtures/package_builder.h"

namespace tarnbell {
namespace {

using testing::BclImage;
using testing::BuildPackageV1;
using testing::BuildPackageV2;
using testing::ChipImage;
using testing::DiagnosticsCapture;
using testing::PackagePart;
using testing::PatternBytes;

// Views the vector's bytes in place rather than copying them, so the vector must outlive the
// returned range.
ByteRange RangeOf(const std::vector<uint8_t>& bytes) {
  return {bytes.data(), static_cast<uint32_t>(bytes.size())};
}

// Copies a range into a vector so that partitions and whole packages can be compared by value.
std::vector<uint8_t> BytesOf(ByteRange range) {
  return {range.data, range.data + range.length};
}

// Reads the little-endian word at offset through ReadLe32's result without checking it, so callers
// pass only offsets that lie inside the buffer.
uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return *ReadLe32(bytes, offset);
}

// Builds with exactly the capacity the entries need (or `short_by` bytes less).
struct Built {
  // The value pack_build returned.
  int status;
  // The output buffer, pre-filled with 0xEE so that any byte the builder fails to write stands out
  // from the zero padding it should write.
  std::vector<uint8_t> buffer;
  // The range pack_build reports as the finished package, which the tests expect to start at
  // buffer.data().
  ByteRange package;
};

// Hands pack_build a buffer of exactly capacity bytes and no diagnostics sink, so any write past
// capacity lands outside the vector.
Built Build(const std::vector<PackEntry>& entries, uint32_t capacity) {
  Built built{0, std::vector<uint8_t>(capacity, 0xEE), {}};
  built.status = pack_build(entries.data(), static_cast<int>(entries.size()), built.buffer.data(),
                            capacity, &built.package);
  return built;
}

// Header of 0x80 bytes, 12 index bytes per entry, then each block rounded up to 64: sizes 0, 64
// and 65 take 0, 64 and 128 bytes. One 1-byte entry needs 0x80 + 12 + 64 = 0xCC, the capacity used
// below.
uint32_t NeededCapacity(const std::vector<PackEntry>& entries) {
  uint32_t needed = 0x80 + 12 * static_cast<uint32_t>(entries.size());
  for (const PackEntry& entry : entries) needed += (entry.size + 63) / 64 * 64;
  return needed;
}

TEST(PackChecksum, SumsWordsPlusIndexesAndIgnoresTheOddByte) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  // Word 0 is 0x62 << 8 | 0x61 = 0x6261, plus its index 0; the trailing 'c' forms no whole word
  // and is not added.
  EXPECT_EQ(pack_checksum(RangeOf(abc)), 0x6261);
  // The value stored so that the range sums to zero.
  EXPECT_EQ(static_cast<uint16_t>(0x10000 - pack_checksum(RangeOf(abc))), 0x9D9F);
  // The sum is kept to 16 bits, so 0x10001 becomes 0x0001.
  const std::vector<uint8_t> two_words = {0xFF, 0xFF, 0x01, 0x00};
  EXPECT_EQ(pack_checksum(RangeOf(two_words)), 0x0001);  // 0xFFFF + 0 + 0x0001 + 1
}

TEST(PackBuild, OneBytePartitionWithIdSevenIsLaidOutExactly) {
  const uint8_t data = 0x5A;
  // Capacity 0xCC is exactly NeededCapacity for this single entry, so the test also shows that no
  // spare room is required.
  const Built built = Build({{7, &data, 1}}, 0xCC);
  ASSERT_EQ(built.status, kPackOk);
  ASSERT_EQ(built.package.data, built.buffer.data());
  ASSERT_EQ(built.package.length, 0xCCu);
  const std::vector<uint8_t>& out = built.buffer;

  EXPECT_EQ(std::memcmp(out.data(), kPackV2Magic, 16), 0);
  EXPECT_EQ(Le32At(out, 0x10), 0x16071515u);
  EXPECT_EQ(Le32At(out, 0x14), 0x80u);
  EXPECT_EQ(Le32At(out, 0x18), 1u);
  EXPECT_EQ(Le32At(out, 0x1C), 0xCCu);
  EXPECT_EQ(Le32At(out, 0x24) >> 16, 0u);
  // The single index entry at 0x80 holds offset, size and id in that order; its data offset is
  // 0x80 + 12 = 0x8C.
  EXPECT_EQ(Le32At(out, 0x80), 0x8Cu);
  EXPECT_EQ(Le32At(out, 0x84), 1u);
  EXPECT_EQ(Le32At(out, 0x88), 7u);
  EXPECT_EQ(out[0x8C], 0x5A);
  // Bytes 0x8D to 0xCB are the 63 padding bytes that complete the 64-byte block; they must be
  // zero, not the 0xEE pre-fill.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 0x8D, out.end()), std::vector<uint8_t>(63, 0));
  for (size_t reserved : {0x20, 0x28, 0x40, 0x7C}) EXPECT_EQ(Le32At(out, reserved), 0u);
  // The header carries a stored value that brings the checksum of the whole package to zero.
  EXPECT_EQ(pack_checksum(built.package), 0);

  ByteRange found;
  ASSERT_EQ(pack_find_partition(built.package, 7, &found), kPackOk);
  // The found range points into the package itself rather than at a copy.
  EXPECT_EQ(found.data, out.data() + 0x8C);
  EXPECT_EQ(found.length, 1u);
}

TEST(PackBuild, MatchesAnIndependentWriterAndEveryPartitionReadsBack) {
  std::vector<std::vector<uint8_t>> data;
  // Sizes 0, 63, 64 and 65 sit on each side of the 64-byte padding boundary.
  for (uint32_t size : {0u, 1u, 63u, 64u, 65u, 1000u}) data.push_back(PatternBytes(size, size));
  // Ids include 0, the high bit, all ones and an id that breaks ascending order, so lookup must
  // work for any id in any position.
  const uint32_t ids[] = {0, 1, 2, 0x80000000u, 4, 0xFFFFFFFFu};
  std::vector<PackEntry> entries;
  std::vector<PackagePart> parts;
  for (size_t i = 0; i < data.size(); ++i) {
    entries.push_back({ids[i], data[i].data(), static_cast<uint32_t>(data[i].size())});
    parts.push_back({ids[i], data[i]});
  }

  const Built built = Build(entries, NeededCapacity(entries));
  ASSERT_EQ(built.status, kPackOk);
  // The whole package, checksum and padding included, must match the fixture writer byte for byte.
  EXPECT_EQ(BytesOf(built.package), BuildPackageV2(parts));

  int version = 0;
  ASSERT_EQ(pack_version_of(built.package, &version), kPackOk);
  EXPECT_EQ(version, 2);
  for (size_t i = 0; i < data.size(); ++i) {
    ByteRange found;
    ASSERT_EQ(pack_find_partition(built.package, ids[i], &found), kPackOk) << "id " << ids[i];
    EXPECT_EQ(BytesOf(found), data[i]) << "id " << ids[i];
  }
}

TEST(PackBuild, LargeBlocksAreCheckedWholeAcrossCopyPieces) {
  // Blocks larger than the builder's internal copy pieces, at odd multiples of 4.
  const std::vector<uint8_t> big = PatternBytes(300001, 1);
  const std::vector<uint8_t> small = PatternBytes(5, 2);
  const std::vector<PackEntry> entries = {{3, small.data(), 5}, {9, big.data(), 300001}};
  const Built built = Build(entries, NeededCapacity(entries));
  ASSERT_EQ(built.status, kPackOk);
  EXPECT_EQ(BytesOf(built.package), BuildPackageV2({{3, small}, {9, big}}));
}

TEST(PackBuild, RefusesBadArgumentsAndTooSmallBuffers) {
  const std::vector<uint8_t> data = PatternBytes(100, 3);
  const std::vector<PackEntry> two = {{0, data.data(), 100}, {1, data.data(), 1}};
  const uint32_t needed = NeededCapacity(two);
  // pack_build must refuse this entry from its padded size alone.
  const PackEntry huge = {5, data.data(), 0xFFFFFFFFu};  // never copied: no room for it
  const PackEntry missing_data = {5, nullptr, 10};

  // Each case names the arguments, the capacity passed and the expected status. "index does not
  // fit" passes 0x80 + 12, room for one index entry when two are given.
  struct Case {
    const char* name;
    const PackEntry* entries;
    int count;
    uint32_t capacity;
    int status;
  } cases[] = {
      {"no entries", two.data(), 0, needed, kPackBadArgument},
      {"negative count", two.data(), -1, needed, kPackBadArgument},
      {"null entry list", nullptr, 2, needed, kPackBadArgument},
      {"entry without data", &missing_data, 1, 4096, kPackBadArgument},
      {"one byte short", two.data(), 2, needed - 1, kPackNoRoom},
      {"header does not fit", two.data(), 2, 0x7F, kPackNoRoom},
      {"index does not fit", two.data(), 2, 0x80 + 12, kPackNoRoom},
      {"padded size beyond any buffer", &huge, 1, 4096, kPackNoRoom},
  };
  DiagnosticsCapture diagnostics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds at least the capacity passed, and never fewer than one byte, so out.data() points at a
    // real allocation.
    std::vector<uint8_t> out(std::max<uint32_t>(c.capacity, 1));
    ByteRange package;
    EXPECT_EQ(pack_build(c.entries, c.count, out.data(), c.capacity, &package, diagnostics.Sink()),
              c.status);
    // Each failure writes one line: a fixed prefix, the status number and CRLF. Take empties the
    // capture, so each case sees only its own line.
    EXPECT_EQ(diagnostics.Take(), "ruvizuz:" + std::to_string(c.status) + "\r\n");
  }
}

TEST(PackLookup, ReadsEveryFormOfVersionOne) {
  const std::vector<uint8_t> tree = PatternBytes(37, 10);
  const std::vector<uint8_t> kernel = PatternBytes(5, 11);
  const std::vector<PackagePart> parts = {{1, tree}, {2, kernel}};
  const std::vector<uint8_t> bcl = BclImage(0x40);
  const std::vector<uint8_t> chip = ChipImage(0x90);

  struct Case {
    const char* name;
    std::vector<uint8_t> package;
    std::vector<uint8_t> leading_image;
  } cases[] = {
      {"header at the start", BuildPackageV1(parts), {}},
      {"behind a compressed image", BuildPackageV1(parts, bcl), bcl},
      {"behind a chip-named image", BuildPackageV1(parts, chip), chip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteRange package = RangeOf(c.package);
    int version = 0;
    ASSERT_EQ(pack_version_of(package, &version), kPackOk);
    EXPECT_EQ(version, 1);
    ByteRange found;
    ASSERT_EQ(pack_find_partition(package, 1, &found), kPackOk);
    EXPECT_EQ(BytesOf(found), tree);
    ASSERT_EQ(pack_find_partition(package, 2, &found), kPackOk);
    EXPECT_EQ(BytesOf(found), kernel);
    // Id 0 names the leading image, whose range starts at the package start; the headerless case
    // has no such image and is not asked for id 0.
    if (!c.leading_image.empty()) {
      ASSERT_EQ(pack_find_partition(package, 0, &found), kPackOk);
      EXPECT_EQ(found.data, package.data);
      EXPECT_EQ(BytesOf(found), c.leading_image);
    }
  }
}

TEST(PackLookup, BareCompressedImageIsAPackageOfOnePartition) {
  const std::vector<uint8_t> image = BclImage(0x100);
  // A 16-byte prefix followed by the 0x100 bytes its length field gives.
  ASSERT_EQ(image.size(), 0x110u);
  const ByteRange package = RangeOf(image);
  int version = 0;
  ASSERT_EQ(pack_version_of(package, &version), kPackOk);
  EXPECT_EQ(version, 1);
  ByteRange found;
  ASSERT_EQ(pack_find_partition(package, 0, &found), kPackOk);
  EXPECT_EQ(found.data, image.data());
  EXPECT_EQ(found.length, 0x110u);
  DiagnosticsCapture diagnostics;
  // With no header behind the image, every id other than 0 fails with kPackNoHeader, which the
  // diagnostics line shows as -2.
  EXPECT_EQ(pack_find_partition(package, 2, &found, diagnostics.Sink()), kPackNoHeader);
  EXPECT_EQ(diagnostics.Take(), "ruvizuz:-2\r\n");
}

TEST(PackLookup, FirstOfDuplicateIdsWinsAndMissingIdsAreReported) {
  const std::vector<uint8_t> first = PatternBytes(10, 1);
  const std::vector<uint8_t> second = PatternBytes(20, 2);
  DiagnosticsCapture diagnostics;
  for (const auto& package :
       {BuildPackageV2({{4, first}, {4, second}}), BuildPackageV1({{4, first}, {4, second}})}) {
    ByteRange found;
    // A successful lookup writes no line, and the earlier id of the two duplicates is the one
    // returned.
    ASSERT_EQ(pack_find_partition(RangeOf(package), 4, &found, diagnostics.Sink()), kPackOk);
    EXPECT_EQ(BytesOf(found), first);
    EXPECT_EQ(diagnostics.Take(), "");
    EXPECT_EQ(pack_find_partition(RangeOf(package), 5, &found, diagnostics.Sink()), kPackNoEntry);
    EXPECT_EQ(diagnostics.Take(), "ruvizuz:-4\r\n");
  }
  const std::vector<uint8_t> empty_index = BuildPackageV2({});
  // With an empty index, even id 0 is not found, since no leading image precedes the header.
  for (uint32_t id : {0u, 1u, 7u}) {
    ByteRange found;
    EXPECT_EQ(pack_find_partition(RangeOf(empty_index), id, &found), kPackNoEntry);
  }
}

TEST(PackLookup, UnknownStartReportsEveryLevel) {
  std::vector<uint8_t> junk = PatternBytes(0x200, 9);
  junk[0] = 'X';
  ByteRange found;
  int version = 0;
  DiagnosticsCapture diagnostics;
  EXPECT_EQ(pack_version_of(RangeOf(junk), &version, diagnostics.Sink()), kPackBadArgument);
  // One line per level tried: -2 first, then -6.
  EXPECT_EQ(diagnostics.Take(), "ruvizuz:-2\r\nruvizuz:-6\r\n");
  EXPECT_EQ(pack_find_partition(RangeOf(junk), 1, &found, diagnostics.Sink()), kPackBadArgument);
  EXPECT_EQ(diagnostics.Take(), "ruvizuz:-2\r\nruvizuz:-6\r\n");
  // Without a sink the lines go nowhere: the core never writes to standard output itself.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(pack_find_partition(RangeOf(junk), 1, &found), kPackBadArgument);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // A leading image followed by something that is not a header: form detection says so
  // without a line, the lookup of a non-zero id with one.
  std::vector<uint8_t> image_then_junk = BclImage(0x20);
  // 64 bytes of 0x11 follow the image where a header would be expected.
  image_then_junk.resize(image_then_junk.size() + 64, 0x11);
  EXPECT_EQ(pack_version_of(RangeOf(image_then_junk), &version, diagnostics.Sink()), kPackNoHeader);
  EXPECT_EQ(pack_find_partition(RangeOf(image_then_junk), 1, &found, diagnostics.Sink()),
            kPackNoHeader);
  // Take was not called between the two calls, so this single line shows that form detection wrote
  // nothing.
  EXPECT_EQ(diagnostics.Take(), "ruvizuz:-2\r\n");
}

// Hostile buffers: every one gives its status and nothing is read past its end (the buffer is
// copied into an allocation of exactly its size, so the address sanitizer sees any overread).
TEST(PackLookup, HostileBuffersGiveAStatusAndStayInBounds) {
  const std::vector<uint8_t> one_part = BuildPackageV2({{1, PatternBytes(8, 1)}});
  const std::vector<uint8_t> v1_part = BuildPackageV1({{1, PatternBytes(8, 1)}});
  // Each helper takes its bytes by value and returns a patched copy, so one_part and v1_part stay
  // intact for the later cases.
  auto with_le32 = [](std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
    WriteLe32(&bytes[offset], value);
    return bytes;
  };
  auto truncated = [](std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  std::vector<uint8_t> short_bcl = {'B', 'C', 'L', '1', 0, 0, 0, 0};
  std::vector<uint8_t> bcl_overflow = BclImage(0);
  for (int i = 12; i < 16; ++i) bcl_overflow[i] = 0xFF;  // 16 + 0xFFFFFFFF wraps in 32 bits
  std::vector<uint8_t> chip_short = ChipImage(0x6C);
  // Cut to 0x60 bytes, before the end of the image's length field.
  chip_short.resize(0x60);
  const std::vector<uint8_t> v2_magic_only(kPackV2Magic, kPackV2Magic + 16);

  // In "index size wraps in 32 bits", 0x15555556 entries times 12 is 0x100000008, which truncates
  // to 8 in 32 bits and would seem to fit. In "offset plus size wraps", 0xFFFFFFF0 + 0x20
  // truncates to 0x10 in the same way.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t id;
    int status;
  } cases[] = {
      {"empty buffer", {}, 1, kPackBadArgument},
      {"15 bytes of the magic", truncated(one_part, 15), 1, kPackBadArgument},
      {"magic without header", v2_magic_only, 1, kPackNoHeader},
      {"index cut short", truncated(one_part, 0x80 + 11), 1, kPackNoHeader},
      {"entry count past the end", with_le32(one_part, 0x18, 0xFFFFFFFFu), 1, kPackNoHeader},
      {"index size wraps in 32 bits", with_le32(one_part, 0x18, 0x15555556u), 1, kPackNoHeader},
      {"offset past the end", with_le32(one_part, 0x80, 0x1000), 1, kPackEntryOutside},
      {"size past the end", with_le32(one_part, 0x84, 0x1000), 1, kPackEntryOutside},
      {"offset plus size wraps", with_le32(with_le32(one_part, 0x80, 0xFFFFFFF0u), 0x84, 0x20), 1,
       kPackEntryOutside},
      {"version 1 index cut short", truncated(v1_part, 0x1C + 6), 1, kPackNoHeader},
      {"version 1 entry count past the end", with_le32(v1_part, 0x18, 0x40000000u), 1,
       kPackNoHeader},
      {"compressed image without its length", short_bcl, 0, kPackBadArgument},
      {"compressed image length wraps", bcl_overflow, 0, kPackBadArgument},
      {"compressed image longer than the buffer", truncated(BclImage(0x100), 0x100), 0,
       kPackBadArgument},
      {"chip image without its length field", chip_short, 0, kPackBadArgument},
      {"chip image longer than the buffer", truncated(ChipImage(0x200), 0x1FF), 0,
       kPackBadArgument},
      {"header behind the image cut short", truncated(BuildPackageV1({{1, {1}}}, BclImage(4)), 40),
       1, kPackNoHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exact = std::make_unique<uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    const ByteRange buffer{exact.get(), static_cast<uint32_t>(c.bytes.size())};
    ByteRange found;
    int version = 0;
    // Only the lookup's status is checked.
    EXPECT_EQ(pack_find_partition(buffer, c.id, &found), c.status);
    // The results of this call and the next are ignored; they run on each hostile buffer only so
    // that an out-of-bounds read would be caught.
    pack_version_of(buffer, &version);
    pack_leading_image_length(buffer, &found);
  }
}

}  // namespace
}  // namespace tarnbell
