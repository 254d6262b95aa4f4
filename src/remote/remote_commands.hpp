#pragma once
// The remote-operation commands: the account-service proxies (account_proxies.hpp) and the VDS
// window mode and state file (vds_window.hpp). `windows` may be null (a test without a window
// shell): the window commands then answer and do nothing.
#include <memory>

#include "dispatch/dispatcher.hpp"
#include "shell/window_control.hpp"

namespace norvane::remote {

void register_remote_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<shell::WindowControl> windows);

}  // namespace norvane::remote
