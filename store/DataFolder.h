#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class DataFiles;

// The names of the program's data files in the program folder.
inline constexpr QLatin1String PendingListName("Vorlanttask.ini");
inline constexpr QLatin1String CompletedListName("Havingtask.ini");
inline constexpr QLatin1String SettingsFileName("Vorlantis.vlt");
// The ledger of the scheduled runs made (RunLedger).
inline constexpr QLatin1String RunLedgerName("Vorlantisrun.ini");
// How each recorded run ended (RunOutcomes).
inline constexpr QLatin1String RunOutcomesName("Vorlantisresult.ini");
QString taskBodyName(int number);

// The order in which the files that a run changes reach the disk when they are
// written later (DataFiles::replaceLater): the settled lists first, then the
// settings, the run's outcome and the ledger that records it, so that a crash
// never leaves a run recorded whose lists are not on disk. The body files
// that no list names any more go last.
enum WriteStage : int
{
    ListsStage,
    SettingsStage,
    OutcomesStage,
    LedgerStage,
    UnusedBodiesStage,
};

// True for the names of the program's data files in the program folder:
// "Vorlanttask.ini", "Havingtask.ini", "Task<N>.ini", "Vorlantis.vlt" and
// "Vorlantisrun.ini", "Vorlantisresult.ini" and "Vorlantisholiday.ini".
bool isDataFileName(const QString& name);

// The first start step, before anything is read: deletes the temporary files
// that a save cut short by a crash or a kill left beside the data files. The
// data files themselves are whole (old or new) and are not touched. Returns
// the names removed.
QStringList removeLeftoverTempFiles(DataFiles& files, const QString& programFolder);

// The lines of a data file, or the text of why it could not be read. A file
// that is not there has no lines and no error.
struct DataLines
{
    QList<QByteArray> lines;
    QStringList errors;
};
DataLines readDataLines(DataFiles& files, const QString& path);

// Where the data files live, decided once at start before anything is read.
//   `chosen` (the --data-dir switch), when not empty: that folder.
//   Otherwise the program's own folder when it already holds a task list or
//   the settings file, or when this user may write there and it is not one of
//   the system's program folders (/usr, /bin, /sbin, /opt): a copy of the
//   program carried in its own folder keeps its data beside it.
//   Otherwise `userFolder`, the per-user data folder (see userDataFolder()).
// Returns an absolute, clean path; nothing is created.
QString chooseDataFolder(const QString& programFolder, const QString& chosen, const QString& userFolder);

// The per-user data folder: $XDG_DATA_HOME/Vorlantis, by default
// ~/.local/share/Vorlantis.
QString userDataFolder();

// Makes the data folder when it is missing, readable only by its owner (its
// parents with the usual rights). False when it cannot be made.
bool makeDataFolder(const QString& folder);
