#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>

CommandLine parseCommandLine(const QStringList& arguments, bool strict)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vorlantis：定时发送邮件、定时提醒。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本说明后退出。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("显示版本后退出。"));
    const QCommandLineOption tray(QStringLiteral("tray"), QStringLiteral("启动后直接在托盘中运行（自动启动项使用）。"));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("把任务和设置保存在文件夹 DIR 中（默认：程序所在文件夹可写时为该文件夹，"
                       "否则为 ~/.local/share/Vorlantis）。"),
        QStringLiteral("DIR"));
    parser.addOptions({help, version, tray, dataDir});

    CommandLine line;
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Exit;
        // helpText() names the program by the application's arguments, which
        // are not there yet when this runs before the GUI library.
        const QString name =
            arguments.isEmpty() ? QStringLiteral("Vorlantis") : QFileInfo(arguments.first()).fileName();
        line.output = parser.helpText();
        const qsizetype usageEnd = line.output.indexOf(u'\n');
        line.output.replace(0, usageEnd, QStringLiteral("Usage: %1 [options]").arg(name));
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Exit;
        line.output = QStringLiteral("Vorlantis 1.0\n");
        return line;
    }
    if (strict && !parsed) {
        line.action = CommandLine::Action::Exit;
        line.exitCode = 2;
        line.error = parser.errorText() + QStringLiteral("\n--help 列出可用的选项。\n");
        return line;
    }
    if (strict && !parser.positionalArguments().isEmpty()) {
        line.action = CommandLine::Action::Exit;
        line.exitCode = 2;
        line.error = QStringLiteral("Unexpected argument '%1'.\n--help 列出可用的选项。\n")
                         .arg(parser.positionalArguments().first());
        return line;
    }
    line.tray = parser.isSet(tray);
    line.dataDir = parser.value(dataDir);
    if (strict && parser.isSet(dataDir) && line.dataDir.isEmpty()) {
        line.action = CommandLine::Action::Exit;
        line.exitCode = 2;
        line.error = QStringLiteral("--data-dir needs a folder.\n");
    }
    return line;
}
