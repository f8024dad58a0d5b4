// A stand-in for Apple's signing server in tests: an HTTP proxy on 127.0.0.1 that a restore
// tool reaches through http_proxy and https_proxy (environment()), so that its signing
// request never leaves the machine and fails at once instead of after the tool's retries.
// Secured requests (CONNECT) are refused as by a server out of reach; a plain one is
// answered as the server answers a device that the build is not signed for (status 94).
// Every request is recorded. POSIX only.
//
// Thread-safety: it serves on a thread of its own; all methods may be called from any
// thread.
#ifndef ORRELIN_TESTS_SUPPORT_SIGNING_SERVER_STAND_IN_H_
#define ORRELIN_TESTS_SUPPORT_SIGNING_SERVER_STAND_IN_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orrelin::testing {

struct ProxiedRequest {
  std::string method;
  std::string target;  // as sent: a host and port for CONNECT, else a whole URL
  std::string body;
};

class SigningServerStandIn {
 public:
  SigningServerStandIn();
  ~SigningServerStandIn();
  SigningServerStandIn(const SigningServerStandIn&) = delete;
  SigningServerStandIn& operator=(const SigningServerStandIn&) = delete;

  // The proxy variables that send a tool's requests here.
  std::map<std::string, std::string> environment() const;
  std::vector<ProxiedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_SIGNING_SERVER_STAND_IN_H_
