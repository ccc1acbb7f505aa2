#ifndef ZARVO_TOOLS_PAYLOAD_IMAGE_H
#define ZARVO_TOOLS_PAYLOAD_IMAGE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base64.h"
#include "completer.h"
#include "hex-byte.h"
#include "image-file.h"

namespace zarvotools {

// The payload forms store each (key, payload) pair as one key of a
// completion image: the key's bytes, a separator byte, the payload in
// base64 and a newline. Nothing in the image names the separator, so it is
// found in the keys: an image holds payloads with separator S when every
// stored key is KEY S BASE64 '\n', KEY without S, BASE64 whole groups of
// four as an encoder writes them (zero bits under the padding) and all
// values 0. An image without keys holds no payloads.

const unsigned char DEFAULT_SEPARATOR = 0x01;

// "0x01", as the tools show a separator.
inline std::string ShowSeparator(unsigned char separator) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02x", separator);
  return text;
}

// How Python writes bytes([separator]), e.g. b'\x01', b':', b"'".
inline std::string SeparatorRepr(unsigned char separator) {
  if (separator == '\'') {
    return "b\"'\"";
  }
  std::string text = "b'";
  if (separator == '\\') {
    text += "\\\\";
  } else if (separator == '\t') {
    text += "\\t";
  } else if (separator == '\n') {
    text += "\\n";
  } else if (separator == '\r') {
    text += "\\r";
  } else if (separator >= 0x20 && separator < 0x7F) {
    text += static_cast<char>(separator);
  } else {
    char escaped[8];
    std::snprintf(escaped, sizeof(escaped), "\\x%02x", separator);
    text += escaped;
  }
  return text + "'";
}

// A separator as named on a command line: one byte as it is (':'), or
// two hex digits after 0x ("0x01"). The zero byte is refused: no key holds
// it. False for anything else.
inline bool ParseSeparator(const std::string &text, unsigned char *separator) {
  if (text.size() == 1) {
    *separator = static_cast<unsigned char>(text[0]);
    return *separator != 0;
  }
  if (text.size() != 4 || text[0] != '0' ||
      (text[1] != 'x' && text[1] != 'X')) {
    return false;
  }
  return DecodeHexByte(text.data() + 2, separator) && *separator != 0;
}

// What the walk over a payload image counts, for zarvo-stats.
struct PayloadTotals {
  std::uint64_t num_of_keys = 0;  // distinct keys
  bool too_many_to_count = false;
  std::uint64_t longest_key = 0;
  std::uint64_t min_payload = 0;  // bytes
  std::uint64_t max_payload = 0;
};

namespace payload_image_detail {

// Where a stored key's walk stands: in the key, at a position of a base64
// group (ZERO: the character's bits that padding would drop are 0), after
// padding, or after the closing newline.
enum State : std::uint8_t {
  IN_KEY,
  GROUP_0,
  GROUP_1,
  GROUP_2,
  GROUP_2_ZERO,
  GROUP_3,
  GROUP_3_ZERO,
  PADDED_ONCE,
  PADDED,
  ENDED,
  NUM_OF_STATES,
  REJECTED = NUM_OF_STATES
};

inline std::uint64_t AddCounts(std::uint64_t a, std::uint64_t b,
                               bool *saturated) {
  if (a > UINT64_MAX - b) {
    *saturated = true;
    return UINT64_MAX;
  }
  return a + b;
}

inline State Step(State state, unsigned char label, unsigned char separator) {
  const int value = Base64Value(label);
  switch (state) {
    case IN_KEY:
      return label == separator ? GROUP_0 : IN_KEY;
    case GROUP_0:
      return value >= 0 ? GROUP_1 : label == '\n' ? ENDED : REJECTED;
    case GROUP_1:
      return value < 0            ? REJECTED
             : (value & 0xF) == 0 ? GROUP_2_ZERO
                                  : GROUP_2;
    case GROUP_2:
    case GROUP_2_ZERO:
      if (value >= 0) {
        return (value & 0x3) == 0 ? GROUP_3_ZERO : GROUP_3;
      }
      return label == '=' && state == GROUP_2_ZERO ? PADDED_ONCE : REJECTED;
    case GROUP_3:
    case GROUP_3_ZERO:
      if (value >= 0) {
        return GROUP_0;
      }
      return label == '=' && state == GROUP_3_ZERO ? PADDED : REJECTED;
    case PADDED_ONCE:
      return label == '=' ? PADDED : REJECTED;
    case PADDED:
      return label == '\n' ? ENDED : REJECTED;
    default:
      return REJECTED;
  }
}

// Four times the payload bytes a label adds: 3 per alphabet character, -4
// per '=' (each drops one byte of its group), none for the newline. The
// sum over a payload's text is a property of the node it starts at, so
// the range of payload sizes needs one pair of numbers per node.
inline std::int64_t Weight(unsigned char label) {
  return label == '=' ? -1 : label == '\n' ? 0 : 3;
}

}  // namespace payload_image_detail

// Whether every key that the completer lists in image is a payload entry
// with this separator. The walk follows the guide, as the completer does,
// over each node once per state, so it ends on any image (a cycle fails
// it) and takes time in proportion to the image. totals, when given, gets
// the counts.
inline bool HoldsPayloads(const ImageFile &image, unsigned char separator,
                          PayloadTotals *totals) {
  using namespace payload_image_detail;
  const zarvodic::Dictionary &dic = image.dic;
  const zarvodic::Guide &guide = image.guide;
  if (!image.has_guide || guide.size() == 0 || dic.size() == 0) {
    return false;
  }
  const std::size_t size = dic.size();
  // Per node, one bit per state: on the walk's path, and walked.
  std::vector<std::uint16_t> on_path(size, 0);
  std::vector<std::uint16_t> done(size, 0);
  // Per node, for totals: keys below (in IN_KEY), the longest key part
  // below plus one (0: none), and the range of four times the payload
  // bytes on the paths below.
  std::vector<std::uint64_t> keys_below;
  std::vector<std::uint64_t> longest_plus_one;
  std::vector<std::int64_t> min_weight, max_weight;
  std::vector<bool> weighed;
  if (totals != nullptr) {
    keys_below.assign(size, 0);
    longest_plus_one.assign(size, 0);
    min_weight.assign(size, 0);
    max_weight.assign(size, 0);
    weighed.assign(size, false);
  }
  bool saturated = false;
  bool any_payload = false;
  std::int64_t min_payload = 0, max_payload = 0;

  struct Frame {
    zarvodic::BaseType index;
    State state;
    unsigned char last_label;  // of the child walked last; 0 before any
    unsigned char next_label;  // of the child to walk next; 0 at the end
    zarvodic::BaseType last_child;
    std::uint64_t keys;
    std::uint64_t longest_plus_one;
    bool has_weight;
    std::int64_t min_weight, max_weight;
  };
  std::vector<Frame> stack;

  // Starts the walk of a node in a state; false when the node cannot be
  // part of a payload image in that state.
  auto enter = [&](zarvodic::BaseType index, State state) {
    const bool terminal = dic.has_value(index);
    if (terminal != (state == ENDED) || (terminal && dic.value(index) != 0)) {
      return false;
    }
    const unsigned char first = guide.child(index);
    if (state == ENDED ? first != 0 : first == 0) {
      return false;
    }
    on_path[index] |= std::uint16_t(1u << state);
    Frame frame = {index, state, 0, first, 0, 0, 0, state == ENDED, 0, 0};
    stack.push_back(frame);
    return true;
  };
  // Adds a walked child to its parent's totals.
  auto merge = [&](Frame *parent, unsigned char label,
                   zarvodic::BaseType child, State child_state) {
    if (totals == nullptr) {
      return;
    }
    const std::int64_t low = min_weight[child] + Weight(label);
    const std::int64_t high = max_weight[child] + Weight(label);
    parent->min_weight =
        parent->has_weight ? std::min(parent->min_weight, low) : low;
    parent->max_weight =
        parent->has_weight ? std::max(parent->max_weight, high) : high;
    parent->has_weight = true;
    if (parent->state != IN_KEY) {
      return;
    }
    if (child_state == GROUP_0) {
      // The separator: one key ends here, with payloads of these sizes.
      parent->keys = AddCounts(parent->keys, 1, &saturated);
      parent->longest_plus_one =
          std::max<std::uint64_t>(parent->longest_plus_one, 1);
      const std::int64_t least = min_weight[child] / 4;
      const std::int64_t most = max_weight[child] / 4;
      min_payload = any_payload ? std::min(min_payload, least) : least;
      max_payload = any_payload ? std::max(max_payload, most) : most;
      any_payload = true;
    } else {
      parent->keys = AddCounts(parent->keys, keys_below[child], &saturated);
      if (longest_plus_one[child] != 0) {
        parent->longest_plus_one =
            std::max(parent->longest_plus_one, longest_plus_one[child] + 1);
      }
    }
  };

  if (!enter(dic.root(), IN_KEY)) {
    return false;
  }
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next_label != 0) {
      const unsigned char label = top.next_label;
      zarvodic::BaseType child = top.index;
      if (label <= top.last_label ||
          !dic.Follow(static_cast<char>(label), &child)) {
        // The completer stops at such a step, so some keys would be lost.
        return false;
      }
      top.last_label = label;
      top.last_child = child;
      const unsigned char sibling = guide.sibling(child);
      // A sibling label that does not ascend ends the completer's list.
      top.next_label = sibling > label ? sibling : 0;
      const State child_state = Step(top.state, label, separator);
      if (child_state == REJECTED || (on_path[child] >> child_state) & 1u) {
        return false;
      }
      if ((done[child] >> child_state) & 1u) {
        merge(&top, label, child, child_state);
      } else if (!enter(child, child_state)) {
        return false;
      }
      continue;
    }
    const Frame finished = top;
    stack.pop_back();
    on_path[finished.index] &= std::uint16_t(~(1u << finished.state));
    done[finished.index] |= std::uint16_t(1u << finished.state);
    if (totals != nullptr) {
      if (!weighed[finished.index]) {
        weighed[finished.index] = true;
        min_weight[finished.index] = finished.min_weight;
        max_weight[finished.index] = finished.max_weight;
      }
      if (finished.state == IN_KEY) {
        keys_below[finished.index] = finished.keys;
        longest_plus_one[finished.index] = finished.longest_plus_one;
      }
    }
    if (!stack.empty()) {
      Frame &parent = stack.back();
      merge(&parent, parent.last_label, finished.index, finished.state);
    }
  }
  if (totals != nullptr) {
    totals->num_of_keys = keys_below[dic.root()];
    totals->too_many_to_count = saturated;
    totals->longest_key = longest_plus_one[dic.root()] - 1;
    totals->min_payload = static_cast<std::uint64_t>(min_payload);
    totals->max_payload = static_cast<std::uint64_t>(max_payload);
  }
  return true;
}

// The separators that the first listed key allows, the likeliest first:
// the default one, then bytes outside base64 text, then the others in the
// order they occur. None when the first key is no payload entry at all, so
// an image of other keys costs one step of the completer.
inline std::vector<unsigned char> SeparatorCandidates(const ImageFile &image) {
  std::vector<unsigned char> candidates;
  if (!image.has_guide) {
    return candidates;
  }
  zarvodic::Completer completer(image.dic, image.guide);
  completer.Start(image.dic.root(), "", 0);
  if (!completer.Next()) {
    return candidates;
  }
  const std::string key(completer.key(), completer.length());
  if (key.empty() || key.back() != '\n') {
    return candidates;
  }
  // Which suffixes of the key (before its newline) are stored base64 text,
  // found in one pass, as payloads can be long: any suffix of whole groups
  // that starts where only alphabet characters follow up to the padding,
  // when the padding itself is sound; and the empty suffix.
  const std::size_t length = key.size() - 1;
  std::size_t padding = 0;
  while (padding < length && key[length - 1 - padding] == '=') {
    ++padding;
  }
  const std::size_t digits_end = length - padding;
  bool padding_fits = padding <= 2;
  if (padding_fits && padding != 0) {
    const int value =
        digits_end == 0
            ? -1
            : Base64Value(static_cast<unsigned char>(key[digits_end - 1]));
    padding_fits = value >= 0 && (value & (padding == 2 ? 0xF : 0x3)) == 0;
  }
  std::size_t digits_from = digits_end;
  while (digits_from > 0 &&
         Base64Value(static_cast<unsigned char>(key[digits_from - 1])) >= 0) {
    --digits_from;
  }
  std::vector<unsigned char> plain, others;
  bool seen[256] = {};
  for (std::size_t p = 0; p < length; ++p) {
    const unsigned char byte = static_cast<unsigned char>(key[p]);
    // Only the first occurrence can separate: a key cannot hold it.
    const bool first = !seen[byte];
    seen[byte] = true;
    const std::size_t start = p + 1;
    const bool text_fits =
        start == length ||
        (padding_fits && (length - start) % 4 == 0 && start >= digits_from);
    if (!first || !text_fits) {
      continue;
    }
    if (byte == DEFAULT_SEPARATOR) {
      candidates.push_back(byte);
    } else if (Base64Value(byte) < 0 && byte != '=' && byte != '\n') {
      plain.push_back(byte);
    } else {
      others.push_back(byte);
    }
  }
  candidates.insert(candidates.end(), plain.begin(), plain.end());
  candidates.insert(candidates.end(), others.begin(), others.end());
  return candidates;
}

// Finds the separator of a payload image: the given one (given >= 0) or
// the first candidate that every key bears out. False for an image of
// other keys.
inline bool FindSeparator(const ImageFile &image, int given,
                          unsigned char *separator, PayloadTotals *totals) {
  if (given >= 0) {
    *separator = static_cast<unsigned char>(given);
    return HoldsPayloads(image, *separator, totals);
  }
  for (unsigned char candidate : SeparatorCandidates(image)) {
    if (HoldsPayloads(image, candidate, totals)) {
      *separator = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_PAYLOAD_IMAGE_H
