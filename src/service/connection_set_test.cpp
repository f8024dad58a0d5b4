// Which connection the server gives up when it needs room: silent fresh ones first, then
// kept-alive ones, each oldest first, and only then the request that joined the line last.
#include "service/connection_set.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orrelin {
namespace {

class ConnectionSetTest : public ::testing::Test {
 protected:
  ConnectionSet::Id open(const std::string& name) {
    const ConnectionSet::Id id = set.add([this, name] { ended.push_back(name); });
    ids.emplace(name, id);
    return id;
  }
  // A request of `name` is read, answered, and the connection waits for the next one.
  void answerOne(const std::string& name) {
    set.setIdle(ids.at(name), false);
    set.setServed(ids.at(name));
    set.setIdle(ids.at(name), true);
  }
  // A request of `name` waits in line for a worker.
  void waitInLine(const std::string& name) {
    set.setIdle(ids.at(name), false);
    set.setWaiting(ids.at(name), [this, name] {
      ended.push_back(name + " (shed)");
      return true;
    });
  }
  std::vector<std::string> makeRoomUntilNoneLeft() {
    while (set.makeRoom()) {
    }
    return ended;
  }

  ConnectionSet set;
  std::map<std::string, ConnectionSet::Id> ids;
  std::vector<std::string> ended;
};

TEST_F(ConnectionSetTest, SilentConnectionsGoBeforeAPollerThatKeepsItsConnection) {
  open("poller");
  open("second poller");
  answerOne("poller");  // idle longest of all from here on
  open("silent 1");
  open("silent 2");
  answerOne("second poller");
  open("busy");
  waitInLine("busy");
  open("silent 3");
  EXPECT_TRUE(set.mayMakeRoom());
  EXPECT_EQ(set.busy(), 1u);
  EXPECT_EQ(makeRoomUntilNoneLeft(),
            (std::vector<std::string>{"silent 1", "silent 2", "silent 3", "poller", "second poller",
                                      "busy (shed)"}));
  EXPECT_FALSE(set.mayMakeRoom());
  EXPECT_EQ(set.open(), 0u);
}

// A kept-alive connection in the middle of its next request is not idle, so never closed.
TEST_F(ConnectionSetTest, AConnectionReadingARequestIsNeverClosedForRoom) {
  open("poller");
  answerOne("poller");
  set.setIdle(ids.at("poller"), false);  // the next request's first byte came
  open("silent");
  EXPECT_EQ(makeRoomUntilNoneLeft(), (std::vector<std::string>{"silent"}));
  EXPECT_FALSE(set.closed(ids.at("poller")));
  EXPECT_EQ(set.open(), 1u);
}

}  // namespace
}  // namespace orrelin
