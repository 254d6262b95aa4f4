/*
 * Turns order text into checked, normalised values. Side and position words are compared after
 * upper_text, which works on raw UTF-8 bytes. Position sides and order ids are trimmed first, side
 * words are not, so a side with a leading space is refused.
 */
#include "orders/order_input.hpp"

#include "exchange/exchange_info.hpp"

#include <algorithm>

namespace norvane::orders {

std::string upper_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // At the last byte substr(i, 2) holds one byte and matches neither pair, so a cut-off letter is
  // copied as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (text.substr(i, 2) == "\xC5\x9F") {  // ş -> Ş
      out += "\xC5\x9E";
      ++i;
    } else if (text.substr(i, 2) == "\xC4\xB1") {  // dotless ı -> I
      out += 'I';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> order_side(std::string_view side) {
  const std::string up = upper_text(side);
  // Both "alış" and "aliş" become "ALIŞ" here, since i and ı each end as I.
  if (up == "BUY" || up == "ALI\xC5\x9E") return "BUY";
  if (up == "SELL" || up == "SATI\xC5\x9E") return "SELL";
  return std::nullopt;
}

std::string trim_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> position_side_of(std::string_view position_side) {
  const std::string up = upper_text(trim_space(position_side));
  if (up == "LONG" || up == "SHORT" || up == "BOTH") return up;
  return std::nullopt;
}

std::optional<std::optional<std::string>> client_order_id_of(std::string_view id) {
  std::string trimmed = trim_space(id);
  // Blank text answers a filled outer optional holding an empty inner one, which a caller must
  // tell apart from a refusal.
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.size() > 36) return std::nullopt;
  const bool ok = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
           c == '/' || c == '_' || c == '-';
  });
  if (!ok) return std::nullopt;
  return std::optional<std::string>(std::move(trimmed));
}

bool is_order_symbol(std::string_view symbol) noexcept { return binance::is_valid_symbol(symbol); }

}  // namespace norvane::orders
