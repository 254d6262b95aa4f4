#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace json = norvane::json;

namespace {

struct Level {
  json::Decimal price;
  json::Decimal qty;
  static constexpr auto json_fields() {
    return std::tuple{json::field("price", &Level::price), json::field("qty", &Level::qty)};
  }
};

struct Order {
  std::string symbol;
  std::uint64_t order_id = 0;
  std::int64_t update_time = 0;
  json::Decimal price;
  bool reduce_only = false;
  std::optional<std::string> client_id;
  std::optional<double> avg;
  std::vector<Level> fills;
  static constexpr auto json_fields() {
    return std::tuple{json::field("symbol", &Order::symbol),
                      json::field("orderId", &Order::order_id).alias("OrderId").alias("order_id"),
                      json::field("updateTime", &Order::update_time),
                      json::field("price", &Order::price),
                      json::field("reduceOnly", &Order::reduce_only),
                      json::field("clientOrderId", &Order::client_id),
                      json::field("avgPrice", &Order::avg).omit_if_empty(),
                      json::field("fills", &Order::fills)};
  }
};

struct Book {
  std::vector<Order> orders;
  static constexpr auto json_fields() { return std::tuple{json::field("orders", &Book::orders)}; }
};

const char* kOrder = R"({"symbol":"BTCUSDT","orderId":18446744073709551615,"updateTime":-5,"price":"0.10",)"
                     R"("reduceOnly":true,"clientOrderId":null,"fills":[{"price":1.5,"qty":"2"}],"extra":{"x":1}})";

std::string error_of(const std::string& text) {
  try {
    (void)json::read<Book>(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST(JsonRead, RecordWithAllKinds) {
  const Order o = json::read<Order>(kOrder);
  EXPECT_EQ(o.symbol, "BTCUSDT");
  EXPECT_EQ(o.order_id, 18446744073709551615ull);
  EXPECT_EQ(o.update_time, -5);
  EXPECT_EQ(o.price.text, "0.10");  // kept as sent, trailing zero included
  EXPECT_TRUE(o.reduce_only);
  EXPECT_FALSE(o.client_id.has_value());
  EXPECT_FALSE(o.avg.has_value());
  ASSERT_EQ(o.fills.size(), 1u);
  EXPECT_EQ(o.fills[0].price.text, "1.5");
  EXPECT_EQ(o.fills[0].qty.text, "2");
}

TEST(JsonRead, AliasesAreTriedInOrder) {
  EXPECT_EQ(json::read<Order>(R"({"symbol":"A","OrderId":7,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]})")
                .order_id,
            7u);
  EXPECT_EQ(json::read<Order>(R"({"symbol":"A","order_id":8,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]})")
                .order_id,
            8u);
  // The primary name wins when both are present.
  EXPECT_EQ(json::read<Order>(
                R"({"symbol":"A","order_id":8,"orderId":9,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]})")
                .order_id,
            9u);
}

TEST(JsonRead, ErrorsNameTheField) {
  const std::string ok = R"({"symbol":"A","orderId":1,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]})";
  const std::string bad_third = R"({"orders":[)" + ok + "," + ok + ",";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {bad_third + R"({"symbol":"A","orderId":1,"updateTime":0,"reduceOnly":false,"fills":[]}]})",
       "orders[2]: missing field `price`"},
      {bad_third + R"({"symbol":"A","orderId":1,"updateTime":0,"price":true,"reduceOnly":false,"fills":[]}]})",
       "orders[2].price: expected decimal string or number, found bool"},
      {bad_third + R"({"symbol":"A","orderId":1,"updateTime":0,"price":"1,5","reduceOnly":false,"fills":[]}]})",
       "orders[2].price: expected decimal number, found string that is no decimal number"},
      {bad_third + R"({"symbol":"A","orderId":-1,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]}]})",
       "orders[2].orderId: expected unsigned integer, found negative number"},
      {bad_third + R"({"symbol":"A","order_id":1.5,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]}]})",
       "orders[2].order_id: expected unsigned integer, found number with fraction or exponent"},
      {bad_third +
           R"({"symbol":"A","orderId":18446744073709551616,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]}]})",
       "orders[2].orderId: expected unsigned integer, found number with fraction or exponent"},
      {bad_third +
           R"({"symbol":"A","orderId":1,"updateTime":9223372036854775808,"price":"1","reduceOnly":false,"fills":[]}]})",
       "orders[2].updateTime: expected signed 64-bit integer, found integer out of range"},
      {bad_third + R"({"symbol":5,"orderId":1,"updateTime":0,"price":"1","reduceOnly":false,"fills":[]}]})",
       "orders[2].symbol: expected string, found unsigned integer"},
      {bad_third + R"({"symbol":"A","orderId":1,"updateTime":0,"price":"1","reduceOnly":"true","fills":[]}]})",
       "orders[2].reduceOnly: expected bool, found string"},
      {bad_third +
           R"({"symbol":"A","orderId":1,"updateTime":0,"price":"1","reduceOnly":false,"fills":[{"price":"1"}]}]})",
       "orders[2].fills[0]: missing field `qty`"},
      {R"({"orders":{}})", "orders: expected array, found object"},
      {R"([])", "expected object, found array"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonRead, NarrowIntegersCheckTheirRange) {
  struct Small {
    std::uint8_t u = 0;
    std::int32_t i = 0;
    static constexpr auto json_fields() { return std::tuple{json::field("u", &Small::u), json::field("i", &Small::i)}; }
  };
  EXPECT_EQ(json::read<Small>(R"({"u":255,"i":-2147483648})").i, -2147483648);
  EXPECT_THROW((void)json::read<Small>(R"({"u":256,"i":0})"), json::Error);
  EXPECT_THROW((void)json::read<Small>(R"({"u":0,"i":2147483648})"), json::Error);
}

// Both strict readers, the one that builds the tree and the one that only scans it, refuse alike.
namespace {
void strict_read(bool scan, const std::string& text) {
  if (scan) (void)json::scan_members(text, [](std::string_view, const json::Scalar&) {});
  else (void)json::parse(text);
}
}  // namespace

TEST(JsonParse, DuplicateKeysAndSyntaxErrorsAreRefused) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":1,"a":2})", "a: duplicate key `a`"},
      {R"({"o":[{"x":1},{"p":1,"q":{"k":1,"k":1}}]})", "o[1].q.k: duplicate key `k`"},
      {R"({"a":1,})", nullptr},
      {R"({"a":1} x)", nullptr},
      {"", nullptr},
      {"[1,2", nullptr},
  };
  for (const bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "scan_members" : "parse");
    for (const auto& c : cases) {
      try {
        strict_read(scan, c.text);
        ADD_FAILURE() << "accepted " << c.text;
      } catch (const json::Error& e) {
        if (c.error) EXPECT_EQ(std::string(e.what()), c.error);
        else EXPECT_NE(std::string(e.what()).find("invalid JSON at byte"), std::string::npos) << e.what();
      }
    }
    // The same key in sibling objects is not a duplicate.
    EXPECT_NO_THROW(strict_read(scan, R"([{"a":1},{"a":2}])"));
    // Large objects: a repeat of an early key, of a late one and of the last, each found.
    auto wide = [](int keys, const char* repeat) {
      std::string text = "{";
      for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
      return text + "\"" + repeat + "\":0}";
    };
    for (const char* repeat : {"k0", "k31", "k32", "k99"}) {
      SCOPED_TRACE(repeat);
      try {
        strict_read(scan, wide(100, repeat));
        ADD_FAILURE() << "accepted";
      } catch (const json::Error& e) {
        EXPECT_EQ(std::string(e.what()), std::string(repeat) + ": duplicate key `" + repeat + "`");
      }
    }
    EXPECT_NO_THROW(strict_read(scan, wide(100, "k100")));
  }
  EXPECT_EQ(json::parse(R"({"k0":0,"k1":1})").size(), 2u);
}

TEST(JsonScan, HandsOverTheRootObjectsScalarMembersOnly) {
  std::vector<std::string> seen;
  const auto hook = [&seen](std::string_view key, const json::Scalar& v) {
    using K = json::Scalar::Kind;
    std::string shown(key);
    switch (v.kind) {
      case K::null:
        shown += "=null";
        break;
      case K::boolean:
        shown += v.boolean ? "=true" : "=false";
        break;
      case K::integer:
        shown += "=i" + std::to_string(v.integer);
        break;
      case K::unsigned_integer:
        shown += "=u" + std::to_string(v.unsigned_integer);
        break;
      case K::number:
        shown += "=d" + std::to_string(v.number);
        break;
      case K::string:
        shown += "='" + std::string(v.text) + "'";
        break;
    }
    seen.push_back(shown);
  };
  EXPECT_TRUE(json::scan_members(
      R"({"s":"x\"y","n":null,"o":{"inner":1,"deep":[{"a":2}]},"b":false,"a":[3,"t"],"i":-4,"u":5,"d":0.5})", hook));
  EXPECT_EQ(seen, (std::vector<std::string>{"s='x\"y'", "n=null", "b=false", "i=i-4", "u=u5", "d=d0.500000"}));
  seen.clear();
  EXPECT_FALSE(json::scan_members(R"([{"a":1}])", hook));
  EXPECT_FALSE(json::scan_members(R"("text")", hook));
  EXPECT_TRUE(seen.empty());
  // The tree's view of the same values matches.
  const json::Value v = json::parse(R"({"s":"x","u":5,"i":-4})");
  EXPECT_EQ(json::scalar_of(v["s"])->text, "x");
  EXPECT_EQ(json::scalar_of(v["u"])->kind, json::Scalar::Kind::unsigned_integer);
  EXPECT_EQ(json::scalar_of(v["i"])->integer, -4);
  EXPECT_FALSE(json::scalar_of(v).has_value());
}

// Each key is kept once, in the object's own list of seen keys: the hook gets every key right
// in objects of a few keys and of more than the list holds before its set takes over, beside
// nested objects with keys of their own.
TEST(JsonScan, KeysReachTheHookWholeInNarrowAndWideObjects) {
  for (const int keys : {1, 31, 32, 33, 100}) {
    SCOPED_TRACE(keys);
    std::string text = "{";
    std::vector<std::string> want;
    for (int i = 0; i < keys; ++i) {
      const std::string key = "member-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 20), 'k');
      text += "\"" + key + "\":" + (i % 7 == 3 ? R"({"inner":1,"member-0":2},)" : std::to_string(i) + ",");
      if (i % 7 != 3) want.push_back(key + "=" + std::to_string(i));
    }
    text.back() = '}';
    std::vector<std::string> seen;
    EXPECT_TRUE(json::scan_members(text, [&seen](std::string_view key, const json::Scalar& v) {
      seen.push_back(std::string(key) + "=" + std::to_string(v.unsigned_integer));
    }));
    EXPECT_EQ(seen, want);
  }
}

TEST(JsonParse, DeepNestingIsRefusedNotCrashing) {
  const std::string deep(100000, '[');
  EXPECT_THROW((void)json::parse(deep), json::Error);
}

TEST(JsonWrite, RecordKeepsFieldOrderUntypedAscends) {
  Order o;
  o.symbol = "ETHUSDT";
  o.order_id = 42;
  o.update_time = 1;
  o.price = json::Decimal("0.10");
  o.fills = {Level{json::Decimal("2"), json::Decimal("3")}};
  EXPECT_EQ(json::to_string(o), R"({"symbol":"ETHUSDT","orderId":42,"updateTime":1,"price":"0.10","reduceOnly":false,)"
                                R"("clientOrderId":null,"fills":[{"price":"2","qty":"3"}]})");
  EXPECT_EQ(json::dump(json::to_value(o)),
            R"({"clientOrderId":null,"fills":[{"price":"2","qty":"3"}],"orderId":42,"price":"0.10",)"
            R"("reduceOnly":false,"symbol":"ETHUSDT","updateTime":1})");

  json::Value v;
  v["zeta"] = 1;
  v["alpha"] = 2;
  v["Mid"] = 3;
  EXPECT_EQ(json::dump(v), R"({"Mid":3,"alpha":2,"zeta":1})");

  // Read back what was written.
  const Order back = json::read<Order>(json::to_string(o));
  EXPECT_EQ(back.price, o.price);
  EXPECT_EQ(back.order_id, 42u);
}

TEST(JsonWrite, DoublesAreShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"},
               {1e21, "1e+21"},
               {5e-324, "5e-324"},
               {1.0, "1.0"},
               {-0.5, "-0.5"},
               {123456.789, "123456.789"},
               {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& c : cases) {
    const std::string s = json::dump(json::Value(c.value));
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(json::parse(s).get<double>(), c.value) << s;
  }
  EXPECT_EQ(json::dump(json::Value(std::nan(""))), "null");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(json::dump(json::Value(std::string("a\xff"
                                               "b"))),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonObjectReader, HandWrittenReading) {
  const json::Value v = json::parse(R"({"Email":"a@b.c","count":null,"n":"3"})");
  const json::ObjectReader r(v, json::kRoot);
  EXPECT_EQ(r.required_any<std::string>({"email", "Email", "e_mail"}), "a@b.c");
  EXPECT_EQ(r.value_or<std::int64_t>("count", 9), 9);
  EXPECT_FALSE(r.optional<std::string>("missing").has_value());
  try {
    (void)r.required<std::int64_t>("n");
    FAIL();
  } catch (const json::Error& e) {
    EXPECT_EQ(std::string(e.what()), "n: expected integer, found string");
  }
}

TEST(JsonDecimal, Texts) {
  for (const char* ok : {"0", "-1", "1.", ".5", "0.00100000", "1e-8", "2E+3"})
    EXPECT_TRUE(json::Decimal::is_decimal_text(ok)) << ok;
  for (const char* bad : {"", "-", ".", "1e", "1,5", " 1", "0x10", "NaN", "inf", "1.2.3"})
    EXPECT_FALSE(json::Decimal::is_decimal_text(bad)) << bad;
  EXPECT_DOUBLE_EQ(json::Decimal("0.25").to_double(), 0.25);
  EXPECT_THROW((void)json::Decimal("abc").to_double(), std::invalid_argument);
}

namespace {
struct Counter {
  std::uint64_t count = 0;
  static constexpr auto json_fields() { return std::tuple{json::field("count", &Counter::count)}; }
};
}  // namespace

// A value assembled in code holds a non-negative int as a signed integer; it must still read as u64.
TEST(JsonStrictReader, UnsignedFieldAcceptsNonNegativeSignedValueBuiltInCode) {
  json::Value built = {{"count", 1920}};
  EXPECT_EQ(json::from_value<Counter>(built).count, 1920u);
  json::Value negative = {{"count", -3}};
  EXPECT_THROW((void)json::from_value<Counter>(negative), std::exception);
}

namespace {
// A record declaring the stricter rules, with a field read by a rule of its own.
struct Strict {
  std::uint64_t id = 0;
  std::optional<bool> maker;
  static std::uint64_t id_from_text(const json::Value& v, const json::Path& at) {
    if (!v.is_string()) json::fail_type(at, "digits", v);
    return std::stoull(v.get<std::string>());
  }
  static constexpr json::RecordRules json_rules{.positional = true, .one_spelling = true};
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &Strict::id).read_with(&Strict::id_from_text),
                      json::field("maker", &Strict::maker).alias("isMaker")};
  }
};
// The same table without the rules: positional arrays and two spellings keep their old reading.
struct Lenient {
  std::optional<bool> maker;
  static constexpr auto json_fields() { return std::tuple{json::field("maker", &Lenient::maker).alias("isMaker")}; }
};

std::string strict_error(const std::string& text) {
  try {
    (void)json::read<Strict>(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "<no error>";
}
}  // namespace

TEST(JsonRecordRules, PositionalFormOneSpellingAndOwnFieldReaders) {
  EXPECT_EQ(json::read<Strict>(R"({"id":"42","isMaker":true})").id, 42u);
  EXPECT_EQ(json::read<Strict>(R"(["7",null])").id, 7u);
  EXPECT_FALSE(json::read<Strict>(R"(["7",null])").maker.has_value());
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":"1","maker":true,"isMaker":false})", "duplicate field `maker`"},
      {R"({"maker":true,"isMaker":false})", "duplicate field `maker`"},  // reported before the missing id
      {R"(["1"])", "expected 2 values in field order, found 1"},
      {R"(["1",true,3])", "expected 2 values in field order, found 3"},
      {R"({"id":1})", "id: expected digits, found unsigned integer"},
      {R"([1,true])", "[0]: expected digits, found unsigned integer"},
      {R"("x")", "expected object or array, found string"},
  };
  for (const auto& c : cases) EXPECT_EQ(strict_error(c.text), c.error) << c.text;

  EXPECT_EQ(json::read<Lenient>(R"({"maker":true,"isMaker":false})").maker, true);
  EXPECT_THROW((void)json::read<Lenient>("[true]"), json::Error);
}
