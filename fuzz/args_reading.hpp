#pragma once
// What both fuzz targets do with an argument object: read it the way the handlers of every
// command whose arguments the table lists read theirs, by the kind the table gives each key.
// Argument errors are the expected outcome of most inputs; anything else escaping is a fault.
#include <string>
#include <string_view>
#include <vector>

#include "core/command_args.hpp"
#include "core/command_table.hpp"
#include "exchange/types.hpp"

namespace norvane::fuzz {

// Reads every listed argument of `spec` out of `args`; answers the error texts it met.
inline std::vector<std::string> read_arguments(const core::CommandSpec& spec, const json::Value& args) {
  std::vector<std::string> errors;
  const core::CommandArgs reader(std::string(spec.name), args, &spec);
  for (const core::ArgSpec& a : spec.args) {
    try {
      const auto read = [&]<class T>() {
        if (a.required) {
          (void)reader.required<T>(a.key);
        } else {
          (void)reader.optional<T>(a.key);
        }
      };
      switch (a.type) {
        case core::ArgType::text:
          read.template operator()<std::string>();
          break;
        case core::ArgType::boolean:
          read.template operator()<bool>();
          break;
        case core::ArgType::i64:
          read.template operator()<std::int64_t>();
          break;
        case core::ArgType::u32:
          read.template operator()<std::uint32_t>();
          break;
        case core::ArgType::u16:
          read.template operator()<std::uint16_t>();
          break;
        case core::ArgType::u64:
          read.template operator()<std::uint64_t>();
          break;
        case core::ArgType::f64:
          read.template operator()<double>();
          break;
        case core::ArgType::text_list:
          read.template operator()<std::vector<std::string>>();
          break;
        case core::ArgType::token_data:
        case core::ArgType::order_refs:
        case core::ArgType::grid_params:
          read.template operator()<json::Value>();
          break;
        case core::ArgType::binance_credentials: {
          // As the credentials command reads them: the record, then the field rules; a text in
          // place of the record goes through the text reader the vault uses.
          const auto value = reader.required<json::Value>(a.key);
          try {
            const auto c = value.is_string() ? types::read_binance_credentials(value.get_ref<const std::string&>())
                                             : json::from_value<types::BinanceCredentials>(value);
            if (auto problem = types::credentials_problem(c)) errors.push_back(*problem);
          } catch (const json::Error& e) {
            errors.push_back(core::invalid_args_text(spec.name, a.key, e.what()));
          }
          break;
        }
      }
    } catch (const core::ArgumentError& e) {
      errors.push_back(e.what());
    }
  }
  return errors;
}

}  // namespace norvane::fuzz
