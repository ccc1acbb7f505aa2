#ifndef ZARVO_TOOLS_OPTIONS_H
#define ZARVO_TOOLS_OPTIONS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "exit-status.h"

// The project's version, from pyproject.toml through cmake/tools.cmake.
#ifndef ZARVO_VERSION
#error "ZARVO_VERSION must be defined (cmake/tools.cmake defines it)"
#endif

namespace zarvotools {

// One option of a tool. A null arg_name makes it a flag.
struct OptionSpec {
  const char *name;      // long name, without the leading dashes
  char short_name;       // 0 when the option has no one-letter form
  const char *arg_name;  // shown in the help, e.g. "N" in --limit=N
  const char *help;
};

// What --help prints, and the options the parser accepts; --help and
// --version are added by the parser.
struct ToolInfo {
  const char *name;
  const char *synopsis;  // after "Usage: NAME "
  const char *description;
  std::vector<OptionSpec> options;
  const char *epilog;  // examples and exit statuses
};

// GNU-style command line: long options as --name=value or --name value,
// short ones as -n5, -n 5 or bundled flags (-qv); options and operands may
// be mixed; "--" ends the options; "-" is an operand (standard input).
class CommandLine {
 public:
  // Returns -1 when the tool should go on. Otherwise the tool returns the
  // result at once: EXIT_OK after printing the help or the version,
  // EXIT_USAGE after reporting a malformed command line.
  int Parse(const ToolInfo &info, int argc, char **argv) {
    info_ = &info;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        args_.push_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg[1] == '-') {
        if (!ParseLong(arg.substr(2), argc, argv, &i)) {
          return UsageError(error_);
        }
      } else if (!ParseShort(arg, argc, argv, &i)) {
        return UsageError(error_);
      }
      if (help_requested_) {
        PrintHelp();
        return EXIT_OK;
      }
      if (version_requested_) {
        std::printf("%s %s\n", info.name, ZARVO_VERSION);
        return FinishOutput(info.name, EXIT_OK);
      }
    }
    return -1;
  }

  bool has(const std::string &name) const { return values_.count(name) != 0; }
  // The value given last for an option, or fallback when it was not given.
  std::string value(const std::string &name,
                    const std::string &fallback = std::string()) const {
    std::map<std::string, std::string>::const_iterator it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }
  const std::vector<std::string> &args() const { return args_; }

  // Reports a usage error in the form every tool shares.
  int UsageError(const std::string &message) const {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
                 info_->name, message.c_str(), info_->name);
    return EXIT_USAGE;
  }

  void PrintHelp() const {
    std::printf("Usage: %s %s\n\n%s\n\nOptions:\n", info_->name,
                info_->synopsis, info_->description);
    std::vector<std::string> lefts;
    std::size_t width = 0;
    for (const OptionSpec &spec : info_->options) {
      lefts.push_back(HelpLeft(spec));
      width = std::max(width, lefts.back().size());
    }
    const std::string help_left = "  -h, --help";
    const std::string version_left = "      --version";
    width =
        std::max(width, std::max(help_left.size(), version_left.size())) + 2;
    for (std::size_t i = 0; i < lefts.size(); ++i) {
      PrintOptionHelp(lefts[i], width, info_->options[i].help);
    }
    PrintOptionHelp(help_left, width, "print this help and exit");
    PrintOptionHelp(version_left, width, "print the version and exit");
    if (info_->epilog != nullptr && info_->epilog[0] != '\0') {
      std::printf("\n%s\n", info_->epilog);
    }
  }

 private:
  const ToolInfo *info_ = nullptr;
  std::map<std::string, std::string> values_;
  std::vector<std::string> args_;
  std::string error_;
  bool help_requested_ = false;
  bool version_requested_ = false;

  // Prints the option column padded to width, then the help text wrapped
  // at word boundaries so that lines stay within 79 columns.
  static void PrintOptionHelp(const std::string &left, std::size_t width,
                              const std::string &help) {
    const std::size_t LINE_WIDTH = 79;
    const std::size_t room = LINE_WIDTH > width + 20 ? LINE_WIDTH - width : 20;
    std::string line = left + std::string(width - left.size(), ' ');
    std::size_t used = 0;
    std::string::size_type pos = 0;
    while (pos < help.size()) {
      std::string::size_type end = help.find(' ', pos);
      if (end == std::string::npos) {
        end = help.size();
      }
      const std::string word = help.substr(pos, end - pos);
      if (used != 0 && used + 1 + word.size() > room) {
        std::printf("%s\n", line.c_str());
        line = std::string(width, ' ');
        used = 0;
      }
      if (used != 0) {
        line += ' ';
        ++used;
      }
      line += word;
      used += word.size();
      pos = end + 1;
    }
    std::printf("%s\n", line.c_str());
  }

  static std::string HelpLeft(const OptionSpec &spec) {
    std::string left = "  ";
    left += spec.short_name != 0 ? std::string("-") + spec.short_name + ", "
                                 : std::string("    ");
    left += "--";
    left += spec.name;
    if (spec.arg_name != nullptr) {
      left += "=";
      left += spec.arg_name;
    }
    return left;
  }

  const OptionSpec *FindLong(const std::string &name) const {
    for (const OptionSpec &spec : info_->options) {
      if (name == spec.name) {
        return &spec;
      }
    }
    return nullptr;
  }

  const OptionSpec *FindShort(char short_name) const {
    for (const OptionSpec &spec : info_->options) {
      if (spec.short_name == short_name) {
        return &spec;
      }
    }
    return nullptr;
  }

  // body is the argument without its leading "--".
  bool ParseLong(const std::string &body, int argc, char **argv, int *i) {
    const std::string::size_type equals = body.find('=');
    const std::string name = body.substr(0, equals);
    if (name == "help") {
      help_requested_ = true;
      return true;
    }
    if (name == "version") {
      version_requested_ = true;
      return true;
    }
    const OptionSpec *spec = FindLong(name);
    if (spec == nullptr) {
      error_ = "unknown option '--" + name + "'";
      return false;
    }
    if (spec->arg_name == nullptr) {
      if (equals != std::string::npos) {
        error_ = "option '--" + name + "' takes no value";
        return false;
      }
      values_[spec->name] = std::string();
      return true;
    }
    if (equals != std::string::npos) {
      values_[spec->name] = body.substr(equals + 1);
      return true;
    }
    if (*i + 1 >= argc) {
      error_ = "option '--" + name + "' needs a value";
      return false;
    }
    values_[spec->name] = argv[++*i];
    return true;
  }

  bool ParseShort(const std::string &arg, int argc, char **argv, int *i) {
    for (std::string::size_type pos = 1; pos < arg.size(); ++pos) {
      if (arg[pos] == 'h') {
        help_requested_ = true;
        return true;
      }
      const OptionSpec *spec = FindShort(arg[pos]);
      if (spec == nullptr) {
        error_ = std::string("unknown option '-") + arg[pos] + "'";
        return false;
      }
      if (spec->arg_name == nullptr) {
        values_[spec->name] = std::string();
        continue;
      }
      if (pos + 1 < arg.size()) {
        values_[spec->name] = arg.substr(pos + 1);
      } else if (*i + 1 < argc) {
        values_[spec->name] = argv[++*i];
      } else {
        error_ = std::string("option '-") + arg[pos] + "' needs a value";
        return false;
      }
      return true;
    }
    return true;
  }
};

// Parses a decimal count of at most max; false for anything else (signs,
// spaces, empty text, overflow).
inline bool ParseCount(const std::string &text, std::uint64_t max,
                       std::uint64_t *count) {
  if (text.empty()) {
    return false;
  }
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || result > (max - digit) / 10) {
      return false;
    }
    result = result * 10 + digit;
  }
  *count = result;
  return true;
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_OPTIONS_H
