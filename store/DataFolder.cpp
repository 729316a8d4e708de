#include "DataFolder.h"

#include "HolidayCalendar.h"

#include "platform/AppError.h"
#include "platform/DataFiles.h"
#include "platform/LineFile.h"

#include <QRegularExpression>

QString taskBodyName(int number)
{
    return QStringLiteral("Task%1.ini").arg(number);
}

bool isDataFileName(const QString& name)
{
    static const QRegularExpression taskBody(QStringLiteral("^Task\\d+\\.ini$"));
    return name == PendingListName || name == CompletedListName || name == SettingsFileName || name == RunLedgerName ||
           name == RunOutcomesName || name == HolidayFileName || taskBody.match(name).hasMatch();
}

QStringList removeLeftoverTempFiles(DataFiles& files, const QString& programFolder)
{
    return files.removeLeftovers(programFolder, isDataFileName);
}

DataLines readDataLines(DataFiles& files, const QString& path)
{
    DataLines read;
    try {
        if (const std::optional<QByteArray> bytes = files.read(path))
            read.lines = splitLines(*bytes);
    } catch (const AppError& e) {
        read.errors.append(e.text());
    }
    return read;
}
