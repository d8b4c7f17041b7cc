/*
 * Checks that a default Document can be built and has version 1.4.
 */
#include <gtest/gtest.h>
#include "pdfweave/document.hpp"
TEST(Smoke, Builds) { pdfweave::Document d; EXPECT_EQ(d.version, "1.4"); }
