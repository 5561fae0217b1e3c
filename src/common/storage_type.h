#pragma once

#include <cstdint>
#include <string_view>

namespace tarnbell {

// The flash a partition lives in, numbered as the board numbers it: the same values in the
// device tree's layout, the partition-write rows, the FLASH_WRITE parameters and the simulated
// flash.
enum class StorageType : uint32_t {
  kAuto = 0,  // none or auto: the write-loader decides
  kNand = 1,
  kNor = 2,
  kEmmc = 3,
};
inline constexpr uint32_t kStorageTypeCount = 4;

// Exact, case-sensitive: "nand", "nor", "emmc"; anything else is kAuto ("auto").
constexpr StorageType StorageTypeOf(std::string_view text) {
  if (text == "nand") return StorageType::kNand;
  if (text == "nor") return StorageType::kNor;
  if (text == "emmc") return StorageType::kEmmc;
  return StorageType::kAuto;
}

// "auto", "nand", "nor", "emmc"; "auto" for a number outside the table.
constexpr const char* StorageTypeName(StorageType type) {
  switch (type) {
    case StorageType::kNand:
      return "nand";
    case StorageType::kNor:
      return "nor";
    case StorageType::kEmmc:
      return "emmc";
    case StorageType::kAuto:
      break;
  }
  return "auto";
}

}  // namespace tarnbell
