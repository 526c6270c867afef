// POSIX file back-end. Windows sharing rules are emulated by one table of the
// files open in this process, keyed by device and inode, so that the rules hold
// whatever path, symbolic link or hard link names a file.
#include "base/jq_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "base/file_fault_table.h"

namespace jq_platform {

namespace {

struct OpenEntry {
  dev_t device;
  ino_t inode;
  bool read;  // access granted to the handle
  bool write;
  bool shareRead;  // access the handle lets others have
  bool shareWrite;
};

bool WantsRead(u32 access) { return (access & (JQ_GENERIC_READ | JQ_GENERIC_ALL)) != 0; }
bool WantsWrite(u32 access) { return (access & (JQ_GENERIC_WRITE | JQ_GENERIC_ALL)) != 0; }

// Every handle this process holds, by descriptor. Opening and registering, and
// unregistering and closing, happen under its lock, so a descriptor number is
// never reused while its old entry is still in the table.
class ShareTable {
 public:
  std::mutex& Lock() { return lock_; }

  // True when a handle with this access and sharing may be opened next to
  // every handle already open on the same file.
  bool Compatible(const OpenEntry& wanted) const {
    for (const auto& [fd, open] : entries_) {
      if (open.device != wanted.device || open.inode != wanted.inode) continue;
      if (wanted.read && !open.shareRead) return false;
      if (wanted.write && !open.shareWrite) return false;
      if (open.read && !wanted.shareRead) return false;
      if (open.write && !wanted.shareWrite) return false;
    }
    return true;
  }

  bool Add(int fd, const OpenEntry& entry) {
    try {
      entries_.insert_or_assign(fd, entry);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  bool Remove(int fd) { return entries_.erase(fd) != 0; }

 private:
  std::mutex lock_;
  std::map<int, OpenEntry> entries_;
};

ShareTable& Table() {
  static ShareTable table;
  return table;
}

int OpenRetrying(const char* name, int flags) {
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseQuietly(int fd) { ::close(fd); }

}  // namespace

JQFileHandle FileOpen(const char* name, u32 access, u32 share, u32 disposition, u32 attributes) {
  (void)attributes;  // file attributes have no POSIX counterpart
  if (name == nullptr || name[0] == '\0') return JQ_INVALID_FILE;
  OpenEntry wanted{};
  wanted.read = WantsRead(access);
  wanted.write = WantsWrite(access);
  wanted.shareRead = (share & JQ_FILE_SHARE_READ) != 0;
  wanted.shareWrite = (share & JQ_FILE_SHARE_WRITE) != 0;

  int flags = O_CLOEXEC | O_NOCTTY;
  // Never block inside the table lock (a FIFO would wait for its peer); the
  // flag is cleared again once the file is open.
  flags |= O_NONBLOCK;
  flags |= wanted.write ? (wanted.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  bool truncate = false;
  switch (disposition) {
    case JQ_CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case JQ_CREATE_ALWAYS:
      flags |= O_CREAT;
      truncate = true;
      break;
    case JQ_OPEN_EXISTING:
      break;
    case JQ_OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case JQ_TRUNCATE_EXISTING:
      truncate = true;
      break;
    default:
      return JQ_INVALID_FILE;
  }
  // Truncation goes through the new handle, which therefore needs write access.
  if (truncate && !wanted.write) return JQ_INVALID_FILE;

  ShareTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock());
  // O_TRUNC is never passed: the sharing check must come before any byte is lost.
  int fd = OpenRetrying(name, flags);
  if (fd < 0) return JQ_INVALID_FILE;
  struct stat st {};
  // Only regular files: a FIFO, a device or a socket named as a recording
  // would block a reader for ever or never end.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseQuietly(fd);
    return JQ_INVALID_FILE;
  }
  int fileFlags = ::fcntl(fd, F_GETFL);
  if (fileFlags < 0 || ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
    CloseQuietly(fd);
    return JQ_INVALID_FILE;
  }
  wanted.device = st.st_dev;
  wanted.inode = st.st_ino;
  if (!table.Compatible(wanted)) {
    CloseQuietly(fd);
    return JQ_INVALID_FILE;
  }
  if (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    CloseQuietly(fd);
    return JQ_INVALID_FILE;
  }
  if (!table.Add(fd, wanted)) {
    CloseQuietly(fd);
    return JQ_INVALID_FILE;
  }
  if (FaultsActive()) FaultOpened(static_cast<JQFileHandle>(fd), name);
  return static_cast<JQFileHandle>(fd);
}

bool FileClose(JQFileHandle h) {
  if (h < 0 || h > INT32_MAX) return false;
  int fd = static_cast<int>(h);
  ShareTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock());
  // Only descriptors this back-end opened are closed.
  if (!table.Remove(fd)) return false;
  if (FaultsActive()) FaultClosed(h);
  return ::close(fd) == 0 || errno == EINTR;
}

s64 FileRead(JQFileHandle h, void* buffer, u32 count) {
  if (h < 0 || h > INT32_MAX || (buffer == nullptr && count != 0)) return -1;
  if (FaultsActive() && !ApplyFault(h, &count)) return -1;
  ssize_t n;
  do {
    n = ::read(static_cast<int>(h), buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

s64 FileWrite(JQFileHandle h, const void* buffer, u32 count) {
  if (h < 0 || h > INT32_MAX || (buffer == nullptr && count != 0)) return -1;
  if (FaultsActive() && !ApplyWriteFault(h, &count)) return -1;
  ssize_t n;
  do {
    n = ::write(static_cast<int>(h), buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

s64 FileSeek(JQFileHandle h, s64 distance, u32 origin) {
  if (h < 0 || h > INT32_MAX) return -1;
  int whence;
  switch (origin) {
    case JQ_FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case JQ_FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case JQ_FILE_END:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  off_t pos = ::lseek(static_cast<int>(h), static_cast<off_t>(distance), whence);
  return pos < 0 ? -1 : static_cast<s64>(pos);
}

s64 FileSize(JQFileHandle h) {
  if (h < 0 || h > INT32_MAX) return -1;
  struct stat st {};
  if (::fstat(static_cast<int>(h), &st) != 0) return -1;
  return static_cast<s64>(st.st_size);
}

}  // namespace jq_platform

namespace JQ_SOFT_BASE {

s32 CJQFile::GetFileStatus(const char* name, JQFileStatus* status) {
  if (name == nullptr || status == nullptr) return -1;
  struct statx stx {};
  if (::statx(AT_FDCWD, name, 0, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
    status->size = static_cast<s64>(stx.stx_size);
    status->lastWriteTime = stx.stx_mtime.tv_sec;
    status->creationTime = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
    return 0;
  }
  struct stat st {};
  if (::stat(name, &st) != 0) return -1;
  status->size = static_cast<s64>(st.st_size);
  status->lastWriteTime = static_cast<s64>(st.st_mtime);
  status->creationTime = static_cast<s64>(st.st_ctime);
  return 0;
}

s32 CJQFile::RemoveFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  return ::unlink(name) == 0 ? 0 : -1;
}

}  // namespace JQ_SOFT_BASE
