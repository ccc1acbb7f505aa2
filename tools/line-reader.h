#ifndef ZARVO_TOOLS_LINE_READER_H
#define ZARVO_TOOLS_LINE_READER_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace zarvotools {

// Reads a text file, or standard input for "-", line by line. A line ends
// at LF; a CR right before it belongs to the line ending too, so files
// written with CRLF give the same keys. A last line without LF counts.
class LineReader {
 public:
  LineReader() : file_(), input_(nullptr), line_number_(0) {}

  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  bool Open(const std::string &path, std::string *error) {
    if (path == "-") {
      std::ios::sync_with_stdio(false);
      input_ = &std::cin;
      return true;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      *error = path + ": is a directory";
      return false;
    }
    file_.open(path.c_str(), std::ios::in | std::ios::binary);
    if (!file_) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    input_ = &file_;
    return true;
  }

  // The next line without its line ending; false at the end of the input
  // or on a read error (see failed()).
  bool Next(std::string *line) {
    if (!std::getline(*input_, *line)) {
      return false;
    }
    ++line_number_;
    if (!line->empty() && (*line)[line->size() - 1] == '\r') {
      line->erase(line->size() - 1);
    }
    return true;
  }

  // The 1-based number of the line Next returned last.
  std::uint64_t line_number() const { return line_number_; }
  bool failed() const { return input_->bad(); }

 private:
  std::ifstream file_;
  std::istream *input_;
  std::uint64_t line_number_;
};

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_LINE_READER_H
