// zarvo-build: builds an image from a text file of keys, one per line,
// optionally with a tab-separated integer value, payload or record.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base64.h"
#include "dictionary-builder.h"
#include "exit-status.h"
#include "guide-builder.h"
#include "hex-byte.h"
#include "key-text.h"
#include "line-reader.h"
#include "options.h"
#include "payload-image.h"
#include "replacing-file.h"
#include "struct-format.h"
#include "utf8-check.h"
#include "zarvo-builder.h"

namespace {

using namespace zarvotools;
using zarvodic::ValueType;

const char TOOL[] = "zarvo-build";
// Lines are parsed in 64 bits and compared with this limit before the cast to ValueType, so the
// cast in ParseLine can't change a number.
const ValueType MAX_VALUE = 2147483647;

// What a line gives besides its key.
enum Stored { KEYS, VALUES, PAYLOADS, RECORDS };

// The kinds of image, each loaded by one class of the module.
struct Form {
  const char *name;
  Stored stored;
  // Decides twice in Run: whether the guide is built, and whether WriteImage gets a pointer to it
  // or nullptr. The payload forms set it because their entries are stored as keys of a completion
  // image.
  bool has_guide;
};

// Settings::form points into this table, and its first row is the default form. ParseSettings
// compares names exactly. A new row also has to be named in the help text and in the "unknown
// form" message, which spell out the names by hand.
const Form FORMS[] = {
    {"plain", KEYS, false},    {"completion", KEYS, true},
    {"int", VALUES, false},    {"int-completion", VALUES, true},
    {"bytes", PAYLOADS, true}, {"record", RECORDS, true},
};

// How the payloads of the bytes form are written in the input.
enum PayloadEncoding { BASE64, HEX, TEXT };

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... [INPUT]",
    "Build an image from INPUT, a text file with one key per line (standard\n"
    "input when INPUT is missing or '-'). Keys are UTF-8 text, non-empty,\n"
    "without zero bytes; lines end with LF or CRLF. In the integer forms each\n"
    "line is KEY<TAB>VALUE, the value a whole number from 0 to 2147483647 (a\n"
    "key may itself hold tabs: the value follows the last one).\n"
    "\n"
    "In the bytes form each line is KEY<TAB>PAYLOAD, the payload in base64\n"
    "(--payload=hex or --payload=text for hex digits or the bytes as they\n"
    "are); in the record form KEY<TAB>V1<TAB>V2..., one value for each field\n"
    "of the struct format of --format. A key may hold several payloads, one\n"
    "line each. Each (key, payload) pair is stored as one key of a\n"
    "completion image: KEY, the --separator byte (0x01 unless named), the\n"
    "payload's base64 text and a newline, so a key cannot hold the\n"
    "separator.\n"
    "\n"
    "The lines are sorted in byte order and repeated keys are stored once,\n"
    "with the largest of their values, as the module stores repeated keys of\n"
    "unsorted pairs. With --sorted the input must already be in byte order\n"
    "(as 'LC_ALL=C sort' gives) and is built as it streams in, without\n"
    "holding the keys in memory; a repeated key then keeps the value of its\n"
    "last line, as with input_is_sorted=True. In the payload forms the order\n"
    "is that of the stored keys (KEY, separator, base64 text), and a\n"
    "repeated (key, payload) pair is stored once in either mode.\n"
    "\n"
    "The image is written to a new file beside FILE and renamed over it once\n"
    "complete, so a failed build leaves FILE as it was.\n"
    "\n"
    "Forms, and the classes of module zarvo that load them:\n"
    "  plain           keys only                ZARVO\n"
    "  completion      keys, completion guide   CompletionZARVO\n"
    "  int             keys with values         IntZARVO\n"
    "  int-completion  values and guide         IntCompletionZARVO\n"
    "  bytes           keys with byte payloads  BytesZARVO\n"
    "  record          keys with records        RecordZARVO(FMT)\n"
    "\n"
    "Record values are written as Python writes them: integers in decimal,\n"
    "floats as float() reads them, '?' as True or False (or 1 or 0), 'c' and\n"
    "'s' as bytes ('s' cut or padded with zero bytes to its count). FMT is\n"
    "packed as struct packs it: standard sizes after < > = !, native sizes\n"
    "and alignment after @ or no prefix; the codes are x c b B ? h H i I l L\n"
    "q Q f d s, each with an optional count.",
    {
        {"output", 'o', "FILE",
         "write the image to FILE (default: standard output, unless a "
         "terminal)"},
        {"form", 'f', "FORM",
         "plain, completion, int, int-completion, bytes or record (default: "
         "plain)"},
        {"payload", 0, "ENCODING",
         "how the bytes form's payloads are written: base64 (the default), "
         "hex or text"},
        {"format", 0, "FMT", "the struct format of the record form's records"},
        {"separator", 0, "BYTE",
         "the byte between key and payload in the payload forms: one "
         "character, or 0xHH (default: 0x01)"},
        {"sorted", 's', nullptr,
         "the input is sorted already; an out-of-order line is an error"},
        {"raw-bytes", 0, nullptr,
         "accept keys that are not valid UTF-8 (str queries of the module "
         "will fail on them)"},
        {"progress", 0, "N",
         "report progress on stderr every N lines (default: 1000000; 0: "
         "never)"},
        {"quiet", 'q', nullptr, "report no progress"},
    },
    "Examples:\n"
    "  zarvo-build -o words.zarvo /usr/share/dict/words\n"
    "  zarvo-build --form=int-completion -o counts.zarvo counts.tsv\n"
    "  LC_ALL=C sort -u big.txt | zarvo-build --sorted -o big.zarvo\n"
    "  zarvo-build --form=bytes --payload=text -o notes.zarvo notes.tsv\n"
    "  zarvo-build --form=record --format='<hd' -o points.zarvo points.tsv\n"
    "\n"
    "Exit status: 0 on success, 2 for a wrong command line, 3 for an\n"
    "unreadable or invalid input (reported as INPUT:LINE: reason) or a\n"
    "failed write."};

// ParseSettings fills this once, before the input is opened, and later code only reads it.
// LineChecker holds a reference to it, so it has to outlive the reading of the input.
struct Settings {
  const Form *form = &FORMS[0];
  unsigned char separator = DEFAULT_SEPARATOR;
  PayloadEncoding payload_encoding = BASE64;
  RecordFormat record_format;
  bool sorted = false;
  bool check_utf8 = true;
  std::uint64_t progress_interval = 1000000;
  std::string input = "-";
  // Empty means standard output. ParseSettings turns "-" into the empty string, so WriteImage has
  // one case to test.
  std::string output;
};

// Reports an invalid line as INPUT:LINE: reason.
class LineErrors {
 public:
  explicit LineErrors(const std::string &input)
      : name_(input == "-" ? "<stdin>" : input) {}

  // Returns the exit status that zarvotools::Fail gives, which callers pass straight up. The call
  // is qualified because this member hides the namespace function of the same name. A report
  // reads, for example, "zarvo-build: words.txt:12: empty key" in the INPUT:LINE: reason part.
  int Fail(std::uint64_t line, const std::string &reason) const {
    return zarvotools::Fail(TOOL, name_ + ":" + std::to_string(line) + ": " +
                                      reason);
  }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
};

// What one line gives the builder: its key bytes (the line's key, or in
// the payload forms the stored key, made in scratch) and its value.
struct ParsedLine {
  // A view that owns nothing and does not end at a zero byte: in the int form it points at the
  // start of the whole line, so readers must go by length.
  const char *key = nullptr;
  std::size_t length = 0;
  ValueType value = 0;
  // The length of the key itself, before any separator.
  std::size_t key_length = 0;
};

// Takes two digits at a time, so "4a6f" gives the two bytes "Jo" and empty text gives an empty
// payload. Refusing odd lengths first is what lets the loop read two characters at each step.
// After a false return, bytes may hold the part decoded so far.
bool DecodeHex(const std::string &text, std::string *bytes) {
  if (text.size() % 2 != 0) {
    return false;
  }
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned char byte;
    if (!DecodeHexByte(text.data() + i, &byte)) {
      return false;
    }
    *bytes += static_cast<char>(byte);
  }
  return true;
}

// The payload after a line's last tab, decoded; *key_end is the tab.
bool ParsePayloadField(const std::string &line, const Settings &settings,
                       std::size_t *key_end, std::string *payload,
                       std::string *reason) {
  // The last tab splits the line, so a key may hold tabs but a payload can't, not even with
  // --payload=text: "a<TAB>b<TAB>c" has the key "a<TAB>b" and the payload "c".
  const std::string::size_type tab = line.rfind('\t');
  if (tab == std::string::npos) {
    *reason = "no payload: the bytes form needs KEY<TAB>PAYLOAD on every line";
    return false;
  }
  const std::string text = line.substr(tab + 1);
  *key_end = tab;
  switch (settings.payload_encoding) {
    case BASE64:
      if (!DecodeBase64(text.data(), text.size(), payload)) {
        *reason = "invalid base64 payload " + ShowKey(text) +
                  " (--payload=hex or --payload=text read other payloads)";
        return false;
      }
      return true;
    case HEX:
      if (!DecodeHex(text, payload)) {
        *reason = "invalid hex payload " + ShowKey(text) +
                  " (two hex digits per byte)";
        return false;
      }
      return true;
    case TEXT:
      *payload = text;
      return true;
  }
  return false;
}

// The record of a line's last fields, one per value of the format, packed;
// *key_end is the tab before them (the line's end for a format without
// values).
bool ParseRecordFields(const std::string &line, const Settings &settings,
                       std::size_t *key_end, std::string *payload,
                       std::string *reason) {
  const RecordFormat &format = settings.record_format;
  const std::size_t count = format.num_of_values();
  std::vector<std::string> values(count);
  std::size_t end = line.size();
  // Fields are peeled off from the right, because the key on the left may hold tabs itself. With
  // format "<hd" and the line "a<TAB>b<TAB>3<TAB>0.5" (9 bytes), the first pass takes "0.5" and
  // sets end to 5, the second takes "3" and sets end to 3, leaving the key "a<TAB>b". With no
  // values the loop does not run and the whole line is the key.
  for (std::size_t i = count; i-- > 0;) {
    // Searching from end - 1 steps over the tab found in the pass before. At end 0 that
    // subtraction would wrap round and search the whole line again, so it counts as no tab:
    // "<TAB>5" with two fields fails here on its second pass.
    const std::string::size_type tab =
        end == 0 ? std::string::npos : line.rfind('\t', end - 1);
    if (tab == std::string::npos) {
      *reason = "too few values: records of format '" + format.text() +
                "' need KEY and " + std::to_string(count) +
                " tab-separated values on every line";
      return false;
    }
    values[i] = line.substr(tab + 1, end - tab - 1);
    end = tab;
  }
  *key_end = end;
  // Pack indexes values by field without checking their number, so the vector must have been sized
  // by num_of_values(). Its message counts values from 1.
  if (!format.Pack(values, payload, reason)) {
    return false;
  }
  return true;
}

// Splits a line into key and value or payload and checks them. On failure
// returns false with *reason set.
bool ParseLine(const std::string &line, const Settings &settings,
               std::string *scratch, ParsedLine *parsed, std::string *reason) {
  // Starts as the whole line, which is the key of a form without values. The other forms cut it
  // back to the tab before their data, so that the checks further down see the key alone.
  std::size_t length = line.size();
  std::string payload;
  parsed->value = 0;
  const Stored stored = settings.form->stored;
  if (stored == PAYLOADS &&
      !ParsePayloadField(line, settings, &length, &payload, reason)) {
    return false;
  }
  if (stored == RECORDS &&
      !ParseRecordFields(line, settings, &length, &payload, reason)) {
    return false;
  }
  if (stored == VALUES) {
    const std::string::size_type tab = line.rfind('\t');
    if (tab == std::string::npos) {
      *reason = "no value: the " + std::string(settings.form->name) +
                " form needs KEY<TAB>VALUE on every line";
      return false;
    }
    const std::string text = line.substr(tab + 1);
    std::uint64_t parsed_value = 0;
    if (text.empty()) {
      *reason = "empty value after the tab";
      return false;
    }
    // The limit here is UINT64_MAX rather than MAX_VALUE so that a number such as 3000000000 gets
    // through to the range check below and is reported as too large, not as malformed.
    if (!ParseCount(text, UINT64_MAX, &parsed_value)) {
      // The line has failed by now; this second parse just picks the message. "-5" is reported as
      // negative, "-x" as invalid.
      std::uint64_t magnitude = 0;
      if (text[0] == '-' &&
          ParseCount(text.substr(1), UINT64_MAX, &magnitude)) {
        *reason = "negative value " + text + " (values are 0 to 2147483647)";
      } else {
        *reason = "invalid value " + ShowKey(text) +
                  " (values are whole numbers from 0 to 2147483647)";
      }
      return false;
    }
    if (parsed_value > static_cast<std::uint64_t>(MAX_VALUE)) {
      *reason = "value " + text + " is too large (values are 0 to 2147483647)";
      return false;
    }
    parsed->value = static_cast<ValueType>(parsed_value);
    length = tab;
  }
  // Tested after the cut, so "<TAB>5" is an empty key in an integer form but a valid two-byte key
  // in the plain form.
  if (length == 0) {
    *reason = "empty key";
    return false;
  }
  // Covers the key bytes alone. A payload may hold zero bytes, since it is stored as base64 text.
  const void *zero = std::memchr(line.data(), '\0', length);
  if (zero != nullptr) {
    *reason = "key " + ShowKey(line.data(), length) +
              " holds a zero byte at offset " +
              std::to_string(static_cast<const char *>(zero) - line.data());
    return false;
  }
  // The separator and payload have not been added yet, so neither has to be valid UTF-8:
  // --payload=text takes arbitrary bytes after the last tab.
  std::size_t bad_offset = 0;
  if (settings.check_utf8 &&
      !zarvotools::IsValidUtf8(line.data(), length, &bad_offset)) {
    *reason = "key " + ShowKey(line.data(), length) +
              " is not valid UTF-8 (at byte offset " +
              std::to_string(bad_offset) + "); --raw-bytes accepts it";
    return false;
  }
  parsed->key_length = length;
  if (stored == PAYLOADS || stored == RECORDS) {
    // The first separator in a stored entry marks the end of its key. With ':' as separator, the
    // key "a:b" could not be told from the key "a" followed by text starting with "b:". KeySink's
    // counting of keys depends on this rule too.
    if (std::memchr(line.data(), settings.separator, length) != nullptr) {
      *reason = "key " + ShowKey(line.data(), length) +
                " holds the separator " + ShowSeparator(settings.separator) +
                " (--separator names another)";
      return false;
    }
    // Builds the stored entry in the caller's buffer, replacing the last one. The key "k" with
    // payload "hey" and separator 0x01 becomes "k", 0x01, "aGV5" and a newline: length 7,
    // key_length 1. An empty payload leaves just the key, separator and newline.
    scratch->assign(line.data(), length);
    *scratch += static_cast<char>(settings.separator);
    AppendBase64(payload.data(), payload.size(), scratch);
    *scratch += '\n';
    // Taken after the last append, because growing the string may move its bytes and leave an
    // earlier pointer dangling.
    parsed->key = scratch->data();
    parsed->length = scratch->size();
  } else {
    parsed->key = line.data();
    parsed->length = length;
  }
  return true;
}

// Whether a line of a form without values looks like KEY<TAB>NUMBER, the
// sign that an integer form was meant.
bool LooksLikeValueLine(const std::string &line) {
  const std::string::size_type tab = line.rfind('\t');
  std::uint64_t ignored = 0;
  // A tab at offset 0 would leave an integer form with an empty key, so such a line is no hint
  // that one was meant: "apple<TAB>12" counts, "<TAB>12" does not.
  return tab != std::string::npos && tab != 0 &&
         ParseCount(line.substr(tab + 1), UINT64_MAX, &ignored);
}

// Checks each line and warns once when a form without values is given
// lines that carry values.
class LineChecker {
 public:
  explicit LineChecker(const Settings &settings)
      : settings_(settings), errors_(settings.input) {}

  // Returns -1 for a good line, else the exit status after the report.
  // parsed may point into line or into the checker's own buffer, until
  // the next call.
  int Check(const std::string &line, std::uint64_t line_number,
            ParsedLine *parsed) {
    std::string reason;
    if (!ParseLine(line, settings_, &scratch_, parsed, &reason)) {
      return errors_.Fail(line_number, reason);
    }
    // This is a warning and not an error: the line has passed as a key that includes its tab and
    // number, and it is stored that way. Testing warned_ first spares later lines the second
    // parse.
    if (!warned_ && settings_.form->stored == KEYS &&
        LooksLikeValueLine(line)) {
      warned_ = true;
      std::fprintf(stderr,
                   "%s: warning: %s:%llu looks like KEY<TAB>VALUE; values "
                   "are read only by --form=int or --form=int-completion\n",
                   TOOL, errors_.name().c_str(),
                   static_cast<unsigned long long>(line_number));
    }
    return -1;
  }
  const LineErrors &errors() const { return errors_; }

 private:
  // A reference, not a copy: the Settings object must live as long as the checker.
  const Settings &settings_;
  LineErrors errors_;
  std::string scratch_;
  bool warned_ = false;
};

// Writes progress to stderr, apart from the image, which may be going to standard output. Line is
// called once per accepted line and Step between the later stages of the build.
class Progress {
 public:
  explicit Progress(std::uint64_t interval) : interval_(interval) {}

  void Line(std::uint64_t line) {
    // The zero test must come first, as a remainder by 0 is undefined. With an interval of
    // 1000000, an input of 2500000 lines is reported twice.
    if (interval_ != 0 && line % interval_ == 0) {
      shown_ = true;
      std::fprintf(stderr, "%s: %llu lines read\n", TOOL,
                   static_cast<unsigned long long>(line));
    }
  }
  // Later steps are reported only once the input proved long.
  void Step(const std::string &message) {
    if (shown_) {
      std::fprintf(stderr, "%s: %s\n", TOOL, message.c_str());
    }
  }

 private:
  std::uint64_t interval_;
  // Set by the first report of Line, so an input shorter than the interval, or an interval of 0 as
  // --quiet sets, also silences every Step, including the closing summary.
  bool shown_ = false;
};

// Feeds keys to the automaton builder in order. In the payload forms a key
// is stored once per payload, and its entries come in a row: the first
// key_length bytes, the key before its separator, tell keys apart.
class KeySink {
 public:
  explicit KeySink(zarvodic::ZarvoBuilder *builder) : builder_(builder) {}

  // Keys must come in ascending byte order, which ReadSorting brings about and ReadSorted checks.
  // The counts compare with the last entry alone, so they are right only because equal entries,
  // and all entries of one key, stand next to each other.
  bool Insert(const char *key, std::size_t length, std::size_t key_length,
              ValueType value) {
    // Comes before the counting so that a refused key is not counted. A repeated entry is still
    // handed to the builder, because its value may replace the one before.
    if (!builder_->Insert(key, length, value)) {
      return false;
    }
    if (length != last_.size() ||
        std::memcmp(key, last_.data(), length) != 0) {
      ++num_of_entries_;
      // Testing the lengths first keeps the comparison within last_. Stored entries k+P1, k+P2 and
      // k2+P1 count as three entries and two keys. The first key is counted because
      // last_key_length_ starts at 0 and ParseLine refuses empty keys.
      if (key_length != last_key_length_ ||
          std::memcmp(key, last_.data(), key_length) != 0) {
        ++num_of_keys_;
      }
      last_.assign(key, length);
      last_key_length_ = key_length;
    }
    return true;
  }
  std::uint64_t num_of_keys() const { return num_of_keys_; }
  std::uint64_t num_of_entries() const { return num_of_entries_; }

 private:
  zarvodic::ZarvoBuilder *builder_;
  std::string last_;
  std::size_t last_key_length_ = 0;
  std::uint64_t num_of_keys_ = 0;
  std::uint64_t num_of_entries_ = 0;
};

// Reads every line, sorts the entries by key in byte order and then by
// value, and inserts them. The builder keeps the value of the last of equal
// keys, so a repeated key gets its largest value: the module sorts unsorted
// (key, value) pairs the same way.
int ReadSorting(LineReader *reader, LineChecker *checker, Progress *progress,
                KeySink *sink) {
  struct Entry {
    // An offset into the arena rather than a pointer, since the arena may move while it grows.
    std::uint64_t offset;
    std::uint32_t length;
    std::uint32_t key_length;
    ValueType value;
  };
  std::string arena;
  std::vector<Entry> entries;
  std::string line;
  while (reader->Next(&line)) {
    ParsedLine parsed;
    const int status = checker->Check(line, reader->line_number(), &parsed);
    if (status >= 0) {
      return status;
    }
    // Keeps the casts to 32 bits below from cutting a length short. One test is enough because
    // key_length is at most length.
    if (parsed.length > UINT32_MAX) {
      return checker->errors().Fail(reader->line_number(), "key too long");
    }
    // arena.size() is where the append below will put the key, so the entry has to be made before
    // that append. The bytes are copied because parsed.key lasts only until the next Check or
    // Next.
    Entry entry = {arena.size(), static_cast<std::uint32_t>(parsed.length),
                   static_cast<std::uint32_t>(parsed.key_length),
                   parsed.value};
    entries.push_back(entry);
    arena.append(parsed.key, parsed.length);
    progress->Line(reader->line_number());
  }
  // The loop ends on a read error as well as at the end of the input. Without this test, an input
  // that broke off would be built as a shorter image and reported as a success.
  if (reader->failed()) {
    return Fail(TOOL, checker->errors().name() + ": read error");
  }

  progress->Step("sorting " + std::to_string(entries.size()) + " keys");
  // Taken once the arena has stopped growing; nothing may be appended to it while the sort and the
  // inserts use this pointer.
  const char *base = arena.data();
  std::sort(
      entries.begin(), entries.end(), [base](const Entry &a, const Entry &b) {
        // memcmp compares bytes as unsigned, so bytes from 0x80 up sort after ASCII whatever the
        // sign of char. When the shared part is equal the shorter key goes first, as "ab" before
        // "abc". Entries that tie in full are identical, so the unstable sort does no harm.
        const int order = std::memcmp(base + a.offset, base + b.offset,
                                      std::min(a.length, b.length));
        if (order != 0) {
          return order < 0;
        }
        return a.length != b.length ? a.length < b.length : a.value < b.value;
      });
  progress->Step("building the automaton");
  // Equal keys arrive by ascending value, and the builder keeps the value
  // of the last one inserted.
  for (const Entry &entry : entries) {
    if (!sink->Insert(base + entry.offset, entry.length, entry.key_length,
                      entry.value)) {
      return Fail(TOOL, "internal error: the builder refused a sorted key");
    }
  }
  return -1;
}

// Inserts the lines as they come, checking that they ascend.
int ReadSorted(LineReader *reader, LineChecker *checker, Progress *progress,
               KeySink *sink) {
  std::string line;
  std::string previous;
  std::uint64_t previous_line = 0;
  while (reader->Next(&line)) {
    ParsedLine parsed;
    const int status = checker->Check(line, reader->line_number(), &parsed);
    if (status >= 0) {
      return status;
    }
    // previous_line stays 0 until a line has gone in, so the first line is compared with nothing.
    // An equal key passes, since repeated keys are allowed here. std::string compares chars as
    // unsigned bytes, the same order that ReadSorting sorts by.
    if (previous_line != 0 &&
        previous.compare(0, previous.size(), parsed.key, parsed.length) > 0) {
      // Lengths differ just in the payload forms, where the entry adds at least a separator and a
      // newline. Their order needs its own hint because base64 text does not follow payload order:
      // a payload starting with byte 0xD0 encodes to a leading '0', which sorts before the 'A' of
      // byte 0x00.
      const bool entries = parsed.length != parsed.key_length;
      return checker->errors().Fail(
          reader->line_number(),
          (entries ? "entry " : "key ") + ShowKey(parsed.key, parsed.length) +
              " is out of order: it sorts before " + ShowKey(previous) +
              " on line " + std::to_string(previous_line) +
              (entries ? " (--sorted needs the stored entries, KEY, "
                         "separator, base64 payload and newline, in byte "
                         "order)"
                       : " (--sorted needs byte order, as 'LC_ALL=C sort' "
                         "gives)"));
    }
    if (!sink->Insert(parsed.key, parsed.length, parsed.key_length,
                      parsed.value)) {
      return Fail(TOOL, "internal error: the builder refused an ordered key");
    }
    // Copied because the next Check overwrites the buffer or line that parsed.key points into.
    previous.assign(parsed.key, parsed.length);
    previous_line = reader->line_number();
    progress->Line(reader->line_number());
  }
  if (reader->failed()) {
    return Fail(TOOL, checker->errors().name() + ": read error");
  }
  return -1;
}

bool WriteImages(std::ostream *output, const zarvodic::Dictionary &dic,
                 const zarvodic::Guide *guide) {
  // The guide follows the dictionary directly, so the order of the two writes is part of the
  // image's layout. Buffered bytes may fail to go out as late as the flush, which is why the
  // stream is tested after it; an earlier failure is still set in the stream by then.
  dic.Write(output);
  if (guide != nullptr) {
    guide->Write(output);
  }
  output->flush();
  return static_cast<bool>(*output);
}

// A device or a pipe named as output (/dev/full, /dev/stdout) is written in
// place; anything else is replaced only by a complete image.
bool IsSpecialFile(const std::string &path) {
  struct stat info;
  // A path that does not exist fails stat and counts as ordinary, so a new image is made through
  // the replacing route. stat follows symbolic links, so a link to a device counts as special.
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

int WriteImage(const Settings &settings, const zarvodic::Dictionary &dic,
               const zarvodic::Guide *guide) {
  if (settings.output.empty()) {
    if (!WriteImages(&std::cout, dic, guide)) {
      return Fail(TOOL, "error writing to standard output");
    }
    return -1;
  }
  if (IsSpecialFile(settings.output)) {
    std::ofstream file(settings.output.c_str(),
                       std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file) {
      return Fail(TOOL, settings.output + ": " + std::strerror(errno));
    }
    if (!WriteImages(&file, dic, guide)) {
      return Fail(TOOL, settings.output + ": write error");
    }
    return -1;
  }
  // The steps must keep their order: create the temporary file, write it, close it, commit. Each
  // failure returns before Commit, so the target is not replaced by a partial image.
  zarvodic::ReplacingFile replacing;
  if (!replacing.Create(settings.output)) {
    return Fail(TOOL, replacing.error_path() + ": " +
                          std::strerror(replacing.error_number()));
  }
  {
    std::ofstream file(replacing.temporary().c_str(),
                       std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file || !WriteImages(&file, dic, guide)) {
      return Fail(TOOL, settings.output + ": write error");
    }
    // Closed by hand because the destructor would swallow an error from the last write. The stream
    // must be closed and tested before Commit puts the file in place.
    file.close();
    if (!file) {
      return Fail(TOOL, settings.output + ": write error");
    }
  }
  if (!replacing.Commit()) {
    return Fail(TOOL, replacing.error_path() + ": " +
                          std::strerror(replacing.error_number()));
  }
  return -1;
}

// Returns -1 to go on or the exit status of a usage error. The form is settled first, because
// whether --separator, --payload and --format are allowed depends on it.
int ParseSettings(const CommandLine &command_line, Settings *settings) {
  if (command_line.has("form")) {
    const std::string name = command_line.value("form");
    // Null stands for "no match" after the loop; without it an unknown name would silently build
    // the default plain form.
    settings->form = nullptr;
    for (const Form &form : FORMS) {
      if (name == form.name) {
        settings->form = &form;
      }
    }
    if (settings->form == nullptr) {
      return command_line.UsageError(
          "unknown form '" + name +
          "' (plain, completion, int, int-completion, bytes or record)");
    }
  }
  const Stored stored = settings->form->stored;
  if (command_line.has("separator")) {
    if (stored != PAYLOADS && stored != RECORDS) {
      return command_line.UsageError(
          "--separator belongs to --form=bytes and --form=record");
    }
    if (!ParseSeparator(command_line.value("separator"),
                        &settings->separator)) {
      return command_line.UsageError(
          "--separator needs one byte, as a character or 0xHH (not 0x00), "
          "not '" +
          command_line.value("separator") + "'");
    }
  }
  if (command_line.has("payload")) {
    if (stored != PAYLOADS) {
      return command_line.UsageError("--payload belongs to --form=bytes");
    }
    const std::string name = command_line.value("payload");
    if (name == "base64") {
      settings->payload_encoding = BASE64;
    } else if (name == "hex") {
      settings->payload_encoding = HEX;
    } else if (name == "text") {
      settings->payload_encoding = TEXT;
    } else {
      return command_line.UsageError("unknown payload encoding '" + name +
                                     "' (base64, hex or text)");
    }
  }
  // One comparison catches both mistakes: a record form without --format, and --format with
  // another form. Past this point, the record form is known to have a format to parse.
  if (command_line.has("format") != (stored == RECORDS)) {
    return command_line.UsageError(
        stored == RECORDS ? "--form=record needs --format=FMT, the struct "
                            "format of its records"
                          : "--format belongs to --form=record");
  }
  std::string format_error;
  if (stored == RECORDS && !settings->record_format.Parse(
                               command_line.value("format"), &format_error)) {
    return command_line.UsageError(format_error);
  }
  settings->sorted = command_line.has("sorted");
  settings->check_utf8 = !command_line.has("raw-bytes");
  if (command_line.has("progress") &&
      !ParseCount(command_line.value("progress"), UINT64_MAX,
                  &settings->progress_interval)) {
    return command_line.UsageError("--progress needs a count of lines, not '" +
                                   command_line.value("progress") + "'");
  }
  // Applied after --progress, so --quiet wins when both are given, in whichever order.
  if (command_line.has("quiet")) {
    settings->progress_interval = 0;
  }
  if (command_line.args().size() > 1) {
    return command_line.UsageError("more than one input file");
  }
  if (!command_line.args().empty()) {
    settings->input = command_line.args()[0];
  }
  settings->output = command_line.value("output");
  // Tested before "-" is turned into the empty string below; the other way round, "-o -" would be
  // refused as a missing name.
  if (command_line.has("output") && settings->output.empty()) {
    return command_line.UsageError("--output needs a file name");
  }
  if (settings->output == "-") {
    settings->output.clear();
  }
  // Comes after "-" has been mapped, so "-o -" is held to the same rule as no -o. The refusal
  // comes before any input is read, not after a long build.
  if (settings->output.empty() && ::isatty(STDOUT_FILENO)) {
    return command_line.UsageError(
        "will not write a binary image to a terminal; name a file with -o");
  }
  return -1;
}

// Runs the whole build: options, then lines through LineChecker and KeySink into the builder, then
// the automaton into a double array and, for forms that have one, a guide, then the image. The
// steps share one convention: -1 means go on, and a status of 0 or more ends the program with that
// status, its message already printed.
int Run(int argc, char **argv) {
  CommandLine command_line;
  int status = command_line.Parse(INFO, argc, argv);
  if (status >= 0) {
    return status;
  }
  Settings settings;
  status = ParseSettings(command_line, &settings);
  if (status >= 0) {
    return status;
  }

  LineReader reader;
  std::string error;
  if (!reader.Open(settings.input, &error)) {
    return Fail(TOOL, error);
  }
  LineChecker checker(settings);
  Progress progress(settings.progress_interval);
  zarvodic::ZarvoBuilder builder;
  // A file of keys alone is about the size of what the builder takes in,
  // which sizes its table of states (see set_expected_bytes).
  struct stat info;
  if (settings.form->stored == KEYS && settings.input != "-" &&
      ::stat(settings.input.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    builder.set_expected_bytes(static_cast<zarvodic::SizeType>(info.st_size));
  }
  KeySink sink(&builder);
  status = settings.sorted ? ReadSorted(&reader, &checker, &progress, &sink)
                           : ReadSorting(&reader, &checker, &progress, &sink);
  if (status >= 0) {
    return status;
  }

  zarvodic::Zarvo zarvo;
  // Called once every key is in; the dictionary and the guide are both built from the finished
  // automaton.
  builder.Finish(&zarvo);
  progress.Step("building the double array");
  zarvodic::Dictionary dic;
  if (!zarvodic::DictionaryBuilder::Build(zarvo, &dic)) {
    return Fail(TOOL,
                "too many keys for one image: an offset of the double "
                "array does not fit");
  }
  zarvodic::Guide guide;
  if (settings.form->has_guide) {
    progress.Step("building the guide");
    if (!zarvodic::GuideBuilder::Build(zarvo, dic, &guide)) {
      return Fail(TOOL,
                  "internal error: the guide does not match the "
                  "double array");
    }
  }
  // The guide builder was the last reader of the automaton, so this must not move above it.
  // Writing the image needs just dic and guide.
  zarvo.Clear();

  status =
      WriteImage(settings, dic, settings.form->has_guide ? &guide : nullptr);
  if (status >= 0) {
    return status;
  }
  // Goes through Step, so it appears only if the input was long enough for a progress line. The
  // byte count adds the guide's size under the same condition as WriteImage wrote it.
  progress.Step(
      "wrote " +
      (settings.output.empty() ? std::string("the image") : settings.output) +
      ": " + std::to_string(sink.num_of_keys()) + " keys, " +
      (settings.form->stored == PAYLOADS || settings.form->stored == RECORDS
           ? std::to_string(sink.num_of_entries()) + " entries, "
           : std::string()) +
      std::to_string(dic.file_size() +
                     (settings.form->has_guide ? guide.file_size() : 0)) +
      " bytes");
  return EXIT_OK;
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
