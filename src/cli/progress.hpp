#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/texts.hpp"
#include "common/json.hpp"

namespace kavelo::cli {

// "27.0 MB", "950 kB", "12 B": decimal units as the interface shows them, a decimal comma in
// Czech.
std::string format_bytes(std::uint64_t bytes, Language language);
// "5 s", "2 min 05 s", "1 h 02 min".
std::string format_duration(std::uint64_t seconds);

// One install's progress, fed with its "install-progress" payloads.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes one event; returns true when the phase changed.
  bool update(const Json& payload, Clock::time_point now = Clock::now());

  // Whole percent of the download, while one runs with a known size.
  std::optional<int> percent() const;
  // Bytes per second, once two samples are apart in time.
  std::optional<double> rate() const { return rate_; }
  std::optional<std::uint64_t> seconds_left() const;
  bool finished() const { return phase_ == "done" || phase_ == "error" || phase_ == "cancelled"; }

  // The bar line for a terminal `width` columns wide, colours when `colour`.
  std::string bar(const Texts& texts, int width, bool colour) const;
  // A plain line ("alpha: Downloading 40% (10.8 MB / 27.0 MB)").
  std::string plain(const Texts& texts) const;

 private:
  std::string product_;
  std::string phase_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
  std::optional<double> rate_;
  std::optional<std::uint64_t> sample_bytes_;
  Clock::time_point sample_time_{};
};

}  // namespace kavelo::cli
