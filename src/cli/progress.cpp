/*
 * Turns install-progress events into a one-line status display. Progress::update takes one payload
 * at a time and keeps the product, phase, byte counts and a smoothed download rate. percent and
 * seconds_left are computed from that state, and bar and plain render it, so they show only what
 * the last update stored. format_bytes and format_duration are the number formatters both
 * renderers use. The phase's label comes from the Texts key "phase." plus the phase name, and its
 * colour comes from a fixed mapping.
 */
#include "cli/progress.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/json_read.hpp"
#include "cli/terminal.hpp"

namespace kavelo::cli {
namespace {

// How much each new speed sample moves the shown rate: steady enough to read, quick to follow.
constexpr double rate_weight = 0.3;
// Samples closer together than this say little about the speed.
constexpr auto min_sample_gap = std::chrono::milliseconds(100);

// Builds the key from the raw phase name. An unknown phase such as "paused" asks for
// "phase.paused", which Texts returns unchanged because no row has that key.
std::string phase_label(const Texts& texts, const std::string& phase) {
  return std::string(texts("phase." + phase));
}

// Final phases get their own colour, matching Progress::finished. Every other phase, including
// unknown ones, is cyan.
Colour phase_colour(const std::string& phase) {
  if (phase == "done") return Colour::green;
  if (phase == "error") return Colour::red;
  if (phase == "cancelled") return Colour::yellow;
  return Colour::cyan;
}

}  // namespace

// Scales by 1000 per unit, not 1024, and keeps at most one decimal.
std::string format_bytes(std::uint64_t bytes, Language language) {
  static constexpr const char* units[] = {"kB", "MB", "GB", "TB"};
  // Below 1000 the exact count is shown, with no decimals and no scaling.
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Divides until the value is under 1000 or the unit is TB. Larger amounts stay in TB, for
  // example 5e15 bytes becomes 5000 TB.
  while (value >= 1000.0 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  // Three-digit values drop the decimal to keep the text short: 950 000 bytes gives "950 kB" and
  // 27 000 000 gives "27.0 MB". Rounding happens after the unit is chosen, so 999 999 bytes shows
  // as "1000 kB".
  if (value >= 100.0) {
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  std::string out = text;
  // Czech uses a decimal comma. The formatted text has no other dot, so replacing every dot
  // touches only the decimal point.
  if (language == Language::cs) std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// Seconds are zero-padded to two digits once minutes appear, and they are dropped once hours
// appear: 125 gives "2 min 05 s" and 3725 gives "1 h 02 min".
std::string format_duration(std::uint64_t seconds) {
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%llu min %02llu s",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu h %02llu min",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60));
  }
  return text;
}

// A payload that is not an object is ignored and never counts as a phase change. Every other
// payload overwrites product, phase, received and total on each call, so a field missing from the
// payload replaces the old value rather than keeping it.
bool Progress::update(const Json& payload, Clock::time_point now) {
  if (!payload.is_object()) return false;
  product_ = text_of(payload, "product_id");
  const std::string phase = text_of(payload, "phase");
  const bool changed = phase != phase_;
  phase_ = phase;
  received_ = count_of(payload.value("received", Json()));
  total_ = count_of(payload.value("total", Json()));
  // Leaving the download phase forgets the last sample, so a later download starts measuring from
  // its own first event. rate_ is kept and seeds the smoothing next time.
  if (phase_ != "downloading") {
    sample_bytes_.reset();
    return changed;
  }
  // A received count that went backwards would make the subtraction below wrap around, so
  // measuring restarts from the new count instead.
  if (!sample_bytes_ || received_ < *sample_bytes_) {
    // The first sample, or a server that started the body afresh.
    sample_bytes_ = received_;
    sample_time_ = now;
    return changed;
  }
  // Events less than 100 ms after the stored sample leave the sample point where it is, so bytes
  // accumulate until the gap is long enough for a meaningful speed.
  if (now - sample_time_ >= min_sample_gap) {
    const double seconds = std::chrono::duration<double>(now - sample_time_).count();
    const double speed = static_cast<double>(received_ - *sample_bytes_) / seconds;
    // Exponential smoothing: if the shown rate is 1 000 000 B/s and a new sample measures 2 000
    // 000 B/s, the rate becomes 1 000 000 + 0.3 × 1 000 000 = 1 300 000 B/s. The first measured
    // speed is taken as is.
    rate_ = rate_ ? *rate_ + rate_weight * (speed - *rate_) : speed;
    sample_bytes_ = received_;
    sample_time_ = now;
  }
  return changed;
}

std::optional<int> Progress::percent() const {
  // There is no percent outside the download or when total is zero, which also keeps the division
  // below from dividing by zero.
  if (phase_ != "downloading" || total_ == 0) return std::nullopt;
  // received is capped at total so the result never passes 100. For example, 10 800 000 of 27 000
  // 000 bytes gives 1 080 000 000 / 27 000 000 = 40.
  return static_cast<int>(std::min<std::uint64_t>(received_, total_) * 100 / total_);
}

std::optional<std::uint64_t> Progress::seconds_left() const {
  // Below 1 B/s the estimate would be huge or infinite, so none is given. The received ≥ total
  // check also keeps the unsigned subtraction below from wrapping.
  if (!rate_ || *rate_ < 1.0 || phase_ != "downloading" || received_ >= total_) {
    return std::nullopt;
  }
  // Adding 0.5 before truncating rounds to the nearest second: 5 000 000 bytes left at 1 300 000
  // B/s is 3.85 s, which gives 4.
  return static_cast<std::uint64_t>(static_cast<double>(total_ - received_) / *rate_ + 0.5);
}

std::string Progress::bar(const Texts& texts, int width, bool colour) const {
  const Language language = texts.language();
  std::string head =
      product_ + "  " + paint(colour, phase_colour(phase_), phase_label(texts, phase_));
  auto pct = percent();
  // Without a percent (other phases, or an unknown size) the line is just the product and the
  // coloured phase.
  if (!pct) return head;

  std::string tail = " " + std::to_string(*pct) + "%  " + format_bytes(received_, language) +
                     " / " + format_bytes(total_, language);
  if (rate_) tail += "  " + format_bytes(static_cast<std::uint64_t>(*rate_), language) + "/s";
  if (auto left = seconds_left())
    tail += "  " + texts.format("progress.left", {format_duration(*left)});

  // The bar takes what the texts leave of the line, within sensible bounds.
  const int used =
      static_cast<int>(product_.size() + phase_label(texts, phase_).size() + tail.size()) + 6;
  // The meter gets the width left after the texts, minus one spare column, capped at 40. For
  // example, width 80 with used 50 gives 29 cells.
  const int cells = std::clamp(width - 1 - used, 0, 40);
  // Fewer than 5 cells would say little, so the meter is left out and the line is just the texts.
  if (cells < 5) return head + tail;
  // Filled cells round down: 29 cells at 40% give 11 '#' and 18 '.'.
  const int filled = cells * *pct / 100;
  std::string meter = "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
  return head + "  " + meter + tail;
}

// Gives the same facts as bar, but without colour, meter, rate or time left.
std::string Progress::plain(const Texts& texts) const {
  std::string out = product_ + ": " + phase_label(texts, phase_);
  if (auto pct = percent()) {
    out += " " + std::to_string(*pct) + "% (" + format_bytes(received_, texts.language()) + " / " +
           format_bytes(total_, texts.language()) + ")";
  }
  return out;
}

}  // namespace kavelo::cli
