#pragma once
// GridBotEngine: the native grid sessions, held in memory for the life of the process.
//
// Contract:
// - Records are read and written as the page sends them (camelCase keys, written in the order of
//   their field tables). Enumerations are lower-case text; readers also take the one-key object
//   form ({"geometric": null}); any other value is refused as an unknown variant, naming the
//   allowed names and never the text that was sent.
// - GridBotParams reads from an object (unknown keys ignored, optional keys missing or null) or
//   from an array of its 12 values in table order. Prices and quantities must be finite numbers.
// - calculate_grid_levels answers gridCount + 1 levels from the lower price up, numbered from 0,
//   even ones buy and odd ones sell, prices not rounded; or an error text. It never answers a
//   level with a non-finite price or value: such a band is refused.
// - The engine stores nothing on disk, sends no orders and emits no events; level trigger
//   fields and totalTriggers never change.
// - Locking: the engine sits in an AsyncCell of AppState; its session map is a second AsyncCell
//   inside it. Callers lock the engine first, then the map, and hold both for the whole command.
//
// Thread-safety: the records are plain values; the engine's map is guarded by its own cell.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/sync.hpp"

namespace norvane::dispatch {
class AppHandle;
}

namespace norvane::grid {

enum class GridType { arithmetic, geometric };
enum class GridSide { long_, short_, neutral };
enum class SessionStatus { active, paused, stopped };
enum class OrderSide { buy, sell };

// The most steps one band may be cut into: a grid count from the page must not size a list
// without bound.
inline constexpr std::uint32_t kMaxGridCount = 1000;

struct GridBotParams {
  std::string symbol;
  std::optional<double> range_width;
  std::optional<double> grid_trigger_price;
  std::uint32_t grid_count = 0;
  std::optional<double> balance_coefficient;
  double quantity = 0;
  GridSide side = GridSide::neutral;
  GridType grid_type = GridType::arithmetic;
  std::optional<std::string> margin_mode;
  std::optional<bool> close_all_on_stop;
  double lower_price = 0;
  double upper_price = 0;

  static constexpr json::RecordRules json_rules{.positional = true};
  static constexpr auto json_fields() {
    return std::tuple{json::field("symbol", &GridBotParams::symbol),
                      json::field("rangeWidth", &GridBotParams::range_width),
                      json::field("gridTriggerPrice", &GridBotParams::grid_trigger_price),
                      json::field("gridCount", &GridBotParams::grid_count),
                      json::field("balanceCoefficient", &GridBotParams::balance_coefficient),
                      json::field("quantity", &GridBotParams::quantity),
                      json::field("side", &GridBotParams::side),
                      json::field("gridType", &GridBotParams::grid_type),
                      json::field("marginMode", &GridBotParams::margin_mode),
                      json::field("closeAllOnStop", &GridBotParams::close_all_on_stop),
                      json::field("lowerPrice", &GridBotParams::lower_price),
                      json::field("upperPrice", &GridBotParams::upper_price)};
  }
};

struct GridLevel {
  std::string id;
  std::uint32_t level = 0;
  double price = 0;
  OrderSide side = OrderSide::buy;
  double quantity = 0;
  double total_value = 0;
  std::optional<double> estimated_pnl;
  bool triggered = false;
  std::optional<std::string> triggered_at;  // RFC 3339 UTC
  std::uint32_t trigger_count = 0;

  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &GridLevel::id),
                      json::field("level", &GridLevel::level),
                      json::field("price", &GridLevel::price),
                      json::field("side", &GridLevel::side),
                      json::field("quantity", &GridLevel::quantity),
                      json::field("totalValue", &GridLevel::total_value),
                      json::field("estimatedPnL", &GridLevel::estimated_pnl),
                      json::field("triggered", &GridLevel::triggered),
                      json::field("triggeredAt", &GridLevel::triggered_at),
                      json::field("triggerCount", &GridLevel::trigger_count)};
  }
};

struct GridBotSession {
  std::string id;
  GridBotParams params;
  std::vector<GridLevel> levels;
  SessionStatus status = SessionStatus::stopped;
  std::string created_at;  // RFC 3339 UTC
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;
  std::uint32_t total_triggers = 0;
  double total_pnl = 0;
  std::string symbol;
  std::int64_t start_ts = 0;  // seconds since the epoch
  std::optional<std::int64_t> stop_ts;
  double pnl = 0;

  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &GridBotSession::id),
                      json::field("params", &GridBotSession::params),
                      json::field("levels", &GridBotSession::levels),
                      json::field("status", &GridBotSession::status),
                      json::field("createdAt", &GridBotSession::created_at),
                      json::field("startedAt", &GridBotSession::started_at),
                      json::field("stoppedAt", &GridBotSession::stopped_at),
                      json::field("totalTriggers", &GridBotSession::total_triggers),
                      json::field("totalPnL", &GridBotSession::total_pnl),
                      json::field("symbol", &GridBotSession::symbol),
                      json::field("startTs", &GridBotSession::start_ts),
                      json::field("stopTs", &GridBotSession::stop_ts),
                      json::field("pnl", &GridBotSession::pnl)};
  }
};

using SessionMap = std::map<std::string, GridBotSession>;

// An operation the engine refuses; what() is the error text (without the command's prefix).
class GridError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GridBotEngine {
 public:
  // Empty: no handle, no sessions. The clock stamps createdAt, startTs and stopTs.
  [[nodiscard]] static GridBotEngine create(std::shared_ptr<platform::Clock> clock = platform::default_clock());

  // The levels of a band, or the refusal's text.
  [[nodiscard]] static std::variant<std::vector<GridLevel>, std::string> calculate_grid_levels(
      const GridBotParams& params);

  // Each answers with the engine locked by the caller; it locks the session map itself.
  platform::Task<GridBotSession> create_session(GridBotParams params);
  platform::Task<std::optional<GridBotSession>> get_session(std::string id);
  platform::Task<std::vector<GridBotSession>> get_all_sessions();
  // Throws GridError "Session not found: <id>" for an unknown id.
  platform::Task<void> set_status(std::string id, SessionStatus status);

  void set_app_handle(std::shared_ptr<dispatch::AppHandle> app) { app_ = std::move(app); }
  [[nodiscard]] bool has_app_handle() const { return app_ != nullptr; }

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<dispatch::AppHandle> app_;
  std::shared_ptr<platform::AsyncCell<SessionMap>> sessions_;
};

}  // namespace norvane::grid

namespace norvane::json {

template <>
struct Codec<grid::GridType> {
  static grid::GridType read(const Value& v, const Path& at);
  static Ordered write(grid::GridType t);
};
template <>
struct Codec<grid::GridSide> {
  static grid::GridSide read(const Value& v, const Path& at);
  static Ordered write(grid::GridSide s);
};
template <>
struct Codec<grid::SessionStatus> {
  static grid::SessionStatus read(const Value& v, const Path& at);
  static Ordered write(grid::SessionStatus s);
};
template <>
struct Codec<grid::OrderSide> {
  static grid::OrderSide read(const Value& v, const Path& at);
  static Ordered write(grid::OrderSide s);
};

}  // namespace norvane::json
