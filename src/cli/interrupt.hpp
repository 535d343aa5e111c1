#pragma once

#include <functional>

namespace kavelo::cli {

// Ctrl-C without work in the signal handler: the handler only writes a byte to a pipe, and a
// watcher thread calls `on_interrupt` for each one. Installed once, before any other thread.
void watch_interrupts(std::function<void()> on_interrupt);

}  // namespace kavelo::cli
