/*
 * Writes all of the program's output under one mutex, so lines from the main loop and from the
 * subcommand thread don't interleave. Progress events keep per-product state. On a terminal,
 * progress redraws one bar in place, which clear_bar erases before any other line is written.
 * Otherwise a plain line is printed when the progress update reports a change or the percentage
 * enters a new tenth.
 */
#include "cli/output.hpp"

#include "cli/json_read.hpp"

#include <unistd.h>

#include <cstdio>

namespace kavelo::cli {

void Output::set_texts(Texts texts) {
  std::lock_guard lock(mutex_);
  texts_ = texts;
}

void Output::write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Output::clear_bar() {
  if (!bar_drawn_) return;
  // A carriage return and erase-to-end-of-line remove the bar drawn in place.
  write_out("\r\033[K");
  bar_drawn_ = false;
}

void Output::settle() {
  std::lock_guard lock(mutex_);
  clear_bar();
}

void Output::event(std::string_view name, const Json& payload) {
  // json_ is fixed at construction, so it is read before taking the lock.
  if (json_) {
    Json line = Json::object();
    line["event"] = name;
    line["payload"] = payload;
    std::lock_guard lock(mutex_);
    write_out(json::compact_replacing(line) + "\n");
    return;
  }
  if (name == "install-progress") progress(payload);
}

void Output::progress(const Json& payload) {
  std::lock_guard lock(mutex_);
  const std::string product = text_of(payload, "product_id");
  // Keyed by product id, so each product keeps its own progress and step.
  Shown& shown = shown_[product];
  const bool changed = shown.progress.update(payload);
  const Progress& p = shown.progress;

  if (terminal_.tty) {
    if (p.finished()) {
      // The command's own result line follows.
      clear_bar();
      shown_.erase(product);
      return;
    }
    write_out("\r\033[K" + p.bar(texts_, Terminal::width(), terminal_.colour));
    bar_drawn_ = true;
    return;
  }

  if (p.finished()) {
    shown_.erase(product);
    return;
  }
  // The tenth of the percentage: 47% is step 4, and no percentage gives -1.
  const int step = p.percent() ? *p.percent() / 10 : -1;
  if (!changed && step == shown.plain_step) return;
  shown.plain_step = step;
  write_out(p.plain(texts_) + "\n");
}

void Output::line(std::string_view text) {
  if (json_) return;
  std::lock_guard lock(mutex_);
  clear_bar();
  write_out(std::string(text) + "\n");
}

void Output::value(const Json& value) {
  if (!json_) return;
  std::lock_guard lock(mutex_);
  write_out(json::compact_replacing(value) + "\n");
}

void Output::write_err(std::string_view prefix_key, Colour colour, std::string_view text) {
  std::lock_guard lock(mutex_);
  clear_bar();
  // Colour needs both the terminal setting and standard error being a terminal itself, since it
  // may be redirected apart from standard output.
  const bool coloured = terminal_.colour && ::isatty(STDERR_FILENO) == 1;
  const std::string line = paint(coloured, colour, texts_(prefix_key)) + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Output::warning(std::string_view text) {
  write_err("warning.prefix", Colour::yellow, text);
}

void Output::error(std::string_view text) {
  write_err("error.prefix", Colour::red, text);
}

}  // namespace kavelo::cli
