// The fixture of status_test.cpp, shared with status_posix_test.cpp (the checks that need POSIX).
// Included by test files only; its helpers live in an unnamed namespace of each.
#ifndef ORRELIN_TESTS_E2E_STATUS_FIXTURE_H_
#define ORRELIN_TESTS_E2E_STATUS_FIXTURE_H_

#include <gtest/gtest.h>

#include <thread>

#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

// ReadyDfuWatch expects this text back whole in the answer's raw field, while the product, model
// and ECID it expects are literals to be changed along with it.
const char kDfuQuery[] =
    "CPID: 0x8301\nCPRV: 0x10\nBDID: 0x08\nECID: 0x001a2c3d4e5f602e\nCPFM: 0x03\nSCEP: 0x01\n"
    "IBFL: 0x3c\nSRTG: iBoot-4479.0.0.100.4\nSRNM: N/A\nIMEI: N/A\nNONC: N/A\nSNON: N/A\n"
    "MODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\nNAME: Apple Watch Series 6 (40mm)\n";
// Its MODE names KIS, which alone does not count as confirmed DFU: the answer depends on a second
// irecovery query for this ECID.
const char kKisQuery[] =
    "CPID: 0x8310\nBDID: 0x08\nECID: 0x00123a4b5c6d7e2e\nMODE: DFU via Debug USB (KIS)\n"
    "PRODUCT: Watch7,1\nMODEL: n207sap\nNAME: Apple Watch Series 9 (41mm)\n";
// The same watch as in kDfuQuery with its numbers in decimal: ChipID 33537 is 0x8301, and
// UniqueChipID 7366991213977646 is 0x1a2c3d4e5f602e.
const char kWatchInfo[] =
    "BoardId: 8\nBuildVersion: 21U580\nChipID: 33537\nDeviceClass: Watch\n"
    "HardwareModel: N157sAP\nProductType: Watch6,1\nProductVersion: 10.6\n"
    "UniqueChipID: 7366991213977646\nUniqueDeviceID: 00008301-001A2C3D4E5F602E\n";
const char kNoWatchHint[] = "часы не обнаружены; проверьте адаптер, драйвер Apple и подключение";

class StatusTest : public ::testing::Test {
 protected:
  HttpAnswer status() { return call(service.port(), {.path = "/api/status"}); }
  // The output file is written before the script that prints it, so a tool run by a poll never
  // finds the script without its text.
  void serve(const std::string& key, const std::string& output) {
    writeFileText(install.fakeDir() / (key + ".out"), output);
    install.script(key, "cat " + key + ".out\n");
  }

  // Declared before the service, which is built from it; members are destroyed in reverse, so the
  // service goes first.
  TestInstall install;
  ServiceProcess service{install};
};

}  // namespace
}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_E2E_STATUS_FIXTURE_H_
