/*
 * Stops the build when kAppVersion is anything but "9.7.5".
 */
#include "core/version.hpp"

static_assert(norvane::core::kAppVersion == "9.7.5");
