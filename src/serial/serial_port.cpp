/*
 * Turns a port setting into a device path and holds the SerialPort state that both threads touch:
 * the delivery mode, the receive hook and the last error text, each changed under its own mutex.
 */
#include "serial/serial_port.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace tarnbell {

bool ResolveSerialPortPath(std::string_view name, std::string& path) {
  if (name.empty() || name.size() > SerialPort::kMaxPortNameLength) return false;
  if (name.front() == '/') {
    path = name;
    return true;
  }
  // Documents made on Windows name their ports "COM3": that is the third UART, ttyS2.
  if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
    // "com12" parses to 12 and becomes "/dev/ttyS11"; "COM0" is refused. A suffix that is not all
    // digits, or that overflows unsigned, falls through to "/dev/" plus the name.
    unsigned number = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(first, last, number);
    if (error == std::errc() && end == last && std::isdigit(static_cast<unsigned char>(*first))) {
      if (number == 0) return false;
      path = "/dev/ttyS" + std::to_string(number - 1);
      return true;
    }
  }
  path = "/dev/";
  path.append(name);
  return true;
}

void SerialPort::SetDeliveryMode(int mode) {
  {
    std::lock_guard lock(read_mutex_);
    delivery_mode_.store(mode);
  }
  // The reader thread recomputes its poll set: in command mode it stops watching the port.
  Wake();
}

void SerialPort::SetReceiveHook(ReceiveHook hook, void* context) {
  std::lock_guard lock(hook_mutex_);
  hook_ = hook;
  hook_context_ = context;
}

std::string SerialPort::LastErrorText() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

// An errno of 5 is stored as "<CE-5>"; the text is built before the lock is taken, so the lock
// covers only the assignment.
void SerialPort::RecordError(int error_number) {
  char text[32];
  std::snprintf(text, sizeof text, "<CE-%u>", static_cast<unsigned>(error_number));
  std::lock_guard lock(error_mutex_);
  last_error_ = text;
}

}  // namespace tarnbell
