/*
 * Runs a table of texts through the check for a host with an optional port, refusing URL parts,
 * user names, bracketed addresses and malformed labels.
 */
#include "core/host_name.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(HostName, OnlyAPlainHostWithAnOptionalPortIsAccepted) {
  // Limits are tried from both sides: port 65535 passes while 0 and 65536 fail, and a label of 63
  // characters passes while 64 fail, as in DNS. The row with a NUL is built with length 5, so the
  // check has to look past that byte.
  const std::pair<std::string, bool> cases[] = {
      {"localhost", true},
      {"fms.example.com", true},
      {"FMS-01.Example.com", true},
      {"10.0.0.7", true},
      {"fms.example.com:443", true},
      {"localhost:8443", true},
      {"a:65535", true},
      {"", false},
      {"https://fms.example.com", false},
      {"fms.example.com/fmi", false},
      {"fms.example.com?x=1", false},
      {"fms.example.com#x", false},
      {"user@fms.example.com", false},
      {"fms example.com", false},
      {"fms.example.com:", false},
      {"fms.example.com:0", false},
      {"fms.example.com:65536", false},
      {"fms.example.com:+443", false},
      {"fms.example.com:44a", false},
      {"fms.example.com:443:1", false},
      {":443", false},
      {"[::1]", false},
      {"-fms.example.com", false},
      {"fms-.example.com", false},
      {"fms..example.com", false},
      {".example.com", false},
      {"example.com.", false},
      {"fms_1.example.com", false},
      {"fms%2eexample.com", false},
      {std::string("fms\0x", 5), false},
      {std::string(64, 'a') + ".com", false},
      {std::string(63, 'a') + ".com", true},
  };
  for (const auto& [host, plain] : cases)
    EXPECT_EQ(is_host_and_port(host), plain) << "'" << host << "'";
}

}  // namespace
}  // namespace quarn
