/*
 * Parses and loads the operator's board list and matches USB ids against it. Ids from the file and
 * from disks are both brought to lower-case "vvvv:pppp" before comparison, so "ABCD:00EF" matches
 * "abcd:00ef". Loading has three outcomes: no file gives no list (every disk allowed), a good file
 * gives its ids, and a bad file gives a set but empty list (no disk allowed).
 */
#include "usb/board_allowlist.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/config_path.h"
#include "common/whole_file.h"

namespace tarnbell {
namespace {

// Larger than any list of ids an operator writes by hand.
constexpr uint32_t kMaxListBytes = 1u << 20;

// "vvvv:pppp" in lower case, or "" when `text` is not four hex digits, a colon, four hex digits.
std::string NormalisedIds(std::string_view text) {
  // Exactly nine characters with the colon fifth; "12345678" or "1234-5678" give "".
  if (text.size() != 9 || text[4] != ':') return {};
  std::string ids(text);
  for (size_t i = 0; i < ids.size(); ++i) {
    // The colon is kept as it is; every other character must be a hex digit.
    if (i == 4) continue;
    if (!std::isxdigit(static_cast<unsigned char>(ids[i]))) return {};
    ids[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ids[i])));
  }
  return ids;
}

}  // namespace

bool BoardAllowlist::Allows(std::string_view usb_ids) const {
  // Without a list even empty ids pass.
  if (!usb_ids_) return true;
  const std::string ids = NormalisedIds(usb_ids);
  // Ids that do not normalise become "", which matches nothing, since every stored entry is nine
  // characters.
  return !ids.empty() && std::find(usb_ids_->begin(), usb_ids_->end(), ids) != usb_ids_->end();
}

std::optional<BoardAllowlist> ParseBoardAllowlist(std::string_view text, std::string* problem) {
  // No parser message is passed on: it would quote the file's bytes.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    *problem = "not valid JSON";
    return std::nullopt;
  }
  if (!value.is_object() || !value.contains("usb_ids") || !value["usb_ids"].is_array()) {
    *problem = "no \"usb_ids\" array";
    return std::nullopt;
  }
  std::vector<std::string> ids;
  // An empty array is accepted and gives a list that lets no disk through.
  for (const nlohmann::json& entry : value["usb_ids"]) {
    const std::string normalised =
        entry.is_string() ? NormalisedIds(entry.get<std::string>()) : std::string();
    // One bad entry, including any non-string, rejects the whole file.
    if (normalised.empty()) {
      *problem = "an entry of \"usb_ids\" is not \"vvvv:pppp\" (four hex digits each)";
      return std::nullopt;
    }
    ids.push_back(normalised);
  }
  return BoardAllowlist(std::move(ids));
}

std::string BoardAllowlistPath() {
  return ConfigFilePath("boards.json");
}

BoardAllowlist LoadBoardAllowlist(const std::string& path) {
  // An empty path (no config folder) or an absent file means no list.
  if (path.empty() || !PathExists(path.c_str())) return BoardAllowlist();
  std::string problem;
  std::optional<BoardAllowlist> list;
  FileImage file;
  if (ReadWholeFile(path.c_str(), file) != ReadFileStatus::kOk) {
    problem = "cannot be read as a regular file";
  } else if (file.size() > kMaxListBytes) {
    problem = "larger than 1 MiB";
  } else {
    list = ParseBoardAllowlist(
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), &problem);
  }
  if (list) return *list;
  std::fprintf(stderr, "board list %s: %s; no disk is opened until it is fixed\n", path.c_str(),
               problem.c_str());
  std::fflush(stderr);
  // Set but empty, so Allows refuses every id.
  return BoardAllowlist(std::vector<std::string>{});
}

}  // namespace tarnbell
