#include "platform/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace norvane::platform {

namespace {

// The shortest round-trip digits of a finite, non-zero value: sign, the digits without a point,
// and the decimal exponent of the first digit (value = 0.<digits> x 10^(exponent + 1)).
struct ShortestParts {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

std::optional<ShortestParts> shortest_parts(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return std::nullopt;
  // d[.ddd]e±XX
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  ShortestParts parts;
  parts.negative = sci.front() == '-';
  if (parts.negative) sci.remove_prefix(1);
  const auto e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') parts.digits.push_back(c);
  const std::string_view exp_text = sci.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  parts.exponent);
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
  const std::string& digits = parts->digits;
  const int point = parts->exponent + 1;
  std::string out = parts->negative ? "-" : "";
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
  digits_ = digits.substr(first, last - first + 1);
}

std::optional<Decimal> Decimal::from_double(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) return Decimal();
  auto parts = shortest_parts(value);
  if (!parts) return std::nullopt;
  const int scale = parts->exponent - static_cast<int>(parts->digits.size()) + 1;
  return Decimal(parts->negative, std::move(parts->digits), scale);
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
  std::string out = negative_ ? "-" : "";
  const int n = static_cast<int>(digits_.size());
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
  const std::string sci = digits_ + "e" + std::to_string(exponent_);
  double v = 0;
  std::from_chars(sci.data(), sci.data() + sci.size(), v);
  return negative_ ? -v : v;
}

std::string Decimal::whole_quotient(const Decimal& value, const Decimal& divisor, DecimalRounding rounding) {
  const Wide s = wide_of(divisor.digits_);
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
  bool up = false;
  switch (rounding) {
    case DecimalRounding::toward_zero:
      break;
    case DecimalRounding::away_from_zero:
      up = d.remainder > 0 || has_fraction;
      break;
    case DecimalRounding::half_away_from_zero: {
      // (r + f) / s >= 1/2, with r and s whole and 0 <= f < 1.
      const Wide twice = d.remainder * 2;
      if (twice >= s) up = true;
      else if (twice + 1 == s) up = has_fraction && below.front() >= '5';
      break;
    }
  }
  if (up) increment(d.quotient);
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
  return rounded_to_multiple(Decimal(false, "1", -places), rounding);
}

Decimal Decimal::times(const Decimal& other) const {
  if (is_zero() || other.is_zero()) return Decimal();
  const std::size_t n = digits_.size();
  const std::size_t m = other.digits_.size();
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
