/*
 * Puts the account proxies and the VDS commands on one dispatcher; only the latter receive the
 * window shell pointer.
 */
#include "remote/remote_commands.hpp"

#include <utility>

#include "remote/account_proxies.hpp"
#include "remote/vds_window.hpp"

namespace norvane::remote {

void register_remote_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<shell::WindowControl> windows) {
  register_account_proxy_commands(dispatcher);
  register_vds_commands(dispatcher, std::move(windows));
}

}  // namespace norvane::remote
