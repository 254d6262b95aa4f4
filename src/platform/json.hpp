#pragma once
// Strict JSON reading and writing for the program's records, on nlohmann/json.
//
// Contract:
// - `parse` reads one JSON text strictly: syntax errors and duplicate object keys are errors (the plain
//   nlohmann parser silently keeps the last duplicate; money-bearing answers must not be read that way).
// - `Value` is the untyped value; its objects always write their keys in ascending order.
//   `Ordered` keeps insertion order and is what records are written into.
// - A record describes its fields once, in a static member function `json_fields()` returning a tuple of
//   `field(...)`; `from_value<T>` / `read<T>` and `to_ordered` / `to_string` / `to_value` then work for it:
//
//     struct Fill {
//       std::string symbol;
//       json::Decimal price;                      // "0.10" or 0.1 on the wire, kept as text
//       std::uint64_t order_id = 0;
//       std::optional<std::int64_t> time;         // missing or null -> nullopt
//       static constexpr auto json_fields() {
//         return std::tuple{json::field("symbol", &Fill::symbol),
//                           json::field("price", &Fill::price).alias("p"),
//                           json::field("orderId", &Fill::order_id).alias("order_id"),
//                           json::field("time", &Fill::time).omit_if_empty()};
//       }
//     };
//
//   Reading takes the first of name, then aliases, present in the object (a present null counts as
//   present); keys not described are ignored. Writing uses the name and keeps the table's order.
//   A field may bring its own reader (`.read_with(fn)`) for a rule its type's codec does not have.
// - A record may declare stricter reading with `static constexpr json::RecordRules json_rules{...}`:
//   `positional` also reads an array of exactly one value per field in table order (null for an
//   absent optional), and `one_spelling` refuses a field present under two of its spellings
//   ("duplicate field `name`"), so an alias cannot silently override the main key.
// - Numbers keep their kind: u64 fields refuse negative numbers, i64 fields refuse numbers above
//   INT64_MAX, integer fields refuse fractions and exponents, narrower integer fields check their
//   range, and numbers too large for 64 bits are refused by every integer field.
// - Every reading error is a `json::Error` whose message names the field by its path from the root,
//   e.g. "orders[2].price: expected string or number, found bool". Messages name fields and kinds,
//   never a value that was read (the value may be a secret sent in the wrong place); a Codec
//   specialisation keeps to that too.
// - Doubles are written in the shortest form that reads back to the same value (0.1 -> 0.1,
//   1e21 -> 1e+21); NaN and infinities are written as null. Invalid UTF-8 in strings is replaced
//   by U+FFFD on writing instead of throwing.
// - Further types are made readable/writable by specialising `json::Codec<T>` (see below).
// All functions are reentrant; values are not synchronised (one writer or many readers at a time).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A reading error. `path()` is the field path ("" for the root), `cause()` the reason.
class Error : public std::runtime_error {
 public:
  Error(std::string path, std::string cause);
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }

 private:
  std::string path_;
  std::string cause_;
};

// Position of a value inside the document, as a chain living on the caller's stack (no allocation
// until an error needs the text).
struct Path {
  const Path* parent = nullptr;
  std::string_view key;   // object member, when !is_index
  std::size_t index = 0;  // array element, when is_index
  bool is_index = false;

  [[nodiscard]] Path member(std::string_view k) const { return Path{this, k, 0, false}; }
  [[nodiscard]] Path element(std::size_t i) const { return Path{this, {}, i, true}; }
  [[nodiscard]] std::string str() const;  // "orders[2].price"
};

inline constexpr Path kRoot{};

// Strict parse: throws Error on a syntax error (cause names the byte offset), a duplicate key
// (path names the key) or nesting deeper than kMaxDepth.
inline constexpr std::size_t kMaxDepth = 512;
[[nodiscard]] Value parse(std::string_view text);

// A scalar member as `scan_members` hands it over; `text` lives only for the hook's call.
struct Scalar {
  enum class Kind { null, boolean, integer, unsigned_integer, number, string };
  Kind kind = Kind::null;  // integer: negative only, as parse() keeps them
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string_view text;
};
using MemberHook = std::function<void(std::string_view key, const Scalar& value)>;

// For a reader that wants a few scalar members of an answer and no tree: checks the text as
// `parse` does (same errors, thrown before or after some members were handed over) without
// building it, and hands each scalar member of the root object to `member`, in text order;
// nested objects and arrays are checked and skipped. Answers whether the root is an object.
bool scan_members(std::string_view text, const MemberHook& member);
// The same view of a value already read; nullopt for an object or an array.
[[nodiscard]] std::optional<Scalar> scalar_of(const Value& v);

// Compact text of a value; untyped objects come out with ascending keys, ordered ones in their order.
[[nodiscard]] std::string dump(const Value& v);
[[nodiscard]] std::string dump(const Ordered& v);

// A short description of a value's kind for error texts: "null", "bool", "string", "negative
// number", "unsigned integer", "number", "object", "array".
[[nodiscard]] std::string_view kind_name(const Value& v) noexcept;

// [[noreturn]] helpers for codecs.
[[noreturn]] void fail(const Path& at, std::string cause);
[[noreturn]] void fail_type(const Path& at, std::string_view expected, const Value& found);

// A decimal number kept as its text. The exchange sends prices and quantities as decimal strings
// ("0.00100000") and sometimes as JSON numbers; both read into `text` (a number through its shortest
// round-trip form). A string must look like a decimal number: optional '-', digits, optional
// fraction, optional exponent. Written back as a JSON string.
struct Decimal {
  std::string text;

  Decimal() = default;
  explicit Decimal(std::string t) : text(std::move(t)) {}
  [[nodiscard]] bool empty() const noexcept { return text.empty(); }
  // The value as a double; throws std::invalid_argument when the text is not a decimal number.
  [[nodiscard]] double to_double() const;
  [[nodiscard]] static bool is_decimal_text(std::string_view s) noexcept;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// ---- codecs -------------------------------------------------------------------------------------
// Codec<T>::read(const Value&, const Path&) -> T throws Error; Codec<T>::write(const T&) -> Ordered.
// Specialise for further types (enums written as text, for instance).
template <class T, class Enable = void>
struct Codec;

template <class T>
concept Record = requires {
  T::json_fields();
};

template <class T>
concept Readable = requires(const Value& v, const Path& p) {
  { Codec<T>::read(v, p) } -> std::same_as<T>;
};

// Reads a whole value as T; `at` names where the value sits (errors carry it).
template <class T>
[[nodiscard]] T from_value(const Value& v, const Path& at = kRoot) {
  return Codec<T>::read(v, at);
}

// parse + from_value.
template <class T>
[[nodiscard]] T read(std::string_view text) {
  return from_value<T>(parse(text));
}

// A record (or any codec type) written with its fields in table order.
template <class T>
[[nodiscard]] Ordered to_ordered(const T& v) {
  return Codec<T>::write(v);
}

// The same, turned into an untyped value: keys then ascend.
template <class T>
[[nodiscard]] Value to_value(const T& v) {
  return Value(to_ordered(v));
}

// Compact text of a record in table order.
template <class T>
[[nodiscard]] std::string to_string(const T& v) {
  return dump(to_ordered(v));
}

// ---- field table --------------------------------------------------------------------------------
// Reading rules a record may declare as `static constexpr RecordRules json_rules{...}`.
struct RecordRules {
  bool positional = false;    // an array of exactly one value per field, in table order, reads too
  bool one_spelling = false;  // a field present under more than one of its spellings is refused
};

template <class C, class M>
struct Field {
  static constexpr std::size_t kMaxAliases = 4;
  using Reader = M (*)(const Value&, const Path&);
  std::string_view name;
  M C::*member;
  std::string_view aliases[kMaxAliases] = {};
  std::size_t alias_count = 0;
  bool omit_empty = false;  // optional fields: leave the key out instead of writing null
  Reader reader = nullptr;  // replaces Codec<M>::read for this field

  [[nodiscard]] constexpr Field read_with(Reader r) const {
    Field f = *this;
    f.reader = r;
    return f;
  }

  [[nodiscard]] constexpr Field alias(std::string_view a) const {
    Field f = *this;
    if (f.alias_count < kMaxAliases) f.aliases[f.alias_count++] = a;
    return f;
  }
  [[nodiscard]] constexpr Field omit_if_empty() const {
    Field f = *this;
    f.omit_empty = true;
    return f;
  }
};

template <class C, class M>
[[nodiscard]] constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return Field<C, M>{name, member};
}

// Reads the members of one object by hand, for answers whose shape a field table does not fit.
// Optional forms treat a missing key and a null alike.
class ObjectReader {
 public:
  // Throws Error when `v` is not an object. `v` and `at`'s parents must outlive the reader.
  ObjectReader(const Value& v, const Path& at);

  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] bool has(std::string_view key) const { return find(key) != nullptr; }

  template <class T>
  [[nodiscard]] T required(std::string_view key) const {
    const Value* m = find(key);
    if (m == nullptr) fail(at_, "missing field `" + std::string(key) + "`");
    return Codec<T>::read(*m, at_.member(key));
  }

  template <class T>
  [[nodiscard]] std::optional<T> optional(std::string_view key) const {
    const Value* m = find(key);
    if (m == nullptr || m->is_null()) return std::nullopt;
    return Codec<T>::read(*m, at_.member(key));
  }

  template <class T>
  [[nodiscard]] T value_or(std::string_view key, T fallback) const {
    auto v = optional<T>(key);
    return v ? std::move(*v) : std::move(fallback);
  }

  // The first of `keys` present (aliases: PascalCase, camelCase, snake_case ...).
  template <class T>
  [[nodiscard]] T required_any(std::initializer_list<std::string_view> keys) const {
    for (auto k : keys)
      if (const Value* m = find(k)) return Codec<T>::read(*m, at_.member(k));
    fail(at_, "missing field `" + std::string(keys.size() ? *keys.begin() : "") + "`");
  }

  [[nodiscard]] const Value& value() const noexcept { return obj_; }
  [[nodiscard]] const Path& path() const noexcept { return at_; }

 private:
  const Value& obj_;
  Path at_;  // its parent chain must outlive the reader
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
constexpr RecordRules record_rules() {
  if constexpr (requires { T::json_rules; }) {
    return T::json_rules;
  } else {
    return RecordRules{};
  }
}

template <class C, class M>
M read_value(const Field<C, M>& f, const Value& v, const Path& at) {
  return f.reader != nullptr ? f.reader(v, at) : Codec<M>::read(v, at);
}

// A field present under two of its spellings; checked for every field before any is read, so a
// duplicate is reported ahead of a missing or ill-typed field.
template <class C, class M>
void refuse_two_spellings(const Value& obj, const Path& at, const Field<C, M>& f) {
  const auto& o = obj.get_ref<const Value::object_t&>();
  std::size_t present = o.contains(f.name) ? 1 : 0;
  for (std::size_t i = 0; i < f.alias_count; ++i) present += o.contains(f.aliases[i]) ? 1 : 0;
  if (present > 1) fail(at, "duplicate field `" + std::string(f.name) + "`");
}

template <class C, class M>
void read_field(const Value& obj, const Path& at, C& out, const Field<C, M>& f) {
  const auto& o = obj.get_ref<const Value::object_t&>();
  auto it = o.find(f.name);
  std::string_view used = f.name;
  for (std::size_t i = 0; it == o.end() && i < f.alias_count; ++i) {
    it = o.find(f.aliases[i]);
    used = f.aliases[i];
  }
  if (it == o.end()) {
    if constexpr (is_optional<M>::value) {
      out.*(f.member) = std::nullopt;
      return;
    } else {
      fail(at, "missing field `" + std::string(f.name) + "`");
    }
  }
  out.*(f.member) = read_value(f, it->second, at.member(used));
}

template <class C, class M>
void read_positional(const Value& v, std::size_t index, const Path& at, C& out, const Field<C, M>& f) {
  out.*(f.member) = read_value(f, v[index], at.element(index));
}

template <class C, class M>
void write_field(Ordered& obj, const C& in, const Field<C, M>& f) {
  const M& m = in.*(f.member);
  if constexpr (is_optional<M>::value) {
    if (!m.has_value() && f.omit_empty) return;
  }
  obj[std::string(f.name)] = Codec<M>::write(m);
}
}  // namespace detail

// ---- codecs for the standard kinds --------------------------------------------------------------
template <>
struct Codec<bool> {
  static bool read(const Value& v, const Path& at);
  static Ordered write(bool b) { return b; }
};

template <>
struct Codec<std::string> {
  static std::string read(const Value& v, const Path& at);
  static Ordered write(const std::string& s) { return s; }
};

template <>
struct Codec<double> {
  static double read(const Value& v, const Path& at);  // any number
  static Ordered write(double d) { return d; }
};

template <>
struct Codec<float> {
  static float read(const Value& v, const Path& at) { return static_cast<float>(Codec<double>::read(v, at)); }
  static Ordered write(float d) { return static_cast<double>(d); }
};

template <>
struct Codec<Decimal> {
  static Decimal read(const Value& v, const Path& at);
  static Ordered write(const Decimal& d) { return d.text; }
};

template <>
struct Codec<Value> {
  static Value read(const Value& v, const Path&) { return v; }
  static Ordered write(const Value& v) { return Ordered(v); }
};

// Signed integers read from signed or unsigned JSON integers within range.
std::int64_t read_i64(const Value& v, const Path& at);
// Unsigned integers read from non-negative JSON integers only.
std::uint64_t read_u64(const Value& v, const Path& at);

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T read(const Value& v, const Path& at) {
    if constexpr (std::is_signed_v<T>) {
      const std::int64_t x = read_i64(v, at);
      if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max())
        fail(at, "expected signed " + std::to_string(sizeof(T) * 8) + "-bit integer, found integer out of range");
      return static_cast<T>(x);
    } else {
      const std::uint64_t x = read_u64(v, at);
      if (x > std::numeric_limits<T>::max())
        fail(at, "expected unsigned " + std::to_string(sizeof(T) * 8) + "-bit integer, found integer out of range");
      return static_cast<T>(x);
    }
  }
  static Ordered write(T x) { return x; }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> read(const Value& v, const Path& at) {
    if (v.is_null()) return std::nullopt;
    return Codec<T>::read(v, at);
  }
  static Ordered write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : Ordered(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> read(const Value& v, const Path& at) {
    if (!v.is_array()) fail_type(at, "array", v);
    std::vector<T> out;
    out.reserve(v.size());
    std::size_t i = 0;
    for (const auto& e : v) out.push_back(Codec<T>::read(e, at.element(i++)));
    return out;
  }
  static Ordered write(const std::vector<T>& xs) {
    Ordered a = Ordered::array();
    for (const auto& x : xs) a.push_back(Codec<T>::write(x));
    return a;
  }
};

// A JSON object with free keys; written in ascending key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Value& v, const Path& at) {
    if (!v.is_object()) fail_type(at, "object", v);
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.items()) out.emplace(k, Codec<T>::read(e, at.member(k)));
    return out;
  }
  static Ordered write(const std::map<std::string, T>& m) {
    Ordered o = Ordered::object();
    for (const auto& [k, x] : m) o[k] = Codec<T>::write(x);
    return o;
  }
};

template <Record T>
struct Codec<T> {
  static T read(const Value& v, const Path& at) {
    constexpr RecordRules kRules = detail::record_rules<T>();
    T out{};
    if (kRules.positional && v.is_array()) {
      constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(T::json_fields())>;
      if (v.size() != kFieldCount)
        fail(at,
             "expected " + std::to_string(kFieldCount) + " values in field order, found " + std::to_string(v.size()));
      std::size_t i = 0;
      std::apply([&](const auto&... f) { (detail::read_positional(v, i++, at, out, f), ...); }, T::json_fields());
      return out;
    }
    if (!v.is_object()) fail_type(at, kRules.positional ? "object or array" : "object", v);
    if constexpr (kRules.one_spelling)
      std::apply([&](const auto&... f) { (detail::refuse_two_spellings(v, at, f), ...); }, T::json_fields());
    std::apply([&](const auto&... f) { (detail::read_field(v, at, out, f), ...); }, T::json_fields());
    return out;
  }
  static Ordered write(const T& in) {
    Ordered o = Ordered::object();
    std::apply([&](const auto&... f) { (detail::write_field(o, in, f), ...); }, T::json_fields());
    return o;
  }
};

}  // namespace norvane::json
