#pragma once
// What an order command accepts before anything is asked of the exchange: the symbol, the side
// words, the position side and the client order id, each checked against a fixed pattern, so
// that nothing a page sends can add, change or break a query parameter.
//
// Contract: pure, never failing, callable from any thread.
// - upper_text: ASCII letters upper-cased, and the Turkish "ş" and "ı" as "Ş" and "I"; nothing
//   depends on the locale. Other bytes stay.
// - order_side: "BUY" for "ALIŞ" or "BUY", "SELL" for "SATIŞ" or "SELL", compared after
//   upper_text; nullopt for any other word (an empty text included).
// - position_side_of: "LONG", "SHORT" or "BOTH" after trimming white space and upper_text;
//   nullopt otherwise.
// - client_order_id_of: the id trimmed of white space; an empty result is "no id" (nullopt in
//   the optional); an id outside ^[.A-Za-z0-9:/_-]{1,36}$ is refused (the outer nullopt).
// - is_order_symbol: ^[A-Za-z0-9]{1,32}$.
#include <optional>
#include <string>
#include <string_view>

namespace norvane::orders {

[[nodiscard]] std::string upper_text(std::string_view text);
[[nodiscard]] std::optional<std::string> order_side(std::string_view side);
[[nodiscard]] std::optional<std::string> position_side_of(std::string_view position_side);
[[nodiscard]] std::optional<std::optional<std::string>> client_order_id_of(std::string_view id);
[[nodiscard]] bool is_order_symbol(std::string_view symbol) noexcept;
[[nodiscard]] std::string trim_space(std::string_view text);

}  // namespace norvane::orders
