#include "platform/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace norvane::platform {

namespace {

// The shortest round-trip digits of a finite, non-zero value: sign, the digits without a point,
// and the decimal exponent of the first digit (value = 0.<digits> x 10^(exponent + 1)). Held in
// place: a 64-bit float's shortest text has at most 17 digits.
struct ShortestParts {
  bool negative = false;
  int count = 0;
  int exponent = 0;
  std::array<char, 17> digits{};
  [[nodiscard]] std::string_view text() const { return {digits.data(), static_cast<std::size_t>(count)}; }
};

std::optional<ShortestParts> compute_shortest_parts(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return std::nullopt;
  // d[.ddd]e±XX
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  ShortestParts parts;
  parts.negative = sci.front() == '-';
  if (parts.negative) sci.remove_prefix(1);
  const auto e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c == '.') continue;
    if (parts.count == static_cast<int>(parts.digits.size())) return std::nullopt;
    parts.digits[static_cast<std::size_t>(parts.count++)] = c;
  }
  const std::string_view exp_text = sci.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  parts.exponent);
  return parts;
}

// An order reads the same few prices and quantities several times over (rounded, checked,
// written, logged), and the shortest-text search is the dearest step of each: the thread keeps
// its last few answers, keyed by the value's bits.
std::optional<ShortestParts> shortest_parts(double value) {
  struct Entry {
    std::uint64_t bits = 0;
    bool used = false;
    ShortestParts parts;
  };
  thread_local std::array<Entry, 8> recent{};
  thread_local std::size_t next = 0;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (const auto& e : recent)
    if (e.used && e.bits == bits) return e.parts;
  auto parts = compute_shortest_parts(value);
  if (parts) {
    Entry& e = recent[next++ % recent.size()];
    e = Entry{bits, true, *parts};
  }
  return parts;
}

}  // namespace

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";
  const auto parts = shortest_parts(value);
  if (!parts) return "0";
  // The digits laid out again without the exponent.
  const std::string_view digits = parts->text();
  const int point = parts->exponent + 1;
  std::string out;
  out.reserve(digits.size() + static_cast<std::size_t>(std::abs(point)) + 3);
  if (parts->negative) out += '-';
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string fixed_decimal(double value, int digits) {
  digits = std::clamp(digits, 0, 17);
  if (!std::isfinite(value)) return shortest_decimal(value);
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
  if (ec != std::errc{}) return shortest_decimal(value);
  return std::string(buf, end);
}

int fraction_digits(double value) {
  const std::string text = shortest_decimal(value);
  const auto point = text.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars takes "inf", "nan" and hex-free forms; only plain decimal texts are amounts.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) return std::nullopt;
  if (text.front() == '+') return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace norvane::platform

namespace norvane::platform {
namespace {

__extension__ typedef unsigned __int128 Wide;  // NOLINT(modernize-use-using)

// Texts longer than this are not amounts; they are refused rather than worked on.
constexpr std::size_t kMaxTextLength = 1024;

Wide wide_of(std::string_view digits) {
  Wide w = 0;
  for (char c : digits) w = w * 10 + static_cast<unsigned>(c - '0');
  return w;
}

// Whole-number long division of a digit string by a divisor below 10^37.
struct Division {
  std::string quotient;
  Wide remainder = 0;
};
Division divide(std::string_view digits, Wide divisor) {
  Division d;
  d.quotient.reserve(digits.size());
  for (char c : digits) {
    d.remainder = d.remainder * 10 + static_cast<unsigned>(c - '0');
    const auto q = static_cast<char>(d.remainder / divisor);
    d.remainder %= divisor;
    if (q != 0 || !d.quotient.empty()) d.quotient.push_back(static_cast<char>('0' + q));
  }
  return d;
}

constexpr int kWideDigits = 38;  // every number of up to 38 digits fits in 128 bits

Wide power_of_ten(int n) {
  Wide w = 1;
  while (n-- > 0) w *= 10;
  return w;
}

std::string digits_of(Wide w) {
  if (w == 0) return {};
  char buf[40];
  char* p = buf + sizeof buf;
  // 128-bit division is a library call; most numbers here fit in 64 bits.
  while (w > std::numeric_limits<std::uint64_t>::max()) {
    *--p = static_cast<char>('0' + static_cast<unsigned>(w % 10));
    w /= 10;
  }
  for (auto n = static_cast<std::uint64_t>(w); n != 0; n /= 10) *--p = static_cast<char>('0' + n % 10);
  return {p, static_cast<std::size_t>(buf + sizeof buf - p)};
}

bool round_up(Wide remainder, Wide divisor, bool has_fraction, bool fraction_from_half, DecimalRounding rounding) {
  switch (rounding) {
    case DecimalRounding::toward_zero:
      return false;
    case DecimalRounding::away_from_zero:
      return remainder > 0 || has_fraction;
    case DecimalRounding::half_away_from_zero: {
      // (r + f) / s >= 1/2, with r and s whole and 0 <= f < 1.
      const Wide twice = remainder * 2;
      if (twice >= divisor) return true;
      return twice + 1 == divisor && has_fraction && fraction_from_half;
    }
  }
  return false;
}

// The digits of (digits x 10^shift) / divisor rounded to a whole number, worked in 128 bits when
// the digits kept above the divisor's last place fit there; nullopt otherwise.
std::optional<std::string> small_whole_quotient(std::string_view digits, int shift, Wide divisor,
                                                DecimalRounding rounding) {
  const auto n = static_cast<int>(digits.size());
  Wide whole = 0;
  bool has_fraction = false;  // the digits below the divisor's last place, when any, end in a non-zero one
  bool fraction_from_half = false;
  if (shift >= 0) {
    if (n + shift > kWideDigits) return std::nullopt;
    whole = wide_of(digits) * power_of_ten(shift);
  } else if (-shift >= n) {
    has_fraction = true;
    fraction_from_half = -shift == n && digits.front() >= '5';
  } else {
    const int kept = n + shift;
    if (kept > kWideDigits) return std::nullopt;
    const auto at = static_cast<std::size_t>(kept);
    whole = wide_of(digits.substr(0, at));
    has_fraction = true;
    fraction_from_half = digits[at] >= '5';
  }
  constexpr Wide kNarrow = std::numeric_limits<std::uint64_t>::max();
  Wide q = 0;
  Wide r = 0;
  if (whole <= kNarrow && divisor <= kNarrow) {
    q = static_cast<std::uint64_t>(whole) / static_cast<std::uint64_t>(divisor);
    r = static_cast<std::uint64_t>(whole) % static_cast<std::uint64_t>(divisor);
  } else {
    q = whole / divisor;
    r = whole % divisor;
  }
  if (round_up(r, divisor, has_fraction, fraction_from_half, rounding)) ++q;
  return digits_of(q);
}

void increment(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

Decimal::Decimal(bool negative, std::string digits, int exponent) : negative_(negative), exponent_(exponent) {
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    negative_ = false;
    exponent_ = 0;
    return;
  }
  const auto last = digits.find_last_not_of('0');
  exponent_ += static_cast<int>(digits.size() - 1 - last);
  digits.resize(last + 1);
  digits.erase(0, first);
  digits_ = std::move(digits);
}

std::optional<Decimal> Decimal::from_double(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) return Decimal();
  auto parts = shortest_parts(value);
  if (!parts) return std::nullopt;
  const int scale = parts->exponent - parts->count + 1;
  return Decimal(parts->negative, std::string(parts->text()), scale);
}

std::optional<Decimal> Decimal::from_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxTextLength) return std::nullopt;
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  auto all_digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  return Decimal(negative, std::string(whole) + std::string(fraction), -static_cast<int>(fraction.size()));
}

std::string Decimal::text() const {
  if (is_zero()) return "0";
  const int n = static_cast<int>(digits_.size());
  std::string out;
  out.reserve(digits_.size() + static_cast<std::size_t>(std::abs(exponent_)) + 3);
  if (negative_) out += '-';
  if (exponent_ >= 0) {
    out += digits_;
    out.append(static_cast<std::size_t>(exponent_), '0');
  } else if (n + exponent_ > 0) {
    const int at = n + exponent_;
    const auto point = static_cast<std::size_t>(at);
    out += digits_.substr(0, point);
    out += '.';
    out += digits_.substr(point);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-(n + exponent_)), '0');
    out += digits_;
  }
  return out;
}

double Decimal::to_double() const {
  if (is_zero()) return 0;
  // The digits with their exponent: from_chars rounds the exact value to the nearest double.
  std::string sci;
  sci.reserve(digits_.size() + 13);
  sci += digits_;
  sci += 'e';
  char exp_text[12];
  const auto [exp_end, exp_ec] = std::to_chars(exp_text, exp_text + sizeof exp_text, exponent_);
  (void)exp_ec;
  sci.append(exp_text, exp_end);
  double v = 0;
  std::from_chars(sci.data(), sci.data() + sci.size(), v);
  return negative_ ? -v : v;
}

std::string Decimal::whole_quotient(const Decimal& value, const Decimal& divisor, DecimalRounding rounding) {
  const Wide s = wide_of(divisor.digits_);
  if (auto small = small_whole_quotient(value.digits_, value.exponent_ - divisor.exponent_, s, rounding))
    return std::move(*small);
  // value / divisor = (digits x 10^shift) / s: a whole part divided by s, plus a fraction f in
  // [0, 1) of the value's digits below the divisor's last place.
  std::string whole = value.digits_;
  std::string below;  // f = 0.<below>
  const int shift = value.exponent_ - divisor.exponent_;
  if (shift >= 0) {
    whole.append(static_cast<std::size_t>(shift), '0');
  } else {
    const auto cut = static_cast<std::size_t>(-shift);
    if (cut >= whole.size()) {
      below = std::string(cut - whole.size(), '0') + whole;
      whole.clear();
    } else {
      below = whole.substr(whole.size() - cut);
      whole.resize(whole.size() - cut);
    }
  }
  Division d = divide(whole, s);
  const bool has_fraction = !below.empty();  // the digits end in a non-zero one
  if (round_up(d.remainder, s, has_fraction, has_fraction && below.front() >= '5', rounding)) increment(d.quotient);
  return std::move(d.quotient);
}

Decimal Decimal::rounded_to_multiple(const Decimal& step, DecimalRounding rounding) const {
  if (step.negative_ || step.is_zero() || step.digits_.size() > 19) return *this;
  if (is_zero()) return *this;
  std::string n = whole_quotient(*this, step, rounding);
  if (n.empty()) return Decimal();
  Decimal multiple = Decimal(false, std::move(n), 0).times(step);
  multiple.negative_ = negative_;
  return multiple;
}

Decimal Decimal::rounded_to_places(int places, DecimalRounding rounding) const {
  if (fraction_digits() <= places) return *this;  // already on that grid
  return rounded_to_multiple(Decimal(false, "1", -places), rounding);
}

Decimal Decimal::times(const Decimal& other) const {
  if (is_zero() || other.is_zero()) return Decimal();
  const std::size_t n = digits_.size();
  const std::size_t m = other.digits_.size();
  if (n <= 19 && m <= 19)  // both below 10^19: the product is below 10^38
    return Decimal(negative_ != other.negative_, digits_of(wide_of(digits_) * wide_of(other.digits_)),
                   exponent_ + other.exponent_);
  std::vector<unsigned> acc(n + m, 0);
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      acc[i + j + 1] += static_cast<unsigned>(digits_[i] - '0') * static_cast<unsigned>(other.digits_[j] - '0');
  for (std::size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string digits(acc.size(), '0');
  for (std::size_t k = 0; k < acc.size(); ++k) digits[k] = static_cast<char>('0' + acc[k]);
  return Decimal(negative_ != other.negative_, std::move(digits), exponent_ + other.exponent_);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  auto magnitude = [&]() -> std::strong_ordering {
    if (a.is_zero() || b.is_zero()) return !a.is_zero() <=> !b.is_zero();
    // The place of the leading digit first, then the digits from there down.
    const long lead_a = static_cast<long>(a.digits_.size()) + a.exponent_;
    const long lead_b = static_cast<long>(b.digits_.size()) + b.exponent_;
    if (lead_a != lead_b) return lead_a <=> lead_b;
    const std::size_t n = std::max(a.digits_.size(), b.digits_.size());
    for (std::size_t i = 0; i < n; ++i) {
      const char x = i < a.digits_.size() ? a.digits_[i] : '0';
      const char y = i < b.digits_.size() ? b.digits_[i] : '0';
      if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
  };
  const auto m = magnitude();
  return a.negative_ ? 0 <=> m : m;
}

std::optional<Decimal> least_multiple_reaching(double target, double price, double step) {
  const auto t = Decimal::from_double(target);
  const auto p = Decimal::from_double(price);
  const auto s = Decimal::from_double(step);
  if (!t || !p || !s || !(target > 0) || !(price > 0) || !(step > 0)) return std::nullopt;
  // n = ceil(target / (price x step)); the divisor has at most 34 digits.
  const Decimal unit = p->times(*s);
  std::string n = Decimal::whole_quotient(*t, unit, DecimalRounding::away_from_zero);
  return Decimal(false, std::move(n), 0).times(*s);
}

}  // namespace norvane::platform
