#pragma once
// The user's local data directory (the XDG data home: $XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share), read from the environment on every call; nullopt when neither gives one.
#include <filesystem>
#include <optional>
#include <string_view>

namespace norvane::accounts {

[[nodiscard]] std::optional<std::filesystem::path> local_data_dir();

}  // namespace norvane::accounts

namespace norvane::accounts {

// Strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
[[nodiscard]] bool valid_utf8(std::string_view text) noexcept;

}  // namespace norvane::accounts
