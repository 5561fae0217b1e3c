/*
 * Parses and checks the raw partition rows: "0x" hexadecimal fields, the storage type, and each
 * enabled row's source file. ParseRow is lenient and reads an unreadable offset or size as 0.
 * CheckRawPartitionRows stops at the first enabled row that fails and returns a RowProblem holding
 * a code and a "\r\n"-ended message that names the row by its two-digit index.
 */
#include "engine/partition_rows.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/fixed_text.h"
#include "common/whole_file.h"
#include "engine/result_codes.h"

namespace tarnbell {
namespace {

// The attribute lets the compiler check each call's arguments against its printf format.
RowProblem Problem(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

RowProblem Problem(int code, const char* format, ...) {
  // vsnprintf cuts any message longer than 1023 bytes.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return RowProblem{code, text};
}

bool StartsWith0x(const char* text) {
  // The && keeps text[1] unread when text is empty; only a lowercase "x" is accepted.
  return text[0] == '0' && text[1] == 'x';
}

// 0..15, or -1 for a character that is not a hexadecimal digit (whatever the locale).
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<uint64_t> ParseHexField(const char* text) {
  if (!StartsWith0x(text)) return std::nullopt;
  // Digits only: no white space and no sign, which would turn "0x-1000" into a huge offset.
  const char* digits = text + 2;
  uint64_t value = 0;
  const char* end = digits;
  // The loop stops at the first non-digit, the terminator included, so "0x1Fzz" yields 0x1F.
  for (int digit = HexDigit(*end); digit >= 0; digit = HexDigit(*++end)) {
    // A shift by 4 would lose any set bit among the top four; for example, seventeen digits whose
    // first is not 0 end here.
    if (value > std::numeric_limits<uint64_t>::max() >> 4) return std::nullopt;  // over 64 bits
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  // A bare "0x" with no digits is refused.
  if (end == digits) return std::nullopt;
  return value;
}

ParsedRow ParseRow(const RawPartitionEntry& row) {
  ParsedRow parsed;
  // The fields are copied so that a field without its terminator is never read past its end.
  std::string offset(FieldText(row.offset)), size(FieldText(row.size)), type(FieldText(row.type));
  // An empty or unparsable field reads as 0 here instead of failing.
  parsed.offset = ParseHexField(offset.c_str()).value_or(0);
  parsed.size = ParseHexField(size.c_str()).value_or(0);
  parsed.type = StorageTypeOf(type);
  return parsed;
}

RowProblem CheckRawPartitionRows(const RawPartitionEntry (&rows)[kRawPartitionCount]) {
  for (int i = 0; i < kRawPartitionCount; ++i) {
    const RawPartitionEntry& row = rows[i];
    if (row.en == 0) continue;
    std::string offset(FieldText(row.offset)), size(FieldText(row.size));
    std::string path(FieldText(row.source_file));

    // The checks run in the order empty, prefix, then parse, so each fault gets its own message
    // and code.
    if (offset.empty()) return Problem(kEngineBadOffset, "No.%02d offset cannot be empty.\r\n", i);
    if (!StartsWith0x(offset.c_str())) {
      return Problem(kEngineBadOffset, "No.%02d offset format is invalid, must be 0x????????.\r\n",
                     i);
    }
    if (!ParseHexField(offset.c_str())) {
      return Problem(kEngineBadOffset, "No.%02d failed to parse offset.\r\n", i);
    }

    if (size.empty()) return Problem(kEngineBadSize, "No.%02d size cannot be empty.\r\n", i);
    if (!StartsWith0x(size.c_str())) {
      return Problem(kEngineBadSize, "No.%02d size format is invalid, must be 0x????????.\r\n", i);
    }
    std::optional<uint64_t> partition_size = ParseHexField(size.c_str());
    if (!partition_size) return Problem(kEngineBadSize, "No.%02d failed to parse size.\r\n", i);

    if (path.empty()) return Problem(kEngineBadPath, "No.%02d path cannot be empty.\r\n", i);
    // Any entry with a status passes, a directory included, and its reported size is compared.
    std::optional<uint64_t> file_size = FileSizeOf(path.c_str());
    if (!file_size) {
      return Problem(kEngineBadPath, "No.%02d %s is not existing.\r\n", i, path.c_str());
    }
    // Equal sizes pass, so a file may fill its partition exactly.
    if (*partition_size < *file_size) {
      return Problem(kEngineBadSize, "No.%02d partition size (0x%llX) < file size (0x%llX).\r\n", i,
                     static_cast<unsigned long long>(*partition_size),
                     static_cast<unsigned long long>(*file_size));
    }
  }
  // A value-initialised RowProblem is returned when no enabled row failed.
  return {};
}

}  // namespace tarnbell
