/*
 * Maps USB port paths to names the operator gives in a JSON object file. LoadPortLabels first
 * checks that the file exists, then reads it whole, caps its size and hands the text to
 * ParsePortLabels, which either builds the map or says why it could not. Any failure prints one
 * line to standard error and yields an empty PortLabels. MachinePortLabels reads the configured
 * path once into a function-local static, and every later look-up shares that one read-only
 * object.
 */
#include "usb/port_labels.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "common/config_path.h"
#include "common/whole_file.h"

namespace tarnbell {
namespace {

// Larger than any list of sockets an operator writes by hand.
constexpr uint32_t kMaxLabelsBytes = 1u << 20;

}  // namespace

// The comparator std::less<> lets find take the string_view directly, with no std::string built
// for the look-up.
std::string PortLabels::Label(std::string_view port_path) const {
  const auto found = labels_.find(port_path);
  return found != labels_.end() ? found->second : std::string();
}

std::string PortLabels::Text(std::string_view port_path) const {
  std::string text(port_path);
  // An empty path yields "" even when a label could be found, and ParsePortLabels refuses empty
  // keys anyway.
  if (const std::string label = Label(port_path); !text.empty() && !label.empty()) {
    text += " (" + label + ")";
  }
  return text;
}

std::optional<PortLabels> ParsePortLabels(std::string_view text, std::string* problem) {
  // No parser message is passed on: it would quote the file's bytes.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    *problem = "not valid JSON";
    return std::nullopt;
  }
  if (!value.is_object()) {
    *problem = "not an object of port paths and names";
    return std::nullopt;
  }
  std::map<std::string, std::string, std::less<>> labels;
  for (const auto& [port_path, label] : value.items()) {
    // One bad entry discards the whole file, so {"1-2.3": "Bay 1", "1-2.4": 5} gives no names at
    // all.
    if (port_path.empty() || !label.is_string()) {
      *problem = "every entry must be \"port path\": \"name\"";
      return std::nullopt;
    }
    labels.emplace(port_path, label.get<std::string>());
  }
  return PortLabels(std::move(labels));
}

std::string PortLabelsPath() {
  return ConfigFilePath("ports.json");
}

PortLabels LoadPortLabels(const std::string& path) {
  // A missing file is the normal case and stays quiet, unlike one that is unreadable or malformed.
  if (path.empty() || !PathExists(path.c_str())) return PortLabels();
  std::string problem;
  std::optional<PortLabels> labels;
  FileImage file;
  if (ReadWholeFile(path.c_str(), file) != ReadFileStatus::kOk) {
    problem = "cannot be read as a regular file";
  } else if (file.size() > kMaxLabelsBytes) {
    problem = "larger than 1 MiB";
  } else {
    labels = ParsePortLabels(
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), &problem);
  }
  if (labels) return *labels;
  std::fprintf(stderr, "port labels %s: %s; ports are shown without names\n", path.c_str(),
               problem.c_str());
  std::fflush(stderr);
  return PortLabels();
}

const PortLabels& MachinePortLabels() {
  // Read once for the process: a malformed file is said once, not at every look-up.
  static const PortLabels labels = LoadPortLabels(PortLabelsPath());
  return labels;
}

}  // namespace tarnbell
