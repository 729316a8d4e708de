#include "DataFolder.h"

#include "platform/DataFiles.h"

#include <QRegularExpression>

QString taskBodyName(int number)
{
    return QStringLiteral("Task%1.ini").arg(number);
}

bool isDataFileName(const QString& name)
{
    static const QRegularExpression taskBody(QStringLiteral("^Task\\d+\\.ini$"));
    return name == PendingListName || name == CompletedListName || name == SettingsFileName || name == RunLedgerName ||
           name == RunOutcomesName || taskBody.match(name).hasMatch();
}

QStringList removeLeftoverTempFiles(DataFiles& files, const QString& programFolder)
{
    return files.removeLeftovers(programFolder, isDataFileName);
}
