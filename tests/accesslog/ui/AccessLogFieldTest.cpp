// The access log field offscreen: its captions in every supplied language, following the log it
// names (chosen through the dialogs) into a real record below the external URL's path, its
// setting, and what it shows when it cannot follow.
#include "accesslog/ui/AccessLogField.h"
#include "app/LanguageTable.h"
#include "app/Localization.h"
#include "app/MyLog.h"
#include "app/SettingsStore.h"
#include "app/SettingsTable.h"
#include "record/ProvisioningRecord.h"
#include "support/EventLoopWait.h"
#include "support/RecordingDialogs.h"
#include "support/Sqlite3Cli.h"
#include "support/SuppliedLanguages.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QThread>

namespace {

// A line of nginx's for a file below path.
QByteArray logLine(const QByteArray& path, int n) {
    return "10.0.0.1 - - [10/Dec/2026:14:03:07 +0100] \"GET " + path + " HTTP/1.1\" 200 " +
           QByteArray::number(n) + " \"-\" \"X100\"\n";
}

class AccessLogFieldTest : public ::testing::Test {
  protected:
    AccessLogFieldTest() {
        EXPECT_EQ(table_.LoadFile(SourcePath("data/ini/lang/English")),
                  LanguageTable::LoadResult::Ok);
        ctx_.localization = &localization_;
        ctx_.dialogs = &dialogs_;
        ctx_.log = &log_;
        ctx_.record = &record_;
        log_.SetLineObserver([this](const QByteArray& line) { lines_ << QString::fromUtf8(line); });
    }

    QString text(const char* key) const { return table_.Translate(key); }
    bool logged(const QString& part) const {
        for (const QString& line : lines_)
            if (line.contains(part))
                return true;
        return false;
    }

    TempDir dir_;
    QString recordFile_ = dir_.file("db/provisioning.sqlite");
    LanguageTable table_;
    RecordingDialogs dialogs_;
    Localization localization_{&table_, &dialogs_};
    MyLog log_;
    QStringList lines_;
    ProvisioningRecord record_;
    AppContext ctx_;
};

TEST_F(AccessLogFieldTest, EveryCaptionAndTextHasALineInEverySuppliedLanguage) {
    AccessLogField field(ctx_, nullptr);
    QStringList names;
    for (const QWidget* w : field.findChildren<QWidget*>())
        if (!w->objectName().endsWith("Edit"))
            names << w->objectName();
    EXPECT_EQ(names, (QStringList{"AccessLogLabel", "AccessLogBtn", "AccessLogStateLabel"}));
    names << "LAccessLogHint"
          << "LAccessLogFollowing"
          << "LAccessLogSkipped";
    for (int i = 1; i <= 4; ++i)
        names << QString("LAccessLogError%1").arg(i);
    EXPECT_EQ(NamesWithoutText(names), QStringList{});
    // Placed before the field is shown, wide enough for their captions.
    for (QWidget* w :
         {static_cast<QWidget*>(field.AccessLogLabel), static_cast<QWidget*>(field.AccessLogBtn),
          static_cast<QWidget*>(field.AccessLogStateLabel)})
        EXPECT_GT(w->width(), w->fontMetrics().horizontalAdvance(w->property("text").toString()))
            << w->objectName().toStdString();
    EXPECT_GT(field.AccessLogEdit->width(), 100);
    EXPECT_EQ(field.AccessLogLabel->text(), "Access log:");
    EXPECT_EQ(field.AccessLogStateLabel->text(), "Not followed");
}

// The log chosen with "..." is followed into the window's record: the lines of files below the
// URL's path, each once; a log named in the field instead is followed from then on; Stop ends
// it. The path goes into the settings and comes back.
TEST_F(AccessLogFieldTest, FollowsTheChosenLogIntoTheRecordBelowTheUrlsPath) {
    ASSERT_TRUE(record_.Open(recordFile_));
    const QString first =
        dir_.write("logs/access.log", logLine("/site/cfg/cfg0a1b2c000001", 1) +
                                          logLine("/favicon.ico", 2) + "no line of nginx\n");
    AccessLogField field(ctx_, nullptr);
    field.resize(406, 58);
    field.Translate();
    EXPECT_EQ(field.AccessLogEdit->toolTip(), text("LAccessLogHint"));
    field.Follow("http://user:secret@phones.example.org/site/cfg");
    EXPECT_FALSE(field.IsFollowing());  // nothing named yet
    EXPECT_EQ(field.AccessLogStateLabel->text(), "Not followed");

    dialogs_.paths = {first};
    field.AccessLogBtn->click();
    ASSERT_EQ(dialogs_.shown.size(), 1);
    EXPECT_EQ(dialogs_.shown[0].kind, RecordingDialogs::Shown::OpenFile);
    EXPECT_EQ(field.AccessLogEdit->text(), first);
    EXPECT_TRUE(field.IsFollowing());
    const QString following = text("LAccessLogFollowing").arg(1) + text("LAccessLogSkipped").arg(1);
    ASSERT_TRUE(RunEventsUntil([&] { return field.AccessLogStateLabel->text() == following; }))
        << field.AccessLogStateLabel->text().toStdString();
    EXPECT_EQ(Sqlite3Rows(recordFile_, "SELECT phone, path, protocol, source FROM fetches"),
              QStringList{"0a1b2c000001|cfg0a1b2c000001|external|" + first});
    EXPECT_TRUE(logged("ACCESS LOG: Following " + first + " below /site/cfg"));

    // Another log named in the field.
    const QString second = dir_.write("logs/other.log", logLine("/site/cfg/cfg0a1b2c000002", 3));
    field.AccessLogEdit->setText(second);
    emit field.AccessLogEdit->editingFinished();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return field.AccessLogStateLabel->text() == text("LAccessLogFollowing").arg(1); }));
    EXPECT_EQ(Sqlite3Value(recordFile_, "SELECT group_concat(phone) FROM fetches"),
              "0a1b2c000001,0a1b2c000002");

    field.Stop();
    EXPECT_FALSE(field.IsFollowing());
    EXPECT_EQ(field.AccessLogStateLabel->text(), "Not followed");
    QFile f(second);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(logLine("/site/cfg/cfg0a1b2c000003", 4));
    f.close();
    QThread::msleep(3 * LogFollowWorker::kPollMs);
    QApplication::processEvents();
    EXPECT_EQ(Sqlite3Value(recordFile_, "SELECT count(*) FROM fetches"), "2");
    EXPECT_EQ(field.AccessLogStateLabel->text(), "Not followed");

    SettingsStore settings;
    ASSERT_TRUE(settings.LoadFile(SourcePath("data/ini/$default.ini")));
    field.WriteSettings(settings);
    EXPECT_EQ(settings.Read(Setting::AccessLogPath), second);
    AccessLogField again(ctx_, nullptr);
    again.ReadSettings(settings);
    EXPECT_EQ(again.AccessLogEdit->text(), second);
}

// What keeps a log from being followed is shown, in the state's colour of a stopped server.
TEST_F(AccessLogFieldTest, ShowsWhyALogIsNotFollowed) {
    const QString log = dir_.write("access.log", logLine("/cfg/cfg0a1b2c000001", 1));
    AccessLogField field(ctx_, nullptr);
    field.AccessLogEdit->setText(log);
    // The record is off.
    field.Follow("http://phones.example.org/cfg");
    EXPECT_FALSE(field.IsFollowing());
    EXPECT_EQ(field.AccessLogStateLabel->text(), text("LAccessLogError3"));
    EXPECT_EQ(field.AccessLogStateLabel->palette().color(QPalette::WindowText), QColor(128, 0, 0));

    ASSERT_TRUE(record_.Open(recordFile_));
    field.Follow("http://phones.example.org/a/../cfg");
    EXPECT_FALSE(field.IsFollowing());
    EXPECT_EQ(field.AccessLogStateLabel->text(),
              text("LAccessLogError4") + "http://phones.example.org/a/../cfg");

    // A log that is not there: told, and followed once it is.
    field.AccessLogEdit->setText(dir_.file("missing.log"));
    field.Follow("http://phones.example.org/cfg");
    EXPECT_TRUE(field.IsFollowing());
    ASSERT_TRUE(RunEventsUntil([&] {
        return field.AccessLogStateLabel->text() ==
               text("LAccessLogError2") + "No such file or directory";
    })) << field.AccessLogStateLabel->text().toStdString();
    EXPECT_TRUE(logged("ACCESS LOG: " + dir_.file("missing.log") + ": No such file or directory"));
    QFile::copy(log, dir_.file("missing.log"));
    ASSERT_TRUE(RunEventsUntil(
        [&] { return field.AccessLogStateLabel->text() == text("LAccessLogFollowing").arg(1); }));
    EXPECT_EQ(field.AccessLogStateLabel->palette().color(QPalette::WindowText), QColor(0, 128, 0));
}

}  // namespace
