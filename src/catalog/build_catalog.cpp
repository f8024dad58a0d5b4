/*
 * Reduces catalogue records to one restore image per watch model. Each record goes through the
 * builder, which picks one allowed link per source, makes a row for each watch in the source's
 * device map and keeps the better of that row and the one held for the model. Taking the rows
 * moves them out of the builder and sorts them. The reader puts a streaming decoder in front of
 * the builder and passes on each record through a callback, so the order of the records settles
 * ties.
 */
#include "catalog/build_catalog.h"

#include <algorithm>
#include <limits>
#include <map>

namespace orrelin {
namespace {

constexpr std::string_view kWatchPrefix = "Watch";
constexpr std::string_view kIpswType = "ipsw";
constexpr const char* kSha256Key = "sha2-256";

// A decimal integer with an optional sign and nothing else; 0 otherwise; clamped to int64.
std::int64_t readPart(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;  // accumulated negatively when negative, so kMin is reachable
  bool clamped = false;
  for (const char c : part) {
    if (c < '0' || c > '9') return 0;
    // Further digits no longer change the value, but they are still checked: a letter after them
    // makes the whole part 0.
    if (clamped) continue;
    const int digit = c - '0';
    if (negative) {
      // Tested before multiplying, since signed overflow is undefined. With a last digit of 8 the
      // bound is -922337203685477580, and a value equal to it still passes and gives exactly kMin.
      if (value < (kMin + digit) / 10) {
        value = kMin;
        clamped = true;
      } else {
        value = value * 10 - digit;
      }
    } else if (value > (kMax - digit) / 10) {
      value = kMax;
      clamped = true;
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

// The parts are views into `text`, whose characters must outlive them. There is one part more than
// there are separators, so the result is never empty and modelNumbers may read parts[0].
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The two numbers a product type sorts by.
std::pair<std::int64_t, std::int64_t> modelNumbers(std::string_view productType) {
  if (productType.starts_with(kWatchPrefix)) productType.remove_prefix(kWatchPrefix.size());
  const std::vector<std::string_view> parts = splitAt(productType, ',');
  return {readPart(parts[0]), parts.size() > 1 ? readPart(parts[1]) : 0};
}

// The link a source is downloaded from, or nullptr.
const CatalogLink* chooseLink(const CatalogSource& source, const FirmwareHosts& hosts) {
  const CatalogLink* chosen = nullptr;
  for (const CatalogLink& link : source.links) {
    // Only an explicit false drops a link here; an unset `active` does not compare equal to false.
    if (link.active == false || !isAppleFirmwareURL(link.url, hosts)) continue;
    if (chosen == nullptr || link.preferred) chosen = &link;
  }
  return chosen;
}

// Whether `candidate` takes the place of the row `held` for the same model.
bool replaces(const Firmware& candidate, const Firmware& held) {
  // Signing is compared before the version: a signed 10.0 replaces an unsigned 11.0, and never the
  // other way round.
  if (candidate.isSigned != held.isSigned) return candidate.isSigned;
  return newerVersion(candidate.version, held.version);
}

}  // namespace

std::vector<std::int64_t> versionParts(std::string_view text) {
  std::vector<std::int64_t> out;
  for (const std::string_view part : splitAt(text, '.')) out.push_back(readPart(part));
  return out;
}

bool newerVersion(std::string_view a, std::string_view b) {
  const std::vector<std::int64_t> x = versionParts(a);
  const std::vector<std::int64_t> y = versionParts(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const std::int64_t p = i < x.size() ? x[i] : 0;
    const std::int64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

std::string fileNameOf(std::string_view url) {
  // The query goes first, so that a slash inside it is not taken for a separator. Without a "?"
  // find gives npos and substr keeps the whole text.
  url = url.substr(0, url.find('?'));
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  while (!url.empty() && separator(url.back())) url.remove_suffix(1);
  const std::size_t last = url.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? url : url.substr(last + 1));
}

bool rowBefore(const Firmware& a, const Firmware& b) {
  const auto x = modelNumbers(a.productType);
  const auto y = modelNumbers(b.productType);
  if (x != y) return x < y;
  // Reached by types such as "Watch" and "WatchX", which both read as 0, 0; comparing the text
  // keeps their order fixed.
  return a.productType < b.productType;
}

void CatalogBuilder::add(const CatalogRecord& record) {
  for (const CatalogSource& source : record.sources) {
    if (source.type != kIpswType) continue;
    const CatalogLink* link = chooseLink(source, hosts_);
    if (link == nullptr) continue;
    for (const std::string& entry : source.deviceMap) {
      if (!entry.starts_with(kWatchPrefix)) continue;
      Firmware row;
      row.productType = entry;
      row.deviceName = entry;
      row.version = record.version;
      row.build = record.build;
      row.released = record.released;
      row.isSigned = record.signedModels.covers(entry);
      row.url = link->url;
      row.filename = fileNameOf(link->url);
      const auto sha = source.hashes.find(kSha256Key);
      row.sha256 = sha == source.hashes.end() ? "" : sha->second;
      row.size = source.size;
      const auto it = held_.find(entry);
      if (it == held_.end()) {
        held_.emplace(entry, std::move(row));
      } else if (replaces(row, it->second)) {
        it->second = std::move(row);
      }
    }
  }
}

std::vector<Firmware> CatalogBuilder::take() && {
  std::vector<Firmware> rows;
  rows.reserve(held_.size());
  for (auto& [type, row] : held_) rows.push_back(std::move(row));
  // The map holds its keys in byte order, where "Watch6,10" comes before "Watch6,2", so the rows
  // need sorting again by number.
  std::sort(rows.begin(), rows.end(), rowBefore);
  return rows;
}

Result<std::vector<Firmware>> buildCatalogFromJson(std::string_view body,
                                                   const FirmwareHosts& hosts) {
  return CatalogReader(hosts).finish(body);
}

CatalogReader::CatalogReader(const FirmwareHosts& hosts) : builder_(hosts), decoder_(records_) {
  // The callback keeps `this`, so the reader must stay at the address where it was built.
  records_.take = [this](CatalogRecord&& record) { builder_.add(record); };
}

Result<std::vector<Firmware>> CatalogReader::finish(std::string_view last) && {
  // On failure the rows gathered from earlier records are dropped and the caller gets only the
  // error.
  if (Error e = decoder_.finish(last)) return e;
  return std::move(builder_).take();
}

}  // namespace orrelin
