/*
 * Runs parseServiceUrl over two tables: accepted addresses are checked by the host and port they
 * yield, refused ones by the error kind and the start of the message.
 */
#include "cli/service_url.h"

#include <gtest/gtest.h>

namespace orrelin::cli {
namespace {

// Includes a closing slash, which is dropped, and the lowest and highest ports, 1 and 65535.
TEST(ParseServiceUrl, TakesTheServicesOwnAddresses) {
  const struct {
    const char* url;
    const char* hostPort;
  } cases[] = {
      {"http://127.0.0.1:34567", "127.0.0.1:34567"},
      {"http://127.0.0.1:34567/", "127.0.0.1:34567"},
      {"http://localhost:1", "localhost:1"},
      {"http://127.0.0.1:65535", "127.0.0.1:65535"},
  };
  for (const auto& c : cases) {
    Result<ServiceAddress> a = parseServiceUrl(c.url);
    ASSERT_TRUE(a.ok()) << c.url << ": " << a.error().text();
    EXPECT_EQ(a->hostPort(), c.hostPort);
  }
}

TEST(ParseServiceUrl, RefusesAnythingThatLeavesThisComputer) {
  for (const char* url :
       {"", "127.0.0.1:80", "https://127.0.0.1:80", "http://example.com:80", "http://10.0.0.1:80",
        "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:0", "http://127.0.0.1:65536",
        "http://127.0.0.1:8x", "http://127.0.0.1:80/api", "http://user@127.0.0.1:80",
        "http://[::1]:80", "HTTP://127.0.0.1:80"}) {
    Result<ServiceAddress> a = parseServiceUrl(url);
    EXPECT_FALSE(a.ok()) << url;
    if (!a.ok()) {
      EXPECT_EQ(a.error().kind(), ErrorKind::kInvalid);
      EXPECT_TRUE(a.error().text().starts_with("адрес службы должен иметь вид")) << url;
    }
  }
}

}  // namespace
}  // namespace orrelin::cli
