// The bytes of one saved index as GetIndex writes them: either memory of our
// own, untouched until GetIndex fills it, or the pages of the output file
// itself, so that `index --save` keeps no copy of the index beside the
// plug-in's and needs no second pass to write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace jqfs {

class SavedBlock {
 public:
  SavedBlock() = default;
  ~SavedBlock() { Release(); }
  SavedBlock(SavedBlock&& other) noexcept;
  SavedBlock& operator=(SavedBlock&& other) noexcept;
  SavedBlock(const SavedBlock&) = delete;
  SavedBlock& operator=(const SavedBlock&) = delete;

  // size bytes of memory; false when they cannot be had.
  bool Allocate(size_t size);

  enum class MapResult { kMapped, kNotMappable, kFailed };
  // Makes path a file of size bytes (created, or replaced in place) and the
  // block its pages. kNotMappable when path is no regular file that can be
  // opened for reading and writing (a device, a FIFO, a write-only file):
  // the caller then writes the bytes the ordinary way. kFailed, with the
  // reason in *error, when the file cannot be made that large (a full disk).
  MapResult MapFile(const std::string& path, size_t size, std::string* error);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> Bytes() const { return {data_, size_}; }
  bool operator==(const SavedBlock& other) const;

  // Frees the memory or unmaps (and closes) the file.
  void Release();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;  // the mapped file; -1 for memory of our own
};

}  // namespace jqfs
