/*
 * Pins the version constant, so a release must change both places.
 */
#include <gtest/gtest.h>

#include "core/version.hpp"

TEST(Version, IsTheReleasedVersion) { EXPECT_EQ(norvane::core::kAppVersion, "9.7.5"); }
