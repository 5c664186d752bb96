/*
 * Checks that implementation number 1 answers with the name SQLite.
 */
#include <gtest/gtest.h>
#include "database/quordsadminbase.h"
TEST(Smoke, Names) { EXPECT_EQ(quor::SqlImplementationName(1), "SQLite"); }
