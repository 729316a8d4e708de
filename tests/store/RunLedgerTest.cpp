#include "StoreFixture.h"

#include "platform/AppError.h"
#include "store/RunLedger.h"
#include "store/RunOutcomes.h"

#include <QDir>

namespace {

using RunLedgerTest = StoreTest;

TEST_F(RunLedgerTest, RunLedgerKeepsItsRunsAcrossARestartAndStaysSmall)
{
    const QString file = path(QStringLiteral("Vorlantisrun.ini"));
    // A hand-damaged file: lines that do not parse are dropped, the rest kept.
    writeBytes(file, "2024-05-16 08:00|3|sent\r\ngarbage\r\n2024-05-16 8:00|4|x\r\n2024-05-16 08:01|x|y\r\n"
                     "2024-05-01 07:00|5|reminder\r\n2024-05-16 09:00|6\r\n");
    RunLedger ledger(folder.path(), files);
    EXPECT_TRUE(ledger.load().isEmpty());
    EXPECT_EQ(ledger.size(), 3);
    const Occurrence sent{3, QDateTime(QDate(2024, 5, 16), QTime(8, 0))};
    EXPECT_TRUE(ledger.contains(sent));
    EXPECT_EQ(ledger.result(sent).word(), "sent");
    EXPECT_FALSE(ledger.contains(Occurrence{3, QDateTime(QDate(2024, 5, 17), QTime(8, 0))}));

    ledger.record(Occurrence{7, QDateTime(QDate(2024, 5, 16), QTime(7, 30))}, RunResult::Failed);
    ledger.save(QDateTime(QDate(2024, 5, 16), QTime(9, 30)));
    // Sorted, CR LF, and what is older than the horizon is gone.
    EXPECT_EQ(readBytes(file), "2024-05-16 07:30|7|failed\r\n2024-05-16 08:00|3|sent\r\n2024-05-16 09:00|6|\r\n");

    RunLedger again(folder.path(), files);
    again.load();
    EXPECT_EQ(again.result(Occurrence{7, QDateTime(QDate(2024, 5, 16), QTime(7, 30))}).word(), "failed");

    // A file that cannot be written is reported by name and stays as it was.
    files.failing << QStringLiteral("Vorlantisrun.ini");
    again.record(Occurrence{8, QDateTime(QDate(2024, 5, 16), QTime(10, 0))}, RunResult::Sent);
    try {
        again.save(QDateTime(QDate(2024, 5, 16), QTime(10, 0)));
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.text().contains(file));
    }
    EXPECT_FALSE(readBytes(file).contains("|8|"));
}

TEST_F(RunLedgerTest, UnreadableRunFilesAreReportedByNameAndLoadNothing)
{
    // A folder where the file should be cannot be read (as root, modes don't stop us).
    for (const char* name : {"Vorlantisrun.ini", "Vorlantisresult.ini"})
        QDir(folder.path()).mkdir(QLatin1String(name));
    RunLedger ledger(folder.path(), files);
    const QStringList ledgerErrors = ledger.load();
    ASSERT_EQ(ledgerErrors.size(), 1);
    EXPECT_TRUE(ledgerErrors[0].contains(QStringLiteral("Vorlantisrun.ini")));
    EXPECT_EQ(ledger.size(), 0);

    RunOutcomes outcomes(folder.path(), files);
    const QStringList outcomeErrors = outcomes.load();
    ASSERT_EQ(outcomeErrors.size(), 1);
    EXPECT_TRUE(outcomeErrors[0].contains(QStringLiteral("Vorlantisresult.ini")));
    EXPECT_TRUE(outcomes.entries().isEmpty());
}

// A run whose lists wait to be written stays off the disk until they have
// gone: a save for a run about to start writes what the file held for it.
TEST_F(RunLedgerTest, ARunRecordedAfterItsListsReachesTheFileOnlyWithThem)
{
    const QString file = path(QStringLiteral("Vorlantisrun.ini"));
    const QDateTime now(QDate(2024, 5, 16), QTime(9, 0));
    const Occurrence mail{1, QDateTime(QDate(2024, 5, 16), QTime(8, 0))};
    const Occurrence reminder{2, QDateTime(QDate(2024, 5, 16), QTime(8, 0))};
    const Occurrence next{3, QDateTime(QDate(2024, 5, 16), QTime(8, 1))};
    RunLedger ledger(folder.path(), files);
    ledger.record(mail, RunResult::Handed);
    ledger.saveAhead(now);
    ledger.recordAfterLists(mail, RunResult::Sent);
    ledger.recordAfterLists(reminder, RunResult::Reminder);
    ledger.record(next, RunResult::Started);
    ledger.saveAhead(now);
    EXPECT_EQ(readBytes(file), "2024-05-16 08:00|1|handed\r\n2024-05-16 08:01|3|started\r\n");
    EXPECT_EQ(ledger.result(mail).word(), "sent"); // in memory it has ended

    ledger.save(now); // with the lists
    EXPECT_EQ(readBytes(file), "2024-05-16 08:00|1|sent\r\n2024-05-16 08:00|2|reminder\r\n"
                               "2024-05-16 08:01|3|started\r\n");
    ledger.saveAhead(now);
    EXPECT_EQ(readBytes(file), "2024-05-16 08:00|1|sent\r\n2024-05-16 08:00|2|reminder\r\n"
                               "2024-05-16 08:01|3|started\r\n");
}

// Every result word on disk is read as the result it names and written back
// byte for byte; a word this program does not write is kept as it was.
TEST_F(RunLedgerTest, EveryResultWordIsWrittenBackAsItWasRead)
{
    const QByteArray ledgerFile = "2024-05-16 08:00|1|started\r\n2024-05-16 08:00|2|handed\r\n"
                                  "2024-05-16 08:00|3|retry:2\r\n2024-05-16 08:00|4|sent:4\r\n"
                                  "2024-05-16 08:00|5|skipped\r\n2024-05-16 08:00|6|retry:02\r\n"
                                  "2024-05-16 08:00|7|sent:1\r\n2024-05-16 08:00|8|later\r\n"
                                  "2024-05-16 08:00|9|retry:\r\n2024-05-16 08:01|1|\r\n";
    writeBytes(path(QStringLiteral("Vorlantisrun.ini")), ledgerFile);
    RunLedger ledger(folder.path(), files);
    ledger.load();
    const QDateTime at(QDate(2024, 5, 16), QTime(8, 0));
    EXPECT_EQ(ledger.result(Occurrence{3, at}), LedgerResult(RunResult::Retry, 2));
    EXPECT_EQ(ledger.result(Occurrence{4, at}), LedgerResult(RunResult::Sent, 4));
    EXPECT_EQ(ledger.result(Occurrence{5, at}), LedgerResult(RunResult::Skipped));
    for (const int number : {6, 7, 8, 9})
        EXPECT_EQ(ledger.result(Occurrence{number, at}).result, RunResult::Unknown) << number;
    EXPECT_EQ(ledger.withResult(RunResult::Handed), QList<Occurrence>({Occurrence{2, at}}));
    ledger.save(at);
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlantisrun.ini"))), ledgerFile);

    const QByteArray outcomesFile = "2024-05-16 08:00:05|sent|2|0||A\r\n2024-05-16 08:00:06|retrying|1|451|busy|B\r\n"
                                    "2024-05-16 08:00:07|later|1|0||C\r\n";
    writeBytes(path(QStringLiteral("Vorlantisresult.ini")), outcomesFile);
    RunOutcomes outcomes(folder.path(), files);
    outcomes.load();
    ASSERT_EQ(outcomes.entries().size(), 3);
    EXPECT_EQ(outcomes.entries()[0].result, RunResult::Sent);
    EXPECT_EQ(outcomes.entries()[1].result, RunResult::Retrying);
    EXPECT_EQ(RunOutcomes::shownResult(outcomes.entries()[2]), QStringLiteral("later"));
    outcomes.save();
    EXPECT_EQ(readBytes(path(QStringLiteral("Vorlantisresult.ini"))), outcomesFile);
}

} // namespace
