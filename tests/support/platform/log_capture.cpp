/*
 * Copies each line the logger reports into a list that the query methods search. The constructor
 * registers an observer and the destructor removes it by the id it was given. The observer and the
 * queries take the same mutex, so lines may arrive from other threads while a test reads.
 */
#include "support/platform/log_capture.hpp"

#include <algorithm>
#include <mutex>

namespace norvane::log {

struct Capture::State {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

// The observer holds the state, so a line written while the capture is being destroyed still
// lands somewhere valid.
Capture::Capture()
    : state_(std::make_shared<State>()), observer_(add_line_observer([state = state_](const std::string& line) {
        std::lock_guard lock(state->mu);
        state->lines.push_back(line);
      })) {}

Capture::~Capture() { remove_line_observer(observer_); }

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

bool Capture::contains(std::string_view text) const {
  std::lock_guard lock(state_->mu);
  return std::any_of(state_->lines.begin(), state_->lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Counts lines, not occurrences: one line holding text twice adds 1. An empty text matches every
// captured line.
std::size_t Capture::count(std::string_view text) const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::size_t>(std::count_if(state_->lines.begin(), state_->lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

void Capture::clear() {
  std::lock_guard lock(state_->mu);
  state_->lines.clear();
}

}  // namespace norvane::log
