/*
 * Translates the grid enumerations to and from JSON text and keeps bot sessions in a locked
 * in-memory map. A new session is fully built, levels included, before the map is locked, so
 * refused parameters leave no trace. Later calls look the session up by id under that lock and
 * hand out copies, which do not follow later status changes. An engine must come from create(),
 * because a default-built one has neither clock nor map.
 */
#include "grid/grid_engine.hpp"

#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/crypto.hpp"
#include "platform/log.hpp"
#include "platform/time_format.hpp"

namespace norvane::json {

namespace {

// The value's variant name: the text itself, or the single key of a one-key object.
const std::string& variant_name(const Value& v, const Path& at) {
  // The returned reference points into the value, so it must not outlive it. For the object form
  // only the key counts; what is stored under it is not looked at.
  if (v.is_string()) return v.get_ref<const std::string&>();
  if (v.is_object() && v.size() == 1) return v.begin().key();
  fail_type(at, "text or one-key object", v);
}

// The position of the matching name is cast straight to the enumerator: "short" is entry 1 of
// kGridSides and becomes GridSide::short_. The comparison is exact, so "Short" is refused.
template <class E, std::size_t N>
E read_variant(const Value& v, const Path& at, const std::string_view (&names)[N]) {
  const std::string& name = variant_name(v, at);
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<E>(i);
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += (i == 0 ? "`" : ", `") + std::string(names[i]) + "`";
  // The text that was sent is not repeated: it is outside input.
  fail(at, "unknown variant, expected one of " + expected);
}

// These four tables must list names in the order the enumerators are declared, since reading and
// writing both convert by index. An enumerator added without a name here would make write() index
// past the end of its table.
constexpr std::string_view kGridTypes[] = {"arithmetic", "geometric"};
constexpr std::string_view kGridSides[] = {"long", "short", "neutral"};
constexpr std::string_view kStatuses[] = {"active", "paused", "stopped"};
constexpr std::string_view kOrderSides[] = {"buy", "sell"};

}  // namespace

grid::GridType Codec<grid::GridType>::read(const Value& v, const Path& at) {
  return read_variant<grid::GridType>(v, at, kGridTypes);
}
Ordered Codec<grid::GridType>::write(grid::GridType t) { return std::string(kGridTypes[static_cast<int>(t)]); }

grid::GridSide Codec<grid::GridSide>::read(const Value& v, const Path& at) {
  return read_variant<grid::GridSide>(v, at, kGridSides);
}
Ordered Codec<grid::GridSide>::write(grid::GridSide s) { return std::string(kGridSides[static_cast<int>(s)]); }

grid::SessionStatus Codec<grid::SessionStatus>::read(const Value& v, const Path& at) {
  return read_variant<grid::SessionStatus>(v, at, kStatuses);
}
Ordered Codec<grid::SessionStatus>::write(grid::SessionStatus s) { return std::string(kStatuses[static_cast<int>(s)]); }

grid::OrderSide Codec<grid::OrderSide>::read(const Value& v, const Path& at) {
  return read_variant<grid::OrderSide>(v, at, kOrderSides);
}
Ordered Codec<grid::OrderSide>::write(grid::OrderSide s) { return std::string(kOrderSides[static_cast<int>(s)]); }

}  // namespace norvane::json

namespace norvane::grid {

namespace {

const log::Logger& grid_log() {
  static const log::Logger logger("norvane::grid");
  return logger;
}

std::int64_t epoch_seconds(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

bool finite_all(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// The default argument covers an omitted clock; the test below covers an explicit null. The map
// sits behind a shared pointer, so copies of an engine share one set of sessions.
GridBotEngine GridBotEngine::create(std::shared_ptr<platform::Clock> clock) {
  GridBotEngine engine;
  engine.clock_ = clock ? std::move(clock) : platform::default_clock();
  engine.sessions_ = std::make_shared<platform::AsyncCell<SessionMap>>();
  return engine;
}

std::variant<std::vector<GridLevel>, std::string> GridBotEngine::calculate_grid_levels(const GridBotParams& params) {
  const std::uint32_t n = params.grid_count;
  const double lower = params.lower_price;
  const double upper = params.upper_price;
  // This check has to come first: comparisons with NaN are false, so a NaN bound would pass the
  // lower >= upper test.
  if (!finite_all({lower, upper, params.quantity})) return std::string("Prices and quantity must be finite numbers");
  if (n < 2) return std::string("Grid count must be greater than 1");
  if (n > kMaxGridCount) return "Grid count must be at most " + std::to_string(kMaxGridCount);
  if (lower >= upper) return std::string("Upper price must be greater than lower price");
  const bool geometric = params.grid_type == GridType::geometric;
  if (geometric && lower <= 0) return std::string("Lower price must be greater than 0 for geometric grid");

  // n steps give n + 1 prices: 100 to 200 with n = 4 has step 25 and levels 100, 125, 150, 175 and
  // 200. Finite bounds very far apart can make the step infinite; level 0 then computes 0 * inf,
  // which is NaN, and the band is refused in the loop.
  const double step = (upper - lower) / n;
  // The geometric factor is the n-th root of upper / lower: 100 to 400 with n = 2 gives 2, hence
  // 100, 200 and 400.
  const double ratio = geometric ? std::pow(upper / lower, 1.0 / n) : 0.0;
  std::vector<GridLevel> levels;
  levels.reserve(n + 1);
  for (std::uint32_t i = 0; i <= n; ++i) {
    GridLevel level;
    level.id = crypto::uuid_v4();
    level.level = i;
    // Each price is computed from the lower bound and not from the previous level, so rounding
    // errors do not add up along the grid.
    level.price = geometric ? lower * std::pow(ratio, i) : lower + i * step;
    // The side follows from the index alone; params.side plays no part.
    level.side = i % 2 == 0 ? OrderSide::buy : OrderSide::sell;
    level.quantity = params.quantity;
    level.total_value = params.quantity * level.price;
    // A band at the edge of the double range can overflow on the way; no level may carry it.
    if (!finite_all({level.price, level.total_value})) return std::string("Grid levels are out of range");
    levels.push_back(std::move(level));
  }
  return levels;
}

// The parameters are taken by value because a coroutine may outlive a caller's reference.
platform::Task<GridBotSession> GridBotEngine::create_session(GridBotParams params) {
  GridBotSession session;
  session.id = crypto::uuid_v4();
  auto levels = calculate_grid_levels(params);
  if (auto* error = std::get_if<std::string>(&levels)) throw GridError(*error);
  session.levels = std::move(std::get<std::vector<GridLevel>>(levels));
  session.status = SessionStatus::stopped;
  session.created_at = platform::format_rfc3339(clock_->system_now());
  // The symbol must be copied before params is moved into the session below.
  session.symbol = params.symbol;
  // Stamped at creation; set_status leaves it unchanged when a session is started.
  session.start_ts = epoch_seconds(*clock_);
  session.params = std::move(params);

  auto map = co_await sessions_->lock();
  (*map)[session.id] = session;
  grid_log().info("Grid bot session created: {}", session.id);
  co_return session;
}

platform::Task<std::optional<GridBotSession>> GridBotEngine::get_session(std::string id) {
  auto map = co_await sessions_->lock();
  auto it = map->find(id);
  if (it == map->end()) co_return std::nullopt;
  co_return it->second;
}

// The map is ordered by id, so the list comes in id text order, not in order of creation.
platform::Task<std::vector<GridBotSession>> GridBotEngine::get_all_sessions() {
  auto map = co_await sessions_->lock();
  std::vector<GridBotSession> all;
  all.reserve(map->size());
  for (const auto& [id, session] : *map) all.push_back(session);
  co_return all;
}

// No transition is checked: a status may follow any other, itself included.
platform::Task<void> GridBotEngine::set_status(std::string id, SessionStatus status) {
  auto map = co_await sessions_->lock();
  auto it = map->find(id);
  if (it == map->end()) throw GridError("Session not found: " + id);
  it->second.status = status;
  switch (status) {
    case SessionStatus::active:
      grid_log().info("Grid bot session started: {}", id);
      break;
    case SessionStatus::paused:
      grid_log().info("Grid bot session paused: {}", id);
      break;
    case SessionStatus::stopped:
      // A repeated stop overwrites the earlier time, and a later start keeps it.
      it->second.stop_ts = epoch_seconds(*clock_);
      grid_log().info("Grid bot session stopped: {}", id);
      break;
  }
}

}  // namespace norvane::grid
