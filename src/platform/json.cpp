#include "platform/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <unordered_set>

namespace norvane::json {

namespace {

std::string join(const std::string& path, const std::string& cause) {
  return path.empty() ? cause : path + ": " + cause;
}

// Builds the DOM through nlohmann's own DOM builder, and on the way keeps what that builder
// does not: duplicate keys are refused (each key is looked up in the object being built) and
// where we are (for the error path). Given a member hook it builds nothing: it checks the text
// the same way (each object then keeps the keys it has seen) and hands the root object's scalar
// members to the hook.
class StrictSax {
 public:
  using DomBuilder = nlohmann::detail::json_sax_dom_parser<Value>;

  explicit StrictSax(Value& root, const MemberHook* member = nullptr)
      : root_(root), dom_(root, true), member_(member) {}

  [[nodiscard]] bool root_is_object() const noexcept { return root_object_; }

  bool null() { return value() && (member_ ? scalar(Scalar{}) : dom_.null()); }
  bool boolean(bool b) {
    if (!value()) return false;
    if (!member_) return dom_.boolean(b);
    Scalar v;
    v.kind = Scalar::Kind::boolean;
    v.boolean = b;
    return scalar(v);
  }
  bool number_integer(Value::number_integer_t n) {
    if (!value()) return false;
    if (!member_) return dom_.number_integer(n);
    Scalar v;
    v.kind = Scalar::Kind::integer;
    v.integer = n;
    return scalar(v);
  }
  bool number_unsigned(Value::number_unsigned_t n) {
    if (!value()) return false;
    if (!member_) return dom_.number_unsigned(n);
    Scalar v;
    v.kind = Scalar::Kind::unsigned_integer;
    v.unsigned_integer = n;
    return scalar(v);
  }
  bool number_float(Value::number_float_t n, const std::string& s) {
    if (!value()) return false;
    if (!member_) return dom_.number_float(n, s);
    Scalar v;
    v.kind = Scalar::Kind::number;
    v.number = n;
    return scalar(v);
  }
  bool string(std::string& s) {
    if (!value()) return false;
    if (!member_) return dom_.string(s);
    Scalar v;
    v.kind = Scalar::Kind::string;
    v.text = s;
    return scalar(v);
  }
  bool binary(Value::binary_t& b) { return value() && (member_ ? scalar(Scalar{}) : dom_.binary(b)); }

  bool start_object(std::size_t n) {
    if (!value()) return false;
    if (frames_.empty()) root_object_ = true;
    open(true);
    if (member_) return true;
    if (!dom_.start_object(n)) return false;
    frames_.back().node = placed();
    return true;
  }
  bool key(std::string& k) {
    Frame& f = frames_.back();
    if (member_) {
      // The object's seen keys hold the one copy of each key; the frame points at it.
      f.seen_key = f.seen.insert(k);
      if (f.seen_key == nullptr) {
        f.key = k;
        throw Error(path(), "duplicate key `" + k + "`");
      }
      return true;
    }
    f.key = k;
    // The builder adds a member under the key, or finds the one already there: one look-up,
    // where asking first would be a second.
    const std::size_t before = f.node->size();
    if (!dom_.key(k)) return false;
    if (f.node->size() == before) throw Error(path(), "duplicate key `" + k + "`");
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return member_ || dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!value()) return false;
    open(false);
    if (member_) return true;
    if (!dom_.start_array(n)) return false;
    frames_.back().node = placed();
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return member_ || dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    std::string cause = "invalid JSON at byte " + std::to_string(pos);
    if (!token.empty() && token.size() < 40) cause += " near '" + token + "'";
    (void)ex;
    throw Error(path(), cause);
  }

 private:
  // The keys an object has shown so far, when no DOM is built to find a repeat in. A few are
  // compared in turn; past that a hash set keeps a hostile wide object from costing n² compares.
  // A stored key stays where it is until the object ends: the few sit in storage reserved once
  // (and are kept when the set takes over), the set's own nodes do not move.
  class SeenKeys {
   public:
    // The stored copy of a new key; nullptr for a repeat.
    const std::string* insert(const std::string& k) {
      if (!many_) {
        if (std::find(few_.begin(), few_.end(), k) != few_.end()) return nullptr;
        if (few_.size() < kFew) {
          if (few_.empty()) few_.reserve(kFew);
          return &few_.emplace_back(k);
        }
        many_ = std::make_unique<std::unordered_set<std::string>>(few_.begin(), few_.end());
      }
      const auto [it, added] = many_->insert(k);
      return added ? &*it : nullptr;
    }

   private:
    static constexpr std::size_t kFew = 32;
    std::vector<std::string> few_;
    std::unique_ptr<std::unordered_set<std::string>> many_;
  };

  struct Frame {
    bool object;
    Value* node = nullptr;                  // the container being built
    std::string key;                        // with a DOM (and a repeated key without one)
    const std::string* seen_key = nullptr;  // without a DOM: the current key, kept in `seen`
    std::size_t next_index = 0;
    std::size_t index = 0;
    SeenKeys seen;  // without a DOM only

    [[nodiscard]] std::string_view current_key() const noexcept {
      return seen_key != nullptr ? std::string_view(*seen_key) : std::string_view(key);
    }
  };

  // A scalar read without a DOM: a member of the root object goes to the hook; anything else
  // (a scalar root, an element, a member of a nested object) was checked and is dropped.
  bool scalar(const Scalar& v) {
    if (frames_.size() == 1 && frames_.back().object) (*member_)(frames_.back().current_key(), v);
    return true;
  }

  // The container the builder has just placed: the root, the enclosing array's last element or
  // the enclosing object's member under its current key.
  Value* placed() {
    if (frames_.size() < 2) return &root_;
    Frame& parent = frames_[frames_.size() - 2];
    if (!parent.object) return &parent.node->back();
    return &*parent.node->find(parent.key);  // DOM frames only, which keep `key`
  }

  // Called at the start of every value: counts array elements so the path can name them.
  bool value() {
    if (!frames_.empty() && !frames_.back().object) frames_.back().index = frames_.back().next_index++;
    return true;
  }

  void open(bool object) {
    if (frames_.size() >= kMaxDepth) throw Error(path(), "nesting deeper than " + std::to_string(kMaxDepth));
    frames_.push_back(Frame{object, nullptr, {}, nullptr, 0, 0, {}});
  }

  [[nodiscard]] std::string path() const {
    std::string out;
    for (const Frame& f : frames_) {
      if (f.object) {
        const std::string_view key = f.current_key();
        if (key.empty() && &f == &frames_.back()) break;
        if (!out.empty()) out += '.';
        out += key;
      } else {
        if (f.next_index == 0) break;
        out += '[' + std::to_string(f.index) + ']';
      }
    }
    return out;
  }

  Value& root_;
  DomBuilder dom_;
  const MemberHook* member_;
  bool root_object_ = false;
  std::vector<Frame> frames_;
};

}  // namespace

Error::Error(std::string path, std::string cause)
    : std::runtime_error(join(path, cause)), path_(std::move(path)), cause_(std::move(cause)) {}

std::string Path::str() const {
  std::vector<const Path*> chain;
  for (const Path* p = this; p != nullptr; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Path* p = *it;
    if (p->parent == nullptr) continue;  // the root itself has no text
    if (p->is_index) {
      out += '[' + std::to_string(p->index) + ']';
    } else {
      if (!out.empty()) out += '.';
      out += p->key;
    }
  }
  return out;
}

Value parse(std::string_view text) {
  Value root;
  StrictSax sax(root);
  Value::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  return root;
}

bool scan_members(std::string_view text, const MemberHook& member) {
  Value unused;
  StrictSax sax(unused, &member);
  Value::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  return sax.root_is_object();
}

std::optional<Scalar> scalar_of(const Value& v) {
  Scalar s;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return s;
    case Value::value_t::boolean:
      s.kind = Scalar::Kind::boolean;
      s.boolean = v.get<bool>();
      return s;
    case Value::value_t::number_integer:
      s.kind = Scalar::Kind::integer;
      s.integer = v.get<std::int64_t>();
      return s;
    case Value::value_t::number_unsigned:
      s.kind = Scalar::Kind::unsigned_integer;
      s.unsigned_integer = v.get<std::uint64_t>();
      return s;
    case Value::value_t::number_float:
      s.kind = Scalar::Kind::number;
      s.number = v.get<double>();
      return s;
    case Value::value_t::string:
      s.kind = Scalar::Kind::string;
      s.text = v.get_ref<const std::string&>();
      return s;
    case Value::value_t::object:
    case Value::value_t::array:
      break;
  }
  return std::nullopt;
}

std::string dump(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump(const Ordered& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string_view kind_name(const Value& v) noexcept {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::string:
      return "string";
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() < 0 ? "negative number" : "integer";
    case Value::value_t::number_unsigned:
      return "unsigned integer";
    case Value::value_t::number_float:
      return "number with fraction or exponent";
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::binary:
      return "binary";
    case Value::value_t::discarded:
      return "discarded";
  }
  return "unknown";
}

void fail(const Path& at, std::string cause) { throw Error(at.str(), std::move(cause)); }

void fail_type(const Path& at, std::string_view expected, const Value& found) {
  fail(at, "expected " + std::string(expected) + ", found " + std::string(kind_name(found)));
}

ObjectReader::ObjectReader(const Value& v, const Path& at) : obj_(v), at_(at) {
  if (!v.is_object()) fail_type(at, "object", v);
}

const Value* ObjectReader::find(std::string_view key) const {
  const auto& o = obj_.get_ref<const Value::object_t&>();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

bool Codec<bool>::read(const Value& v, const Path& at) {
  if (!v.is_boolean()) fail_type(at, "bool", v);
  return v.get<bool>();
}

std::string Codec<std::string>::read(const Value& v, const Path& at) {
  if (!v.is_string()) fail_type(at, "string", v);
  return v.get_ref<const std::string&>();
}

double Codec<double>::read(const Value& v, const Path& at) {
  if (!v.is_number()) fail_type(at, "number", v);
  return v.get<double>();
}

std::int64_t read_i64(const Value& v, const Path& at) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail(at, "expected signed 64-bit integer, found integer out of range");
    return static_cast<std::int64_t>(u);
  }
  fail_type(at, "integer", v);
}

std::uint64_t read_u64(const Value& v, const Path& at) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    // Values built in code store a non-negative int as signed; only a real negative is refused.
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    fail(at, "expected unsigned integer, found negative number");
  }
  fail_type(at, "unsigned integer", v);
}

bool Decimal::is_decimal_text(std::string_view s) noexcept {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

double Decimal::to_double() const {
  if (!is_decimal_text(text)) throw std::invalid_argument("not a decimal number: \"" + text + "\"");
  const char* b = text.data();
  const char* e = b + text.size();
  if (*b == '+') ++b;
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) throw std::invalid_argument("decimal out of range: \"" + text + "\"");
  return d;
}

Decimal Codec<Decimal>::read(const Value& v, const Path& at) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (!Decimal::is_decimal_text(s)) fail(at, "expected decimal number, found string that is no decimal number");
    return Decimal(s);
  }
  if (v.is_number()) return Decimal(v.dump());
  fail_type(at, "decimal string or number", v);
}

}  // namespace norvane::json
