#include "batch/BatchRun.h"

#include "app/MyLog.h"
#include "app/SettingsStore.h"
#include "config/BinFile.h"
#include "config/CfgCrypto.h"
#include "config/CfgTemplate.h"
#include "config/XmlFile.h"
#include "support/RecordingDialogs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <iterator>
#include <map>

namespace {

BatchTable table(const QByteArray& csv, BatchMode mode = BatchMode::Mac) {
    BatchTable t;
    EXPECT_EQ(t.LoadCsv(csv, mode), "");
    return t;
}

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class Run : public ::testing::Test {
  protected:
    Run() : tpl(&dialogs, nullptr) {
        tpl.setSaveEnabled = [this](bool on) { saveEnabled = on; };
        auto& p = tpl.Parameters();
        p.Set(2, "admin");
        p.Set(35, "{$username.line.1}");
        p.Set(237, "{$cfg_srv_path}");
        p.Set(271, "1");
        p.Set(8000, "{$admin_pass}");
        out = dir.path() + "/out";
        QDir().mkpath(out);
        job.folder = out;
    }

    BatchOutcome run(const BatchTable& t) { return RunBatch(t, tpl, job, dialogs, nullptr); }

    // The template with some values replaced.
    ParameterSet with(std::initializer_list<std::pair<PNumber, QByteArray>> values) const {
        ParameterSet s = tpl.Parameters();
        for (const auto& [p, v] : values)
            s.Set(p, v);
        return s;
    }

    TempDir dir;
    QString out;
    RecordingDialogs dialogs;
    CfgTemplate tpl;
    bool saveEnabled = true;
    BatchJob job;
};

TEST_F(Run, WritesEachModeFormatAndProtectionByteForByteAsTheWriters) {
    const QByteArray csv =
        "KEY,{$username.line.1},{$admin_pass}\r\n"
        " 02E5D2AABBCC ,alice,\xC3\xA9t\xC3\xA9\r\n"
        "02E5D2000002,bob,pw2\r\n";
    const ParameterSet row1 = with({{35, "alice"}, {8000, "\xC3\xA9t\xC3\xA9"}});
    const ParameterSet row2 = with({{35, "bob"}, {8000, "pw2"}});
    const struct {
        BatchFormat format;
        bool scrambled, encrypted;
        QByteArray key;
        std::function<QByteArray(const ParameterSet&)> bytes;
    } forms[] = {
        {BatchFormat::Bin, false, false, "", [](auto& s) { return BuildBinText(s); }},
        {BatchFormat::Bin, true, false, "",
         [](auto& s) { return ScrambleBinText(BuildBinText(s)); }},
        {BatchFormat::Xml, false, false, "", [](auto& s) { return PrintXmlConfig(s); }},
        {BatchFormat::Xml, false, true, "0123abcd",
         [](auto& s) { return EncryptedXmlBytes(PrintXmlConfig(s), "0123abcd"); }},
        {BatchFormat::Xml, false, true, "",
         [](auto& s) { return EncryptedXmlBytes(PrintXmlConfig(s), ""); }},
    };
    for (const BatchMode mode : {BatchMode::Mac, BatchMode::Pin}) {
        QByteArray text = csv;
        text.replace("KEY", mode == BatchMode::Mac ? "MAC" : "PIN");
        const BatchTable t = table(text, mode);
        for (const auto& f : forms) {
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            job.mode = mode;
            job.format = f.format;
            job.scrambled = f.scrambled;
            job.xmlEncrypted = f.encrypted;
            job.xmlKey = f.key;
            const BatchOutcome o = run(t);
            const bool xml = f.format == BatchFormat::Xml;
            const QString n1 = mode == BatchMode::Mac
                                   ? (xml ? "cfg02e5d2aabbcc.xml" : "cfg02e5d2aabbcc")
                                   : (xml ? "02e5d2aabbcc.xml" : "02e5d2aabbcc.cfg");
            const QString n2 = QString(n1).replace("aabbcc", "000002");
            const std::string what = std::to_string(int(mode)) + "/" +
                                     std::to_string(int(f.format)) +
                                     (f.scrambled ? " scrambled" : "") +
                                     (f.encrypted ? " encrypted " : "") + f.key.toStdString();
            EXPECT_EQ(o.status, BatchOutcome::Status::Ran);
            EXPECT_EQ(o.written, (QStringList{out + "/" + n1, out + "/" + n2})) << what;
            QStringList names{n1, n2};
            names.sort();
            EXPECT_EQ(filesIn(out), names) << what;  // no temporary file left behind
            EXPECT_EQ(ReadFileBytes(out + "/" + n1), f.bytes(row1)) << what;
            EXPECT_EQ(ReadFileBytes(out + "/" + n2), f.bytes(row2)) << what;
            EXPECT_TRUE(dialogs.messages().isEmpty()) << what;
        }
    }
}

TEST_F(Run, ManyRowsKeepTheirOrderBytesAndMessagesInEveryForm) {
    // Enough rows that files are formed well ahead of the writing: rows without an identifier,
    // refused identifiers and files that cannot be written are spread among them.
    const int rows = 300;
    QByteArray csv = "MAC,{$username.line.1},{$admin_pass}\r\n";
    QStringList written, failed;
    std::map<QString, ParameterSet> expected;
    for (int i = 1; i <= rows; ++i) {
        const QByteArray id = QByteArray::number(0x0a0000000000LL + i, 16).rightJustified(12, '0');
        const QByteArray user = "user" + id + (i % 3 ? "" : " & <friends>");
        const QByteArray pass = "pw" + QByteArray::number(i * 7919);
        if (i % 50 == 7) {
            csv += "," + user + "," + pass + "\r\n";
            continue;
        }
        const QByteArray busy =
            QByteArray::number(0x0b0000000000LL + i, 16).rightJustified(12, '0');
        const QByteArray cell = i % 50 == 13 ? "a/" + id : i % 50 == 21 ? busy : id;
        csv += cell + "," + user + "," + pass + "\r\n";
        const QString path = out + "/cfg" + QString::fromUtf8(cell);
        (i % 50 == 13 || i % 50 == 21 ? failed : written) << path;
        expected[path] = with({{35, user}, {8000, pass}});
    }
    const BatchTable t = table(csv);
    const struct {
        bool scrambled, encrypted;
        std::function<QByteArray(const ParameterSet&)> bytes;
    } forms[] = {
        {false, false, [](auto& s) { return BuildBinText(s); }},
        {true, false, [](auto& s) { return ScrambleBinText(BuildBinText(s)); }},
        {false, false, [](auto& s) { return PrintXmlConfig(s); }},
        {false, true, [](auto& s) { return EncryptedXmlBytes(PrintXmlConfig(s), "9a8b"); }},
    };
    for (size_t f = 0; f < std::size(forms); ++f) {
        SCOPED_TRACE(f);
        QDir(out).removeRecursively();
        for (int i = 21; i <= rows; i += 50)
            QDir().mkpath(out + "/cfg" +
                          QString::number(0x0b0000000000LL + i, 16).rightJustified(12, '0') +
                          (f >= 2 ? ".xml" : "") + "/x");
        dialogs.clear();
        job.format = f >= 2 ? BatchFormat::Xml : BatchFormat::Bin;
        job.scrambled = forms[f].scrambled;
        job.xmlEncrypted = forms[f].encrypted;
        job.xmlKey = "9a8b";
        const QString ext = f >= 2 ? ".xml" : "";
        const auto withExt = [&](const QStringList& paths) {
            QStringList l;
            for (const QString& p : paths)
                l << p + ext;
            return l;
        };
        const BatchOutcome o = run(t);
        EXPECT_EQ(o.written, withExt(written));
        EXPECT_EQ(o.failed, withExt(failed));
        QStringList messages;
        for (const QString& path : failed)
            messages << (path.contains("/cfga/") ? "LCsvError9" : "LCfgError3");
        EXPECT_EQ(dialogs.messages(), messages);
        for (const QString& path : written)
            ASSERT_EQ(ReadFileBytes(path + ext), forms[f].bytes(expected[path]))
                << path.toStdString();
    }
    EXPECT_EQ(tpl.Parameters(), with({}));
}

TEST_F(Run, EncryptedXmlDecryptsWithOpensslToThePrintedDocument) {
    job.format = BatchFormat::Xml;
    job.xmlEncrypted = true;
    job.xmlKey = "02E5D2A1";
    ASSERT_EQ(run(table("MAC,{$admin_pass}\r\n02E5D2000001,secret\r\n")).written.size(), 1);
    const Aes128Block k = HexKeyToBytes(job.xmlKey);
    const Aes128Block iv = CfgIv();
    QByteArray plain;
    ASSERT_EQ(RunProgram("openssl",
                         {"enc", "-d", "-aes-128-cbc", "-nopad", "-K",
                          QByteArray(reinterpret_cast<const char*>(k.data()), 16).toHex(), "-iv",
                          QByteArray(reinterpret_cast<const char*>(iv.data()), 16).toHex(), "-in",
                          out + "/cfg02e5d2000001.xml"},
                         &plain),
              0);
    const QByteArray printed = PrintXmlConfig(with({{8000, "secret"}}));
    EXPECT_EQ(plain.left(printed.size()), printed);
    EXPECT_EQ(plain.mid(printed.size()), QByteArray(plain.size() - printed.size(), '\0'));
    EXPECT_TRUE(plain.contains("<P8000>secret</P8000>"));
}

TEST_F(Run, PutsTheParameterSetBackAsTheCommitLeftIt) {
    int commits = 0;
    tpl.commitEditor = [&] {
        ++commits;
        tpl.Parameters().Set(2, "committed");
    };
    const ParameterSet expected = with({{2, "committed"}});
    SettingsStore pno;
    pno.LoadText(
        "[PNO]\r\np_upgrade_mode=9001\r\np_cfg_server_path=237\r\np_fw_server_path=9002\r\n");
    job.autofill = true;
    job.serverAddress = "192.168.1.10";
    job.portText = "6000";
    job.pno = &pno;
    const BatchOutcome o = run(
        table("MAC,{$username.line.1},{$admin_pass}\r\n0a0000000001,a,b\r\n0a0000000002,c,d\r\n"));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(o.written.size(), 2);
    // The autofilled parameters that did not exist are gone again, the others hold their values.
    EXPECT_EQ(tpl.Parameters(), expected);
    EXPECT_FALSE(saveEnabled);
    ParameterSet file;
    ASSERT_EQ(ReadBinFile(out + "/cfg0a0000000002", file), BinReadStatus::Ok);
    EXPECT_EQ(file.Value(2), "committed");
    EXPECT_EQ(file.Value(35), "c");
}

TEST_F(Run, MapsHeadersToParametersByTheirWholeValue) {
    // Same header twice: the later column wins. A header of no parameter, an empty header and
    // one differing in letter case are ignored.
    const BatchOutcome o =
        run(table("MAC,{$username.line.1},{$nothing},{$username.line.1},,{$ADMIN_PASS}\r\n"
                  "02E5D2000001,first,x,second,y,z\r\n"));
    ASSERT_EQ(o.written.size(), 1);
    ParameterSet file;
    ASSERT_EQ(ReadBinFile(o.written[0], file), BinReadStatus::Ok);
    EXPECT_EQ(file, with({{35, "second"}}));
}

TEST_F(Run, LaterRowsOverwriteTheValuesOfEarlierOnes) {
    // Row 2 has no cell for the second column: it keeps row 1's value in the set.
    const BatchOutcome o = run(
        table("MAC,{$username.line.1},{$admin_pass}\r\n0a0000000001,a,b\r\n0a0000000002,c\r\n"));
    ASSERT_EQ(o.written.size(), 2);
    ParameterSet file;
    ASSERT_EQ(ReadBinFile(out + "/cfg0a0000000002", file), BinReadStatus::Ok);
    EXPECT_EQ(file, with({{35, "c"}, {8000, ""}}));
}

// A MAC in any spelling writes the name the phone asks for, and the log says so; an identifier
// that is no MAC writes nothing and is named in one message.
TEST_F(Run, NamesFilesByTheMacThePhoneAsksFor) {
    MyLog log;
    log.SetDirectory(dir.path());
    ASSERT_EQ(log.Open(), 0);
    const BatchTable t = table(
        "MAC,{$admin_pass}\r\n"
        "02-E5-D2-AA-BB-CC,a\r\n"
        "   ,skipped\r\n"
        ",skipped\r\n"
        "0a:1b:2c:00:00:12,b\r\n"
        "MAC0A1B2C000013,c\r\n"
        "\"  0A1B2C000014 \",d\r\n"
        "\"  AbC \",e\r\n"
        "0a:1b:2c:00:00:1,f\r\n");
    const BatchOutcome o = RunBatch(t, tpl, job, dialogs, &log);
    log.Close();
    EXPECT_EQ(o.written, (QStringList{out + "/cfg02e5d2aabbcc", out + "/cfg0a1b2c000012",
                                      out + "/cfg0a1b2c000013", out + "/cfg0a1b2c000014"}));
    EXPECT_EQ(filesIn(out), (QStringList{"cfg02e5d2aabbcc", "cfg0a1b2c000012", "cfg0a1b2c000013",
                                         "cfg0a1b2c000014"}));
    EXPECT_TRUE(o.failed.isEmpty());
    EXPECT_EQ(o.notMacs, (QStringList{"abc", "0a:1b:2c:00:00:1"}));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].text.keys(), QStringList{"LBatchNotMac"});
    EXPECT_EQ(dialogs.shown[0].text.raw(), "LBatchNotMacabc, 0a:1b:2c:00:00:1");
    QStringList lines = QString::fromUtf8(ReadFileBytes(log.FileName())).split("\r\n");
    for (QString& line : lines)
        line = line.section(' ', 2);  // without the date and time
    EXPECT_EQ(lines, (QStringList{
                         "CFG BATCH: MAC 02-e5-d2-aa-bb-cc written as cfg02e5d2aabbcc, the name "
                         "the phone asks for",
                         "CFG BATCH: MAC 0a:1b:2c:00:00:12 written as cfg0a1b2c000012, the name "
                         "the phone asks for",
                         "CFG BATCH: MAC mac0a1b2c000013 written as cfg0a1b2c000013, the name the "
                         "phone asks for",
                         "CFG BATCH: Not a MAC address, no file written: abc",
                         "CFG BATCH: Not a MAC address, no file written: 0a:1b:2c:00:00:1",
                         "CFG BATCH: placeholders no CSV column fills, left in the files as they "
                         "are: P35={$username.line.1} P237={$cfg_srv_path}",
                         "CFG BATCH: BIN format, Batch to: " + out, ""}));
    EXPECT_EQ(BatchFileName(BatchMode::Pin, BatchFormat::Xml, "12345"), "12345.xml");
    EXPECT_EQ(BatchFileName(BatchMode::Pin, BatchFormat::Bin, "12345"), "12345.cfg");
}

TEST_F(Run, WritesFilesWhoseNamesAreAsLongAsTheFolderTakes) {
    // A PIN of 251 characters gives names of 255 bytes in PIN mode.
    job.mode = BatchMode::Pin;
    const QByteArray pin(251, '7');
    const BatchTable t = table("PIN,{$admin_pass}\r\n" + pin + ",a\r\n", BatchMode::Pin);
    for (const BatchFormat format : {BatchFormat::Bin, BatchFormat::Xml}) {
        for (const bool protectedFile : {false, true}) {
            job.format = format;
            job.scrambled = protectedFile;
            job.xmlEncrypted = protectedFile;
            const QString name = pin + (format == BatchFormat::Xml ? ".xml" : ".cfg");
            for (int round = 0; round < 2; ++round) {  // new, then replacing
                const BatchOutcome o = run(t);
                EXPECT_EQ(o.written, QStringList{out + "/" + name});
                EXPECT_TRUE(o.failed.isEmpty());
            }
            EXPECT_EQ(filesIn(out), QStringList{name});
            QFile::remove(out + "/" + name);
        }
    }
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

TEST_F(Run, AnIdentifierWithASlashWritesNothingOutsideTheFolder) {
    job.mode = BatchMode::Pin;
    const BatchOutcome o =
        run(table("PIN,{$admin_pass}\r\n../escape,a\r\n12345,b\r\n", BatchMode::Pin));
    EXPECT_EQ(o.written, QStringList{out + "/12345.cfg"});
    EXPECT_EQ(o.failed, QStringList{out + "/../escape.cfg"});
    EXPECT_EQ(o.refused, QStringList{out + "/../escape.cfg"});
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/escape.cfg"));
    // Refused as a name that leads out of the folder, not reported as a file not written.
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].text, UiText::key("LCsvError9").addLiteral("../escape"));
}

TEST_F(Run, AFileThatCannotBeWrittenShowsItsMessageAndTheRunGoesOn) {
    QDir().mkpath(out + "/cfg0b0000000001/x");  // a folder in the way of the file
    const BatchOutcome o = run(table("MAC,{$admin_pass}\r\n0b0000000001,a\r\n0f0000000001,b\r\n"));
    EXPECT_EQ(o.failed, QStringList{out + "/cfg0b0000000001"});
    EXPECT_EQ(o.written, QStringList{out + "/cfg0f0000000001"});
    EXPECT_EQ(dialogs.messages(), QStringList{"LCfgError3"});
}

TEST_F(Run, AMissingFolderIsReportedOnceAndNothingChanges) {
    job.folder = dir.path() + "/missing";
    const ParameterSet before = tpl.Parameters();
    const BatchOutcome o = run(table("MAC,{$admin_pass}\r\n1,a\r\n2,b\r\n3,c\r\n"));
    EXPECT_EQ(o.status, BatchOutcome::Status::NoFolder);
    EXPECT_TRUE(o.written.isEmpty());
    EXPECT_EQ(dialogs.messages(), QStringList{"LCfgError3"});
    EXPECT_EQ(tpl.Parameters(), before);
}

class Autofill : public Run {
  protected:
    Autofill() {
        pno.LoadText(
            "[PNO]\r\np_upgrade_mode=271\r\np_cfg_server_path=237\r\np_fw_server_path=9002\r\n");
        job.autofill = true;
        job.serverAddress = "192.168.1.10";
        job.portText = " 06000";
        job.pno = &pno;
    }
    SettingsStore pno;
};

TEST_F(Autofill, PointsEveryFileAtTheFirstServerAddress) {
    tpl.Parameters().Set(271, "0");
    // The cfg server path's placeholder no longer finds its parameter; "1" (now the upgrade
    // mode's value) is not taken either.
    const BatchOutcome o =
        run(table("MAC,{$cfg_srv_path},1,{$admin_pass}\r\n0a0000000001,x,y,pw\r\n"));
    ASSERT_EQ(o.written.size(), 1);
    ParameterSet file;
    ASSERT_EQ(ReadBinFile(o.written[0], file), BinReadStatus::Ok);
    EXPECT_EQ(file, with({{271, "1"},
                          {237, "http://192.168.1.10:6000/cfg"},
                          {9002, "http://192.168.1.10:6000/fw"},
                          {8000, "pw"}}));
    EXPECT_EQ(tpl.Parameters().Value(271), "0");
    EXPECT_FALSE(tpl.Parameters().Contains(9002));
}

TEST_F(Autofill, AMissingKeySetsNoParameter) {
    pno.LoadText("[PNO]\r\np_cfg_server_path=237\r\n");
    const BatchOutcome o = run(table("MAC,{$admin_pass}\r\n0a0000000001,pw\r\n"));
    ParameterSet file;
    ASSERT_EQ(ReadBinFile(o.written.value(0), file), BinReadStatus::Ok);
    EXPECT_EQ(file, with({{237, "http://192.168.1.10:6000/cfg"}, {8000, "pw"}}));
    EXPECT_FALSE(file.Contains(0));
}

// 0 (the shipped value of a key that names no parameter), an empty value, a text and a negative
// number fill nothing: never a parameter P0.
TEST_F(Autofill, ZeroOrNoNumberFillsNothing) {
    for (const char* value : {"0", "", "abc", "-5", " 0"}) {
        SCOPED_TRACE(value);
        pno.LoadText(QByteArray("[PNO]\r\np_upgrade_mode=") + value +
                     "\r\np_cfg_server_path=237\r\np_fw_server_path=" + value + "\r\n");
        const BatchOutcome o =
            run(table("MAC,{$admin_pass},{$username.line.1}\r\n0a0000000001,pw,u\r\n"));
        ParameterSet file;
        ASSERT_EQ(ReadBinFile(o.written.value(0), file), BinReadStatus::Ok);
        EXPECT_EQ(file, with({{237, "http://192.168.1.10:6000/cfg"}, {8000, "pw"}, {35, "u"}}));
        EXPECT_FALSE(file.Contains(0));
        EXPECT_FALSE(file.Contains(-5));
    }
}

// The URLs follow the protocol chosen for the built-in server, as plug-and-play's do.
TEST_F(Autofill, FollowsTheChosenProtocol) {
    job.protocol = ServerProtocol::Tftp;
    job.portText = "1069";
    job.urlAccess = {true, "phone", "pw"};  // HTTPS and credentials are the HTTP server's
    const BatchOutcome o = run(table("MAC,{$admin_pass}\r\n0a0000000001,pw\r\n"));
    ParameterSet file;
    ASSERT_EQ(ReadBinFile(o.written.value(0), file), BinReadStatus::Ok);
    EXPECT_EQ(file.Value(237), "tftp://192.168.1.10:1069/cfg");
    EXPECT_EQ(file.Value(9002), "tftp://192.168.1.10:1069/fw");
}

TEST_F(Autofill, WithoutAServerAddressNothingIsWritten) {
    job.serverAddress = " ";
    const ParameterSet before = tpl.Parameters();
    const BatchOutcome o = run(table("MAC,{$admin_pass}\r\n1,pw\r\n"));
    EXPECT_EQ(o.status, BatchOutcome::Status::NoServerAddress);
    EXPECT_TRUE(filesIn(out).isEmpty());
    EXPECT_EQ(dialogs.messages(), QStringList{"No server address to autofill!"});
    EXPECT_EQ(tpl.Parameters(), before);
}

TEST(AutofillUrl, ReadsThePortAsADecimalNumber) {
    EXPECT_EQ(AutofillUrl("10.0.0.5", "6000", "/cfg"), "http://10.0.0.5:6000/cfg");
    EXPECT_EQ(AutofillUrl("10.0.0.5", " 6000 ", "/fw"), "http://10.0.0.5:6000/fw");
    EXPECT_EQ(AutofillUrl("10.0.0.5", "08080", "/cfg"), "http://10.0.0.5:8080/cfg");
    // Over HTTPS with credentials, as the servers page is set.
    EXPECT_EQ(AutofillUrl("10.0.0.5", "6000", "/fw", {true, "phone", "p@ss"}),
              "https://phone:p%40ss@10.0.0.5:6000/fw");
    // TFTP carries no credentials.
    EXPECT_EQ(
        AutofillUrl("10.0.0.5", "0069", "/cfg", {true, "phone", "p@ss"}, ServerProtocol::Tftp),
        "tftp://10.0.0.5:69/cfg");
}

TEST(BatchLog, LinesNameFormatProtectionAutofillAndDestination) {
    const struct {
        BatchFormat format;
        bool scrambled, encrypted, autofill, toServer;
        const char* line;
    } cases[] = {
        {BatchFormat::Bin, false, false, false, false, "CFG BATCH: BIN format, Batch to: /d"},
        {BatchFormat::Bin, true, true, true, false,
         "CFG BATCH: BIN format, Default Encrypt, Autofill Server Path, Batch to: /d"},
        {BatchFormat::Xml, false, true, false, false, "CFG BATCH: XML format, Batch to: /d"},
        {BatchFormat::Xml, false, true, true, true,
         "CFG BATCH: XML format, Encrypted, Autofill Server Path, Batch to built-in server: /d"},
        {BatchFormat::Bin, true, true, false, true,
         "CFG BATCH: BIN format, Default Encrypt, Batch to built-in server: /d"},
    };
    for (const auto& c : cases) {
        BatchJob job;
        job.format = c.format;
        job.scrambled = c.scrambled;
        job.xmlEncrypted = c.encrypted;
        job.autofill = c.autofill;
        job.destination = c.toServer ? BatchDestination::BuiltInServer : BatchDestination::Folder;
        job.folder = "/d";
        EXPECT_EQ(BatchLogLine(job), c.line);
    }
}

TEST_F(Run, LogsWhatEachXmlFileLeftOut) {
    MyLog log;
    log.SetDirectory(dir.path());
    ASSERT_EQ(log.Open(), 0);
    tpl.Parameters().Set(2, "adm\x02in");
    // Every placeholder filled: no line names one.
    const BatchTable t = table(
        "MAC,{$admin_pass},{$username.line.1},{$cfg_srv_path}\r\n0a0000000001,pw\x01,u,c\r\n"
        "0a0000000002,pw,u,c\r\n");
    job.format = BatchFormat::Xml;
    const BatchOutcome o = RunBatch(t, tpl, job, dialogs, &log);
    job.format = BatchFormat::Bin;  // bin files hold every byte
    RunBatch(t, tpl, job, dialogs, &log);
    log.Close();
    ASSERT_EQ(o.losses.size(), 2u);
    EXPECT_EQ(o.losses[0].first, out + "/cfg0a0000000001.xml");
    EXPECT_EQ(XmlLossText(o.losses[0].second),
              XmlLossText({{"P2", {"U+0002"}}, {"P8000", {"U+0001"}}}));
    EXPECT_EQ(o.losses[1].first, out + "/cfg0a0000000002.xml");
    EXPECT_EQ(XmlLossText(o.losses[1].second), XmlLossText({{"P2", {"U+0002"}}}));
    QStringList lines = QString::fromUtf8(ReadFileBytes(log.FileName())).split("\r\n");
    for (QString& line : lines)
        line = line.section(' ', 2);  // without the date and time
    EXPECT_EQ(lines, (QStringList{XmlLossLogLine(out + "/cfg0a0000000001.xml", o.losses[0].second),
                                  XmlLossLogLine(out + "/cfg0a0000000002.xml", o.losses[1].second),
                                  "CFG BATCH: XML format, Batch to: " + out,
                                  "CFG BATCH: BIN format, Batch to: " + out, ""}));
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

// The placeholders no column fills are named once per run, in the outcome and in one log line
// before the run's own; filled and autofilled ones are not.
TEST_F(Run, NamesThePlaceholdersNoColumnFills) {
    MyLog log;
    log.SetDirectory(dir.path());
    ASSERT_EQ(log.Open(), 0);
    tpl.Parameters().Set(1007, "{$sip_server.line.1|sip.example.net}");
    tpl.Parameters().Set(320, "{x+|*x+}");  // a dial plan, no placeholder
    const BatchOutcome o = run(
        table("MAC,{$admin_pass}\r\n0a0000000001,pw\r\n0a0000000002,pw\r\n0a0000000003,pw\r\n"));
    const QString named =
        "P35={$username.line.1} P237={$cfg_srv_path} "
        "P1007={$sip_server.line.1|sip.example.net}";
    EXPECT_EQ(UnfilledPlaceholderList(o.unfilled), named);
    const BatchOutcome logged =
        RunBatch(table("MAC,{$admin_pass}\r\n0a0000000001,pw\r\n0a0000000002,pw\r\n"), tpl, job,
                 dialogs, &log);
    EXPECT_EQ(UnfilledPlaceholderList(logged.unfilled), named);

    SettingsStore pno;
    pno.LoadText("[PNO]\r\np_cfg_server_path=237\r\n");
    job.autofill = true;
    job.serverAddress = "10.0.0.5";
    job.portText = "6000";
    job.pno = &pno;
    const BatchOutcome filled = RunBatch(
        table("MAC,{$admin_pass},{$username.line.1},{$sip_server.line.1|sip.example.net}\r\n"
              "0a0000000001,pw,u,s\r\n"),
        tpl, job, dialogs, &log);
    EXPECT_TRUE(filled.unfilled.empty()) << UnfilledPlaceholderList(filled.unfilled).toStdString();
    log.Close();
    QStringList lines = QString::fromUtf8(ReadFileBytes(log.FileName())).split("\r\n");
    for (QString& line : lines)
        line = line.section(' ', 2);  // without the date and time
    EXPECT_EQ(lines,
              (QStringList{"CFG BATCH: placeholders no CSV column fills, left in the files as they "
                           "are: " +
                               named,
                           "CFG BATCH: BIN format, Batch to: " + out,
                           "CFG BATCH: BIN format, Autofill Server Path, Batch to: " + out, ""}));
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

TEST_F(Run, WritesItsLogLineAndReportsProgress) {
    MyLog log;
    log.SetDirectory(dir.path());
    ASSERT_EQ(log.Open(), 0);
    std::vector<std::pair<int, int>> ticks;
    QByteArray csv = "MAC,{$admin_pass}\r\n";
    for (int i = 1; i <= 5; ++i)
        csv += QByteArray::number(0x0a0000000000LL + i, 16).rightJustified(12, '0') + ",v\r\n";
    RunBatch(
        table(csv), tpl, job, dialogs, &log,
        [&](int done, int n) {
            ticks.push_back({done, n});
        },
        0);
    log.Close();
    EXPECT_TRUE(ReadFileBytes(log.FileName())
                    .endsWith(" CFG BATCH: BIN format, Batch to: " + out.toUtf8() + "\r\n"));
    ASSERT_GE(ticks.size(), 2u);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_LE(ticks[i - 1].first, ticks[i].first);
    EXPECT_EQ(ticks.back(), std::make_pair(5, 5));
}

}  // namespace
