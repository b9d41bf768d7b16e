// The checks of the DHCP settings against the computer's interfaces, and of the URL handed out.
#include "dhcp/DhcpSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

InterfaceRow row(const char* name, const char* address, int prefix) {
    InterfaceRow r;
    r.name = name;
    ParseIpv4(address, &r.address);
    r.mask = prefix ? ~0u << (32 - prefix) : 0;
    return r;
}

const std::vector<InterfaceRow> kInterfaces = {
    row("lo", "127.0.0.1", 8),
    row("eth0", "10.1.2.1", 24),
    row("eth1:1", "192.168.5.10", 16),
    row("tun0", "172.16.0.9", 32),
};

DhcpSettings settings(const char* range, const char* lease = "3600", const char* router = "",
                      const char* dns = "") {
    DhcpSettings s;
    s.range = range;
    s.leaseSeconds = lease;
    s.router = router;
    s.dns = dns;
    return s;
}

TEST(DhcpSettings, AGoodRangeGivesThePlanOfItsInterface) {
    const DhcpCheck c = CheckDhcpSettings(
        settings(" 10.1.2.50-10.1.2.99 ", " 600 ", "10.1.2.254", "10.1.2.254,9.9.9.9"), "10.1.2.1",
        kInterfaces);
    ASSERT_TRUE(c.ok()) << c.error.raw().toStdString();
    EXPECT_EQ(c.plan.interfaceName, "eth0");
    EXPECT_EQ(Ipv4Text(c.plan.serverAddress), "10.1.2.1");
    EXPECT_EQ(Ipv4Text(c.plan.mask), "255.255.255.0");
    EXPECT_EQ(c.plan.RangeText(), "10.1.2.50-10.1.2.99");
    EXPECT_EQ(c.plan.Size(), 50u);
    EXPECT_EQ(c.plan.leaseSeconds, 600);
    EXPECT_EQ(Ipv4Text(c.plan.router), "10.1.2.254");
    ASSERT_EQ(c.plan.dns.size(), 2u);
    EXPECT_EQ(Ipv4Text(c.plan.dns[1]), "9.9.9.9");

    // An address with a label serves on its device; no router and no DNS unless given.
    const DhcpCheck alias =
        CheckDhcpSettings(settings("192.168.7.1-192.168.7.1"), "192.168.5.10", kInterfaces);
    ASSERT_TRUE(alias.ok()) << alias.error.raw().toStdString();
    EXPECT_EQ(alias.plan.interfaceName, "eth1");
    EXPECT_EQ(alias.plan.router, 0u);
    EXPECT_TRUE(alias.plan.dns.empty());
}

TEST(DhcpSettings, EachFaultIsRefusedWithItsKeyAndTheValue) {
    const struct {
        DhcpSettings s;
        const char* bind;
        const char* key;
        const char* value;
    } cases[] = {
        {settings(""), "10.1.2.1", "LDhcpError1", ""},
        {settings("10.1.2.50"), "10.1.2.1", "LDhcpError1", "10.1.2.50"},
        {settings("10.1.2.50-"), "10.1.2.1", "LDhcpError1", "10.1.2.50-"},
        {settings("10.1.2.99-10.1.2.50"), "10.1.2.1", "LDhcpError1", "10.1.2.99-10.1.2.50"},
        {settings("10.1.2.50-10.1.2.256"), "10.1.2.1", "LDhcpError1", "10.1.2.50-10.1.2.256"},
        {settings("10.1.2.50-10.1.2.60-10.1.2.70"), "10.1.2.1", "LDhcpError1", nullptr},
        {settings("10.1.2.050-10.1.2.60"), "10.1.2.1", "LDhcpError1", nullptr},
        // The server address: given, one of the computer's own, not a loopback one.
        {settings("10.1.2.50-10.1.2.60"), "", "LDhcpError2", ""},
        {settings("10.1.2.50-10.1.2.60"), "0.0.0.0", "LDhcpError2", "0.0.0.0"},
        {settings("127.0.0.5-127.0.0.9"), "127.0.0.1", "LDhcpError2", "127.0.0.1"},
        {settings("10.1.2.50-10.1.2.60"), "10.1.2.7", "LDhcpError2", "10.1.2.7"},
        {settings("172.16.0.9-172.16.0.9"), "172.16.0.9", "LDhcpError3", nullptr},
        // Among the host addresses of the network.
        {settings("10.1.3.5-10.1.3.9"), "10.1.2.1", "LDhcpError3", "10.1.3.5-10.1.3.9"},
        {settings("10.1.2.200-10.1.3.5"), "10.1.2.1", "LDhcpError3", nullptr},
        {settings("10.1.2.0-10.1.2.10"), "10.1.2.1", "LDhcpError3", nullptr},
        {settings("10.1.2.200-10.1.2.255"), "10.1.2.1", "LDhcpError3", nullptr},
        // Not the server's own address.
        {settings("10.1.2.1-10.1.2.10"), "10.1.2.1", "LDhcpError4", "10.1.2.1-10.1.2.10"},
        {settings("192.168.0.1-192.168.9.1"), "192.168.5.10", "LDhcpError4", nullptr},
        // Lease seconds.
        {settings("10.1.2.50-10.1.2.60", "119"), "10.1.2.1", "LDhcpError5", "119"},
        {settings("10.1.2.50-10.1.2.60", "31536001"), "10.1.2.1", "LDhcpError5", nullptr},
        {settings("10.1.2.50-10.1.2.60", ""), "10.1.2.1", "LDhcpError5", ""},
        {settings("10.1.2.50-10.1.2.60", "1h"), "10.1.2.1", "LDhcpError5", nullptr},
        {settings("10.1.2.50-10.1.2.60", "+600"), "10.1.2.1", "LDhcpError5", nullptr},
        {settings("10.1.2.50-10.1.2.60", "-600"), "10.1.2.1", "LDhcpError5", nullptr},
        // The router: an address of the network.
        {settings("10.1.2.50-10.1.2.60", "600", "10.1.3.1"), "10.1.2.1", "LDhcpError6", "10.1.3.1"},
        {settings("10.1.2.50-10.1.2.60", "600", "router"), "10.1.2.1", "LDhcpError6", nullptr},
        {settings("10.1.2.50-10.1.2.60", "600", "10.1.2.255"), "10.1.2.1", "LDhcpError6", nullptr},
        // One or two DNS servers.
        {settings("10.1.2.50-10.1.2.60", "600", "", "1.1.1.1,2.2.2.2,3.3.3.3"), "10.1.2.1",
         "LDhcpError7", "1.1.1.1,2.2.2.2,3.3.3.3"},
        {settings("10.1.2.50-10.1.2.60", "600", "", "1.1.1.1,"), "10.1.2.1", "LDhcpError7",
         nullptr},
        {settings("10.1.2.50-10.1.2.60", "600", "", "1.1.1.1;2.2.2.2"), "10.1.2.1", "LDhcpError7",
         nullptr},
        {settings("10.1.2.50-10.1.2.60", "600", "", "0.0.0.0"), "10.1.2.1", "LDhcpError7", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.s.range.toStdString() + " bind " + c.bind);
        const DhcpCheck check = CheckDhcpSettings(c.s, c.bind, kInterfaces);
        ASSERT_FALSE(check.ok());
        EXPECT_EQ(check.errorKey(), c.key);
        EXPECT_FALSE(check.error.raw().contains('\n'));
        if (c.value) {
            EXPECT_EQ(check.error.raw(), QString(c.key) + " " + c.value);
        }
    }
}

TEST(DhcpSettings, OnlyAUrlThatFitsADhcpOptionIsHandedOut) {
    EXPECT_TRUE(CheckDhcpHandout({"http://10.1.2.1:6000/cfg", false}).isEmpty());
    EXPECT_TRUE(CheckDhcpHandout({"tftp://10.1.2.1:69/cfg", true}).isEmpty());
    EXPECT_TRUE(CheckDhcpHandout({"http://" + QByteArray(248, 'a'), false}).isEmpty());
    for (const QByteArray& url : {QByteArray(), "http://" + QByteArray(249, 'a'),
                                  QByteArray("http://a b/cfg"), QByteArray("http://a/cfg\n"),
                                  QByteArray("http://a/\xc3\xa4"), QByteArray("http://a/\x7f")}) {
        SCOPED_TRACE(url.toStdString());
        const UiText refusal = CheckDhcpHandout({url, false});
        ASSERT_FALSE(refusal.isEmpty());
        EXPECT_EQ(refusal.keys(), QStringList{"LDhcpError11"});
        EXPECT_FALSE(refusal.raw().contains('\n'));
    }
    // The password of the URL stays out of the message.
    EXPECT_EQ(CheckDhcpHandout({"https://admin:s3cret@10.1.2.1:6000/c fg", false}).raw(),
              "LDhcpError11 https://admin:***@10.1.2.1:6000/c fg");
}

}  // namespace
