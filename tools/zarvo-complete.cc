// zarvo-complete: lists the stored keys that start with a prefix.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "completer.h"
#include "exit-status.h"
#include "options.h"
#include "queries.h"

namespace {

using namespace zarvotools;

// Turns each query prefix into a list of the stored keys below it, from an image that has a guide.
// Run takes options first, then the image, then the payload check, and leaves with the tool's
// status when one of these fails. From there one of two callbacks answers each query: an image of
// payloads is walked entry by entry, other images through a Completer built on the dictionary and
// guide. Both callbacks first follow the prefix to a node and return whether they counted
// anything.
const char TOOL[] = "zarvo-complete";

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... IMAGE [PREFIX]...",
    "List the keys of IMAGE that start with PREFIX, in byte order, one per\n"
    "line; without PREFIX operands, do so for every line of standard input.\n"
    "An empty PREFIX ('') lists every key. The lists of several prefixes are\n"
    "separated by an empty line (keys are never empty). IMAGE must have a\n"
    "guide: the completion, int-completion, bytes or record form of\n"
    "zarvo-build.\n"
    "\n"
    "An image of payloads is recognised by its keys. Each key is listed once,\n"
    "in stored order (byte order with the default separator); with -v each\n"
    "payload is a line KEY<TAB>PAYLOAD, the payload in base64 unless\n"
    "--payload or --format says otherwise, and -n counts these lines.",
    {
        {"limit", 'n', "N", "list at most N keys per prefix (default: all)"},
        {"values", 'v', nullptr, "print KEY<TAB>VALUE instead of KEY"},
        PayloadOption(),
        FormatOption(),
        SeparatorOption(),
    },
    "Examples:\n"
    "  zarvo-complete words.zarvo appl\n"
    "  zarvo-complete -n 10 -v counts.zarvo ''\n"
    "  zarvo-complete -v --payload=hex blobs.zarvo app\n"
    "\n"
    "Exit status: 0 when some key was listed, 1 when none was, 2 for a wrong\n"
    "command line, 3 for an unreadable or damaged image, one without a\n"
    "guide, or a payload that is no record of --format."};

int Run(int argc, char **argv) {
  QueryTool tool(INFO, QueryTool::LIST);
  if (!tool.ParseCommandLine(argc, argv)) {
    return tool.status();
  }
  const CommandLine &command_line = tool.command_line();
  // Without --limit the largest count stands in for no limit, so both loops below can compare
  // against it without a special case.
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
  // The guide is tested before the payload check and before the Completer is built from it; a
  // plain image ends here with a message.
  if (!image.has_guide) {
    return Fail(TOOL, tool.image_path() +
                          ": the image has no guide, so it cannot list "
                          "completions; build it with --form=completion or "
                          "--form=int-completion");
  }

  if (!tool.FindPayloads()) {
    return tool.status();
  }
  if (PayloadImage *payloads = tool.payloads()) {
    return tool.AnswerQueries([&](const std::string &prefix) {
      zarvodic::BaseType index = 0;
      if (!payloads->Follow(prefix.data(), prefix.size(), &index)) {
        return false;
      }
      // Both variables start afresh for each prefix, so a key that was listed for one prefix is
      // listed again for the next.
      std::uint64_t count = 0;
      std::string last_key;
      payloads->ForEachEntry(
          index, prefix,
          [&](const char *key, std::size_t key_length, const char *text,
              std::size_t length) {
            // With -v count is the number of payload lines, otherwise the number of distinct keys.
            // For entries app/p1, app/p2 and apple/p3 and -n 2, -v prints the two app lines, while
            // without it app and apple are printed.
            if (count >= limit) {
              return false;
            }
            if (with_values) {
              tool.PrintPayload(key, key_length, text, length);
            } else {
              // The entries of one key come in a row.
              if (count != 0 && last_key.size() == key_length &&
                  std::memcmp(last_key.data(), key, key_length) == 0) {
                return true;
              }
              last_key.assign(key, key_length);
              PrintKey(key, key_length, false, 0);
            }
            ++count;
            return true;
          });
      return count != 0;
    });
  }

  // One Completer serves all queries; Start sets it to the new node and prefix before Next is
  // called.
  zarvodic::Completer completer(image.dic, image.guide);
  return tool.AnswerQueries([&](const std::string &prefix) {
    zarvodic::BaseType index = image.dic.root();
    if (!image.dic.Follow(prefix.data(), prefix.size(), &index)) {
      return false;
    }
    completer.Start(index, prefix.data(), prefix.size());
    std::uint64_t count = 0;
    // The limit is tested before Next, so with -n 0 nothing is fetched, and the query reports
    // false even if keys exist.
    for (; count < limit && completer.Next(); ++count) {
      PrintKey(completer.key(), completer.length(), with_values,
               completer.value());
    }
    return count != 0;
  });
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
