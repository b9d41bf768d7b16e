// The URLs phones are told, and the form log lines show them in; QUrl reads them back.
#include "app/ServerUrl.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QUrl>

TEST(ConfigServerUrl, CarriesTheSchemeAndPercentEncodedCredentialsThatQUrlReadsBack) {
    const struct {
        ServerProtocol protocol;
        UrlAccess access;
        QByteArray url;
    } cases[] = {
        {ServerProtocol::Http, {}, "http://10.0.0.2:6000/cfg"},
        {ServerProtocol::Http, {true, {}, {}}, "https://10.0.0.2:6000/cfg"},
        {ServerProtocol::Http, {true, "phone", "secret"}, "https://phone:secret@10.0.0.2:6000/cfg"},
        {ServerProtocol::Http,
         {false, "a b", "p@ss:w/o?r#d%\xc3\xb6"},
         "http://a%20b:p%40ss%3Aw%2Fo%3Fr%23d%25%C3%B6@10.0.0.2:6000/cfg"},
        {ServerProtocol::Http, {true, "ph.one_~-", "x"}, "https://ph.one_~-:x@10.0.0.2:6000/cfg"},
        // TFTP has no credentials and no TLS.
        {ServerProtocol::Tftp, {true, "phone", "secret"}, "tftp://10.0.0.2:6000/cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const QByteArray url =
            ConfigServerUrl(ServerSource::BuiltIn, "10.0.0.2", " 6000 ", {}, c.protocol, c.access);
        EXPECT_EQ(url, c.url);
        const QUrl read(QString::fromLatin1(url), QUrl::StrictMode);
        ASSERT_TRUE(read.isValid()) << read.errorString().toStdString();
        EXPECT_EQ(read.host(), "10.0.0.2");
        EXPECT_EQ(read.port(), 6000);
        EXPECT_EQ(read.path(), "/cfg");
        if (c.protocol == ServerProtocol::Http) {
            EXPECT_EQ(read.userName(QUrl::FullyDecoded).toUtf8(), c.access.user);
            EXPECT_EQ(read.password(QUrl::FullyDecoded).toUtf8(), c.access.password);
        }
    }
    // An external server's URL is handed out as it is written.
    EXPECT_EQ(
        ConfigServerUrl(ServerSource::External, "10.0.0.2", "6000", " https://u:p@cfg.example/x ",
                        ServerProtocol::Http, {true, "phone", "secret"}),
        "https://u:p@cfg.example/x");
}

TEST(UrlWithoutPassword, HidesThePasswordOfTheUserInfoOnly) {
    const struct {
        QByteArray url, shown;
    } cases[] = {
        {"https://phone:p%40ss@10.0.0.2:6000/cfg", "https://phone:***@10.0.0.2:6000/cfg"},
        {"http://:secret@10.0.0.2:6000/cfg", "http://:***@10.0.0.2:6000/cfg"},
        {"https://phone:@10.0.0.2/cfg", "https://phone:***@10.0.0.2/cfg"},
        {"https://phone:secret@10.0.0.2", "https://phone:***@10.0.0.2"},
        // A user name alone is a token: hidden as a whole.
        {"https://phone@10.0.0.2:6000/cfg", "https://***@10.0.0.2:6000/cfg"},
        {"https://t0k3n@host/", "https://***@host/"},
        // Typed without percent-encoding, a password may hold "/", "?", "#" and "@": the user
        // information runs to the last "@".
        {"https://phone:raw/slash@host/cfg", "https://phone:***@host/cfg"},
        {"https://phone:a?b#c@host/cfg", "https://phone:***@host/cfg"},
        {"https://phone:p@ss/w@rd@10.0.0.2:6000/cfg", "https://phone:***@10.0.0.2:6000/cfg"},
        // An "@" after a host and port belongs to the path or query.
        {"http://10.0.0.2/cfg?mail=a@b.example", "http://10.0.0.2/cfg?mail=a@b.example"},
        {"http://[fd00::2]:6000/a@b", "http://[fd00::2]:6000/a@b"},
        {"http://10.0.0.2:6000/cfg", "http://10.0.0.2:6000/cfg"},
        {"http://10.0.0.2:6000/a@b:c", "http://10.0.0.2:6000/a@b:c"},
        {"tftp://10.0.0.2:69/cfg", "tftp://10.0.0.2:69/cfg"},
        {"/cfg/cfg0a1b2c3d4e5f", "/cfg/cfg0a1b2c3d4e5f"},
        {"", ""},
        // The body of a PIN-mode command: the URL after its own text.
        {"https://phone:secret@10.0.0.2:6000/cfg/$input.cfg",
         "https://phone:***@10.0.0.2:6000/cfg/$input.cfg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlWithoutPassword(c.url), c.shown) << c.url.toStdString();
}

TEST(IsHostName, TakesNamesOfLabelsAndRefusesAddressLikeOrBrokenText) {
    for (const char* name :
         {"phones", "phones.example", "a-b.example.org", "x1", "a.b2c", "xn--bcher-kva.example"})
        EXPECT_TRUE(IsHostName(name)) << name;
    const QString longLabel(64, 'a');
    for (const QString& text :
         {QString("300.1.1.1"), QString("10.0.0.1"), QString("1.2.3"), QString("123"), QString(),
          QString("no such host"), QString("-a.example"), QString("a-.example"),
          QString("a..example"), QString("example."), QString(".example"), QString("a_b.example"),
          QString("*.example"), QString("host:80"), QString("h\u00f6st"), longLabel,
          (QString(62, 'a') + ".").repeated(4) + "example"})
        EXPECT_FALSE(IsHostName(text)) << text.toStdString();
}
