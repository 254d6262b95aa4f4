#pragma once
// A test double over the program's logger: collects the written lines in memory.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace norvane::log {

// Collects every line (exactly as written to standard error, without the line feed) while it lives.
// Levels are not changed by a capture; call `configure` in the test for that.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const;
  [[nodiscard]] bool contains(std::string_view text) const;
  // How many lines hold text.
  [[nodiscard]] std::size_t count(std::string_view text) const;
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
  ObserverId observer_;
};

}  // namespace norvane::log
