// Certificates made at test time: a throwaway certificate authority and a server certificate
// it signed for "localhost" (and 127.0.0.1), so that HTTPS tests run against a local server
// with full verification and no file from outside the test.
#ifndef ORRELIN_TESTS_SUPPORT_TEST_CERTS_H_
#define ORRELIN_TESTS_SUPPORT_TEST_CERTS_H_

#include <string>

namespace orrelin::testing {

struct TestCerts {
  std::string caPem;          // the authority's certificate
  std::string serverCertPem;  // the server's certificate
  std::string serverKeyPem;   // the server's private key
};

// A fresh authority and server certificate (P-256 keys, valid from an hour ago for a day).
// Fails the test and returns empty texts when OpenSSL refuses.
TestCerts makeTestCerts();

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_TEST_CERTS_H_
