#include "usb/errno_text.h"

#include <cstring>

namespace tarnbell {
namespace {

// GNU strerror_r returns the text; the XSI form fills the buffer and returns an int.
[[maybe_unused]] const char* TextFrom(int /*xsi_result*/, const char* buffer) {
  return buffer;
}
[[maybe_unused]] const char* TextFrom(const char* gnu_result, const char* /*buffer*/) {
  return gnu_result;
}

}  // namespace

std::string ErrnoText(int error) {
  char buffer[128] = {};
  return TextFrom(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace tarnbell
