/*
 * Looks up the settings for an operating system by name and compares its home folders, its path
 * prefix and the type it reports.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace quarn {
namespace {

TEST(Settings, OperatingSystemTable) {
  const OsSettings windows = os_settings_for("Windows");
  EXPECT_EQ(windows.os_type, "Windows");
  EXPECT_EQ(windows.quarn_home, R"(C:\Program Files\Quarn)");
  EXPECT_EQ(windows.filemaker_home, R"(C:\Program Files\FileMaker\FileMaker Server)");
  EXPECT_EQ(windows.file_type, "filewin:");
  // The backslash comes from the looked-up settings, not from the system the test runs on.
  EXPECT_EQ(windows.join(windows.quarn_home, {"logs", "quarn.log"}),
            R"(C:\Program Files\Quarn\logs\quarn.log)");

  // The second argument ends up in the prefix, giving "filemac:/Macintosh HD", and "Darwin" is
  // reported as "Mac".
  const OsSettings mac = os_settings_for("Darwin", "Macintosh HD");
  EXPECT_EQ(mac.os_type, "Mac");
  EXPECT_EQ(mac.quarn_home, "/Library/Quarn");
  EXPECT_EQ(mac.filemaker_home, "/Library/FileMaker Server");
  EXPECT_EQ(mac.file_type, "filemac:/Macintosh HD");

  const OsSettings linux = os_settings_for("Linux");
  EXPECT_EQ(linux.os_type, "Linux");
  EXPECT_EQ(linux.quarn_home, "/opt/Quarn");
  EXPECT_EQ(linux.filemaker_home, "/opt/FileMaker/FileMaker Server");
  EXPECT_EQ(linux.file_type, "filelinux:");

  // An unknown name is an error; there is no fallback to another system's paths.
  EXPECT_THROW(os_settings_for("FreeBSD"), Error);
}

}  // namespace
}  // namespace quarn
