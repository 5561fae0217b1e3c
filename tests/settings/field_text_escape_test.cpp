/*
 * Tests the escaping that keeps byte strings storable as text: valid UTF-8 passes through
 * unchanged, while ESC and every byte outside a valid sequence become ESC followed by two
 * uppercase hex digits. Unescaping must restore the original bytes.
 */
#include "settings/field_text_escape.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace tarnbell {
namespace {

struct EscapeCase {
  std::string bytes;
  std::string escaped;
};

// ESC itself is escaped, so text that only looks like an escape survives the round trip. Overlong
// forms, surrogates, code points above U+10FFFF and cut-short sequences are escaped byte by byte.
TEST(FieldTextEscape, EscapesExactlyTheBytesThatAreNotUtf8AndEsc) {
  const EscapeCase cases[] = {
      {"plain/path.bin", "plain/path.bin"},
      {"Grüße \xF0\x9F\x94\xA5", "Grüße \xF0\x9F\x94\xA5"},  // 2- and 4-byte sequences
      {"caf\xE9.bin",
       "caf\x1b"
       "E9.bin"},  // Latin-1
      {"\x1b",
       "\x1b"
       "1B"},
      {"\x1b"
       "41",
       "\x1b"
       "1B41"},  // looks like an escape
      {"\xC0\xAF",
       "\x1b"
       "C0\x1b"
       "AF"},  // overlong '/'
      {"\xED\xA0\x80",
       "\x1b"
       "ED\x1b"
       "A0\x1b"
       "80"},  // surrogate
      {"\xF4\x90\x80\x80",
       "\x1b"
       "F4\x1b"
       "90\x1b"
       "80\x1b"
       "80"},  // above U+10FFFF
      {"a\xE2\x82",
       "a\x1b"
       "E2\x1b"
       "82"},  // cut short at the end
      {"\xE2\x82"
       "A",
       "\x1b"
       "E2\x1b"
       "82A"},  // cut short by ASCII
  };
  for (const EscapeCase& c : cases) {
    const std::string escaped = EscapeFieldText(c.bytes);
    EXPECT_EQ(escaped, c.escaped) << c.bytes;
    EXPECT_EQ(UnescapeFieldText(escaped), c.bytes) << c.bytes;
    // nlohmann::json throws on invalid UTF-8 when dumping, so no throw means the escaped text is
    // valid UTF-8.
    EXPECT_NO_THROW(nlohmann::json(escaped).dump()) << c.bytes;
  }
}

// ESC not followed by two hex digits is kept as it is, and lowercase hex is accepted when
// unescaping.
TEST(FieldTextEscape, UnescapeKeepsWhatIsNoEscape) {
  EXPECT_EQ(UnescapeFieldText("\x1bZZ"), "\x1bZZ");
  EXPECT_EQ(UnescapeFieldText("a\x1b"
                              "4"),
            "a\x1b"
            "4");
  EXPECT_EQ(UnescapeFieldText("\x1b"
                              "e9"),
            "\xE9");
}

}  // namespace
}  // namespace tarnbell
