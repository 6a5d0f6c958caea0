// The environment service over the system's environment.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/environment/Environment.h"

namespace {

namespace environment = platform::environment;

TEST(WindowsEnvironment, SetFindEmptyAndRemove) {
  // Has to be unset at the start; the test removes it again at its end.
  const char* name = "INTEGRATIONS_ENVIRONMENT_TEST";
  EXPECT_EQ(environment::Find(name), std::nullopt);
  // Find starts with 256 characters, so 300 force its second, larger read.
  ASSERT_TRUE(environment::Set(name, std::string(300, 'x')));
  EXPECT_EQ(environment::Find(name), std::string(300, 'x')) << "longer than the first buffer";
  ASSERT_NE(std::getenv(name), nullptr) << "the C runtime sees it too";
  // The literal is split because "e" is a hex digit and would otherwise be taken into the \xDF
  // escape.
  ASSERT_TRUE(environment::Set(name, "Gr\xFC\xDF" "e"));
  EXPECT_EQ(environment::Find(name), "Gr\xFC\xDF" "e");
  ASSERT_TRUE(environment::Set(name, ""));
  EXPECT_EQ(environment::Find(name), "") << "set and empty is not unset";
  // Unlike the empty string above, nullopt goes through the C runtime, so getenv loses the
  // variable too.
  ASSERT_TRUE(environment::Set(name, std::nullopt));
  EXPECT_EQ(environment::Find(name), std::nullopt);
  EXPECT_EQ(std::getenv(name), nullptr);
  EXPECT_FALSE(environment::Set("A=B", "x"));
  EXPECT_FALSE(environment::Set("", "x"));
}

}  // namespace
