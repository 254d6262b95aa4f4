// Fuzz target: any JSON text as the argument object of every command whose arguments the
// command table lists. Besides not crashing, no refusal may quote a value that was sent: the
// object is read a second time with every string value replaced by a marker, and no error
// text may hold the marker.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "args_reading.hpp"

namespace {

using norvane::json::Value;

constexpr std::string_view kMarker = "qX7sentValue";

void mark_strings(Value& v) {
  if (v.is_string()) {
    v = std::string(kMarker);
  } else if (v.is_structured()) {
    for (auto& child : v) mark_strings(child);
  }
}

void read_everything(const Value& args, bool marked) {
  for (const auto& spec : norvane::dispatch::command_table()) {
    if (!spec.args_listed) continue;
    for (const auto& error : norvane::fuzz::read_arguments(spec, args)) {
      if (marked && error.find(kMarker) != std::string::npos) {
        std::fprintf(stderr, "an argument error quotes a value: %s\n", error.c_str());
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A key may name the marker itself; errors do name keys.
  if (text.find(kMarker) != std::string_view::npos) return 0;
  Value args;
  try {
    args = norvane::json::parse(text);
  } catch (const norvane::json::Error&) {
    return 0;
  }
  read_everything(args, false);
  mark_strings(args);
  read_everything(args, true);
  return 0;
}
