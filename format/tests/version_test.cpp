/*
 * Pins the exact version text, so a version change must update it.
 */
#include "tolm/format/version.h"

#include <gtest/gtest.h>

TEST(Version, IsSemantic) { EXPECT_EQ(tolm::format::library_version(), "0.1.0"); }
