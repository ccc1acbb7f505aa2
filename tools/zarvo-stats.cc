// zarvo-stats: prints what an image holds and how big its parts are.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dictionary-children.h"
#include "exit-status.h"
#include "image-file.h"
#include "options.h"
#include "payload-image.h"
#include "queries.h"

namespace {

using namespace zarvotools;
using zarvodic::BaseType;
using zarvodic::NextChild;

const char TOOL[] = "zarvo-stats";

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... IMAGE...",
    "Print, for each IMAGE, its form and the class of module zarvo that loads\n"
    "it, the number of keys, the longest key, the range of the values, and\n"
    "the sizes of the dictionary and the guide. The keys are counted over\n"
    "the dictionary itself, each node once, so an image holding more keys\n"
    "than could ever be listed is counted as fast as any other; in the\n"
    "completion forms the guide is checked, node by node, to list the same\n"
    "keys.\n"
    "\n"
    "An image of payloads (zarvo-build --form=bytes or --form=record, or\n"
    "BytesZARVO and RecordZARVO) is recognised by its keys: each is a key, a\n"
    "separator byte, a payload in base64 and a newline. For it print the\n"
    "separator, the number of keys and of (key, payload) entries, the\n"
    "longest key and the range of payload sizes. The separator is not\n"
    "stored: it is found in the keys, or named with --separator.",
    {
        {"separator", 0, "BYTE",
         "the separator of payload images (one character, or 0xHH); an image "
         "whose keys it does not fit is an error"},
    },
    "Examples:\n"
    "  zarvo-stats words.zarvo\n"
    "  zarvo-stats --separator=: notes.zarvo\n"
    "\n"
    "Exit status: 0 when every image is sound, 2 for a wrong command line,\n"
    "3 when an image is unreadable or damaged, or holds no payloads joined\n"
    "by --separator."};

// What a walk over every path of the dictionary finds.
struct KeyTotals {
  std::uint64_t num_of_keys = 0;
  bool too_many_to_count = false;
  std::uint64_t longest_key = 0;
  std::uint64_t num_of_nodes = 0;
  bool has_values = false;  // some key has a value other than 0
  zarvodic::ValueType min_value = 0;
  zarvodic::ValueType max_value = 0;
};

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b,
                            bool *saturated) {
  if (a > UINT64_MAX - b) {
    *saturated = true;
    return UINT64_MAX;
  }
  return a + b;
}

// Counts the keys below every node once, depth first with an explicit
// stack, trying all labels at each node (the guide may not be trusted).
// Nodes shared by several parents are counted once and reused, so the work
// grows with the nodes, not the keys. Only nodes on the path of some key
// count as reachable: the root of an empty image points at filler units
// that labels reach but that lead nowhere. keys_below receives each node's
// count (saturating). A damaged image can make transitions loop; the walk
// then fails with false.
bool CountKeys(const zarvodic::Dictionary &dic, KeyTotals *totals,
               std::vector<std::uint64_t> *keys_below) {
  enum : std::uint8_t { UNSEEN, ON_PATH, DONE };
  struct Frame {
    BaseType index;
    unsigned next_label;
    std::uint64_t num_of_keys;
    // Longest key below, plus one; 0 when there is no key below.
    std::uint64_t longest_plus_one;
  };
  const std::size_t size = dic.size();
  if (size == 0) {
    return true;
  }
  std::vector<std::uint8_t> state(size, UNSEEN);
  std::vector<std::uint64_t> &num_of_keys = *keys_below;
  num_of_keys.assign(size, 0);
  std::vector<std::uint64_t> longest_plus_one(size, 0);
  bool saturated = false;
  bool any_value = false;

  auto enter = [&](BaseType index, std::vector<Frame> *stack) {
    state[index] = ON_PATH;
    Frame frame = {index, 1, 0, 0};
    if (dic.has_value(index)) {
      frame.num_of_keys = 1;
      frame.longest_plus_one = 1;
      const zarvodic::ValueType value = dic.value(index);
      if (!any_value) {
        totals->min_value = totals->max_value = value;
        any_value = true;
      }
      totals->min_value = std::min(totals->min_value, value);
      totals->max_value = std::max(totals->max_value, value);
    }
    stack->push_back(frame);
  };
  auto merge = [&](Frame *parent, BaseType child) {
    parent->num_of_keys =
        SaturatingAdd(parent->num_of_keys, num_of_keys[child], &saturated);
    if (longest_plus_one[child] != 0) {
      parent->longest_plus_one =
          std::max(parent->longest_plus_one, longest_plus_one[child] + 1);
    }
  };

  std::vector<Frame> stack;
  enter(dic.root(), &stack);
  while (!stack.empty()) {
    Frame &top = stack.back();
    BaseType child = 0;
    if (NextChild(dic, top.index, &top.next_label, &child)) {
      if (state[child] == ON_PATH) {
        return false;
      }
      if (state[child] == DONE) {
        merge(&top, child);
      } else {
        enter(child, &stack);
      }
      continue;
    }
    const Frame done = top;
    stack.pop_back();
    state[done.index] = DONE;
    num_of_keys[done.index] = done.num_of_keys;
    longest_plus_one[done.index] = done.longest_plus_one;
    if (done.num_of_keys != 0 || stack.empty()) {
      ++totals->num_of_nodes;
    }
    if (!stack.empty()) {
      merge(&stack.back(), done.index);
    }
  }
  totals->num_of_keys = num_of_keys[dic.root()];
  totals->too_many_to_count = saturated;
  totals->longest_key =
      longest_plus_one[dic.root()] != 0 ? longest_plus_one[dic.root()] - 1 : 0;
  totals->has_values =
      any_value && (totals->min_value != 0 || totals->max_value != 0);
  return true;
}

// Whether the guide lists exactly the dictionary's keys, checked node by
// node rather than key by key: at every node on the path of a key, the
// guide must name as first child and as each child's next sibling exactly
// the labels of the children that lead to keys, in ascending order. That
// is what the completer follows, and a step it cannot take (a label that
// leads nowhere, or one out of order) ends its walk, so an image passes
// exactly when the completer lists every key the dictionary holds.
bool GuideListsEveryKey(const ImageFile &image,
                        const std::vector<std::uint64_t> &keys_below) {
  const zarvodic::Dictionary &dic = image.dic;
  const zarvodic::Guide &guide = image.guide;
  if (keys_below.empty() || keys_below[dic.root()] == 0) {
    return true;
  }
  if (guide.size() == 0) {
    return false;
  }
  std::vector<bool> checked(dic.size(), false);
  std::vector<BaseType> pending(1, dic.root());
  checked[dic.root()] = true;
  while (!pending.empty()) {
    const BaseType index = pending.back();
    pending.pop_back();
    unsigned label = 1;
    BaseType child = 0;
    BaseType previous = 0;
    unsigned previous_label = 0;
    bool first = true;
    while (NextChild(dic, index, &label, &child)) {
      if (keys_below[child] == 0) {
        continue;
      }
      const unsigned child_label = label - 1;
      const unsigned named =
          first ? guide.child(index) : guide.sibling(previous);
      if (named != child_label) {
        return false;
      }
      first = false;
      previous = child;
      previous_label = child_label;
      if (!checked[child]) {
        checked[child] = true;
        pending.push_back(child);
      }
    }
    if (first) {
      // Only its own key: a first child named here would lead the
      // completer to a node without keys.
      if (guide.child(index) != 0) {
        return false;
      }
      continue;
    }
    // After the last child the completer goes up, unless a larger sibling
    // label leads it to a node without keys.
    if (guide.sibling(previous) > previous_label) {
      return false;
    }
  }
  return true;
}

const char *FormDescription(bool has_guide, bool has_values) {
  if (has_guide) {
    return has_values ? "int-completion (loads with IntCompletionZARVO)"
                      : "completion (loads with CompletionZARVO, or with "
                        "IntCompletionZARVO as all values 0)";
  }
  return has_values ? "int (loads with IntZARVO)"
                    : "plain (loads with ZARVO, or with IntZARVO as all "
                      "values 0)";
}

void PrintField(const char *name, const std::string &value) {
  std::printf("%-16s%s\n", name, value.c_str());
}

std::string Bytes(std::uint64_t count) {
  return std::to_string(count) + " bytes";
}

// The fields of an image of payloads, in place of form, keys, longest key
// and values.
void PrintPayloadFields(unsigned char separator, bool given,
                        std::uint64_t num_of_entries,
                        const PayloadTotals &totals) {
  PrintField("form:", "bytes (loads with BytesZARVO(payload_separator=" +
                          SeparatorRepr(separator) + "))");
  PrintField("separator:",
             ShowSeparator(separator) +
                 (given ? " (as given)" : " (found in the keys)"));
  PrintField("keys:", std::to_string(totals.num_of_keys));
  PrintField("entries:",
             std::to_string(num_of_entries) + " (key, payload) pairs");
  PrintField("longest key:", Bytes(totals.longest_key));
  PrintField(
      "payloads:",
      totals.min_payload == totals.max_payload
          ? std::to_string(totals.min_payload) +
                " bytes each (RecordZARVO loads them with a format of " +
                std::to_string(totals.min_payload) + " bytes)"
          : std::to_string(totals.min_payload) + " to " +
                Bytes(totals.max_payload));
}

int PrintStats(const std::string &path, int given_separator) {
  ImageFile image;
  if (!LoadImageOrReport(TOOL, path, &image)) {
    return EXIT_DATA_ERROR;
  }
  KeyTotals totals;
  std::vector<std::uint64_t> keys_below;
  if (!CountKeys(image.dic, &totals, &keys_below)) {
    return Fail(TOOL, path +
                          ": damaged image: the dictionary's transitions "
                          "form a cycle");
  }
  const bool guide_lists_every_key =
      !image.has_guide || GuideListsEveryKey(image, keys_below);
  // The payload walk follows the guide, so it runs only on a sound one.
  unsigned char separator = 0;
  PayloadTotals payload_totals;
  const bool holds_payloads =
      image.has_guide && guide_lists_every_key && !totals.has_values &&
      !totals.too_many_to_count &&
      FindSeparator(image, given_separator, &separator, &payload_totals);
  if (given_separator >= 0 && !holds_payloads) {
    return Fail(
        TOOL, path +
                  ": not an image of payloads joined to their "
                  "keys by " +
                  ShowSeparator(static_cast<unsigned char>(given_separator)));
  }

  PrintField("image:", path);
  PrintField("file size:", Bytes(image.file_size));
  if (holds_payloads) {
    PrintPayloadFields(separator, given_separator >= 0, totals.num_of_keys,
                       payload_totals);
  } else {
    PrintField("form:", FormDescription(image.has_guide, totals.has_values));
    PrintField("keys:", totals.too_many_to_count
                            ? std::string("too many to count")
                            : std::to_string(totals.num_of_keys));
    PrintField("longest key:", Bytes(totals.longest_key));
    PrintField("values:", totals.num_of_keys == 0 ? std::string("none")
                          : !totals.has_values
                              ? std::string("all 0")
                              : std::to_string(totals.min_value) + " to " +
                                    std::to_string(totals.max_value));
  }
  PrintField("dictionary:", std::to_string(image.dic.size()) + " units, " +
                                Bytes(image.dictionary_bytes));
  PrintField("nodes:", std::to_string(totals.num_of_nodes) + " reachable");
  PrintField("guide:", image.has_guide
                           ? std::to_string(image.guide.size()) +
                                 " entries, " + Bytes(image.guide_bytes)
                           : std::string("none"));
  if (image.trailing_bytes != 0) {
    PrintField("trailing bytes:",
               std::to_string(image.trailing_bytes) + " (ignored by loaders)");
  }
  const std::uint64_t num_of_keys =
      holds_payloads ? payload_totals.num_of_keys : totals.num_of_keys;
  if (num_of_keys != 0 && !totals.too_many_to_count) {
    char per_key[32];
    std::snprintf(per_key, sizeof(per_key), "%.2f",
                  static_cast<double>(image.file_size) / num_of_keys);
    PrintField("bytes per key:", per_key);
  }

  if (totals.too_many_to_count) {
    return Fail(TOOL, path +
                          ": damaged image: more paths through the "
                          "dictionary than can be counted");
  }
  if (!guide_lists_every_key) {
    return Fail(TOOL, path +
                          ": damaged image: the guide does not list the "
                          "dictionary's " +
                          std::to_string(totals.num_of_keys) + " keys");
  }
  return EXIT_OK;
}

int Run(int argc, char **argv) {
  CommandLine command_line;
  int status = ParseImageCommandLine(INFO, argc, argv, &command_line);
  if (status >= 0) {
    return status;
  }
  int given_separator = -1;
  if (command_line.has("separator")) {
    unsigned char byte = 0;
    if (!ParseSeparator(command_line.value("separator"), &byte)) {
      return command_line.UsageError(
          "--separator needs one byte, as a character or 0xHH (not 0x00), "
          "not '" +
          command_line.value("separator") + "'");
    }
    given_separator = byte;
  }
  status = EXIT_OK;
  OutputSeparator separator;
  for (const std::string &path : command_line.args()) {
    separator.Next();
    // A failure's message on stderr follows what was printed before it.
    std::fflush(stdout);
    if (PrintStats(path, given_separator) != EXIT_OK) {
      status = EXIT_DATA_ERROR;
    }
  }
  return FinishOutput(TOOL, status);
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
