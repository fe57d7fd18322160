/*
 * Holds whole small files in memory by path, each stamped with the stat data it was read under, so
 * a lookup hits only when a fresh stat still matches. CachedFile works out its entity tag and
 * Last-Modified text once, when it is built, and compresses only when first asked. FileCache
 * guards its map with a shared mutex: find takes the mutex shared and insert takes it exclusive.
 * insert charges each file against the total bound and drops arbitrary others until the new file
 * fits.
 */
#include "http/FileCache.h"

#include <cstdio>

#include "http/Compression.h"
#include "http/HttpDate.h"

namespace Wt::http {
namespace {

// What an entry costs beyond its bytes: the map node, the strings and the shared counts.
constexpr std::size_t kEntryOverhead = 256;

}  // namespace

FileVersion::FileVersion(const struct stat& st)
    : device(st.st_dev),
      inode(st.st_ino),
      size(static_cast<std::uint64_t>(st.st_size)),
      mtime(st.st_mtim.tv_sec),
      mtimeNanoseconds(st.st_mtim.tv_nsec),
      ctime(st.st_ctim.tv_sec),
      ctimeNanoseconds(st.st_ctim.tv_nsec) {}

// ctime is compared as well as mtime, so a file whose size and mtime were set back to old values
// still counts as a new version once its status has changed.
bool FileVersion::operator==(const FileVersion& o) const {
  return device == o.device && inode == o.inode && size == o.size && mtime == o.mtime &&
         mtimeNanoseconds == o.mtimeNanoseconds && ctime == o.ctime &&
         ctimeNanoseconds == o.ctimeNanoseconds;
}

std::string entityTagOf(std::uint64_t size, std::int64_t mtime, long mtimeNanoseconds) {
  char buffer[64];
  // For example, size 255, mtime 16 and 10 nanoseconds give "ff-10-a" in quotes.
  std::snprintf(buffer, sizeof buffer, "\"%llx-%llx-%lx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(mtime), mtimeNanoseconds);
  return buffer;
}

CachedFile::CachedFile(const FileVersion& version, std::string bytes)
    : version_(version),
      bytes_(std::make_shared<const std::string>(std::move(bytes))),
      etag_(entityTagOf(version.size, version.mtime, version.mtimeNanoseconds)),
      lastModified_(formatHttpDate(static_cast<std::time_t>(version.mtime))) {}

const std::shared_ptr<const std::string>& CachedFile::gzipped() const {
  // call_once lets concurrent first callers compress only once; the other callers wait and then
  // read the same gzipped_.
  std::call_once(gzipOnce_, [this] {
    gzipped_ = std::make_shared<const std::string>(gzip(*bytes_, kGzipKept));
  });
  return gzipped_;
}

FileCache::FileCache(std::size_t maxFileSize, std::size_t maxTotalSize)
    : maxFileSize_(maxFileSize), maxTotalSize_(maxTotalSize) {}

std::size_t FileCache::charge(const std::string& path, const CachedFile& file) {
  // The gzip form is made later, if at all; it is charged up front so the bound holds.
  return kEntryOverhead + path.size() + 2 * file.bytes()->size();
}

std::shared_ptr<const CachedFile> FileCache::find(const std::string& path,
                                                  const FileVersion& version) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto it = files_.find(path);
  // A stale entry is not removed here; it stays until insert replaces or evicts it.
  if (it == files_.end() || !(it->second->version() == version)) return nullptr;
  return it->second;
}

void FileCache::insert(const std::string& path, std::shared_ptr<const CachedFile> file) {
  const std::size_t cost = charge(path, *file);
  // A file that is too large, or whose charge alone exceeds the bound, is not kept and the call
  // returns quietly.
  if (file->bytes()->size() > maxFileSize_ || cost > maxTotalSize_) return;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  const auto old = files_.find(path);
  if (old != files_.end()) {
    // The old version's charge is taken off before making room, so replacing a file does not count
    // it twice.
    total_ -= charge(old->first, *old->second);
    files_.erase(old);
  }
  // No order of use is kept, so reading stays under the shared lock; any file may go.
  while (total_ + cost > maxTotalSize_ && !files_.empty()) {
    // begin() of an unordered map is whatever the hash order puts first.
    const auto victim = files_.begin();
    total_ -= charge(victim->first, *victim->second);
    files_.erase(victim);
  }
  files_.emplace(path, std::move(file));
  total_ += cost;
}

std::size_t FileCache::totalSize() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return total_;
}

}  // namespace Wt::http
