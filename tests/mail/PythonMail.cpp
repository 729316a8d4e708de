#include "PythonMail.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

QJsonObject parseWithPython(const QByteArray& raw)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return {{"error", "python3 is not on PATH"}};
    QProcess process;
    process.start(python, {QStringLiteral(VL_TEST_DATA_DIR "/../mail/parse_mail.py")});
    if (!process.waitForStarted(20000))
        return {{"error", process.errorString()}};
    process.write(raw);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {{"error", QString::fromUtf8(process.readAllStandardError())}};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

Mailboxes pythonMailboxes(const QJsonValue& value)
{
    Mailboxes out;
    for (const QJsonValue& v : value.toArray())
        out.append({v.toArray()[0].toString(), v.toArray()[1].toString()});
    return out;
}
