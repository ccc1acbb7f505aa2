// zarvo-lookup: looks keys up in an image.

#include <cstdio>
#include <string>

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
  QueryTool tool(INFO, QueryTool::LOOK_UP);
  if (!tool.ParseCommandLine(argc, argv) || !tool.LoadImage()) {
    return tool.status();
  }
  const bool quiet = tool.command_line().has("quiet");
  const bool found_only = tool.command_line().has("found");
  const zarvodic::Dictionary &dic = tool.image().dic;
  return tool.AnswerQueries([&](const std::string &key) {
    zarvodic::BaseType index = dic.root();
    const bool found = !key.empty() &&
                       dic.Follow(key.data(), key.size(), &index) &&
                       dic.has_value(index);
    if (quiet || (found_only && !found)) {
      return found;
    }
    if (found) {
      PrintKey(key.data(), key.size(), true, dic.value(index));
    } else {
      WriteBytes(key.data(), key.size());
      std::fputs("\tnot found\n", stdout);
    }
    return found;
  });
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
