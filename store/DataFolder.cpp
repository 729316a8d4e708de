#include "DataFolder.h"

#include "platform/DataFiles.h"

#include <QRegularExpression>

bool isDataFileName(const QString& name)
{
    static const QRegularExpression taskBody(QStringLiteral("^Task\\d+\\.ini$"));
    return name == QLatin1String("Vorlanttask.ini") || name == QLatin1String("Havingtask.ini") ||
           name == QLatin1String("Vorlantis.vlt") || taskBody.match(name).hasMatch();
}

QStringList removeLeftoverTempFiles(DataFiles& files, const QString& programFolder)
{
    return files.removeLeftovers(programFolder, isDataFileName);
}
