// The records of the public firmware catalogue, as its JSON describes each release: the
// release, its download sources per device, and each source's links. Only the members the
// service uses are kept; the decoder ignores the rest (see base/json/decode.h for the rules:
// any letter case, null leaves a field, a wrong JSON type anywhere fails the whole decode).
#ifndef ORRELIN_CATALOG_CATALOG_RECORD_H_
#define ORRELIN_CATALOG_CATALOG_RECORD_H_

#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/decode.h"
#include "catalog/signed_models.h"

namespace orrelin {

struct CatalogLink {
  std::string url;
  bool preferred = false;      // absent: false
  std::optional<bool> active;  // absent or null: active; false: not to be used
};
BOOST_DESCRIBE_STRUCT(CatalogLink, (), (url, preferred, active))
constexpr std::string_view jsonTypeName(const CatalogLink*) { return "CatalogLink"; }

struct CatalogSource {
  std::string type;  // "ipsw" for a restore image; others are skipped
  std::vector<std::string> deviceMap;
  std::vector<CatalogLink> links;
  std::map<std::string, std::string> hashes;  // algorithm -> hex digest, e.g. "sha2-256"
  std::int64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(CatalogSource, (), (type, deviceMap, links, hashes, size))
constexpr std::string_view jsonTypeName(const CatalogSource*) { return "CatalogSource"; }

struct CatalogRecord {
  std::string version;
  std::string build;
  std::string released;
  // Checked for its type only (a list of texts), not kept; the sources name the devices.
  json::Checked<std::vector<std::string>> deviceMap;
  // The models that Apple still signs this release for.
  SignedModels signedModels;
  std::vector<CatalogSource> sources;
};
BOOST_DESCRIBE_STRUCT(CatalogRecord, (),
                      (version, build, released, deviceMap, signedModels, sources))
constexpr std::string_view jsonTypeName(const CatalogRecord*) { return "CatalogRecord"; }
constexpr std::string_view jsonKey(const CatalogRecord*, std::string_view member) {
  return member == "signedModels" ? "signed" : member;
}

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_CATALOG_RECORD_H_
