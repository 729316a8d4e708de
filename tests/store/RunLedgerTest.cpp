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
    EXPECT_EQ(ledger.result(sent), "sent");
    EXPECT_FALSE(ledger.contains(Occurrence{3, QDateTime(QDate(2024, 5, 17), QTime(8, 0))}));

    ledger.record(Occurrence{7, QDateTime(QDate(2024, 5, 16), QTime(7, 30))}, "failed");
    ledger.save(QDateTime(QDate(2024, 5, 16), QTime(9, 30)));
    // Sorted, CR LF, and what is older than the horizon is gone.
    EXPECT_EQ(readBytes(file), "2024-05-16 07:30|7|failed\r\n2024-05-16 08:00|3|sent\r\n2024-05-16 09:00|6|\r\n");

    RunLedger again(folder.path(), files);
    again.load();
    EXPECT_EQ(again.result(Occurrence{7, QDateTime(QDate(2024, 5, 16), QTime(7, 30))}), "failed");

    // A file that cannot be written is reported by name and stays as it was.
    files.failing << QStringLiteral("Vorlantisrun.ini");
    again.record(Occurrence{8, QDateTime(QDate(2024, 5, 16), QTime(10, 0))}, "sent");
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
    ledger.record(mail, "handed");
    ledger.saveAhead(now);
    ledger.recordAfterLists(mail, "sent");
    ledger.recordAfterLists(reminder, "reminder");
    ledger.record(next, "started");
    ledger.saveAhead(now);
    EXPECT_EQ(readBytes(file), "2024-05-16 08:00|1|handed\r\n2024-05-16 08:01|3|started\r\n");
    EXPECT_EQ(ledger.result(mail), "sent"); // in memory it has ended

    ledger.save(now); // with the lists
    EXPECT_EQ(readBytes(file), "2024-05-16 08:00|1|sent\r\n2024-05-16 08:00|2|reminder\r\n"
                               "2024-05-16 08:01|3|started\r\n");
    ledger.saveAhead(now);
    EXPECT_EQ(readBytes(file), "2024-05-16 08:00|1|sent\r\n2024-05-16 08:00|2|reminder\r\n"
                               "2024-05-16 08:01|3|started\r\n");
}

} // namespace
