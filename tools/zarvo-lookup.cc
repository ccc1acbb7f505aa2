// zarvo-lookup: looks keys up in an image.

#include <cstdio>
#include <string>

#include "exit-status.h"
#include "image-file.h"
#include "options.h"
#include "queries.h"

namespace {

using namespace zarvotools;

const char TOOL[] = "zarvo-lookup";

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... IMAGE [KEY]...",
    "Look each KEY up in IMAGE, an image of any form; without KEY operands,\n"
    "look up every line of standard input. For a stored key print\n"
    "KEY<TAB>VALUE (the value is 0 in the plain and completion forms), for\n"
    "any other KEY<TAB>not found.",
    {
        {"quiet", 'q', nullptr, "print nothing; only the exit status tells"},
        {"found", 0, nullptr, "print only the stored keys, with their values"},
    },
    "Examples:\n"
    "  zarvo-lookup words.zarvo apple pear\n"
    "  zarvo-lookup -q words.zarvo apple && echo stored\n"
    "  zarvo-lookup --found counts.zarvo < queries.txt\n"
    "\n"
    "Exit status: 0 when every key is stored, 1 when some key is not, 2 for\n"
    "a wrong command line, 3 for an unreadable or damaged image."};

int Run(int argc, char **argv) {
  CommandLine command_line;
  int status = command_line.Parse(INFO, argc, argv);
  if (status >= 0) {
    return status;
  }
  if (command_line.args().empty()) {
    return command_line.UsageError("missing IMAGE operand");
  }
  const bool quiet = command_line.has("quiet");
  const bool found_only = command_line.has("found");

  ImageFile image;
  status = LoadImageOperand(TOOL, command_line.args(), &image);
  if (status >= 0) {
    return status;
  }
  const zarvodic::Dictionary &dic = image.dic;
  bool all_found = true;
  const auto look_up = [&](const std::string &key) {
    zarvodic::BaseType index = dic.root();
    const bool found = !key.empty() &&
                       dic.Follow(key.data(), key.size(), &index) &&
                       dic.has_value(index);
    all_found = all_found && found;
    if (quiet || (found_only && !found)) {
      return;
    }
    WriteBytes(key.data(), key.size());
    if (found) {
      std::printf("\t%d\n", static_cast<int>(dic.value(index)));
    } else {
      std::fputs("\tnot found\n", stdout);
    }
  };
  status = ForEachQuery(TOOL, command_line.args(), look_up);
  if (status >= 0) {
    return status;
  }
  return FinishOutput(TOOL, all_found ? EXIT_OK : EXIT_NOT_FOUND);
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
