// Catalogue decode + reduction against Python's bare json.loads of the same bytes, for the
// real snapshot and for a synthetic catalogue just under the 32 MiB body cap, read whole and
// in the 16 KiB pieces a transfer delivers (as the service reads it), with the peak resident
// memory of a process that decodes the large one once from pieces it never holds together.
//
//   build/orrelin_catalog_bench [snapshot.json]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/build_catalog.h"
#include "catalog/catalog_cache.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const orrelin::FirmwareHosts& hosts() {
  static const orrelin::FirmwareHosts h = orrelin::parseFirmwareHosts("");
  return h;
}

// The body decoded whole.
std::size_t decodeAndReduce(const std::string& body) {
  const auto rows = orrelin::buildCatalogFromJson(body, hosts());
  if (!rows.ok()) {
    std::fprintf(stderr, "decode: %s\n", rows.error().text().c_str());
    return 0;
  }
  return rows.value().size();
}

constexpr std::size_t kPiece = 16 * 1024;

// What the catalogue cache does with a body that arrives in pieces.
std::size_t decodeAndReduceInPieces(const std::string& body) {
  orrelin::CatalogReader reader(hosts());
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    reader.write(std::string_view(body).substr(at, kPiece));
  }
  const auto rows = std::move(reader).finish();
  if (!rows.ok()) {
    std::fprintf(stderr, "decode: %s\n", rows.error().text().c_str());
    return 0;
  }
  return rows.value().size();
}

// Best of `runs`, in milliseconds.
double bestMs(int runs, const std::string& body, std::size_t* rows,
              std::size_t (*read)(const std::string&)) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    *rows = read(body);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

double pythonBestMs(int runs, const std::string& body) {
  orrelin::testing::TempDir dir;
  const auto file = dir.path() / "body.json";
  orrelin::testing::writeFileText(file, body);
  const std::string command =
      "python3 -c 'import json,sys,time\n"
      "b=open(sys.argv[1],\"rb\").read()\nbest=1e30\n"
      "for _ in range(" +
      std::to_string(runs) +
      "):\n t=time.perf_counter(); json.loads(b); best=min(best,time.perf_counter()-t)\n"
      "print(best*1000)' '" +
      file.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double ms = -1;
  if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
  ::pclose(p);
  return ms;
}

// Records of the snapshot repeated (with fresh version numbers) up to just under `size`.
std::string synthetic(const std::string& snapshot, std::size_t size) {
  // The snapshot's records as text: the array cut at its top-level commas.
  std::vector<std::string> items;
  int depth = 0;
  bool inString = false;
  std::size_t start = 1;
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const char c = snapshot[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) items.push_back(snapshot.substr(start, i - start));
    } else if (c == ',' && depth == 1) {
      items.push_back(snapshot.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t n = 0;; ++n) {
    const std::string& item = items[n % items.size()];
    if (out.size() + item.size() + 2 > size) break;
    if (n > 0) out += ',';
    out += item;
  }
  out += ']';
  return out;
}

long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}
long peakKiB() { return statusKiB("VmHWM:"); }
long currentKiB() { return statusKiB("VmRSS:"); }

// The peak starts again from the present size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void row(const char* name, std::size_t bytes, double ours, double python, std::size_t rows) {
  std::printf("%-22s %10.1f MiB %10.1f ms %10.1f ms %7.2fx %6zu rows\n", name,
              static_cast<double>(bytes) / (1 << 20), ours, python,
              python > 0 && ours > 0 ? python / ours : 0.0, rows);
}

// The child's part: the large body written to a file, its memory handed back, and then read
// from the file in pieces, decoded once, and the process's peak printed.
int measurePeak(const std::string& snapshot) {
  orrelin::testing::TempDir dir;
  const auto file = dir.path() / "body.json";
  std::size_t size = 0;
  {
    const std::string body = synthetic(snapshot, orrelin::kCatalogBodyCap - 1024);
    size = body.size();
    orrelin::testing::writeFileText(file, body);
  }
  ::malloc_trim(0);
  const long before = currentKiB();
  std::ifstream in(file, std::ios::binary);
  orrelin::CatalogReader reader(hosts());
  std::string piece(kPiece, '\0');
  resetPeak();
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    reader.write(std::string_view(piece).substr(0, static_cast<std::size_t>(in.gcount())));
  }
  const auto rows = std::move(reader).finish();
  std::printf(
      "peak resident memory, synthetic read in %zu KiB pieces: %.1f MiB (%.1f MiB before; "
      "body %.1f MiB); %zu rows\n",
      kPiece / 1024, peakKiB() / 1024.0, before / 1024.0, size / 1048576.0,
      rows.ok() ? rows.value().size() : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool peak = argc > 1 && std::string(argv[1]) == "--peak";
  const int fileArg = peak ? 2 : 1;
  const std::string file =
      argc > fileArg ? argv[fileArg]
                     : std::string(ORRELIN_SHARED_DIR) + "/data/watchos-catalog-2026-02-21.json";
  const std::string snapshot = readAll(file);
  if (snapshot.empty()) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  if (peak) return measurePeak(snapshot);
  const std::string large = synthetic(snapshot, orrelin::kCatalogBodyCap - 1024);

  std::printf("%-22s %14s %13s %13s %8s\n", "catalogue", "size", "decode+reduce", "python",
              "speed-up");
  // Each line: the best of some runs (rows counted by the last), beside Python's best.
  const auto line = [](const char* name, const std::string& body, int runs,
                       std::size_t (*read)(const std::string&), double python) {
    std::size_t rows = 0;
    const double ours = bestMs(runs, body, &rows, read);
    row(name, body.size(), ours, python, rows);
  };
  double python = pythonBestMs(20, snapshot);
  line("snapshot", snapshot, 20, decodeAndReduce, python);
  line("snapshot, pieces", snapshot, 20, decodeAndReduceInPieces, python);
  python = pythonBestMs(5, large);
  line("synthetic (cap)", large, 5, decodeAndReduce, python);
  line("synthetic, pieces", large, 5, decodeAndReduceInPieces, python);

  // Peak memory of a fresh process that holds the large body and decodes it once.
  std::fflush(stdout);
  const std::string self =
      "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' --peak '" + file + "'";
  return std::system(self.c_str()) == 0 ? 0 : 1;
}
