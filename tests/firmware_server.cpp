// A local HTTPS server with a firmware catalogue and the file it names, for tests that drive
// an installed `orrelin` from a shell script (tests/scripts/package_test.sh).
//
// It serves, on https://localhost:<port> with a certificate of an authority made at start:
//   /ios/watchOS/main.json   a catalogue with one signed row for Watch6,1
//   /fw/Watch6_Restore.ipsw  that row's file (3 MiB and a little of pseudo-random bytes)
// and writes four lines to standard output, then serves until standard input ends:
//   ca <the authority's PEM file>
//   catalog <the catalogue's URL>
//   sha256 <the file's SHA-256>
//   size <the file's size>
// Each line "count <path>" read on standard input is answered with one line: how many requests
// for that path have arrived so far. Standard input at its end stops the server.
#include <iostream>
#include <string>

#include "base/internal/sha256.h"
#include "support/https_test_server.h"
#include "support/test_data.h"

namespace {

constexpr const char kCataloguePath[] = "/ios/watchOS/main.json";
constexpr const char kFilePath[] = "/fw/Watch6_Restore.ipsw";

std::string catalogue(const std::string& url, const std::string& sha256, std::size_t size) {
  return R"([{"version":"10.6.1","build":"21U580","released":"2024-09-16","signed":["Watch6,1"],)"
         R"("sources":[{"type":"ipsw","deviceMap":["Watch6,1"],"links":[{"url":")" +
         url + R"(","preferred":true}],"hashes":{"sha2-256":")" + sha256 + R"("},"size":)" +
         std::to_string(size) + "}]}]";
}

}  // namespace

int main() {
  using orrelin::testing::HttpsTestServer;
  using orrelin::testing::ScriptedAnswer;

  const std::string file = orrelin::testing::noise(3 * 1024 * 1024 + 123);
  orrelin::Result<orrelin::Sha256> digest = orrelin::Sha256::make();
  if (!digest.ok()) {
    std::cerr << digest.error().text() << "\n";
    return 1;
  }
  digest->update(file);
  const std::string sha256 = digest->finishHex();

  HttpsTestServer server;
  server.answer(kFilePath, ScriptedAnswer{.body = file});
  server.answer(kCataloguePath,
                ScriptedAnswer{.body = catalogue(server.url(kFilePath), sha256, file.size())});
  std::cout << "ca " << server.caFile().string() << "\n"
            << "catalog " << server.url(kCataloguePath) << "\n"
            << "sha256 " << sha256 << "\n"
            << "size " << file.size() << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    if (line.starts_with("count ")) {
      std::cout << server.count(line.substr(6)) << std::endl;
    } else {
      std::cout << "unknown command: " << line << std::endl;
    }
  }
  return 0;
}
