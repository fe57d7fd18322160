#ifndef WT_HTTP_FILECACHE_H_
#define WT_HTTP_FILECACHE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace Wt::http {

// What tells one version of a file from the next: any write, rename or touch changes it.
struct FileVersion {
  explicit FileVersion(const struct stat& st);
  bool operator==(const FileVersion& other) const;

  dev_t device;
  ino_t inode;
  std::uint64_t size;
  std::int64_t mtime;
  long mtimeNanoseconds;
  std::int64_t ctime;
  long ctimeNanoseconds;
};

// One version of a file, read whole; immutable once made, so any thread may hold it.
class CachedFile {
 public:
  CachedFile(const FileVersion& version, std::string bytes);

  const FileVersion& version() const { return version_; }
  const std::shared_ptr<const std::string>& bytes() const { return bytes_; }
  const std::string& entityTag() const { return etag_; }
  const std::string& lastModified() const { return lastModified_; }
  // The gzip form, compressed on first use and then kept with the bytes.
  const std::shared_ptr<const std::string>& gzipped() const;

 private:
  FileVersion version_;
  std::shared_ptr<const std::string> bytes_;
  std::string etag_;
  std::string lastModified_;
  mutable std::once_flag gzipOnce_;
  mutable std::shared_ptr<const std::string> gzipped_;
};

// The quoted entity tag of a file's version.
std::string entityTagOf(std::uint64_t size, std::int64_t mtime, long mtimeNanoseconds);

// Small files by resolved path, bounded in total size; safe for concurrent use.
class FileCache {
 public:
  FileCache(std::size_t maxFileSize, std::size_t maxTotalSize);

  std::size_t maxFileSize() const { return maxFileSize_; }
  // The kept file at path when it is still this version, else null.
  std::shared_ptr<const CachedFile> find(const std::string& path, const FileVersion& version) const;
  // Keeps a file in place of an older version, making room by dropping others if need be.
  void insert(const std::string& path, std::shared_ptr<const CachedFile> file);
  // What the kept files are charged against the bound, their gzip forms included.
  std::size_t totalSize() const;

 private:
  static std::size_t charge(const std::string& path, const CachedFile& file);

  const std::size_t maxFileSize_;
  const std::size_t maxTotalSize_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const CachedFile>> files_;
  std::size_t total_ = 0;
};

}  // namespace Wt::http

#endif
