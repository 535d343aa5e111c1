#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/progress.hpp"
#include "cli/terminal.hpp"
#include "cli/texts.hpp"
#include "common/json.hpp"

namespace kavelo::cli {

// Everything the program prints, from any thread: results and progress on standard output,
// warnings and errors on standard error. With --json, standard output carries only JSON.
class Output {
 public:
  Output(Terminal terminal, bool json) : terminal_(terminal), json_(json) {}

  void set_texts(Texts texts);
  const Texts& texts() const { return texts_; }
  bool json() const { return json_; }
  bool colour() const { return terminal_.colour; }

  // An event of the core: a JSON line with --json, else install progress as a bar or lines.
  void event(std::string_view name, const Json& payload);
  // One line of a human result (ignored with --json).
  void line(std::string_view text);
  // The result value for scripts (only with --json), one line.
  void value(const Json& value);
  void warning(std::string_view text);
  void error(std::string_view text);
  // Ends a bar drawn in place so that what follows starts on a line of its own.
  void settle();

 private:
  void progress(const Json& payload);
  void clear_bar();
  void write_out(std::string_view text);
  void write_err(std::string_view prefix_key, Colour colour, std::string_view text);

  struct Shown {
    Progress progress;
    int plain_step = -1;  // the last tenth of the download printed as a plain line
  };

  std::mutex mutex_;
  Terminal terminal_;
  bool json_;
  Texts texts_;
  std::map<std::string, Shown> shown_;
  bool bar_drawn_ = false;
};

}  // namespace kavelo::cli
