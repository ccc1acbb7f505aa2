// zarvo-prefixes: lists the stored keys that are prefixes of a string.

#include <cstdint>
#include <cstdio>
#include <string>

#include "options.h"
#include "queries.h"

namespace {

using namespace zarvotools;

// Finds the stored keys that begin a given string by walking the string once from the root, one
// byte at a time, and testing the node after each byte. Shorter keys therefore come out before
// longer ones. Images of payloads are tested by visiting the payloads at the node, other images by
// asking the dictionary for a value. Each callback returns whether it listed at least one key.
const char TOOL[] = "zarvo-prefixes";

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... IMAGE [STRING]...",
    "List the keys of IMAGE that are prefixes of STRING, shortest first, one\n"
    "per line; STRING itself is among them when it is stored. Without STRING\n"
    "operands, do so for every line of standard input. The lists of several\n"
    "strings are separated by an empty line (keys are never empty). IMAGE may\n"
    "be of any form.\n"
    "\n"
    "An image of payloads is recognised by its keys; with -v each payload of\n"
    "a listed key is a line KEY<TAB>PAYLOAD, the payload in base64 unless\n"
    "--payload or --format says otherwise.",
    {
        {"values", 'v', nullptr, "print KEY<TAB>VALUE instead of KEY"},
        PayloadOption(),
        FormatOption(),
        SeparatorOption(),
    },
    "Examples:\n"
    "  zarvo-prefixes words.zarvo understanding\n"
    "  zarvo-prefixes -v counts.zarvo < sentences.txt\n"
    "\n"
    "Exit status: 0 when some key was listed, 1 when none was, 2 for a wrong\n"
    "command line, 3 for an unreadable or damaged image, or a payload that\n"
    "is no record of --format."};

int Run(int argc, char **argv) {
  QueryTool tool(INFO, QueryTool::LIST);
  if (!tool.ParseCommandLine(argc, argv) || !tool.LoadImage() ||
      !tool.FindPayloads()) {
    return tool.status();
  }
  const bool with_values = tool.command_line().has("values");
  if (PayloadImage *payloads = tool.payloads()) {
    return tool.AnswerQueries([&](const std::string &text) {
      bool listed = false;
      zarvodic::BaseType index = tool.image().dic.root();
      // Here length is both the number of bytes followed and the length of the key printed. With
      // app and apple stored, the string apples lists app at length 3 and apple at length 5.
      for (std::size_t length = 1; length <= text.size(); ++length) {
        if (!payloads->FollowByte(text[length - 1], &index)) {
          // Each longer prefix contains the byte that failed, so none of them can be stored
          // either.
          break;
        }
        const std::uint64_t count = payloads->ForEachPayload(
            index, [&](const char *payload, std::size_t payload_length) {
              // Without -v the first payload only shows that the key exists; the walk stops and
              // the key is printed once below, however many payloads it has.
              if (!with_values) {
                return false;
              }
              tool.PrintPayload(text.data(), length, payload, payload_length);
              return true;
            });
        // A count of 0 means the node is only part of a longer key, and the loop goes on to the
        // next byte.
        if (count != 0) {
          listed = true;
          if (!with_values) {
            PrintKey(text.data(), length, false, 0);
          }
        }
      }
      return listed;
    });
  }
  const zarvodic::Dictionary &dic = tool.image().dic;
  return tool.AnswerQueries([&](const std::string &text) {
    bool listed = false;
    // The empty prefix is never a key, so the test starts after one byte.
    zarvodic::BaseType index = dic.root();
    for (std::size_t length = 1; length <= text.size(); ++length) {
      // Follow moves index on by one byte, so the node reached for one prefix is the start for the
      // next and no byte is followed twice.
      if (!dic.Follow(text[length - 1], &index)) {
        break;
      }
      if (dic.has_value(index)) {
        listed = true;
        // The value is handed over in either case; with_values decides whether it is printed.
        PrintKey(text.data(), length, with_values, dic.value(index));
      }
    }
    return listed;
  });
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
