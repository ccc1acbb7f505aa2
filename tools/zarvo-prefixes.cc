// zarvo-prefixes: lists the stored keys that are prefixes of a string.

#include <cstdio>
#include <string>

#include "exit-status.h"
#include "image-file.h"
#include "options.h"
#include "queries.h"

namespace {

using namespace zarvotools;

const char TOOL[] = "zarvo-prefixes";

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... IMAGE [STRING]...",
    "List the keys of IMAGE that are prefixes of STRING, shortest first, one\n"
    "per line; STRING itself is among them when it is stored. Without STRING\n"
    "operands, do so for every line of standard input. The lists of several\n"
    "strings are separated by an empty line (keys are never empty). IMAGE may\n"
    "be of any form.",
    {
        {"values", 'v', nullptr, "print KEY<TAB>VALUE instead of KEY"},
    },
    "Examples:\n"
    "  zarvo-prefixes words.zarvo understanding\n"
    "  zarvo-prefixes -v counts.zarvo < sentences.txt\n"
    "\n"
    "Exit status: 0 when some key was listed, 1 when none was, 2 for a wrong\n"
    "command line, 3 for an unreadable or damaged image."};

int Run(int argc, char **argv) {
  CommandLine command_line;
  int status = command_line.Parse(INFO, argc, argv);
  if (status >= 0) {
    return status;
  }
  if (command_line.args().empty()) {
    return command_line.UsageError("missing IMAGE operand");
  }
  const bool with_values = command_line.has("values");

  ImageFile image;
  status = LoadImageOperand(TOOL, command_line.args(), &image);
  if (status >= 0) {
    return status;
  }
  const zarvodic::Dictionary &dic = image.dic;
  bool first_query = true;
  bool listed_any = false;
  const auto list_prefixes = [&](const std::string &text) {
    if (!first_query) {
      std::fputc('\n', stdout);
    }
    first_query = false;
    // The empty prefix is never a key, so the test starts after one byte.
    zarvodic::BaseType index = dic.root();
    for (std::size_t length = 1; length <= text.size(); ++length) {
      if (!dic.Follow(text[length - 1], &index)) {
        break;
      }
      if (!dic.has_value(index)) {
        continue;
      }
      listed_any = true;
      WriteBytes(text.data(), length);
      if (with_values) {
        std::printf("\t%d\n", static_cast<int>(dic.value(index)));
      } else {
        std::fputc('\n', stdout);
      }
    }
  };
  status = ForEachQuery(TOOL, command_line.args(), list_prefixes);
  if (status >= 0) {
    return status;
  }
  return FinishOutput(TOOL, listed_any ? EXIT_OK : EXIT_NOT_FOUND);
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
