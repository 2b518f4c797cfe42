/*
 * Checks how ConnectionPhase values compare and which of them reports a live connection. Equality
 * needs both the case and the message to match.
 */
#include <gtest/gtest.h>

#include "core/model/ConnectionPhase.hpp"

namespace varnox {
namespace {

TEST(ConnectionPhaseTest, EqualityByCaseAndMessage) {
  EXPECT_EQ(ConnectionPhase::failed("A"), ConnectionPhase::failed("A"));
  EXPECT_NE(ConnectionPhase::failed("A"), ConnectionPhase::failed("B"));
  EXPECT_NE(ConnectionPhase::failed("A"), ConnectionPhase::reconnecting("A"));
  EXPECT_EQ(ConnectionPhase::disconnected(), ConnectionPhase::disconnected());
  EXPECT_EQ(ConnectionPhase(), ConnectionPhase::disconnected());
  // An empty message does not make a phase equal to the disconnected one; the case alone has to
  // tell them apart.
  EXPECT_NE(ConnectionPhase::connecting(""), ConnectionPhase::disconnected());
}

TEST(ConnectionPhaseTest, OnlyConnectedCountsAsConnected) {
  EXPECT_TRUE(ConnectionPhase::connected().isConnected());
  for (const ConnectionPhase& phase : {ConnectionPhase::connecting("x"), ConnectionPhase::reconnecting("x"),
                                       ConnectionPhase::failed("x"), ConnectionPhase::disconnected()})
    EXPECT_FALSE(phase.isConnected());
}

}  // namespace
}  // namespace varnox
