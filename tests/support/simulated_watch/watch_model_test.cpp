// The parts of the simulated watch that the real tools' runs in the end-to-end tests do not
// reach: iBoot's environment, the DFU requests and the settings file's form.
#include "support/simulated_watch/watch_model.h"

#include <gtest/gtest.h>
#include <libusb.h>

namespace orrelin::testing {
namespace {

// A mode with a blank in it, hex numbers and values full of dots must all come back unchanged.
// Fields left at their defaults are compared too, since WatchSettings compares member by member.
TEST(WatchModelTest, SettingsSurviveTheirFile) {
  WatchSettings s;
  s.mode = std::string(kModePortDfu);
  s.cpid = 0x8310;
  s.bdid = 0x22;
  s.ecid = 0x00123a4b5c6d7e2eULL;
  s.ibootEnvironment = {{"build-version", "iBoot-8419.0.42.112.1"}, {"auto-boot", "false"}};
  s.callLog = "/tmp/calls.log";
  EXPECT_EQ(parseWatchSettings(formatWatchSettings(s)), s);
  // After the 0x prefix no hex digit follows, so the whole text is refused instead of keeping the
  // default cpid.
  EXPECT_FALSE(parseWatchSettings("cpid=0xZZ\n").has_value());
  EXPECT_EQ(parseWatchSettings("unknown=1\n"), WatchSettings{}) << "the defaults, env aside";
}

TEST(WatchModelTest, RecoveryAnswersGetenvFromItsEnvironment) {
  WatchSettings s;
  s.mode = std::string(kModeRecovery);
  s.ibootEnvironment = {{"build-version", "iBoot-8419.0.42.112.1"}};
  const WatchModel watch(s);
  Session session;
  // One question and its answer: the two transfers are tied together only by session.lastCommand,
  // so both must use the same session.
  const auto ask = [&](std::string command) {
    unsigned char answer[256] = {};
    // The count includes the terminating NUL, so "getenv build-version" is sent as 21 bytes, and
    // the model returns that length.
    const int sent =
        watch.control(session, 0x40, 0, 0, reinterpret_cast<unsigned char*>(command.data()),
                      static_cast<std::uint16_t>(command.size() + 1));
    EXPECT_EQ(sent, static_cast<int>(command.size() + 1));
    const int got = watch.control(session, 0xC0, 0, 0, answer, 255);
    return got > 0 ? std::string(reinterpret_cast<char*>(answer)) : std::string("(none)");
  };
  EXPECT_EQ(ask("getenv build-version"), "iBoot-8419.0.42.112.1");
  // An unset variable is answered with a lone NUL: one byte arrives, so this gives an empty string
  // and not "(none)".
  EXPECT_EQ(ask("getenv unset"), "");
  EXPECT_EQ(watch.serialString().find("SRNM:[FHLZ2KQ1N7]") != std::string::npos, true);

  // Outside Recovery iBoot takes no commands.
  WatchSettings dfu;
  // Default settings are in DFU mode, where the command is refused before the session is touched.
  const WatchModel inDfu(dfu);
  unsigned char command[] = "getenv build-version";
  EXPECT_EQ(inDfu.control(session, 0x40, 0, 0, command, sizeof command), LIBUSB_ERROR_PIPE);
}

// The model is const, so the state that moves from 2 to 5 and back lives in the session.
TEST(WatchModelTest, DfuStateFollowsAnUpload) {
  const WatchModel watch(WatchSettings{});
  Session session;
  unsigned char status[6];
  unsigned char block[16] = {};
  EXPECT_EQ(watch.control(session, 0xA1, 5, 0, status, 1), 1);
  EXPECT_EQ(status[0], 2) << "idle";
  // A block with bytes in it leads to state 5; a length of 0 would lead to 6 instead.
  EXPECT_EQ(watch.control(session, 0x21, 1, 0, block, sizeof block), 16);
  // GETSTATUS fills six bytes with the state at offset 4, while GETSTATE returns the state alone.
  EXPECT_EQ(watch.control(session, 0xA1, 3, 0, status, 6), 6);
  EXPECT_EQ(status[4], 5) << "download idle";
  EXPECT_EQ(watch.control(session, 0x21, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(watch.control(session, 0xA1, 5, 0, status, 1), 1);
  EXPECT_EQ(status[0], 2) << "idle again after CLRSTATUS";
  int done = -1;
  EXPECT_EQ(watch.bulk(session, 0x04, block, 16, &done), LIBUSB_ERROR_PIPE) << "no bulk in DFU";
}

}  // namespace
}  // namespace orrelin::testing
