// The entry point of the HTTPS module (see https_module.h): the curl-backed implementations
// of http_client_curl.cpp and url_curl.cpp, compiled into the module.
#include "base/https/https_module.h"

extern "C" __attribute__((visibility("default"))) const orrelin::HttpsModule*
orrelin_https_module() {
  static constexpr orrelin::HttpsModule kModule{
      .init = &orrelin::initHttpClients,
      .makeClient = &orrelin::makeHttpClient,
      .parseUrl = &orrelin::parseUrl,
  };
  return &kModule;
}
