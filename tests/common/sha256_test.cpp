/*
 * Checks the SHA-256 code against known digests, and checks that feeding the same bytes to
 * Sha256::Update in pieces of several sizes gives the same digest as Sha256Hex over the whole
 * buffer.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnbell {
namespace {

// Views a string's characters as bytes for the hashing calls; the pointer is valid only while
// `text` lives.
const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The standard's own examples, plus a message that ends exactly where the length no longer fits
// its last block.
TEST(Sha256, StandardTestVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Labels a failure with only the first 20 characters of the message, so the million-byte case
    // stays readable.
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(Sha256Hex(Bytes(c.message), c.message.size()), c.digest);
  }
}

TEST(Sha256, PiecesOfAnySizeGiveTheSameDigest) {
  std::vector<uint8_t> data(1000);
  // Varied bytes mean a piece hashed out of place or twice would change the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string whole = Sha256Hex(data.data(), data.size());
  // Sizes around the 64-byte block: 55 and 63 stop short of a block, 64 fills one exactly, 65 and
  // 129 cross into the next, and 1 feeds a byte at a time.
  for (size_t piece : {1u, 55u, 63u, 64u, 65u, 129u}) {
    SCOPED_TRACE(piece);
    Sha256 sha;
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece is shorter when 1000 is not a multiple of `piece`, e.g. 1000 = 15 * 65 +
      // 25.
      sha.Update(data.data() + at, std::min(piece, data.size() - at));
    }
    EXPECT_EQ(HexDigest(sha.Finish()), whole);
  }
}

}  // namespace
}  // namespace tarnbell
