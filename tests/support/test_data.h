// Data that several tests feed the service or its parts.
#ifndef ORRELIN_TESTS_SUPPORT_TEST_DATA_H_
#define ORRELIN_TESTS_SUPPORT_TEST_DATA_H_

#include <cstddef>
#include <random>
#include <string>

namespace orrelin::testing {

// What "irecovery -q" prints for a Watch6,1 in DFU mode with a known ECID: a watch that a
// restore may start on.
inline constexpr const char kWatchInDfuQuery[] =
    "CPID: 0x8301\nBDID: 0x08\nECID: 0x001a2c3d4e5f602e\nMODE: DFU\nPRODUCT: Watch6,1\n"
    "MODEL: n157sap\nNAME: Apple Watch Series 6 (40mm)\n";

// `size` pseudo-random bytes, the same for the same seed: file contents in which a lost,
// doubled or reordered piece shows.
inline std::string noise(std::size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_TEST_DATA_H_
