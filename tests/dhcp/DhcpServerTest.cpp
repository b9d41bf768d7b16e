// The DHCP server's handling of its child process, with a stand-in for dnsmasq (a shell script
// that plays its start, its failures and its lease script; no packet is sent), and the
// configuration it writes, read by dnsmasq's own syntax check.
#include "dhcp/DhcpServer.h"
#include "support/RunAsNobody.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

namespace {

DhcpPlan plan() {
    DhcpPlan p;
    p.interfaceName = "eth0";
    ParseIpv4("10.1.2.1", &p.serverAddress);
    p.mask = 0xffffff00;
    ParseIpv4("10.1.2.50", &p.first);
    ParseIpv4("10.1.2.99", &p.last);
    p.leaseSeconds = 600;
    return p;
}

const DhcpHandout kHandout = {"http://10.1.2.1:6000/cfg", false};

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Waits up to ms for a condition.
template <typename Fn>
bool eventually(Fn fn, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!fn()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

class DhcpChild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HasDhcpPrivileges())
            GTEST_SKIP() << "needs root or the DHCP capabilities";
    }
    // A stand-in whose body runs after its pid is written to "pid"; $folder is the server's.
    void standIn(const QByteArray& body) {
        program_ = dir_.write("dnsmasq",
                              "#!/bin/sh\n"
                              "folder=${3#--conf-file=}; folder=${folder%/*}\n"
                              "echo $$ > '" +
                                  dir_.file("pid").toUtf8() + "'\n" + body);
        ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::ExeOwner));
        server_.SetProgram(program_);
        server_.SetLineObserver([this](const QByteArray& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
        server_.SetLeaseObserver([this](const DhcpLease& lease) {
            std::lock_guard<std::mutex> lock(mutex_);
            leases_.push_back(lease);
        });
        server_.SetEndObserver([this](const QByteArray& reason) {
            std::lock_guard<std::mutex> lock(mutex_);
            reasons_.push_back(reason);
        });
    }
    // The server ends before what its observers fill.
    void TearDown() override { server_.Stop(); }
    pid_t childPid() const { return ReadFileBytes(dir_.file("pid")).trimmed().toInt(); }
    std::vector<QByteArray> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<DhcpLease> leases() {
        std::lock_guard<std::mutex> lock(mutex_);
        return leases_;
    }
    std::vector<QByteArray> reasons() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reasons_;
    }

    TempDir dir_;
    QString program_;
    DhcpServer server_{dir_.file("state")};
    std::mutex mutex_;
    std::vector<QByteArray> lines_;
    std::vector<DhcpLease> leases_;
    std::vector<QByteArray> reasons_;
};

TEST_F(DhcpChild, StartsWhenTheEngineServesAndStopsItWhollyOnStop) {
    standIn("echo 'dnsmasq: started, version 2.90 DNS disabled' >&2\nexec sleep 30\n");
    ASSERT_TRUE(server_.Start(plan(), kHandout).isEmpty());
    EXPECT_TRUE(server_.IsRunning());
    const pid_t pid = childPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(alive(pid));
    // Its own process group: a terminal's Ctrl-C does not reach it.
    EXPECT_EQ(::getpgid(pid), pid);
    // The state folder: configuration, executable lease script, named pipe.
    EXPECT_TRUE(ReadFileBytes(dir_.file("state/dnsmasq.conf")).contains("interface=eth0\n"));
    EXPECT_TRUE(QFileInfo(dir_.file("state/lease-event")).isExecutable());
    server_.Stop();
    EXPECT_FALSE(server_.IsRunning());
    EXPECT_FALSE(alive(pid));
    const std::vector<QByteArray> log = lines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0],
              "DHCP Server started! Interface: eth0 Range: 10.1.2.50-10.1.2.99 Lease: "
              "600 s URL: http://10.1.2.1:6000/cfg");
    EXPECT_EQ(log[1], "DHCP Server stopped!");
}

TEST_F(DhcpChild, AnEngineThatFailsGivesItsReasonInOneLine) {
    standIn(
        "echo >&2\necho 'dnsmasq: failed to bind DHCP server socket: Permission denied' "
        ">&2\nexit 2\n");
    const UiText error = server_.Start(plan(), kHandout);
    EXPECT_EQ(error.raw(),
              "LDhcpError12 failed to bind DHCP server socket: Permission denied (exit 2)");
    EXPECT_FALSE(server_.IsRunning());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0],
              "DHCP Server not started: failed to bind DHCP server socket: "
              "Permission denied (exit 2)");
    server_.Stop();  // nothing more
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(DhcpChild, AnEngineThatNeverServesIsEndedAfterTheWait) {
    standIn("exec sleep 30\n");
    server_.SetStartWait(300);
    EXPECT_EQ(server_.Start(plan(), kHandout).keys(), QStringList{"LDhcpError12"});
    EXPECT_FALSE(alive(childPid()));
    EXPECT_FALSE(server_.IsRunning());
}

TEST_F(DhcpChild, AnEngineThatEndsWhileServingIsToldOnceWithItsReason) {
    standIn(
        "echo 'dnsmasq: started, version 2.90' >&2\nsleep 0.3\n"
        "echo 'dnsmasq: no memory' >&2\nexit 5\n");
    ASSERT_TRUE(server_.Start(plan(), kHandout).isEmpty());
    ASSERT_TRUE(eventually([&] { return !server_.IsRunning(); }));
    ASSERT_EQ(reasons().size(), 1u);
    EXPECT_EQ(reasons()[0], "no memory (exit 5)");
    EXPECT_EQ(lines().back(), "DHCP Server stopped: no memory (exit 5)");
    server_.Stop();
    EXPECT_EQ(lines().back(), "DHCP Server stopped: no memory (exit 5)");
}

TEST_F(DhcpChild, AnEngineThatIgnoresTermIsKilled) {
    standIn(
        "trap '' TERM\necho 'dnsmasq: started, version 2.90' >&2\n"
        "while :; do sleep 0.1; done\n");
    ASSERT_TRUE(server_.Start(plan(), kHandout).isEmpty());
    const pid_t pid = childPid();
    QElapsedTimer clock;
    clock.start();
    server_.Stop();
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_FALSE(alive(pid));
}

TEST_F(DhcpChild, LeaseChangesOfTheScriptReachTheObserverAndTheLog) {
    standIn(
        "echo 'dnsmasq: started, version 2.90' >&2\n"
        "DNSMASQ_VENDOR_CLASS='Orvo X100 2.0.4' DNSMASQ_LEASE_EXPIRES=4102444800 "
        "\"$folder/lease-event\" add 0a:1b:2c:00:01:02 10.1.2.50 phone-one\n"
        "DNSMASQ_VENDOR_CLASS='bad\nline' \"$folder/lease-event\" old 0a:1b:2c:00:01:03 "
        "10.1.2.51\n"
        "DNSMASQ_LEASE_EXPIRES=4102444800 \"$folder/lease-event\" del 0a:1b:2c:00:01:02 "
        "10.1.2.50 phone-one\n"
        "exec sleep 30\n");
    ASSERT_TRUE(server_.Start(plan(), kHandout).isEmpty());
    ASSERT_TRUE(eventually([&] { return leases().size() == 3; }));
    server_.Stop();
    const std::vector<DhcpLease> leases = this->leases();
    EXPECT_EQ(leases[0].kind, DhcpLease::Kind::Add);
    EXPECT_EQ(leases[0].vendorClass, "Orvo X100 2.0.4");
    EXPECT_EQ(leases[1].kind, DhcpLease::Kind::Renew);
    EXPECT_EQ(leases[2].kind, DhcpLease::Kind::Release);
    const std::vector<QByteArray> log = lines();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(
        log[1].startsWith("DHCP Server: add 10.1.2.50 Mac: 0a1b2c000102 Host: phone-one "
                          "Vendor: Orvo X100 2.0.4 Until: 2100-01-01 "))
        << log[1].toStdString();
    // A vendor class's line break is written as %0A: the line stays one line.
    EXPECT_TRUE(
        log[2].startsWith("DHCP Server: renew 10.1.2.51 Mac: 0a1b2c000103 Vendor: "
                          "bad%0Aline"))
        << log[2].toStdString();
    EXPECT_EQ(log[3], "DHCP Server: release 10.1.2.50 Mac: 0a1b2c000102 Host: phone-one");
}

// The engine's script helper goes on running the lease script for changes it had queued after
// the engine ended; nothing of it outlives the server, whatever the script does.
TEST_F(DhcpChild, NothingOfTheEngineIsLeftAfterStop) {
    standIn(
        "late() { exec 2>/dev/null; sleep 0.5; "
        "\"$folder/lease-event\" add 0a:1b:2c:00:01:02 10.1.2.50; }\n"
        "trap 'late & echo $! > \"$folder/late\"; exit 0' TERM\n"
        "echo 'dnsmasq: started, version 2.90' >&2\n"
        "while :; do sleep 0.1; done\n");
    ASSERT_TRUE(server_.Start(plan(), kHandout).isEmpty());
    server_.Stop();
    ASSERT_TRUE(eventually([&] { return QFile::exists(dir_.file("state/late")); }, 3000));
    const pid_t late = ReadFileBytes(dir_.file("state/late")).trimmed().toInt();
    ASSERT_GT(late, 0);
    EXPECT_TRUE(eventually([&] { return !alive(late); }, 3000));
}

TEST_F(DhcpChild, TheEngineEndsWithTheProgramHoweverItEnds) {
    standIn("echo 'dnsmasq: started, version 2.90' >&2\nexec sleep 30\n");
    // A process that starts the server and is killed without stopping it.
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        DhcpServer server(dir_.file("state"));
        server.SetProgram(program_);
        if (!server.Start(plan(), kHandout).isEmpty())
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(eventually([&] { return childPid() > 0; }));
    const pid_t pid = childPid();
    ASSERT_TRUE(alive(pid));
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return !alive(pid); }, 3000));
}

TEST_F(DhcpChild, AUrlThatFitsNoOptionStartsNothing) {
    standIn("touch \"$folder/ran\"\necho 'dnsmasq: started, version 2.90' >&2\nexec sleep 30\n");
    EXPECT_EQ(server_.Start(plan(), {"http://a b/cfg", false}).keys(), QStringList{"LDhcpError11"});
    EXPECT_FALSE(QFile::exists(dir_.file("state/ran")));
    EXPECT_FALSE(server_.IsRunning());
}

TEST(DhcpPrivileges, WithoutThemNothingIsStartedAndTheLogSaysWhy) {
    TempDir dir;
    // nobody reaches the stand-in.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString marker = dir.file("ran");
    const QString program = dir.write("dnsmasq", "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    ASSERT_TRUE(QFile::setPermissions(
        program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString state = dir.file("state");
    const int result = RunAsNobody([&] {
        if (HasDhcpPrivileges())
            return 10;
        DhcpServer server(state);
        server.SetProgram(program);
        QByteArray line;
        server.SetLineObserver([&](const QByteArray& l) { line += l + "\n"; });
        const UiText error = server.Start(plan(), kHandout);
        if (error.keys() != QStringList{"LDhcpError8"})
            return 11;
        if (line !=
            "DHCP Server not started: it needs root or the capabilities "
            "cap_net_bind_service, cap_net_raw and cap_net_admin\n")
            return 12;
        return server.IsRunning() ? 13 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(QFile::exists(marker));
}

// dnsmasq's own syntax check reads the configuration as it will serve it.
TEST(DnsmasqConfiguration, TheEngineTakesItWithAwkwardUrlsAndFolders) {
    const QString dnsmasq = QStandardPaths::findExecutable("dnsmasq", {"/usr/sbin", "/sbin"});
    if (dnsmasq.isEmpty())
        GTEST_SKIP() << "dnsmasq is not installed";
    TempDir dir;
    DhcpPlan p = plan();
    ParseIpv4("10.1.2.254", &p.router);
    p.dns = {0x01010101, 0x09090909};
    const DhcpHandout awkward = {"http://u%3A:p\"w\\d,#x@10.1.2.1:6000/c fg", true};
    const QString folder = dir.file("my \"dhcp\" #1,x");
    const QByteArray conf = DnsmasqConfiguration(p, awkward, folder);
    EXPECT_TRUE(conf.contains("dhcp-option=3,10.1.2.254\n"));
    EXPECT_TRUE(conf.contains("dhcp-option=6,1.1.1.1,9.9.9.9\n"));
    EXPECT_TRUE(conf.contains("dhcp-option=150,10.1.2.1\n"));
    const QString file = dir.write("test.conf", conf);
    QByteArray out, err;
    EXPECT_EQ(RunProgram(dnsmasq, {"--test", "--conf-file=" + file}, &out, &err), 0)
        << err.toStdString();
    EXPECT_TRUE((out + err).contains("syntax check OK")) << (out + err).toStdString();

    // Without a router, DNS servers or TFTP: options 3 and 6 stay empty (not sent), no 150.
    const QByteArray plain = DnsmasqConfiguration(plan(), kHandout, dir.path());
    EXPECT_TRUE(plain.contains("\ndhcp-option=3\n"));
    EXPECT_TRUE(plain.contains("\ndhcp-option=6\n"));
    EXPECT_FALSE(plain.contains("dhcp-option=150"));
    EXPECT_TRUE(plain.contains("\nport=0\n"));
    EXPECT_TRUE(plain.contains("\nno-ping\n"));
}

}  // namespace
