#ifndef ZARVO_TOOLS_QUERIES_H
#define ZARVO_TOOLS_QUERIES_H

#include <cstdio>
#include <string>
#include <vector>

#include "exit-status.h"
#include "image-file.h"
#include "line-reader.h"

namespace zarvotools {

// Calls query(text) for every operand after the image, or, when there is
// none, for every line of standard input. Returns -1 when all went well,
// else the exit status after reporting.
template <typename QUERY>
int ForEachQuery(const char *tool, const std::vector<std::string> &args,
                 QUERY query) {
  if (args.size() > 1) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      query(args[i]);
    }
    return -1;
  }
  LineReader reader;
  std::string error;
  if (!reader.Open("-", &error)) {
    return Fail(tool, error);
  }
  std::string line;
  while (reader.Next(&line)) {
    query(line);
  }
  if (reader.failed()) {
    return Fail(tool, "read error on standard input");
  }
  return -1;
}

// Loads the image named by the first operand; -1 on success, else the exit
// status after reporting.
inline int LoadImageOperand(const char *tool,
                            const std::vector<std::string> &args,
                            ImageFile *image) {
  std::string error;
  if (!LoadImage(args[0], image, &error)) {
    return Fail(tool, error);
  }
  return -1;
}

inline void WriteBytes(const char *data, std::size_t length) {
  std::fwrite(data, 1, length, stdout);
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_QUERIES_H
