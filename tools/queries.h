#ifndef ZARVO_TOOLS_QUERIES_H
#define ZARVO_TOOLS_QUERIES_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base-types.h"
#include "exit-status.h"
#include "image-file.h"
#include "line-reader.h"
#include "options.h"
#include "payload-image.h"
#include "payload-queries.h"

namespace zarvotools {

// Parses the command line of a tool whose first operand names an image.
// Returns -1 when the tool should go on, else its exit status.
inline int ParseImageCommandLine(const ToolInfo &info, int argc, char **argv,
                                 CommandLine *command_line) {
  const int status = command_line->Parse(info, argc, argv);
  if (status >= 0) {
    return status;
  }
  if (command_line->args().empty()) {
    return command_line->UsageError("missing IMAGE operand");
  }
  return -1;
}

// Loads an image; false after reporting why it could not be loaded.
inline bool LoadImageOrReport(const char *tool, const std::string &path,
                              ImageFile *image) {
  std::string error;
  if (!LoadImage(path, image, &error)) {
    Fail(tool, error);
    return false;
  }
  return true;
}

// Puts an empty line between the outputs of several operands; an empty
// line cannot be mistaken for a key, as keys are never empty.
class OutputSeparator {
 public:
  // Called before each output.
  void Next() {
    if (!first_) {
      std::fputc('\n', stdout);
    }
    first_ = false;
  }

 private:
  bool first_ = true;
};

inline void WriteBytes(const char *data, std::size_t length) {
  std::fwrite(data, 1, length, stdout);
}

// One line of an answer: KEY, or KEY<TAB>VALUE when with_value.
inline void PrintKey(const char *key, std::size_t length, bool with_value,
                     zarvodic::ValueType value) {
  WriteBytes(key, length);
  if (with_value) {
    std::printf("\t%d\n", static_cast<int>(value));
  } else {
    std::fputc('\n', stdout);
  }
}

// What the query tools share: the command line IMAGE [QUERY]..., the image
// loaded, the queries taken from standard input when there are no QUERY
// operands, and an exit status made of the answers. Each tool adds its
// options and its answer to one query.
class QueryTool {
 public:
  enum Kind {
    // One answer per query; EXIT_OK when every query finds its key.
    LOOK_UP,
    // A list of keys per query, the lists separated by an empty line;
    // EXIT_OK when some key was listed.
    LIST
  };

  QueryTool(const ToolInfo &info, Kind kind) : info_(info), kind_(kind) {}

  // The steps of the tool, in this order. Each returns false when the tool
  // is done, status() then being its exit status.
  bool ParseCommandLine(int argc, char **argv) {
    status_ = ParseImageCommandLine(info_, argc, argv, &command_line_);
    if (status_ < 0) {
      status_ = payload_output_.Configure(command_line_);
    }
    return status_ < 0;
  }

  bool LoadImage() {
    if (!LoadImageOrReport(info_.name, image_path(), &image_)) {
      status_ = EXIT_DATA_ERROR;
      return false;
    }
    return true;
  }

  // For the tools that read payload images, after LoadImage: finds whether
  // the image holds payloads, and their separator (see payload-image.h).
  // A separator named with --separator must fit every key, and --payload
  // or --format need an image of payloads.
  bool FindPayloads() {
    const int given = payload_output_.given_separator();
    unsigned char separator = 0;
    if (FindSeparator(image_, given, &separator, nullptr)) {
      payloads_.reset(new PayloadImage(image_, separator));
      return true;
    }
    if (given >= 0) {
      status_ = Fail(info_.name,
                     image_path() +
                         ": not an image of payloads joined to "
                         "their keys by " +
                         ShowSeparator(static_cast<unsigned char>(given)));
      return false;
    }
    if (payload_output_.requested()) {
      status_ = Fail(info_.name, image_path() +
                                     ": holds no payloads; --payload and "
                                     "--format read the images of "
                                     "--form=bytes and --form=record");
      return false;
    }
    return true;
  }

  // The image's payloads, or null for an image of another form.
  PayloadImage *payloads() { return payloads_.get(); }
  const PayloadOutput &payload_output() const { return payload_output_; }

  // Prints KEY<TAB>PAYLOAD for one entry; a payload that cannot be shown
  // makes the exit status EXIT_DATA_ERROR.
  void PrintPayload(const char *key, std::size_t key_length, const char *text,
                    std::size_t length) {
    if (!payload_output_.Print(info_.name, image_path(), key, key_length, text,
                               length)) {
      data_error_ = true;
    }
  }

  // Calls answer(text) for every QUERY operand, or, when there is none, for
  // every line of standard input; answer prints its answer and returns
  // whether the query found a key. Returns the exit status.
  template <typename ANSWER>
  int AnswerQueries(ANSWER answer) {
    bool every = true;
    bool some = false;
    const auto ask = [&](const std::string &text) {
      if (kind_ == LIST) {
        separator_.Next();
      }
      const bool found = answer(text);
      every = every && found;
      some = some || found;
    };
    const std::vector<std::string> &args = command_line_.args();
    if (args.size() > 1) {
      for (std::size_t i = 1; i < args.size(); ++i) {
        ask(args[i]);
      }
    } else if (!AskEveryLine(ask)) {
      return status_;
    }
    const bool success = kind_ == LIST ? some : every;
    return FinishOutput(info_.name, data_error_ ? EXIT_DATA_ERROR
                                    : success   ? EXIT_OK
                                                : EXIT_NOT_FOUND);
  }

  const CommandLine &command_line() const { return command_line_; }
  const std::string &image_path() const { return command_line_.args()[0]; }
  const ImageFile &image() const { return image_; }
  int status() const { return status_; }

 private:
  const ToolInfo &info_;
  const Kind kind_;
  CommandLine command_line_;
  ImageFile image_;
  OutputSeparator separator_;
  PayloadOutput payload_output_;
  std::unique_ptr<PayloadImage> payloads_;
  bool data_error_ = false;
  int status_ = -1;

  template <typename ASK>
  bool AskEveryLine(ASK ask) {
    LineReader reader;
    std::string error;
    if (!reader.Open("-", &error)) {
      status_ = Fail(info_.name, error);
      return false;
    }
    std::string line;
    while (reader.Next(&line)) {
      ask(line);
    }
    if (reader.failed()) {
      status_ = Fail(info_.name, "read error on standard input");
      return false;
    }
    return true;
  }
};

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_QUERIES_H
