#ifndef ZARVO_TOOLS_EXIT_STATUS_H
#define ZARVO_TOOLS_EXIT_STATUS_H

#include <cstdio>
#include <string>

namespace zarvotools {

// Exit statuses shared by every tool, so scripts can tell a negative answer
// from a wrong call and from bad data.
enum ExitStatus {
  EXIT_OK = 0,
  // The query ran but its answer is "no" (a key not found, nothing listed).
  EXIT_NOT_FOUND = 1,
  // Unknown option, missing argument, malformed option value.
  EXIT_USAGE = 2,
  // Unreadable file, invalid input line, damaged image, failed write.
  EXIT_DATA_ERROR = 3
};

// Prints "tool: message" on stderr and returns status, for
// `return Fail(...)` at the place that knows what went wrong.
inline int Fail(const char *tool, const std::string &message,
                int status = EXIT_DATA_ERROR) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return status;
}

// Flushes stdout and turns a failed write (full disk, closed pipe) into an
// error instead of a silent short output.
inline int FinishOutput(const char *tool, int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Fail(tool, "error writing to standard output");
  }
  return status;
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_EXIT_STATUS_H
