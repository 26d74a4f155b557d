/*
 * Pins how load_configuration reads the handler type out of an info.json file: it returns what
 * stands there as text, without judging it, and throws Error when there is no file, no valid JSON
 * or no type.
 */
#include "app/launcher.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/temp_folder.h"

namespace quarn::app {
namespace {

TEST(LoadConfiguration, GivesTheHandlerTypeAsRead) {
  // Values that are not text come back as text, to be refused as an unknown type.
  const std::pair<std::string, std::string> cases[] = {
      {R"("dev")", "dev"}, {R"("prod")", "prod"}, {R"(" Dev")", " Dev"},        {"5", "5"},
      {"null", "None"},    {"true", "True"},      {R"(["dev"])", R"(["dev"])"},
  };
  testing::TempFolder home;
  for (const auto& [type, expected] : cases) {
    const auto file = home.write("info.json", R"({"quarn": {"handler": {"type": )" + type + "}}}");
    EXPECT_EQ(load_configuration(file), expected) << type;
  }
}

TEST(LoadConfiguration, AFileWithoutATypeIsAnError) {
  testing::TempFolder home;
  // The texts fail at different depths: no type key, a number where an object is needed, an array
  // at the top, and JSON that is cut off.
  for (const std::string info : {R"({"quarn": {"handler": {}}})", R"({"quarn": 5})", "[]", "{"}) {
    const auto file = home.write("info.json", info);
    EXPECT_THROW(load_configuration(file), Error) << info;
  }
  EXPECT_THROW(load_configuration(home.path() / "missing.json"), Error);
}

}  // namespace
}  // namespace quarn::app
