/*
 * Checks that DeviceErrorHint gives a single-line hint for each device error code, that each code
 * has a hint no other code shares and that differs from the hint for unknown codes, and that
 * DeviceErrorHintForName returns the same text when looked up by the code's name. Unknown codes
 * share one fallback hint. The name "ER_UNKNOWN" also maps to that fallback, while any other
 * unrecognised name, including an empty one, gives null.
 */
#include "protocol/device_error_hint.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/device_error.h"

namespace tarnbell {
namespace {

TEST(DeviceErrorHint, NamedCodesGiveTheirLine) {
  struct Case {
    int code;
    const char* hint;
  };
  const Case cases[] = {
      {kErScsiStatus, "the board rejected the command — is it in its boot ROM?"},
      {kErReturnTimeout,
       "the board did not answer in time — is it powered, connected and in its boot ROM?"},
      {kErOpenDev,
       "the board's drive could not be opened — check the device permissions (udev rule) or run "
       "as root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DeviceErrorName(c.code));
    EXPECT_STREQ(DeviceErrorHint(c.code), c.hint);
    EXPECT_STREQ(DeviceErrorHintForName(DeviceErrorName(c.code)), c.hint);
  }
}

TEST(DeviceErrorHint, EveryCodeHasAOneLineHintOfItsOwn) {
  // Code 1 lies outside the code range, so its hint serves as the fallback every known code must
  // differ from.
  const std::string unknown = DeviceErrorHint(1);
  std::set<std::string> seen;
  for (int code = kErOk; code >= kErBufferAddressWrap; --code) {
    SCOPED_TRACE(DeviceErrorName(code));
    const std::string hint = DeviceErrorHint(code);
    EXPECT_NE(hint, unknown);
    EXPECT_EQ(hint.find('\n'), std::string::npos);
    EXPECT_TRUE(seen.insert(hint).second) << "shared with another code: " << hint;
    EXPECT_EQ(DeviceErrorHintForName(DeviceErrorName(code)), DeviceErrorHint(code));
  }
}

TEST(DeviceErrorHint, UnknownCodesAndNames) {
  EXPECT_STREQ(DeviceErrorHint(-99), DeviceErrorHint(7));
  EXPECT_STREQ(DeviceErrorHintForName("ER_UNKNOWN"), DeviceErrorHint(-99));
  EXPECT_EQ(DeviceErrorHintForName("ER_NOT_A_CODE"), nullptr);
  EXPECT_EQ(DeviceErrorHintForName(""), nullptr);
}

}  // namespace
}  // namespace tarnbell
