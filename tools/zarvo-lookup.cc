// zarvo-lookup: looks keys up in an image.

#include <cstdint>
#include <cstdio>
#include <string>

#include "options.h"
#include "queries.h"

namespace {

using namespace zarvotools;

// Answers for each query key whether it is stored, and prints its value or its payloads. The
// command line, the image and the payload check must succeed in that order before any query is
// answered. The payload callback then visits the payloads below the key, while the other reads a
// single value from the dictionary node the key leads to. Both return whether the key was found,
// whatever the options let them print.
const char TOOL[] = "zarvo-lookup";

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... IMAGE [KEY]...",
    "Look each KEY up in IMAGE, an image of any form; without KEY operands,\n"
    "look up every line of standard input. For a stored key print\n"
    "KEY<TAB>VALUE (the value is 0 in the plain and completion forms), for\n"
    "any other KEY<TAB>not found.\n"
    "\n"
    "An image of payloads (zarvo-build --form=bytes or --form=record) is\n"
    "recognised by its keys; for a stored key print KEY<TAB>PAYLOAD once per\n"
    "payload, in stored order (that of their base64 text), the payload in\n"
    "base64 unless --payload or --format says otherwise.",
    {
        {"quiet", 'q', nullptr, "print nothing; only the exit status tells"},
        {"found", 0, nullptr, "print only the stored keys, with their values"},
        PayloadOption(),
        FormatOption(),
        SeparatorOption(),
    },
    "Examples:\n"
    "  zarvo-lookup words.zarvo apple pear\n"
    "  zarvo-lookup -q words.zarvo apple && echo stored\n"
    "  zarvo-lookup --found counts.zarvo < queries.txt\n"
    "  zarvo-lookup --payload=text notes.zarvo apple\n"
    "  zarvo-lookup --format='<hd' points.zarvo apple\n"
    "\n"
    "Exit status: 0 when every key is stored, 1 when some key is not, 2 for\n"
    "a wrong command line, 3 for an unreadable or damaged image, or a\n"
    "payload that is no record of --format."};

int Run(int argc, char **argv) {
  QueryTool tool(INFO, QueryTool::LOOK_UP);
  if (!tool.ParseCommandLine(argc, argv) || !tool.LoadImage() ||
      !tool.FindPayloads()) {
    return tool.status();
  }
  const bool quiet = tool.command_line().has("quiet");
  const bool found_only = tool.command_line().has("found");
  if (PayloadImage *payloads = tool.payloads()) {
    return tool.AnswerQueries([&](const std::string &key) {
      zarvodic::BaseType index = 0;
      std::uint64_t count = 0;
      // A key whose path breaks off leaves count at 0, the same result as a path that ends without
      // payloads.
      if (payloads->Follow(key.data(), key.size(), &index)) {
        count = payloads->ForEachPayload(
            index, [&](const char *text, std::size_t length) {
              // One payload is enough to prove the key stored, so -q stops there and prints
              // nothing. The result relies on ForEachPayload counting the payload at which the
              // callback returns false.
              if (quiet) {
                return false;
              }
              tool.PrintPayload(key.data(), key.size(), text, length);
              return true;
            });
      }
      // With --found a missing key prints no line but still makes the callback return false.
      if (count == 0 && !quiet && !found_only) {
        WriteBytes(key.data(), key.size());
        std::fputs("\tnot found\n", stdout);
      }
      return count != 0;
    });
  }
  const zarvodic::Dictionary &dic = tool.image().dic;
  return tool.AnswerQueries([&](const std::string &key) {
    zarvodic::BaseType index = dic.root();
    // Reaching a node is not enough: with only apple stored, app can be followed but has no value
    // there. The empty key is turned down before the walk, and index starts at the root for each
    // query.
    const bool found = !key.empty() &&
                       dic.Follow(key.data(), key.size(), &index) &&
                       dic.has_value(index);
    if (quiet || (found_only && !found)) {
      return found;
    }
    if (found) {
      // The value is read only here, after has_value has confirmed that the node holds one.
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
