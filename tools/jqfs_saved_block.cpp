#include "tools/jqfs_saved_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace jqfs {

SavedBlock::SavedBlock(SavedBlock&& other) noexcept { *this = std::move(other); }

SavedBlock& SavedBlock::operator=(SavedBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool SavedBlock::Allocate(size_t size) {
  Release();
  // Left uninitialised: GetIndex writes every byte, and pages never touched
  // before it cost nothing.
  data_ = new (std::nothrow) uint8_t[size];
  if (data_ == nullptr) return false;
  size_ = size;
  return true;
}

SavedBlock::MapResult SavedBlock::MapFile(const std::string& path, size_t size, std::string* error) {
  Release();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return MapResult::kNotMappable;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return MapResult::kNotMappable;
  }
  // Blocks are reserved before the pages are written: a store into a mapped
  // page the file system cannot back would end the process with SIGBUS.
  int failure = ftruncate(fd, 0) == 0 ? posix_fallocate(fd, 0, static_cast<off_t>(size)) : errno;
  if (failure == 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) failure = errno;
  if (failure != 0) {
    *error = path + ": " + std::strerror(failure);
    close(fd);
    return MapResult::kFailed;
  }
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pages == MAP_FAILED) {
    close(fd);
    return MapResult::kNotMappable;
  }
  data_ = static_cast<uint8_t*>(pages);
  size_ = size;
  fd_ = fd;
  return MapResult::kMapped;
}

bool SavedBlock::operator==(const SavedBlock& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

void SavedBlock::Release() {
  if (fd_ >= 0) {
    munmap(data_, size_);
    close(fd_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

}  // namespace jqfs
