/*
 * Parses the arguments after a procedure verb into VerbOptions, with helpers for the option
 * values: drive letter lists, seconds, board counts and comma lists. ParseVerbArguments walks the
 * arguments once, lets an option take the next argument as its value, refuses USB-only options for
 * uart-write, and checks afterwards for a settings file and for --count coming with --watch. Each
 * failure sets a one-line problem and returns false at once.
 */
#include "cli/verb_options.h"

#include <charconv>
#include <cmath>

namespace tarnbell {
namespace {

// Longest --wait: a day is far beyond any board's plug-in.
constexpr double kMaxWaitSeconds = 86400;

// Builds a bit mask from a comma list of single letters, either case: "a,C" sets bits 0 and 2,
// giving 5. A repeated letter just sets its bit again.
bool ParseLetters(std::string_view list, uint32_t* letters) {
  uint32_t mask = 0;
  size_t start = 0;
  // The loop also runs with start equal to the size when the list ends in a comma, so "a," meets
  // an empty last item and is refused.
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, comma - start);
    if (item.size() != 1) return false;
    const char c = item[0];
    if (c >= 'A' && c <= 'Z') {
      mask |= 1u << (c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      mask |= 1u << (c - 'a');
    } else {
      return false;
    }
    start = comma + 1;
  }
  *letters = mask;
  return mask != 0;
}

// Reads decimal seconds, fractions allowed, rounded to the nearest millisecond: "1.5" gives 1500.
// Trailing text, infinity, NaN, negatives and anything above a day are refused, so the product
// fits in uint32_t.
bool ParseSeconds(const std::string& text, uint32_t* ms) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kMaxWaitSeconds) {
    return false;
  }
  *ms = static_cast<uint32_t>(std::lround(seconds * 1000));
  return true;
}

// Takes only a number above zero with nothing after it; a plus sign, spaces, trailing text,
// negatives or a value beyond int are refused.
bool ParseCount(const std::string& text, int* count) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *count);
  return error == std::errc() && stop == end && *count > 0;
}

// Splits on every comma and keeps empty items: "a,,b" gives three items and "" gives one empty
// item, which the caller refuses.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    items.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

}  // namespace

bool VerbFromName(std::string_view name, Verb* verb) {
  for (const Verb v : {Verb::kUpgrade, Verb::kUsbWrite, Verb::kUartWrite}) {
    if (name == VerbName(v)) {
      *verb = v;
      return true;
    }
  }
  return false;
}

const char* VerbName(Verb verb) {
  switch (verb) {
    case Verb::kUpgrade:
      return "upgrade";
    case Verb::kUsbWrite:
      return "usb-write";
    case Verb::kUartWrite:
      return "uart-write";
  }
  return "";
}

bool ParseVerbArguments(Verb verb, const std::vector<std::string>& args, VerbOptions* options,
                        std::string* problem) {
  *options = VerbOptions{};
  options->verb = verb;
  const bool usb = verb != Verb::kUartWrite;
  bool have_settings = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // value consumes the next argument by advancing i, so the loop skips it; an option given last
    // has no value and fails.
    const auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *problem = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    const auto usb_only = [&] {
      if (usb) return true;
      *problem = arg + " is not an option of " + VerbName(verb);
      return false;
    };
    std::string v;
    if (arg == "--json") {
      options->json = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--records") {
      if (!value(&v)) return false;
      if (v.empty()) {
        *problem = "--records needs a file or \"off\"";
        return false;
      }
      options->records = v;
    } else if (arg == "--port" && !usb) {
      if (!value(&v)) return false;
      if (v.empty()) {
        *problem = "--port needs a serial port";
        return false;
      }
      options->ports.push_back(v);
    } else if (arg == "--drive") {
      if (!usb_only() || !value(&v)) return false;
      // A later --drive replaces the earlier mask rather than adding to it.
      if (!ParseLetters(v, &options->letters)) {
        *problem = "--drive takes drive letters A..Z separated by commas, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--port-path") {
      if (!usb_only() || !value(&v)) return false;
      for (std::string& path : SplitList(v)) {
        if (path.empty()) {
          *problem = "--port-path takes USB port paths separated by commas";
          return false;
        }
        options->port_paths.push_back(std::move(path));
      }
    } else if (arg == "--wait") {
      if (!usb_only() || !value(&v)) return false;
      if (!ParseSeconds(v, &options->wait_ms)) {
        *problem = "--wait takes seconds (0 to 86400), not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--watch") {
      if (!usb_only()) return false;
      options->watch = true;
    } else if (arg == "--count") {
      if (!usb_only() || !value(&v)) return false;
      if (!ParseCount(v, &options->count)) {
        *problem = "--count takes a number of boards (1 or more), not \"" + v + "\"";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      *problem = "unknown option " + arg;
      return false;
    } else if (!have_settings) {
      options->settings_path = arg;
      have_settings = true;
    } else {
      *problem = "one settings file only: \"" + arg + "\" is one too many";
      return false;
    }
  }
  if (!have_settings) {
    *problem = std::string(VerbName(verb)) + " needs a settings file";
    return false;
  }
  // Checked after the loop so that --count and --watch may come in either order.
  if (options->count != 0 && !options->watch) {
    *problem = "--count goes with --watch";
    return false;
  }
  return true;
}

}  // namespace tarnbell
