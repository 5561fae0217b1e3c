/*
 * Sends every call to whichever store the constructor filled: the file source when one is present,
 * else the vector. contiguous is null for the file form, so senders read through ReadAt.
 */
#include "engine/assembled_package.h"

#include <cstring>

namespace tarnbell {

AssembledPackage::AssembledPackage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

AssembledPackage::AssembledPackage(FileByteSource file) : file_(std::move(file)) {}

uint64_t AssembledPackage::size() const {
  return file_ ? file_->size() : bytes_.size();
}

bool AssembledPackage::ReadAt(uint64_t offset, uint8_t* out, size_t length) const {
  if (file_) return file_->ReadAt(offset, out, length);
  // Same bounds rule as MemoryByteSource: a zero-length read at the end succeeds.
  if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
  if (length != 0) std::memcpy(out, bytes_.data() + offset, length);
  return true;
}

const uint8_t* AssembledPackage::contiguous() const {
  return file_ ? nullptr : bytes_.data();
}

}  // namespace tarnbell
