// The reduction of the public catalogue to what the app offers: for each watch model, the
// newest restore image that Apple still signs (or, when none is signed, the newest of all),
// with a download link on one of Apple's firmware hosts.
//
// Pure functions (and a builder object that one thread uses); thread-safe.
#ifndef ORRELIN_CATALOG_BUILD_CATALOG_H_
#define ORRELIN_CATALOG_BUILD_CATALOG_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/decode.h"
#include "catalog/catalog_record.h"
#include "catalog/firmware.h"
#include "catalog/firmware_hosts.h"

namespace orrelin {

// The numbers of a dotted version: split at every "."; a part is a decimal integer with an
// optional leading sign; a part that is not one (empty, letters, blanks, a suffix) counts 0;
// beyond the int64 range, the nearest limit. "11.0 beta" -> {11, 0}.
std::vector<std::int64_t> versionParts(std::string_view text);

// True when version `a` is greater than `b`, comparing part by part with missing parts
// counting 0: "10" equals "10.0", "10.0.1" is newer than "10.0", "11.0" than "10.9".
bool newerVersion(std::string_view a, std::string_view b);

// The file name of a download link: the text before the first "?", then its last element
// where both "/" and "\" separate, trailing separators dropped first. No percent-decoding;
// a fragment is kept.
std::string fileNameOf(std::string_view url);

// True when row `a` goes before row `b` in the catalogue: by the two numbers after "Watch"
// ("Watch6,10" -> 6, 10; missing or unreadable: 0), then by the product types' bytes.
bool rowBefore(const Firmware& a, const Firmware& b);

// One row per watch model, sorted with rowBefore. For each record, each "ipsw" source: the
// chosen link is the first one that is active (absent, null or true) and passes
// isAppleFirmwareURL, replaced by any later such link marked preferred; a source without
// one gives no rows. Each deviceMap entry beginning with "Watch" then gives a row, which
// replaces the model's row held so far when it is signed and that one is not, or when both
// are signed alike and its version is newer; otherwise the first row met stays.
//
// The reduction runs one record at a time, so that the records need not be kept together:
// add() the records in catalogue order, then take() the rows.
class CatalogBuilder {
 public:
  explicit CatalogBuilder(const FirmwareHosts& hosts) : hosts_(hosts) {}
  void add(const CatalogRecord& record);
  std::vector<Firmware> take() &&;

 private:
  const FirmwareHosts& hosts_;
  std::map<std::string, Firmware, std::less<>> held_;
};

// Decodes a catalogue body (a JSON list of records, see json::decode) and reduces it as
// buildCatalog does, reading one record at a time. Failure: the decode's text.
Result<std::vector<Firmware>> buildCatalogFromJson(std::string_view body,
                                                   const FirmwareHosts& hosts);

// buildCatalogFromJson for a body that arrives in pieces, read as they come
// (json::StreamDecoder): only the record being read, the rows kept so far and a few hundred
// bytes of the body are held at any time. write() the pieces in order, then finish(); the
// outcome is buildCatalogFromJson's for the whole body.
//
// Not thread-safe; `hosts` must outlive the reader.
class CatalogReader {
 public:
  explicit CatalogReader(const FirmwareHosts& hosts);
  CatalogReader(const CatalogReader&) = delete;
  CatalogReader& operator=(const CatalogReader&) = delete;

  void write(std::string_view piece) { decoder_.write(piece); }
  // The body ended with `last`.
  Result<std::vector<Firmware>> finish(std::string_view last = {}) &&;

 private:
  CatalogBuilder builder_;
  json::Each<CatalogRecord> records_;  // hands each record to builder_
  json::StreamDecoder<json::Each<CatalogRecord>> decoder_;
};

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_BUILD_CATALOG_H_
