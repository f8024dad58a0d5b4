/*
 * Pins down which links count as Apple firmware links and how the host setting is read. The URL
 * table runs the text overload, so the URL parser and the host rule are tested together. The other
 * tests vary the setting: an IPv6 name, odd spacing and commas, and a list that leaves out the
 * default hosts.
 */
#include "catalog/firmware_hosts.h"

#include <gtest/gtest.h>

namespace orrelin {
namespace {

// `why` is printed with the URL when a case fails, so it should say what sets that case apart.
struct UrlCase {
  const char* url;
  bool accepted;
  const char* why;
};

TEST(FirmwareHostsTest, AcceptsOnlyHttpsOnTheNamedHostsAsCurlReadsThem) {
  // An empty setting names no host, so the table runs against the default list.
  const FirmwareHosts hosts = parseFirmwareHosts("");
  // Ports 443 and 8443 pass because the port is not compared, while 99999 is above the highest
  // port, 65535, and fails in the parser before the host is looked at. Percent escapes are judged
  // after decoding: %2E becomes a dot, which completes a listed name in one case and makes a
  // longer, unlisted one in the other.
  const UrlCase cases[] = {
      {"https://updates.cdn-apple.com/2024/watch/Watch6,1_10.6_21U580_Restore.ipsw", true, "plain"},
      {"https://secure-appldnld.apple.com/a.ipsw", true, "another default host"},
      {"https://appldnld.apple.com/a.ipsw", true, "another default host"},
      {"https://updates-http.cdn-apple.com/a.ipsw", true, "another default host"},
      {"HTTPS://UPDATES.CDN-APPLE.COM/a.ipsw", true, "scheme and host in upper case"},
      {"https://updates.cdn-apple.com:443/a.ipsw", true, "a port takes no part"},
      {"https://updates.cdn-apple.com:8443/a.ipsw", true, "any port"},
      {"https://user:pw@updates.cdn-apple.com/a.ipsw", true, "user info takes no part"},
      {"https://updates.cdn-apple.com/a.ipsw?x=1#f", true, "query and fragment"},
      {"https://evil.com\\@updates.cdn-apple.com/a", true,
       "curl reads evil.com\\ as user info and connects to the Apple host"},
      {"https://updates.cdn-apple.com\\@evil.com/a", false,
       "curl connects to evil.com; a parser reading \\ as / would see the Apple host"},
      {"https://updates.cdn-apple.com@evil.com/a.ipsw", false, "the Apple name is user info"},
      {"https://updates.cdn-apple.com%2F@evil.com/", false, "an encoded slash in user info"},
      {"https://updates%2Ecdn-apple.com/a", true, "curl decodes the host and connects there"},
      {"https://updates.cdn-apple.com%2Eevil.com/", false, "decodes to a longer host"},
      {"http://updates.cdn-apple.com/a.ipsw", false, "plain http"},
      {"ftp://updates.cdn-apple.com/a.ipsw", false, "another scheme"},
      {"https://updates.cdn-apple.com./a.ipsw", false, "a trailing dot"},
      {"https://x.updates.cdn-apple.com/a.ipsw", false, "a subdomain"},
      {"https://cdn-apple.com/a.ipsw", false, "a parent domain"},
      {"https://updates.cdn-apple.com.evil.com/a.ipsw", false, "a longer host"},
      {"https://evil.com/updates.cdn-apple.com/a.ipsw", false, "the name in the path"},
      {"https://[::1]/a.ipsw", false, "an IPv6 literal"},
      {"https://[::ffff:1.2.3.4]:443/a.ipsw", false, "an IPv6 literal with a port"},
      {"https://\xef\xbd\x95pdates.cdn-apple.com/a.ipsw", false,
       "a non-ASCII host, even one that IDN folds onto the Apple name"},
      {"https://:443/a.ipsw", false, "an empty host"},
      {"https://@/a.ipsw", false, "an empty host after user info"},
      {"https:updates.cdn-apple.com/a.ipsw", false, "no authority: curl refuses it"},
      {"updates.cdn-apple.com/a.ipsw", false, "no scheme"},
      {"https://updates.cdn-apple.com:99999/a", false, "a port out of range: curl refuses it"},
      {"https://a b/x", false, "a blank in the host"},
      {"", false, "empty"},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(isAppleFirmwareURL(c.url, hosts), c.accepted) << c.url << " (" << c.why << ")";
  }
}

// The brackets are stripped before the look-up, so "[::1]" is sought as "::1" and matches the
// setting, whereas "[::2]" becomes "::2" and does not.
TEST(FirmwareHostsTest, IPv6LiteralPassesWhenListedWithoutBrackets) {
  const FirmwareHosts hosts = parseFirmwareHosts("::1");
  EXPECT_TRUE(isAppleFirmwareURL("https://[::1]:8443/a.ipsw", hosts));
  EXPECT_FALSE(isAppleFirmwareURL("https://[::2]/a.ipsw", hosts));
}

// The last case splits at its commas into " a.example ", " B.Example" and two empty pieces;
// trimming and lower-casing leave two names. " , ," gives three pieces that are all empty once
// trimmed, so the default list takes over.
TEST(FirmwareHostsTest, ParsesTheSetting) {
  const FirmwareHosts defaults = {"appldnld.apple.com", "secure-appldnld.apple.com",
                                  "updates-http.cdn-apple.com", "updates.cdn-apple.com"};
  const struct {
    const char* setting;
    FirmwareHosts want;
  } cases[] = {
      {"", defaults},
      {" , ,", defaults},
      {kDefaultFirmwareHosts, defaults},
      {"Localhost", {"localhost"}},
      {" a.example , B.Example,,", {"a.example", "b.example"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFirmwareHosts(c.setting), c.want) << c.setting;
}

// A setting with a name replaces the default list instead of adding to it, so a default host is
// refused here.
TEST(FirmwareHostsTest, OnlyTheConfiguredHostsPass) {
  const FirmwareHosts hosts = parseFirmwareHosts("localhost");
  EXPECT_TRUE(isAppleFirmwareURL("https://LOCALHOST:4443/a.ipsw", hosts));
  EXPECT_FALSE(isAppleFirmwareURL("https://updates.cdn-apple.com/a.ipsw", hosts));
}

}  // namespace
}  // namespace orrelin
