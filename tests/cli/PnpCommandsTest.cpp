// orvo-cli pnp and provision on loopback: the listener joins a group of the test's own on
// 127.0.0.1, the phones are loopback sockets.
#include "discovery/DeviceCommand.h"
#include "support/LoopbackMulticast.h"
#include "support/LoopbackPhone.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>

namespace {

struct CliRun {
    int code = -1;
    QByteArray out, err;
};

CliRun Cli(const QStringList& args) {
    CliRun r;
    r.code = RunProgram(BuiltProgram("orvo-cli"), args, &r.out, &r.err);
    return r;
}

TEST(PnpCommands, RefusesWhatItCannotUse) {
    const struct {
        QStringList args;
        QByteArray problem;
    } cases[] = {
        {{"pnp", "--iface", "127.0.0.1", "--url", " "}, "option '--url' is empty"},
        {{"pnp", "--iface", "lo", "--url", "u"}, "--iface lo is not a dotted IPv4 address"},
        {{"pnp", "--iface", "127.0.0.1", "--url", "u", "--group", "x"},
         "--group x is not a dotted IPv4 address"},
        {{"pnp", "--iface", "127.0.0.1", "--url", "u", "--port", "50a0"}, "LPnpPortError1"},
        {{"pnp", "--iface", "127.0.0.1", "--url", "u", "--port", "80"}, "LPnpPortError2"},
        {{"provision", "--url", "", "127.0.0.1=0a-1b-2c-3d-4e-5f"}, "option '--url' is empty"},
        {{"provision", "--url", "u", "127.0.0.1=0a-1b-2c-3d-4e"}, "is not ADDR=MAC"},
        {{"provision", "--url", "u", "127.0.0=0a-1b-2c-3d-4e-5f"}, "is not ADDR=MAC"},
        {{"provision", "--url", "u", "127.0.0.1"}, "is not ADDR=MAC"},
        {{"provision", "--url", "u", "--phone-port", "0", "127.0.0.1=0a-1b-2c-3d-4e-5f"},
         "--phone-port must be"},
    };
    // Each is a usage error: exit 2, one line.
    for (const auto& c : cases) {
        const CliRun r = Cli(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.problem)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST(PnpCommands, AGroupThatCannotBeJoinedEndsTheStart) {
    // Not an address of this computer: joining the group on it fails at once.
    const CliRun r = Cli({"pnp", "--iface", "192.0.2.77", "--url", "http://x/cfg", "--group",
                          OwnMulticastGroup(), "--port", QString::number(FreeLoopbackPort())});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("cannot listen to ")) << r.err.toStdString();
}

// orvo-cli pnp in the background, answering its group until signalled.
class PnpCommand : public ::testing::Test {
  protected:
    void Start(const QStringList& extra) {
        process.start(BuiltProgram("orvo-cli"),
                      QStringList{"pnp", "--iface", "127.0.0.1", "--group", group, "--port",
                                  QString::number(port)} +
                          extra);
        ASSERT_TRUE(process.waitForStarted(10000));
        while (!out.contains('\n') && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        ASSERT_TRUE(out.endsWith(" PNP Server started! Listen to: " + group.toLatin1() +
                                 " Port: " + QByteArray::number(port) + "\n"))
            << out.toStdString() << process.readAllStandardError().toStdString();
    }
    // The next line printed (up to 5 s).
    QByteArray NextLine() {
        while (out.count('\n') < 2 && process.waitForReadyRead(5000))
            out += process.readAllStandardOutput();
        const qsizetype first = out.indexOf('\n');
        const qsizetype second = out.indexOf('\n', first + 1);
        if (second < 0)
            return {};
        const QByteArray line = out.mid(first + 1, second - first - 1);
        out.remove(0, first + 1);
        return line.mid(20);  // without "yyyy-mm-dd hh:mm:ss "
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    const QString group = OwnMulticastGroup();
    const int port = FreeLoopbackPort();
    QProcess process;
    QByteArray out;
};

TEST_F(PnpCommand, AnswersEveryDatagramAndEndsOnASignal) {
    // stderr carries errors only: the debug lines come with --debug alone.
    const struct {
        bool pin;
        int signal;
        DeviceCommandKind kind;
        const char* mode;
        bool debug;
    } cases[] = {{false, SIGTERM, DeviceCommandKind::PnpAnswerMac, "MAC", false},
                 {true, SIGINT, DeviceCommandKind::PnpAnswerPin, "PIN", false},
                 {false, SIGTERM, DeviceCommandKind::PnpAnswerMac, "MAC", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.debug ? " --debug" : ""));
        out.clear();
        LoopbackPhone phone;
        QStringList args = {"--url", " http://10.0.0.2:6000/cfg "};
        if (c.pin)
            args << "--pin";
        if (c.debug)
            args << "--debug";
        Start(args);
        if (HasFatalFailure())
            return;
        SendToLoopbackGroup(group, port, LoopbackSubscribe(phone.port()));
        DeviceCommandFields f;
        f.kind = c.kind;
        f.user = "MAC0a1b2c3d4e5f";
        f.address = "127.0.0.1";
        f.port = phone.port();
        f.callId = "4711-abc";
        f.body = "http://10.0.0.2:6000/cfg";
        EXPECT_EQ(phone.receive(), ComposeDeviceCommand(f));
        EXPECT_EQ(NextLine(), QByteArray("PNP: ") + c.mode +
                                  " MODE, EXTERNAL HTTP SERVER. To: 127.0.0.1:" +
                                  QByteArray::number(phone.port()) +
                                  " Mac: MAC0a1b2c3d4e5f with content = http://10.0.0.2:6000/cfg");
        // Not SIP: answered with what the earlier datagram left.
        SendToLoopbackGroup(group, port, "hello");
        EXPECT_TRUE(phone.receive().contains("Call-ID: 4711-abc \r\n"));
        EXPECT_TRUE(NextLine().contains(" Mac: MAC0a1b2c3d4e5f with content = "));

        ::kill(pid_t(process.processId()), c.signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        out += process.readAllStandardOutput();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(NextLine(), "PNP Server Stopped!");
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(err.count(">>MyIPMulticastClient recieved!\n"), c.debug ? 2 : 0)
            << err.toStdString();
        EXPECT_EQ(err.isEmpty(), !c.debug) << err.toStdString();
    }
}

TEST(ProvisionCommand, SendsEachPhoneItsNotifyAndPrintsItsLogLine) {
    LoopbackPhone phone;
    const QString port = QString::number(phone.port());
    for (const bool pin : {false, true}) {
        QStringList args = {"provision",
                            "--url",
                            " http://10.0.0.2:6000/cfg ",
                            "--phone-port",
                            port,
                            "127.0.0.1=0a-1b-2c-3d-4e-5f",
                            "127.0.0.1=AA:BB:CC:DD:EE:FF"};
        if (pin)
            args << "--pin";
        const CliRun r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, "");  // no debug lines without --debug
        const QList<QByteArray> got = {phone.receive(), phone.receive()};
        QByteArray expectedOut;
        for (const char* user : {"MAC0a1b2c3d4e5f", "MACAABBCCDDEEFF"}) {
            DeviceCommandFields f;
            f.kind = pin ? DeviceCommandKind::ProvisionPin : DeviceCommandKind::ProvisionMac;
            f.user = user;
            f.address = "127.0.0.1";
            f.port = phone.port();
            f.body = "http://10.0.0.2:6000/cfg";
            EXPECT_TRUE(got.contains(ComposeDeviceCommand(f))) << user;
            expectedOut += QByteArray("Manual Prov: ") + (pin ? "PIN" : "MAC") +
                           " MODE, EXTERNAL HTTP SERVER. 127.0.0.1 " + user +
                           ", content = http://10.0.0.2:6000/cfg\n";
        }
        QByteArray printed;
        for (const QByteArray& line : r.out.split('\n'))
            if (!line.isEmpty())
                printed += line.mid(20) + "\n";
        EXPECT_EQ(printed, expectedOut);
    }
}

// A password typed without percent-encoding stays out of the log and the record, however much
// of the URL it takes; the phone gets the URL as given.
TEST(ProvisionCommand, MasksEveryPasswordOfTheUrlInTheLogAndTheRecord) {
    LoopbackPhone phone;
    TempDir dir;
    const QString record = dir.file("record.sqlite");
    const struct {
        QByteArray url, shown;
    } cases[] = {
        {"https://phone:raw/slash@10.0.0.2/cfg", "https://phone:***@10.0.0.2/cfg"},
        {"https://t0k3n@10.0.0.2/cfg", "https://***@10.0.0.2/cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const CliRun r =
            Cli({"provision", "--url", c.url, "--phone-port", QString::number(phone.port()),
                 "--record", record, "127.0.0.1=0a-1b-2c-3d-4e-5f"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(phone.receive().contains(c.url));
        EXPECT_TRUE(r.out.contains("content = " + c.shown + "\n")) << r.out.toStdString();
        QByteArray rows;
        RunProgram("sqlite3", {record, "SELECT url FROM commands"}, &rows);
        EXPECT_TRUE(rows.endsWith(c.shown + "\n")) << rows.toStdString();
        for (const QByteArray& secret : {QByteArray("raw/slash"), QByteArray("t0k3n")}) {
            EXPECT_FALSE(r.out.contains(secret));
            EXPECT_FALSE(rows.contains(secret));
        }
    }
}

}  // namespace
