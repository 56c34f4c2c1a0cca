// The syslog client that the class factory hands out.
#include "runtime/ovSysLogClient.h"

#include <gtest/gtest.h>

#include "runtime/ovClassFactory.h"
#include "runtime/ovLogTestSupport.h"

namespace {

// Checks the defaults first, then that Server, Port and ReceiveTimeOut set on the factory reach
// the next client it creates. The second client points at a local UDP receiver, so the datagram it
// sends can be read back and compared.
TEST(SysLogClient, FactoryHandsOutAnInactiveClientWithItsOptions) {
  TovClassFactory factory;
  const auto byDefault = factory.CreateSysLogClient();
  EXPECT_FALSE(byDefault->Active());
  EXPECT_EQ(byDefault->Host, u"localhost");
  EXPECT_EQ(byDefault->Port, 514);
  EXPECT_EQ(byDefault->ReceiveTimeout, 2000u);

  ov::test::UdpReceiver receiver;
  factory.SysLogClientOptions.Server = u"127.0.0.1";
  factory.SysLogClientOptions.Port = receiver.Port();
  factory.SysLogClientOptions.ReceiveTimeOut = 700;
  const auto client = factory.CreateSysLogClient();
  EXPECT_FALSE(client->Active());
  EXPECT_EQ(client->ReceiveTimeout, 700u);
  EXPECT_FALSE(receiver.Receive(0));  // nothing is sent by creating it

  // Sending connects an inactive client.
  ASSERT_TRUE(client->SendLogMessage(16, 4, u"OVKELSRV", u"disk \u00E4 full")) << ov::StringToUtf8(client->Message);
  EXPECT_TRUE(client->Active());
  const auto datagram = receiver.Receive(5000);
  ASSERT_TRUE(datagram);
  // The number in angle brackets is the facility times 8 plus the severity: 16 * 8 + 4 = 132.
  EXPECT_EQ(datagram->substr(0, 5), "<132>");
  EXPECT_TRUE(datagram->ends_with(" OVKELSRV: disk \xC3\xA4 full")) << *datagram;

  client->Disconnect();
  EXPECT_FALSE(client->Active());
}

TEST(SysLogClient, FailuresSayWhy) {
  TovSysLogClient client;
  client.Host = u"no-such-host.invalid";
  EXPECT_FALSE(client.Connect());
  EXPECT_NE(client.Message.find(u"cannot resolve no-such-host.invalid"), String::npos);
  client.Host = u"127.0.0.1";
  // Message is replaced by the later failure, not appended to: after the resolve error above, the
  // whole text must be the port error, and the client stays inactive.
  client.Port = 0;
  EXPECT_FALSE(client.SendLogMessage(16, 6, u"T", u"x"));
  EXPECT_EQ(client.Message, u"invalid port 0");
  EXPECT_FALSE(client.Active());
}

}  // namespace
