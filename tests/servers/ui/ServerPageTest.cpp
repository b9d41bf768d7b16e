// The servers page in the offscreen window: the built-in HTTP server's, the TFTP server's and
// the plug-and-play server's buttons, their checks, captions, statuses and log lines, and the
// answers to the plug-and-play group. The plug-and-play listener joins a group of its own on
// loopback only; the TFTP server is fetched from by curl on loopback.
#include "accesslog/ui/AccessLogField.h"
#include "app/Notices.h"
#include "app/ui/ShellFixture.h"
#include "dhcp/ui/DhcpGroup.h"
#include "discovery/DeviceCommand.h"
#include "protection/ui/ProtectionGroup.h"
#include "servers/ui/ServerPage.h"
#include "support/LoopbackMulticast.h"
#include "support/LoopbackPhone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <map>

namespace {

// Each caption and status is the text of its key, so the tests read which key is shown.
const char* const kKeys[] = {
    "HttpServerControlButton", "HttpServerStatusLabel",  "LHttpServerBtnStarting",
    "LHttpServerBtnStop",      "LHttpServerBtnStopping", "LHttpServerRunning",
    "MyPnpServerControlBtn",   "PnpServerStatusLabel",   "LPnpServerBtnStarting",
    "LPnpServerBtnStop",       "LPnpServerBtnStopping",  "LPnpServerRunning",
    "TftpServerControlButton", "TftpServerStatusLabel",  "LTftpServerBtnStop",
    "LTftpServerRunning",
};

const QColor kGreen(0, 128, 0);
const QColor kMaroon(128, 0, 0);

class ServerPageTest : public ShellFixture {
  protected:
    void SetUp() override {
        QByteArray language;
        for (const char* key : kKeys)
            language += QByteArray(key) + "=" + key + "\r\n";
        dir.write("ini/lang/English", language);
        w = &Start();
        w->PageControl1->setCurrentWidget(w->ServerTab);
        page = w->ServerTab;
        page->serverWaitMs = 150;
        page->pnpLookMs = 30;
        page->serverBindAddress = "127.0.0.1";
        // The listener joins on the first entry: loopback, never one of the machine's networks.
        page->InterfaceForServerCB->clear();
        page->InterfaceForServerCB->addItem("127.0.0.1");
        page->MyPnpServerIpEdiit->setText(group);
        page->MyPnpServerPortEdit->setText(QString::number(pnpPort));
        dialogs.clear();
    }
    void TearDown() override {
        if (page && page->PnpServerRunning())
            page->MyPnpServerControlBtn->click();
        if (page && page->HttpServerActive())
            page->HttpServerControlButton->click();
        if (page && page->TftpServerActive())
            page->TftpServerControlButton->click();
    }

    // The button's caption and the controls' states halfway through the button's wait.
    struct Midway {
        QString caption;
        std::map<QString, bool> enabled;
    };
    Midway ClickAndLookMidway(QPushButton* button) {
        Midway seen;
        // The probe goes with this call should the button not wait.
        QObject probe;
        QTimer::singleShot(page->serverWaitMs / 2, &probe, [&] {
            seen.caption = button->text();
            for (QWidget* c : Controls())
                seen.enabled[c->objectName()] = c->isEnabled();
        });
        button->click();
        return seen;
    }
    std::vector<QWidget*> Controls() const {
        return {page->InterfaceForServerCB,
                page->MyHttpServerPort,
                page->HttpServerBuiltinRb,
                page->HttpServerExRb,
                page->HttpServerControlButton,
                page->MyPnpServerIpEdiit,
                page->MyPnpServerPortEdit,
                page->PnpModeMacRb,
                page->PnpModePinRb};
    }
    std::map<QString, bool> Enabled() const {
        std::map<QString, bool> out;
        for (QWidget* c : Controls())
            out[c->objectName()] = c->isEnabled();
        return out;
    }
    // Every control enabled but the named ones.
    std::map<QString, bool> AllEnabledBut(const QStringList& disabled) const {
        std::map<QString, bool> out;
        for (QWidget* c : Controls())
            out[c->objectName()] = !disabled.contains(c->objectName());
        return out;
    }
    static QColor Colour(const QLabel* label) {
        return label->palette().color(QPalette::WindowText);
    }
    void StartHttp() {
        page->MyHttpServerPort->setText(QString::number(FreeLoopbackPort(SOCK_STREAM)));
        page->HttpServerControlButton->click();
        ASSERT_TRUE(page->HttpServerActive());
    }
    // The TFTP server started on a free loopback port; gives the port text.
    QString StartTftp() {
        page->MyTftpServerPort->setText(QString::number(FreeLoopbackPort(SOCK_DGRAM)));
        page->TftpServerControlButton->click();
        EXPECT_TRUE(page->TftpServerActive()) << dialogs.messages().join(", ").toStdString();
        return page->MyTftpServerPort->text();
    }
    // The phone's SUBSCRIBE sent to the group; the NOTIFY it gets within 5 s (empty if none).
    QByteArray SubscribeAndWaitForNotify(LoopbackPhone& phone) {
        SendToLoopbackGroup(group, pnpPort, LoopbackSubscribe(phone.port()));
        QByteArray notify;
        QElapsedTimer clock;
        clock.start();
        WaitHandlingNotices([&] {
            notify = phone.receive({}, 0);
            return !notify.isEmpty() || clock.elapsed() > 5000;
        });
        return notify;
    }
    // The external server chosen, so that the plug-and-play start needs no HTTP server.
    void ChooseExternal(const QString& url = "http://127.0.0.1:1/cfg") {
        page->HttpServerExRb->setChecked(true);
        page->ExHttpServerEdiit->setText(url);
    }

    TForm1* w = nullptr;
    ServerPage* page = nullptr;
    const QString group = OwnMulticastGroup();
    const int pnpPort = FreeLoopbackPort(SOCK_DGRAM);
};

TEST_F(ServerPageTest, HttpPortTextsAreCheckedBeforeAnythingStarts) {
    const struct {
        QString text;
        QString key;
    } cases[] = {{"1024", "LHttpPortError2"}, {"65526", "LHttpPortError2"},
                 {"", "LHttpPortError2"},     {"  ", "LHttpPortError2"},
                 {"60a0", "LHttpPortError1"}, {"-6000", "LHttpPortError1"},
                 {"0x10", "LHttpPortError1"}};
    for (const auto& c : cases) {
        dialogs.clear();
        page->HttpServerExRb->setChecked(true);
        page->MyHttpServerPort->setText(c.text);
        page->HttpServerControlButton->click();
        EXPECT_EQ(dialogs.messages(), QStringList{c.key}) << c.text.toStdString();
        EXPECT_FALSE(page->HttpServerActive());
        // The press always chooses the built-in server, refused or not.
        EXPECT_TRUE(page->HttpServerBuiltinRb->isChecked());
        EXPECT_EQ(page->HttpServerControlButton->text(), "HttpServerControlButton");
    }
}

TEST_F(ServerPageTest, HttpStartAndStopShowTheirCaptionsStatusesAndLogLines) {
    const QString port = QString::number(FreeLoopbackPort(SOCK_STREAM));
    page->MyHttpServerPort->setText(port);
    page->HttpServerExRb->setChecked(true);
    Midway starting = ClickAndLookMidway(page->HttpServerControlButton);
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(starting.caption, "LHttpServerBtnStarting");
    EXPECT_EQ(starting.enabled, AllEnabledBut({"InterfaceForServerCB", "MyHttpServerPort",
                                               "HttpServerBuiltinRb", "HttpServerExRb"}));
    ASSERT_TRUE(page->HttpServerActive());
    EXPECT_TRUE(page->HttpServerBuiltinRb->isChecked());
    EXPECT_EQ(page->HttpServerControlButton->text(), "LHttpServerBtnStop");
    EXPECT_EQ(w->HttpServerStatusLabel->text(), "LHttpServerRunning");
    EXPECT_EQ(Colour(w->HttpServerStatusLabel), kGreen);
    EXPECT_EQ(LogMessages().last(), "Built-in HTTP Server started! Port: " + port);

    Midway stopping = ClickAndLookMidway(page->HttpServerControlButton);
    EXPECT_EQ(stopping.caption, "LHttpServerBtnStopping");
    EXPECT_FALSE(page->HttpServerActive());
    EXPECT_EQ(page->HttpServerControlButton->text(), "HttpServerControlButton");
    EXPECT_EQ(Enabled(), AllEnabledBut({}));
    EXPECT_EQ(w->HttpServerStatusLabel->text(), "HttpServerStatusLabel");
    EXPECT_EQ(Colour(w->HttpServerStatusLabel), kMaroon);
    EXPECT_EQ(LogMessages().last(), "Built-in HTTP Server stopped!");
}

// "Change" applies the language's captions, which know nothing of the servers' states: each
// button and state still shows whether its server runs, and the button still does what it says.
TEST_F(ServerPageTest, ALanguageChangeShowsTheServersRealStates) {
    QByteArray other;
    for (const char* key : kKeys)
        other += QByteArray(key) + "=DE " + key + "\r\n";
    other += "TftpServerStateLabel=DE TftpServerStateLabel\r\n";
    dir.write("ini/lang/Deutsch", other);
    const auto change = [&](const char* language) {
        page->LangOptCB->setEditText(language);
        page->LangConfirmButton->click();
        ASSERT_EQ(w->Language().CurrentName(), language);
    };
    struct Server {
        QPushButton* button;
        std::vector<QLabel*> states;
        const char *stopCaption, *running, *startCaption, *stopped;
    };
    const std::vector<Server> servers = {
        {page->HttpServerControlButton,
         {w->HttpServerStatusLabel},
         "LHttpServerBtnStop",
         "LHttpServerRunning",
         "HttpServerControlButton",
         "HttpServerStatusLabel"},
        {page->MyPnpServerControlBtn,
         {w->PnpServerStatusLabel},
         "LPnpServerBtnStop",
         "LPnpServerRunning",
         "MyPnpServerControlBtn",
         "PnpServerStatusLabel"},
        {page->TftpServerControlButton,
         {w->TftpServerStatusLabel, page->TftpServerStateLabel},
         "LTftpServerBtnStop",
         "LTftpServerRunning",
         "TftpServerControlButton",
         "TftpServerStatusLabel"},
    };
    StartHttp();
    StartTftp();
    page->MyPnpServerControlBtn->click();
    ASSERT_TRUE(page->PnpServerRunning()) << dialogs.messages().join(", ").toStdString();

    change("Deutsch");
    for (const Server& s : servers) {
        SCOPED_TRACE(s.stopCaption);
        EXPECT_EQ(s.button->text(), QString("DE ") + s.stopCaption);
        for (QLabel* state : s.states) {
            EXPECT_EQ(state->text(), QString("DE ") + s.running);
            EXPECT_EQ(Colour(state), kGreen);
        }
    }
    // Each button stops its server (plug-and-play first: it holds the HTTP button).
    page->MyPnpServerControlBtn->click();
    EXPECT_FALSE(page->PnpServerRunning());
    page->HttpServerControlButton->click();
    EXPECT_FALSE(page->HttpServerActive());
    page->TftpServerControlButton->click();
    EXPECT_FALSE(page->TftpServerActive());
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(", ").toStdString();

    // Stopped, a change shows them stopped.
    change("English");
    for (const Server& s : servers) {
        SCOPED_TRACE(s.startCaption);
        EXPECT_EQ(s.button->text(), s.startCaption);
        for (QLabel* state : s.states) {
            EXPECT_EQ(Colour(state), kMaroon);
            EXPECT_NE(state->text(), s.running);
        }
    }
    EXPECT_EQ(w->HttpServerStatusLabel->text(), "HttpServerStatusLabel");
}

TEST_F(ServerPageTest, ABoundPortGivesTheApplicationMessageAndTheStartCaption) {
    // A listener on every address holds the port.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    page->MyHttpServerPort->setText(QString::number(ntohs(a.sin_port)));

    page->HttpServerControlButton->click();
    ::close(holder);
    EXPECT_EQ(dialogs.messages(), QStringList{"LAppError1"});
    EXPECT_FALSE(page->HttpServerActive());
    EXPECT_EQ(page->HttpServerControlButton->text(), "Start");
    // The controls disabled for the start stay so, and the status keeps its text.
    EXPECT_EQ(Enabled(), AllEnabledBut({"InterfaceForServerCB", "MyHttpServerPort",
                                        "HttpServerBuiltinRb", "HttpServerExRb"}));
    EXPECT_EQ(w->HttpServerStatusLabel->text(), "HttpServerStatusLabel");
    EXPECT_FALSE(LogMessages().last().startsWith("Built-in HTTP Server started!"));
}

TEST_F(ServerPageTest, PnpRefusalsComeInTheirOrder) {
    struct Case {
        const char* what;
        std::function<void()> set;
        QString key;
    } cases[] = {
        {"letters in the port", [&] { page->MyPnpServerPortEdit->setText("50a0"); },
         "LPnpPortError1"},
        {"port 80", [&] { page->MyPnpServerPortEdit->setText("80"); }, "LPnpPortError2"},
        {"port 65526", [&] { page->MyPnpServerPortEdit->setText("65526"); }, "LPnpPortError2"},
        {"empty port", [&] { page->MyPnpServerPortEdit->setText(""); }, "LPnpPortError2"},
        {"the port before the interface",
         [&] {
             page->MyPnpServerPortEdit->setText("5a");
             page->InterfaceForServerCB->clear();
         },
         "LPnpPortError1"},
        {"no interface", [&] { page->InterfaceForServerCB->clear(); }, "LPnpError1"},
        {"an empty first interface", [&] { page->InterfaceForServerCB->setItemText(0, ""); },
         "LPnpError1"},
        {"built-in server stopped", [&] { page->HttpServerBuiltinRb->setChecked(true); },
         "LPnpError1"},
        {"external server without a path", [&] { page->ExHttpServerEdiit->clear(); }, "LPnpError3"},
    };
    for (const Case& c : cases) {
        // Everything else as a start would take it.
        page->MyPnpServerPortEdit->setText(QString::number(pnpPort));
        page->InterfaceForServerCB->clear();
        page->InterfaceForServerCB->addItem("127.0.0.1");
        ChooseExternal();
        dialogs.clear();
        c.set();
        page->MyPnpServerControlBtn->click();
        EXPECT_EQ(dialogs.messages(), QStringList{c.key}) << c.what;
        EXPECT_FALSE(page->PnpServerRunning()) << c.what;
        EXPECT_EQ(Enabled(), AllEnabledBut({})) << c.what;
        EXPECT_EQ(page->MyPnpServerControlBtn->text(), "MyPnpServerControlBtn") << c.what;
    }
}

TEST_F(ServerPageTest, PnpStartAnswersTheGroupAndStopGivesTheControlsBack) {
    ChooseExternal(" http://10.9.8.7:6000/cfg ");
    page->MyPnpServerControlBtn->click();
    ASSERT_TRUE(page->PnpServerRunning()) << dialogs.messages().join(", ").toStdString();
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(page->MyPnpServerControlBtn->text(), "LPnpServerBtnStop");
    const std::map<QString, bool> running = AllEnabledBut(
        {"InterfaceForServerCB", "MyPnpServerIpEdiit", "MyPnpServerPortEdit", "PnpModeMacRb",
         "PnpModePinRb", "HttpServerBuiltinRb", "HttpServerExRb", "HttpServerControlButton"});
    EXPECT_EQ(Enabled(), running);
    EXPECT_EQ(w->PnpServerStatusLabel->text(), "LPnpServerRunning");
    EXPECT_EQ(Colour(w->PnpServerStatusLabel), kGreen);
    EXPECT_EQ(LogMessages().last(),
              "PNP Server started! Listen to: " + group + " Port: " + QString::number(pnpPort));

    // A SUBSCRIBE to the group is answered at its Via with the kind-3 NOTIFY.
    LoopbackPhone phone;
    const QByteArray notify = SubscribeAndWaitForNotify(phone);
    DeviceCommandFields f;
    f.kind = DeviceCommandKind::PnpAnswerMac;
    f.user = "MAC0a1b2c3d4e5f";
    f.address = "127.0.0.1";
    f.port = phone.port();
    f.callId = "4711-abc";
    f.body = "http://10.9.8.7:6000/cfg";
    EXPECT_EQ(notify, ComposeDeviceCommand(f));
    EXPECT_EQ(LogMessages().last(), "PNP: MAC MODE, EXTERNAL HTTP SERVER. To: 127.0.0.1:" +
                                        QString::number(phone.port()) +
                                        " Mac: MAC0a1b2c3d4e5f with content = "
                                        "http://10.9.8.7:6000/cfg");

    Midway stopping = ClickAndLookMidway(page->MyPnpServerControlBtn);
    EXPECT_EQ(stopping.caption, "LPnpServerBtnStopping");
    EXPECT_FALSE(page->PnpServerRunning());
    EXPECT_EQ(page->MyPnpServerControlBtn->text(), "MyPnpServerControlBtn");
    // The external server chosen: its radio buttons come back too.
    EXPECT_EQ(Enabled(), AllEnabledBut({}));
    EXPECT_EQ(w->PnpServerStatusLabel->text(), "PnpServerStatusLabel");
    EXPECT_EQ(Colour(w->PnpServerStatusLabel), kMaroon);
    EXPECT_EQ(LogMessages().last(), "PNP Server Stopped!");
    // Stopped, the group is not answered any more.
    SendToLoopbackGroup(group, pnpPort, LoopbackSubscribe(phone.port()));
    QElapsedTimer clock;
    clock.start();
    WaitHandlingNotices([&] { return clock.elapsed() > 300; });
    EXPECT_TRUE(phone.receive({}, 100).isEmpty());
}

// Holds the main thread where a watched control is disabled until the listener runs.
class HoldUntilRunning : public QObject {
  public:
    explicit HoldUntilRunning(ServerPage* page) : page_(page) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            QElapsedTimer clock;
            clock.start();
            while (!page_->PnpServerRunning() && clock.elapsed() < 5000)
                QThread::msleep(1);
        }
        return false;
    }

  private:
    ServerPage* page_;
};

TEST_F(ServerPageTest, PnpStartShowsStartingWithTheControlsDisabled) {
    ChooseExternal();
    page->pnpLookMs = 200;  // the first look comes after the probe below
    // The listener is up before the first look (the last control is disabled only then): the
    // start still shows its caption for the first wait.
    HoldUntilRunning hold(page);
    page->HttpServerControlButton->installEventFilter(&hold);
    QString caption;
    std::map<QString, bool> enabled;
    // The probe reads this test's locals: it must not fire once the test has left.
    QObject probe;
    QTimer::singleShot(50, &probe, [&] {
        caption = page->MyPnpServerControlBtn->text();
        enabled = Enabled();
    });
    page->MyPnpServerControlBtn->click();
    page->HttpServerControlButton->removeEventFilter(&hold);
    ASSERT_TRUE(page->PnpServerRunning());
    EXPECT_EQ(caption, "LPnpServerBtnStarting");
    EXPECT_EQ(enabled,
              AllEnabledBut({"InterfaceForServerCB", "MyPnpServerIpEdiit", "MyPnpServerPortEdit",
                             "PnpModeMacRb", "PnpModePinRb", "HttpServerBuiltinRb",
                             "HttpServerExRb", "HttpServerControlButton"}));
}

TEST_F(ServerPageTest, PinModeWithTheBuiltInServerAndItsStopKeepsTheInterfaceListDisabled) {
    StartHttp();
    const QString httpPort = page->MyHttpServerPort->text();
    page->InterfaceForServerCB->setEditText("192.168.1.2");  // the shown text makes the URL
    page->PnpModePinRb->setChecked(true);
    page->MyPnpServerControlBtn->click();
    ASSERT_TRUE(page->PnpServerRunning()) << dialogs.messages().join(", ").toStdString();

    LoopbackPhone phone;
    SendToLoopbackGroup(group, pnpPort, LoopbackSubscribe(phone.port(), "MACaabbccddeeff"));
    QByteArray notify;
    QElapsedTimer clock;
    clock.start();
    WaitHandlingNotices([&] {
        notify = phone.receive({}, 0);
        return !notify.isEmpty() || clock.elapsed() > 5000;
    });
    const QByteArray url = "http://192.168.1.2:" + httpPort.toLatin1() + "/cfg";
    EXPECT_TRUE(notify.startsWith("NOTIFY sip:MACaabbccddeeff@127.0.0.1:" +
                                  QByteArray::number(phone.port()) + " SIP/2.0 \r\n"));
    EXPECT_TRUE(notify.endsWith("Content-Length: " + QByteArray::number(url.size() + 10) +
                                " \r\n\r\n" + url + "$input.cfg"));
    EXPECT_EQ(
        LogMessages().last(),
        "PNP: PIN MODE, BUILT-IN HTTP SERVER. To: 127.0.0.1:" + QString::number(phone.port()) +
            " Mac: MACaabbccddeeff with content = " + QString::fromLatin1(url));

    page->MyPnpServerControlBtn->click();
    EXPECT_FALSE(page->PnpServerRunning());
    EXPECT_TRUE(page->HttpServerActive());
    // The built-in server keeps the interface list and its radio buttons.
    EXPECT_EQ(Enabled(), AllEnabledBut({"InterfaceForServerCB", "MyHttpServerPort",
                                        "HttpServerBuiltinRb", "HttpServerExRb"}));
    // Stopping the HTTP server afterwards gives the interface list back.
    page->HttpServerControlButton->click();
    EXPECT_EQ(Enabled(), AllEnabledBut({}));
}

TEST_F(ServerPageTest, ASetUpFailureEndsTheStartEarlyWithItsMessage) {
    ChooseExternal();
    page->pnpLookMs = 1000;  // ten looks would take ten seconds
    page->MyPnpServerIpEdiit->setText("not-a-group");
    QElapsedTimer clock;
    clock.start();
    page->MyPnpServerControlBtn->click();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(dialogs.messages(), QStringList{"LPnpError5"});
    EXPECT_FALSE(page->PnpServerRunning());
    EXPECT_EQ(page->MyPnpServerControlBtn->text(), "MyPnpServerControlBtn");
    EXPECT_EQ(Enabled(), AllEnabledBut({}));
    EXPECT_EQ(w->PnpServerStatusLabel->text(), "PnpServerStatusLabel");
}

TEST_F(ServerPageTest, TftpStartServesTheDocumentRootAndStopEndsIt) {
    const struct {
        QString text;
        QString key;
    } refused[] = {{"0", "LTftpPortError2"},
                   {"65536", "LTftpPortError2"},
                   {"", "LTftpPortError2"},
                   {"6a9", "LTftpPortError1"}};
    for (const auto& c : refused) {
        dialogs.clear();
        page->MyTftpServerPort->setText(c.text);
        page->TftpServerControlButton->click();
        EXPECT_EQ(dialogs.messages(), QStringList{c.key}) << c.text.toStdString();
        EXPECT_FALSE(page->TftpServerActive());
    }
    EXPECT_EQ(Colour(page->TftpServerStateLabel), kMaroon);
    dialogs.clear();
    dir.write("server/htdocs/cfg/cfg0a1b2c3d4e5f", "Flag=5678&CheckSum=0&end");
    const QString port = StartTftp();
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(page->TftpServerControlButton->text(), "LTftpServerBtnStop");
    EXPECT_FALSE(page->MyTftpServerPort->isEnabled());
    for (QLabel* status : {w->TftpServerStatusLabel, page->TftpServerStateLabel}) {
        EXPECT_EQ(status->text(), "LTftpServerRunning");
        EXPECT_EQ(Colour(status), kGreen);
    }
    EXPECT_EQ(LogMessages().last(), "Built-in TFTP Server started! Port: " + port);
    // The HTTP server and its controls are not touched.
    EXPECT_FALSE(page->HttpServerActive());
    EXPECT_EQ(Enabled(), AllEnabledBut({}));

    QByteArray out;
    ASSERT_EQ(RunProgram("curl", {"-s", "tftp://127.0.0.1:" + port + "/cfg/cfg0a1b2c3d4e5f"}, &out),
              0);
    EXPECT_EQ(out, "Flag=5678&CheckSum=0&end");
    EXPECT_EQ(LogMessages().last(), "BUILT-IN TFTP SERVER responses to 127.0.0.1 with File " +
                                        dir.path() + "/server/htdocs/cfg/cfg0a1b2c3d4e5f");

    page->TftpServerControlButton->click();
    EXPECT_FALSE(page->TftpServerActive());
    EXPECT_EQ(page->TftpServerControlButton->text(), "TftpServerControlButton");
    EXPECT_TRUE(page->MyTftpServerPort->isEnabled());
    for (QLabel* status : {w->TftpServerStatusLabel, page->TftpServerStateLabel}) {
        EXPECT_EQ(status->text(), "TftpServerStatusLabel");
        EXPECT_EQ(Colour(status), kMaroon);
    }
    EXPECT_EQ(LogMessages().last(), "Built-in TFTP Server stopped!");
}

TEST_F(ServerPageTest, ATftpPortInUseGivesItsOwnMessage) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    page->MyTftpServerPort->setText(QString::number(ntohs(a.sin_port)));
    page->TftpServerControlButton->click();
    ::close(holder);
    EXPECT_EQ(dialogs.messages(), QStringList{"LTftpError2"});
    EXPECT_FALSE(page->TftpServerActive());
    EXPECT_TRUE(page->MyTftpServerPort->isEnabled());
    EXPECT_EQ(page->TftpServerControlButton->text(), "TftpServerControlButton");
    EXPECT_EQ(w->TftpServerStatusLabel->text(), "TftpServerStatusLabel");
}

// With TFTP chosen as the built-in server's protocol, plug-and-play needs the TFTP server and
// hands out its tftp:// URL.
// The other pages ask the window for the server choice; it follows the page's controls, the
// port of the chosen protocol and whether that protocol's server runs.
TEST_F(ServerPageTest, TheServerChoiceOtherPagesAskFollowsThePage) {
    page->InterfaceForServerCB->addItem("10.0.0.2");
    page->InterfaceForServerCB->setCurrentIndex(1);
    page->MyHttpServerPort->setText("6001");
    page->MyTftpServerPort->setText("6969");
    ServerChoice c = w->Context().serverChoice();
    EXPECT_TRUE(c.builtIn);
    EXPECT_EQ(c.protocol, ServerProtocol::Http);
    EXPECT_EQ(c.address, "10.0.0.2");
    EXPECT_EQ(c.firstAddress, "127.0.0.1");
    EXPECT_EQ(c.portText, "6001");
    EXPECT_FALSE(c.running);
    EXPECT_EQ(c.Url(), "http://10.0.0.2:6001/cfg");

    page->InterfaceForServerCB->setCurrentIndex(0);
    page->BuiltinProtocolCB->setCurrentIndex(1);
    const QString port = StartTftp();
    c = w->Context().serverChoice();
    EXPECT_EQ(c.protocol, ServerProtocol::Tftp);
    EXPECT_EQ(c.portText, port);
    EXPECT_TRUE(c.running);
    EXPECT_EQ(c.Url(), "tftp://127.0.0.1:" + port.toUtf8() + "/cfg");
    page->TftpServerControlButton->click();
    EXPECT_FALSE(w->Context().serverChoice().running);

    ChooseExternal(" http://ext.example:8080/cfg ");
    c = w->Context().serverChoice();
    EXPECT_FALSE(c.builtIn);
    EXPECT_EQ(c.Url(), "http://ext.example:8080/cfg");
}

// The access log field sits in the HTTP group and follows the log while "External Server" is
// chosen, into the window's record; the built-in server chosen, it stops.
TEST_F(ServerPageTest, TheAccessLogIsFollowedWhileTheExternalServerIsChosen) {
    AccessLogField& field = *page->AccessLogFld;
    EXPECT_EQ(field.parentWidget(), page->HttpServerGB);
    EXPECT_EQ(field.geometry(), QRect(190, 150, 406, 58));
    const QString log = dir.write("access.log", "");
    field.AccessLogEdit->setText(log);
    EXPECT_FALSE(field.IsFollowing());
    ChooseExternal("http://ext.example:8080/cfg");
    emit page->ExHttpServerEdiit->editingFinished();
    EXPECT_TRUE(field.IsFollowing());
    page->HttpServerBuiltinRb->setChecked(true);
    EXPECT_FALSE(field.IsFollowing());
}

// The DHCP group hands out the URL of the server chosen on the page: refused while the built-in
// server of that protocol is stopped, then checked against the server address (a loopback one is
// refused before any packet is sent). Serving itself is a lab test.
TEST_F(ServerPageTest, TheDhcpGroupServesOnlyWhatThePageHasRunning) {
    DhcpGroup& dhcp = *page->DhcpServerGB;
    EXPECT_EQ(dhcp.geometry(), QRect(10, 375, 610, 170));
    dhcp.DhcpRangeEdit->setText("127.0.0.50-127.0.0.60");
    dhcp.DhcpServerControlButton->click();
    StartHttp();
    const DhcpServing serving = dhcp.serving();
    EXPECT_EQ(serving.bindAddress, "127.0.0.1");
    EXPECT_EQ(serving.url, "http://127.0.0.1:" + page->MyHttpServerPort->text().toUtf8() + "/cfg");
    EXPECT_FALSE(serving.tftpServer);
    EXPECT_TRUE(serving.refusal.isEmpty());
    dhcp.DhcpServerControlButton->click();
    EXPECT_EQ(dialogs.messages(), (QStringList{"LDhcpError11", "LDhcpError2"}));
    EXPECT_FALSE(dhcp.IsProbing());
    EXPECT_FALSE(dhcp.IsRunning());
    EXPECT_EQ(w->DhcpServerStatusLabel->palette().color(QPalette::WindowText), kMaroon);
}

TEST_F(ServerPageTest, PnpHandsOutTheTftpUrlWhenTftpIsChosen) {
    page->BuiltinProtocolCB->setCurrentIndex(page->BuiltinProtocolCB->findText("TFTP"));
    page->HttpServerBuiltinRb->setChecked(true);
    StartHttp();  // the HTTP server does not stand in for the TFTP server
    page->MyPnpServerControlBtn->click();
    EXPECT_EQ(dialogs.messages(), QStringList{"LPnpError6"});
    EXPECT_FALSE(page->PnpServerRunning());

    dialogs.clear();
    const QString tftpPort = StartTftp();
    page->InterfaceForServerCB->setEditText("192.168.1.2");
    page->MyPnpServerControlBtn->click();
    ASSERT_TRUE(page->PnpServerRunning()) << dialogs.messages().join(", ").toStdString();
    EXPECT_FALSE(page->BuiltinProtocolCB->isEnabled());
    EXPECT_FALSE(page->TftpServerControlButton->isEnabled());

    LoopbackPhone phone;
    const QByteArray notify = SubscribeAndWaitForNotify(phone);
    const QByteArray url = "tftp://192.168.1.2:" + tftpPort.toLatin1() + "/cfg";
    EXPECT_TRUE(notify.endsWith(" \r\n\r\n" + url)) << notify.toStdString();
    EXPECT_EQ(
        LogMessages().last(),
        "PNP: MAC MODE, BUILT-IN TFTP SERVER. To: 127.0.0.1:" + QString::number(phone.port()) +
            " Mac: MAC0a1b2c3d4e5f with content = " + QString::fromLatin1(url));

    page->MyPnpServerControlBtn->click();
    EXPECT_FALSE(page->PnpServerRunning());
    EXPECT_TRUE(page->BuiltinProtocolCB->isEnabled());
    EXPECT_TRUE(page->TftpServerControlButton->isEnabled());
    EXPECT_TRUE(page->TftpServerActive());
}

// HTTPS with credentials from the page: the self-signed pair is made in ini/tls for the
// server's address, its fingerprint shown as openssl gives it, curl trusting the pair fetches
// with the credentials, and plug-and-play hands out the https URL with them, the password left
// out of the log.
TEST_F(ServerPageTest, HttpsWithCredentialsMakesItsPairShowsTheFingerprintAndHandsOutItsUrl) {
    ProtectionGroup* p = page->ProtectionGB;
    EXPECT_FALSE(p->HttpsChkB->isChecked());  // off by default
    EXPECT_TRUE(p->AllowListEdit->text().isEmpty());
    EXPECT_TRUE(p->AuthUserEdit->text().isEmpty());
    p->HttpsChkB->setChecked(true);
    p->AuthUserEdit->setText("phone");
    p->AuthPasswordEdit->setText("p@ss word");
    dir.write("server/htdocs/cfg/cfg0a1b2c3d4e5f", "config");
    StartHttp();
    if (HasFatalFailure())
        return;
    const QString port = page->MyHttpServerPort->text();
    const QString cert = dir.file("ini/tls/server.crt");
    struct stat keyStat {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("ini/tls/server.key")).constData(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
    QByteArray out;
    RunProgram("openssl", {"x509", "-in", cert, "-noout", "-fingerprint", "-sha256"}, &out);
    const QString fingerprint = QString::fromLatin1(out.trimmed()).section('=', 1);
    EXPECT_EQ(p->TlsFingerprintText->text().replace('\n', ':'), fingerprint);
    out.clear();
    RunProgram("openssl", {"x509", "-in", cert, "-noout", "-ext", "subjectAltName"}, &out);
    EXPECT_TRUE(out.contains("IP Address:127.0.0.1")) << out.constData();
    for (QWidget* c : std::initializer_list<QWidget*>{p->HttpsChkB, p->TlsCertEdit, p->AuthUserEdit,
                                                      p->AllowListEdit})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();

    const auto curl = [&](const QString& userInfo) {
        QByteArray body;
        RunProgram("curl",
                   {"--silent", "--cacert", cert, "--write-out", " %{http_code}",
                    "https://" + userInfo + "127.0.0.1:" + port + "/cfg/cfg0a1b2c3d4e5f"},
                   &body);
        return body;
    };
    EXPECT_EQ(curl("phone:p%40ss%20word@"), "config 200");
    EXPECT_TRUE(curl("").endsWith(" 401"));

    page->MyPnpServerControlBtn->click();
    ASSERT_TRUE(page->PnpServerRunning()) << dialogs.messages().join(", ").toStdString();
    LoopbackPhone phone;
    const QByteArray notify = SubscribeAndWaitForNotify(phone);
    const QByteArray url = "https://phone:p%40ss%20word@127.0.0.1:" + port.toLatin1() + "/cfg";
    EXPECT_TRUE(notify.endsWith(" \r\n\r\n" + url)) << notify.toStdString();
    page->MyPnpServerControlBtn->click();
    page->HttpServerControlButton->click();
    EXPECT_TRUE(p->HttpsChkB->isEnabled());

    const QStringList log = LogMessages();
    EXPECT_TRUE(log.contains("Built-in HTTP Server: made a self-signed certificate: " + cert))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("Built-in HTTP Server: HTTPS, certificate " + cert + ", SHA-256 " +
                             fingerprint));
    EXPECT_TRUE(log.contains("Built-in HTTP Server: credentials required, user phone"));
    EXPECT_TRUE(
        log.join('\n').contains("with content = https://phone:***@127.0.0.1:" + port + "/cfg"));
    EXPECT_FALSE(log.join('\n').contains("p%40ss")) << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("p@ss"));
}

// The settings (they may hold the password) and a chosen key, reached below the document root
// by a hard link or a name of their own, are handed out by neither server.
TEST_F(ServerPageTest, NeitherServerHandsOutTheSettingsOrTheKey) {
    if (!QFile::exists(SettingsFile()))
        dir.write("ini/setting.ini", "[HTTP SERVER]\r\n");
    QDir().mkpath(dir.file("server/htdocs/cfg"));
    ASSERT_EQ(::link(QFile::encodeName(SettingsFile()).constData(),
                     QFile::encodeName(dir.file("server/htdocs/cfg/settings.cfg")).constData()),
              0);
    const QString key = dir.write("server/htdocs/tls/chosen.key", "-----BEGIN PRIVATE KEY-----");
    page->ProtectionGB->SetProtection(
        {false, dir.file("server/htdocs/tls/chosen.crt"), key, "", "", ""});
    StartHttp();
    if (HasFatalFailure())
        return;
    const QString tftpPort = StartTftp();
    for (const QString path : {"/cfg/settings.cfg", "/tls/chosen.key"}) {
        SCOPED_TRACE(path.toStdString());
        QByteArray out;
        RunProgram("curl",
                   {"--silent", "--write-out", " %{http_code}",
                    "http://127.0.0.1:" + page->MyHttpServerPort->text() + path},
                   &out);
        EXPECT_EQ(out, "403 Forbidden\r\n 403");
        out.clear();
        EXPECT_NE(RunProgram("curl", {"--silent", "tftp://127.0.0.1:" + tftpPort + path}, &out), 0);
        EXPECT_TRUE(out.isEmpty());
    }
    EXPECT_EQ(LogMessages().filter("the server's key and credentials are never served").size(), 4);
}

// What cannot be used is named by a message before a server starts.
TEST_F(ServerPageTest, ProtectionThatCannotBeUsedIsRefusedBeforeAServerStarts) {
    ProtectionGroup* p = page->ProtectionGB;
    const QString junk = dir.write("junk.pem", "not PEM\n");
    const struct {
        bool https;
        QString cert, key, allow, user, password, key_;
    } cases[] = {
        {false, "", "", "10.0.0.1/33", "", "", "LAllowListError1"},
        {false, "", "", "", "phone", "", "LAuthError1"},
        {false, "", "", "", "", "secret", "LAuthError1"},
        {false, "", "", "", "ph:one", "secret", "LAuthError2"},
        {true, junk, "", "", "", "", "LHttpsError1"},
        {true, junk, junk, "", "", "", "LHttpsError2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_.toStdString());
        dialogs.clear();
        p->SetProtection({c.https, c.cert, c.key, c.allow, c.user, c.password});
        page->MyHttpServerPort->setText(QString::number(FreeLoopbackPort(SOCK_STREAM)));
        page->HttpServerControlButton->click();
        EXPECT_FALSE(page->HttpServerActive());
        ASSERT_EQ(dialogs.messages().size(), 1);
        EXPECT_EQ(dialogs.messages().first(), c.key_);
        EXPECT_TRUE(page->MyHttpServerPort->isEnabled());
    }
    // The allow-list applies to TFTP too.
    dialogs.clear();
    p->SetProtection({false, "", "", "10.0.0.1, nowhere", "", ""});
    page->MyTftpServerPort->setText(QString::number(FreeLoopbackPort(SOCK_DGRAM)));
    page->TftpServerControlButton->click();
    EXPECT_FALSE(page->TftpServerActive());
    EXPECT_EQ(dialogs.messages(), QStringList{"LAllowListError1"});
}

TEST_F(ServerPageTest, TheCertificateAndKeyAreChosenThroughTheDialogs) {
    ProtectionGroup* p = page->ProtectionGB;
    dialogs.paths = {"/etc/phones/server.crt", "/etc/phones/server.key"};
    p->TlsCertBtn->click();
    p->TlsKeyBtn->click();
    EXPECT_EQ(p->TlsCertEdit->text(), "/etc/phones/server.crt");
    EXPECT_EQ(p->TlsKeyEdit->text(), "/etc/phones/server.key");
    ASSERT_EQ(dialogs.shown.size(), 2);
    for (const RecordingDialogs::Shown& shown : dialogs.shown) {
        EXPECT_EQ(shown.kind, RecordingDialogs::Shown::OpenFile);
        EXPECT_TRUE(shown.filter.contains("*.pem"));
    }
    p->TlsCertBtn->click();  // cancelled: kept
    EXPECT_EQ(p->TlsCertEdit->text(), "/etc/phones/server.crt");
    // The own networks leave loopback out and are a list the server takes.
    p->AllowOwnNetworksBtn->click();
    AddressAllowList list;
    EXPECT_TRUE(list.Parse(p->AllowListEdit->text())) << p->AllowListEdit->text().toStdString();
    if (!list.IsEmpty()) {
        EXPECT_FALSE(list.Allows(0x7f000001));
    }
}

// In a network namespace of its own where ports under 30000 need a privilege, run without it
// (the test starts itself there), the binds of the plug-and-play, the TFTP and the HTTP server
// are refused with EACCES.
TEST_F(ServerPageTest, AccessDeniedGivesItsOwnMessage) {
    const QString port = qEnvironmentVariable("ORVO_TEST_PRIVILEGED_PORT");
    if (!port.isEmpty()) {
        ChooseExternal();
        page->MyPnpServerPortEdit->setText(port);
        page->MyPnpServerControlBtn->click();
        EXPECT_EQ(dialogs.messages(), QStringList{"LPnpError4"});
        EXPECT_FALSE(page->PnpServerRunning());
        EXPECT_EQ(Enabled(), AllEnabledBut({}));
        // The TFTP server's message names the ways out: a higher port or the capability.
        dialogs.clear();
        page->MyTftpServerPort->setText(port);
        page->TftpServerControlButton->click();
        EXPECT_EQ(dialogs.messages(), QStringList{"LTftpError1"});
        EXPECT_FALSE(page->TftpServerActive());
        EXPECT_TRUE(page->MyTftpServerPort->isEnabled());

        // The built-in HTTP server: the application's handler shows its message and the button
        // offers the start again; the other controls stay as the start left them.
        dialogs.clear();
        page->MyHttpServerPort->setText(port);
        page->HttpServerControlButton->click();
        EXPECT_EQ(dialogs.messages(), QStringList{"LAppError1"});
        EXPECT_FALSE(page->HttpServerActive());
        EXPECT_EQ(page->HttpServerControlButton->text(), "Start");
        EXPECT_EQ(w->HttpServerStatusLabel->text(), "HttpServerStatusLabel");
        EXPECT_EQ(Enabled(), AllEnabledBut({"InterfaceForServerCB", "MyHttpServerPort",
                                            "HttpServerBuiltinRb", "HttpServerExRb"}));
        return;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    // Exit 77: the namespace could not be set up (no namespaces, a read-only /proc/sys).
    const QString script =
        "{ ip link set lo up && echo 30000 > /proc/sys/net/ipv4/ip_unprivileged_port_start; } "
        "|| exit 77; exec setpriv --bounding-set -net_bind_service \"$0\" "
        "--gtest_filter=ServerPageTest.AccessDeniedGivesItsOwnMessage";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVO_TEST_PRIVILEGED_PORT", "20000");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare",
                {"--net", "--", "sh", "-c", script, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    if (out.contains("unshare failed") || child.exitCode() == 77)
        GTEST_SKIP() << "no network namespace for the test: " << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
