#ifndef ZARVODIC_REPLACING_FILE_H
#define ZARVODIC_REPLACING_FILE_H

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace zarvodic {

// Writes a file by writing a temporary file beside it and renaming that
// over it once complete and on disk, so that the file a reader or a map
// sees is always either the old one, whole, or the new one, whole; after
// any failure the old file is intact and the temporary file gone. The
// target of a symbolic link is replaced, not the link, and an existing
// file's permission bits carry over. POSIX only.
//
// Failures leave errno-style codes in error_number() and the path
// concerned in error_path().
class ReplacingFile {
 public:
  ReplacingFile() {}
  ~ReplacingFile() { Discard(); }

  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;

  bool Create(const std::string &target) {
    Discard();
    target_ = ResolveLink(target);
    struct stat status;
    const bool exists = ::stat(target_.c_str(), &status) == 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      temporary_ = TemporaryName(attempt);
      descriptor_ = ::open(temporary_.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor_ >= 0 || errno != EEXIST) {
        break;
      }
    }
    if (descriptor_ < 0) {
      return Fail(target_);
    }
    if (exists && ::fchmod(descriptor_, status.st_mode & 07777) != 0) {
      return Fail(temporary_);
    }
    return true;
  }

  int descriptor() const { return descriptor_; }
  const std::string &target() const { return target_; }
  // The temporary file's name, for writers that open it by name.
  const std::string &temporary() const { return temporary_; }

  bool Write(const char *data, std::size_t size) {
    while (size != 0) {
      const ssize_t written = ::write(descriptor_, data, size);
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return Fail(temporary_);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // Flushes the file to disk, closes it and renames it over the target,
  // then flushes the directory entry.
  bool Commit() {
    if (::fsync(descriptor_) != 0) {
      return Fail(temporary_);
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) {
      return Fail(temporary_);
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      return Fail(target_);
    }
    temporary_.clear();
    SyncDirectory();
    return true;
  }

  // Removes the temporary file unless committed.
  void Discard() {
    const int saved = errno;
    if (descriptor_ >= 0) {
      ::close(descriptor_);
      descriptor_ = -1;
    }
    if (!temporary_.empty()) {
      ::unlink(temporary_.c_str());
      temporary_.clear();
    }
    errno = saved;
  }

  int error_number() const { return error_number_; }
  const std::string &error_path() const { return error_path_; }

 private:
  static std::string ResolveLink(const std::string &path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return path;
    }
    char resolved[PATH_MAX];
    // A dangling link names no file to keep; the link itself is replaced.
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  }

  std::string Directory() const {
    const std::size_t slash = target_.rfind('/');
    if (slash == std::string::npos) {
      return ".";
    }
    return slash == 0 ? "/" : target_.substr(0, slash);
  }

  // target.<pid>-<clock>-<attempt>.tmp, beside the target so that the
  // rename stays within one file system.
  std::string TemporaryName(unsigned attempt) const {
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld-%lx-%u.tmp",
                  static_cast<long>(::getpid()),
                  static_cast<unsigned long>(std::clock()) ^
                      static_cast<unsigned long>(std::time(nullptr)),
                  attempt);
    return target_ + suffix;
  }

  void SyncDirectory() const {
    const int directory = ::open(Directory().c_str(), O_RDONLY | O_CLOEXEC);
    if (directory >= 0) {
      ::fsync(directory);
      ::close(directory);
    }
  }

  bool Fail(const std::string &path) {
    error_number_ = errno;
    error_path_ = path;
    Discard();
    return false;
  }

  std::string target_;
  std::string temporary_;
  int descriptor_ = -1;
  int error_number_ = 0;
  std::string error_path_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_REPLACING_FILE_H
