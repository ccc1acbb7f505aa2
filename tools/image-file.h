#ifndef ZARVO_TOOLS_IMAGE_FILE_H
#define ZARVO_TOOLS_IMAGE_FILE_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "dictionary.h"
#include "guide.h"

namespace zarvotools {

// A saved key set: the dictionary image, followed in the completion forms
// by the guide image. Neither carries a header, so the guide is recognised
// by the bytes left after the dictionary.
struct ImageFile {
  zarvodic::Dictionary dic;
  zarvodic::Guide guide;
  bool has_guide = false;
  std::uint64_t file_size = 0;
  std::uint64_t dictionary_bytes = 0;
  std::uint64_t guide_bytes = 0;
  // Bytes after the last image; loaders ignore them.
  std::uint64_t trailing_bytes = 0;
};

namespace image_file_detail {

inline bool ReadCount(std::ifstream *file, std::uint64_t position,
                      std::uint32_t *count) {
  file->seekg(static_cast<std::streamoff>(position));
  return static_cast<bool>(
      file->read(reinterpret_cast<char *>(count), sizeof(*count)));
}

}  // namespace image_file_detail

// Loads an image file. The file is not trusted: every count is checked
// against the bytes the file really has before anything is allocated, and
// counts no builder produces are refused, so garbage is reported as such
// instead of being queried. On failure *error says why.
inline bool LoadImage(const std::string &path, ImageFile *image,
                      std::string *error) {
  using image_file_detail::ReadCount;
  const std::uint64_t BLOCK = 256;

  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  std::ifstream file(path.c_str(), std::ios::in | std::ios::binary);
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (end < 0) {
    *error = path + ": cannot tell the file's size";
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(end);
  image->file_size = size;

  std::uint32_t units = 0;
  if (size < sizeof(units) || !ReadCount(&file, 0, &units)) {
    *error = path + ": not an image: " + std::to_string(size) +
             " bytes are too few for a dictionary image (at least 4)";
    return false;
  }
  const std::uint64_t dictionary_bytes = 4 + 4 * std::uint64_t(units);
  if (dictionary_bytes > size) {
    *error = path + ": truncated dictionary image: its " +
             std::to_string(units) + " units need " +
             std::to_string(dictionary_bytes) + " bytes, the file has " +
             std::to_string(size);
    return false;
  }
  // Every built dictionary has whole blocks of 256 units; an image whose
  // dictionary was cleared has none.
  if (units % BLOCK != 0) {
    *error = path + ": not an image: a dictionary of " +
             std::to_string(units) + " units (not a multiple of 256)";
    return false;
  }

  const std::uint64_t rest = size - dictionary_bytes;
  std::uint32_t entries = 0;
  std::uint64_t guide_bytes = 0;
  if (rest != 0) {
    if (rest < sizeof(entries) ||
        !ReadCount(&file, dictionary_bytes, &entries)) {
      *error = path + ": damaged image: " + std::to_string(rest) +
               " bytes after the dictionary image are too few for a guide "
               "image";
      return false;
    }
    guide_bytes = 4 + 2 * std::uint64_t(entries);
    if (guide_bytes > rest) {
      *error = path + ": truncated guide image: its " +
               std::to_string(entries) + " entries need " +
               std::to_string(guide_bytes) + " bytes, " +
               std::to_string(rest) + " follow the dictionary image";
      return false;
    }
    // A guide has one entry per dictionary unit, or none for a key set
    // without keys.
    if (entries != 0 && entries != units) {
      *error = path + ": damaged image: a guide of " +
               std::to_string(entries) + " entries for a dictionary of " +
               std::to_string(units) + " units";
      return false;
    }
  }

  file.clear();
  file.seekg(0);
  if (!image->dic.Read(&file) || (rest != 0 && !image->guide.Read(&file))) {
    *error = path + ": read error";
    return false;
  }
  image->has_guide = rest != 0;
  image->dictionary_bytes = dictionary_bytes;
  image->guide_bytes = guide_bytes;
  image->trailing_bytes = rest - guide_bytes;
  return true;
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_IMAGE_FILE_H
