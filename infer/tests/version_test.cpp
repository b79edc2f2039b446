/*
 * Pins the exact version string, so a bump must change it here.
 */
#include "tolm/infer/version.h"

#include <gtest/gtest.h>

TEST(Version, IsSemantic) { EXPECT_EQ(tolm::infer::library_version(), "0.1.0"); }
