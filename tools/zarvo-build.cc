// zarvo-build: builds an image from a text file of keys, one per line,
// optionally with a tab-separated integer value.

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

#include "dictionary-builder.h"
#include "exit-status.h"
#include "guide-builder.h"
#include "key-text.h"
#include "line-reader.h"
#include "options.h"
#include "replacing-file.h"
#include "utf8-check.h"
#include "zarvo-builder.h"

namespace {

using namespace zarvotools;
using zarvodic::ValueType;

const char TOOL[] = "zarvo-build";
const ValueType MAX_VALUE = 2147483647;

// The four kinds of image, each loaded by one class of the module.
struct Form {
  const char *name;
  bool has_values;
  bool has_guide;
};

const Form FORMS[] = {
    {"plain", false, false},
    {"completion", false, true},
    {"int", true, false},
    {"int-completion", true, true},
};

const ToolInfo INFO = {
    TOOL,
    "[OPTION]... [INPUT]",
    "Build an image from INPUT, a text file with one key per line (standard\n"
    "input when INPUT is missing or '-'). Keys are UTF-8 text, non-empty,\n"
    "without zero bytes; lines end with LF or CRLF. In the integer forms each\n"
    "line is KEY<TAB>VALUE, the value a whole number from 0 to 2147483647 (a\n"
    "key may itself hold tabs: the value follows the last one).\n"
    "\n"
    "The lines are sorted in byte order and repeated keys are stored once,\n"
    "with the largest of their values, as the module stores repeated keys of\n"
    "unsorted pairs. With --sorted the input must already be in byte order\n"
    "(as 'LC_ALL=C sort' gives) and is built as it streams in, without\n"
    "holding the keys in memory; a repeated key then keeps the value of its\n"
    "last line, as with input_is_sorted=True.\n"
    "\n"
    "The image is written to a new file beside FILE and renamed over it once\n"
    "complete, so a failed build leaves FILE as it was.\n"
    "\n"
    "Forms, and the classes of module zarvo that load them:\n"
    "  plain           keys only                ZARVO\n"
    "  completion      keys, completion guide   CompletionZARVO\n"
    "  int             keys with values         IntZARVO\n"
    "  int-completion  values and guide         IntCompletionZARVO",
    {
        {"output", 'o', "FILE",
         "write the image to FILE (default: standard output, unless a "
         "terminal)"},
        {"form", 'f', "FORM",
         "plain, completion, int or int-completion (default: plain)"},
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
    "\n"
    "Exit status: 0 on success, 2 for a wrong command line, 3 for an\n"
    "unreadable or invalid input (reported as INPUT:LINE: reason) or a\n"
    "failed write."};

struct Settings {
  const Form *form = &FORMS[0];
  bool sorted = false;
  bool check_utf8 = true;
  std::uint64_t progress_interval = 1000000;
  std::string input = "-";
  std::string output;
};

// Reports an invalid line as INPUT:LINE: reason.
class LineErrors {
 public:
  explicit LineErrors(const std::string &input)
      : name_(input == "-" ? "<stdin>" : input) {}

  int Fail(std::uint64_t line, const std::string &reason) const {
    return zarvotools::Fail(TOOL,
                            name_ + ":" + std::to_string(line) + ": " + reason);
  }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
};

// Splits a line into key and value and checks both. On failure returns
// false with *reason set.
bool ParseLine(const std::string &line, const Settings &settings,
               std::size_t *key_length, ValueType *value,
               std::string *reason) {
  std::size_t length = line.size();
  *value = 0;
  if (settings.form->has_values) {
    const std::string::size_type tab = line.rfind('\t');
    if (tab == std::string::npos) {
      *reason = "no value: the " + std::string(settings.form->name) +
                " form needs KEY<TAB>VALUE on every line";
      return false;
    }
    const std::string text = line.substr(tab + 1);
    std::uint64_t parsed = 0;
    if (text.empty()) {
      *reason = "empty value after the tab";
      return false;
    }
    if (!ParseCount(text, UINT64_MAX, &parsed)) {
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
    if (parsed > static_cast<std::uint64_t>(MAX_VALUE)) {
      *reason = "value " + text + " is too large (values are 0 to 2147483647)";
      return false;
    }
    *value = static_cast<ValueType>(parsed);
    length = tab;
  }
  if (length == 0) {
    *reason = "empty key";
    return false;
  }
  const void *zero = std::memchr(line.data(), '\0', length);
  if (zero != nullptr) {
    *reason = "key " + ShowKey(line.data(), length) +
              " holds a zero byte at offset " +
              std::to_string(static_cast<const char *>(zero) - line.data());
    return false;
  }
  std::size_t bad_offset = 0;
  if (settings.check_utf8 && !zarvotools::IsValidUtf8(line.data(), length,
                                                       &bad_offset)) {
    *reason = "key " + ShowKey(line.data(), length) +
              " is not valid UTF-8 (at byte offset " +
              std::to_string(bad_offset) + "); --raw-bytes accepts it";
    return false;
  }
  *key_length = length;
  return true;
}

// Whether a line of a form without values looks like KEY<TAB>NUMBER, the
// sign that an integer form was meant.
bool LooksLikeValueLine(const std::string &line) {
  const std::string::size_type tab = line.rfind('\t');
  std::uint64_t ignored = 0;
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
  int Check(const std::string &line, std::uint64_t line_number,
            std::size_t *key_length, ValueType *value) {
    std::string reason;
    if (!ParseLine(line, settings_, key_length, value, &reason)) {
      return errors_.Fail(line_number, reason);
    }
    if (!warned_ && !settings_.form->has_values && LooksLikeValueLine(line)) {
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
  const Settings &settings_;
  LineErrors errors_;
  bool warned_ = false;
};

class Progress {
 public:
  explicit Progress(std::uint64_t interval) : interval_(interval) {}

  void Line(std::uint64_t line) {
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
  bool shown_ = false;
};

// Feeds keys to the automaton builder in order.
class KeySink {
 public:
  explicit KeySink(zarvodic::ZarvoBuilder *builder) : builder_(builder) {}

  bool Insert(const char *key, std::size_t length, ValueType value) {
    if (!builder_->Insert(key, length, value)) {
      return false;
    }
    if (length != last_.size() || std::memcmp(key, last_.data(), length) != 0) {
      ++num_of_keys_;
      last_.assign(key, length);
    }
    return true;
  }
  std::uint64_t num_of_keys() const { return num_of_keys_; }

 private:
  zarvodic::ZarvoBuilder *builder_;
  std::string last_;
  std::uint64_t num_of_keys_ = 0;
};

// Reads every line, sorts the entries by key in byte order and then by
// value, and inserts them. The builder keeps the value of the last of equal
// keys, so a repeated key gets its largest value: the module sorts unsorted
// (key, value) pairs the same way.
int ReadSorting(LineReader *reader, LineChecker *checker, Progress *progress,
                KeySink *sink) {
  struct Entry {
    std::uint64_t offset;
    std::uint32_t length;
    ValueType value;
  };
  std::string arena;
  std::vector<Entry> entries;
  std::string line;
  while (reader->Next(&line)) {
    std::size_t length = 0;
    ValueType value = 0;
    const int status = checker->Check(line, reader->line_number(), &length,
                                      &value);
    if (status >= 0) {
      return status;
    }
    if (length > UINT32_MAX) {
      return checker->errors().Fail(reader->line_number(), "key too long");
    }
    Entry entry = {arena.size(), static_cast<std::uint32_t>(length), value};
    entries.push_back(entry);
    arena.append(line.data(), length);
    progress->Line(reader->line_number());
  }
  if (reader->failed()) {
    return Fail(TOOL, checker->errors().name() + ": read error");
  }

  progress->Step("sorting " + std::to_string(entries.size()) + " keys");
  const char *base = arena.data();
  std::sort(entries.begin(), entries.end(),
            [base](const Entry &a, const Entry &b) {
              const int order = std::memcmp(base + a.offset, base + b.offset,
                                            std::min(a.length, b.length));
              if (order != 0) {
                return order < 0;
              }
              return a.length != b.length ? a.length < b.length
                                          : a.value < b.value;
            });
  progress->Step("building the automaton");
  // Equal keys arrive by ascending value, and the builder keeps the value
  // of the last one inserted.
  for (const Entry &entry : entries) {
    if (!sink->Insert(base + entry.offset, entry.length, entry.value)) {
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
    std::size_t length = 0;
    ValueType value = 0;
    const int status = checker->Check(line, reader->line_number(), &length,
                                      &value);
    if (status >= 0) {
      return status;
    }
    if (previous_line != 0 && previous.compare(0, previous.size(), line.data(),
                                               length) > 0) {
      return checker->errors().Fail(
          reader->line_number(),
          "key " + ShowKey(line.data(), length) +
              " is out of order: it sorts before " + ShowKey(previous) +
              " on line " + std::to_string(previous_line) +
              " (--sorted needs byte order, as 'LC_ALL=C sort' gives)");
    }
    if (!sink->Insert(line.data(), length, value)) {
      return Fail(TOOL, "internal error: the builder refused an ordered key");
    }
    previous.assign(line.data(), length);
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

int ParseSettings(const CommandLine &command_line, Settings *settings) {
  if (command_line.has("form")) {
    const std::string name = command_line.value("form");
    settings->form = nullptr;
    for (const Form &form : FORMS) {
      if (name == form.name) {
        settings->form = &form;
      }
    }
    if (settings->form == nullptr) {
      return command_line.UsageError(
          "unknown form '" + name +
          "' (plain, completion, int or int-completion)");
    }
  }
  settings->sorted = command_line.has("sorted");
  settings->check_utf8 = !command_line.has("raw-bytes");
  if (command_line.has("progress") &&
      !ParseCount(command_line.value("progress"), UINT64_MAX,
                  &settings->progress_interval)) {
    return command_line.UsageError("--progress needs a count of lines, not '" +
                                   command_line.value("progress") + "'");
  }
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
  if (command_line.has("output") && settings->output.empty()) {
    return command_line.UsageError("--output needs a file name");
  }
  if (settings->output == "-") {
    settings->output.clear();
  }
  if (settings->output.empty() && ::isatty(STDOUT_FILENO)) {
    return command_line.UsageError(
        "will not write a binary image to a terminal; name a file with -o");
  }
  return -1;
}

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
  KeySink sink(&builder);
  status = settings.sorted ? ReadSorted(&reader, &checker, &progress, &sink)
                           : ReadSorting(&reader, &checker, &progress, &sink);
  if (status >= 0) {
    return status;
  }

  zarvodic::Zarvo zarvo;
  builder.Finish(&zarvo);
  progress.Step("building the double array");
  zarvodic::Dictionary dic;
  if (!zarvodic::DictionaryBuilder::Build(zarvo, &dic)) {
    return Fail(TOOL, "too many keys for one image: an offset of the double "
                      "array does not fit");
  }
  zarvodic::Guide guide;
  if (settings.form->has_guide) {
    progress.Step("building the guide");
    if (!zarvodic::GuideBuilder::Build(zarvo, dic, &guide)) {
      return Fail(TOOL, "internal error: the guide does not match the "
                        "double array");
    }
  }
  zarvo.Clear();

  status =
      WriteImage(settings, dic, settings.form->has_guide ? &guide : nullptr);
  if (status >= 0) {
    return status;
  }
  progress.Step("wrote " +
                (settings.output.empty() ? std::string("the image")
                                         : settings.output) +
                ": " + std::to_string(sink.num_of_keys()) + " keys, " +
                std::to_string(dic.file_size() +
                               (settings.form->has_guide ? guide.file_size()
                                                         : 0)) +
                " bytes");
  return EXIT_OK;
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
