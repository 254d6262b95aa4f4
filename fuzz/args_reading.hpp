#pragma once
// What both fuzz targets do with an argument object: read it the way the handlers of every
// command whose arguments the table lists read theirs, by the kind the table gives each key.
// Argument errors are the expected outcome of most inputs; anything else escaping is a fault.
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command_args.hpp"
#include "dispatch/command_table.hpp"
#include "exchange/types.hpp"

namespace norvane::fuzz {

// Reads every listed argument of `spec` out of `args`; answers the error texts it met.
inline std::vector<std::string> read_arguments(const dispatch::CommandSpec& spec, const json::Value& args) {
  std::vector<std::string> errors;
  const dispatch::CommandArgs reader(std::string(spec.name), args, &spec);
  for (const dispatch::ArgSpec& a : spec.args) {
    try {
      const auto read = [&]<class T>() {
        if (a.required) {
          (void)reader.required<T>(a.key);
        } else {
          (void)reader.optional<T>(a.key);
        }
      };
      switch (a.type) {
        case dispatch::ArgType::text:
          read.template operator()<std::string>();
          break;
        case dispatch::ArgType::boolean:
          read.template operator()<bool>();
          break;
        case dispatch::ArgType::i64:
          read.template operator()<std::int64_t>();
          break;
        case dispatch::ArgType::u32:
          read.template operator()<std::uint32_t>();
          break;
        case dispatch::ArgType::u16:
          read.template operator()<std::uint16_t>();
          break;
        case dispatch::ArgType::u64:
          read.template operator()<std::uint64_t>();
          break;
        case dispatch::ArgType::f64:
          read.template operator()<double>();
          break;
        case dispatch::ArgType::text_list:
          read.template operator()<std::vector<std::string>>();
          break;
        case dispatch::ArgType::token_data:
        case dispatch::ArgType::order_refs:
        case dispatch::ArgType::trade_selections:
        case dispatch::ArgType::grid_params:
        case dispatch::ArgType::u64_map:
          read.template operator()<json::Value>();
          break;
        case dispatch::ArgType::binance_credentials: {
          // As the credentials command reads them: the record, then the field rules; a text in
          // place of the record goes through the text reader the vault uses.
          const auto value = reader.required<json::Value>(a.key);
          try {
            const auto c = value.is_string() ? types::read_binance_credentials(value.get_ref<const std::string&>())
                                             : json::from_value<types::BinanceCredentials>(value);
            if (auto problem = types::credentials_problem(c)) errors.push_back(*problem);
          } catch (const json::Error& e) {
            errors.push_back(dispatch::invalid_args_text(spec.name, a.key, e.what()));
          }
          break;
        }
      }
    } catch (const dispatch::ArgumentError& e) {
      errors.push_back(e.what());
    }
  }
  return errors;
}

}  // namespace norvane::fuzz
