// zarvo-complete: lists the stored keys that start with a prefix.

#include <cstdint>
#include <cstdio>
#include <string>

#include "completer.h"
#include "exit-status.h"
#include "options.h"
#include "queries.h"

namespace {

using namespace zarvotools;

const char TOOL[] = "zarvo-complete";

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... IMAGE [PREFIX]...",
    "List the keys of IMAGE that start with PREFIX, in byte order, one per\n"
    "line; without PREFIX operands, do so for every line of standard input.\n"
    "An empty PREFIX ('') lists every key. The lists of several prefixes are\n"
    "separated by an empty line (keys are never empty). IMAGE must have a\n"
    "guide: the completion or int-completion form of zarvo-build.",
    {
        {"limit", 'n', "N", "list at most N keys per prefix (default: all)"},
        {"values", 'v', nullptr, "print KEY<TAB>VALUE instead of KEY"},
    },
    "Examples:\n"
    "  zarvo-complete words.zarvo appl\n"
    "  zarvo-complete -n 10 -v counts.zarvo ''\n"
    "\n"
    "Exit status: 0 when some key was listed, 1 when none was, 2 for a wrong\n"
    "command line, 3 for an unreadable or damaged image, or one without a\n"
    "guide."};

int Run(int argc, char **argv) {
  QueryTool tool(INFO, QueryTool::LIST);
  if (!tool.ParseCommandLine(argc, argv)) {
    return tool.status();
  }
  const CommandLine &command_line = tool.command_line();
  std::uint64_t limit = UINT64_MAX;
  if (command_line.has("limit") &&
      !ParseCount(command_line.value("limit"), UINT64_MAX, &limit)) {
    return command_line.UsageError("--limit needs a count, not '" +
                                   command_line.value("limit") + "'");
  }
  const bool with_values = command_line.has("values");

  if (!tool.LoadImage()) {
    return tool.status();
  }
  const ImageFile &image = tool.image();
  if (!image.has_guide) {
    return Fail(TOOL, tool.image_path() +
                          ": the image has no guide, so it cannot list "
                          "completions; build it with --form=completion or "
                          "--form=int-completion");
  }

  zarvodic::Completer completer(image.dic, image.guide);
  return tool.AnswerQueries([&](const std::string &prefix) {
    zarvodic::BaseType index = image.dic.root();
    if (!image.dic.Follow(prefix.data(), prefix.size(), &index)) {
      return false;
    }
    completer.Start(index, prefix.data(), prefix.size());
    std::uint64_t count = 0;
    for (; count < limit && completer.Next(); ++count) {
      PrintKey(completer.key(), completer.length(), with_values,
               completer.value());
    }
    return count != 0;
  });
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
