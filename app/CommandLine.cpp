#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString SeeHelp = QStringLiteral("\n用 --help 查看可用的选项。\n");

// What is wrong with the command line, in the program's language: the
// parser's own texts are English (the help is answered before any
// translation is loaded).
QString parseError(const QCommandLineParser& parser)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("没有“%1%2”这个选项。")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    const QString text = parser.errorText();
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    const QString option = quoted.match(text).captured(1);
    if (text.startsWith(QLatin1String("Missing value")))
        return QStringLiteral("选项“%1”后面缺少值。").arg(option);
    if (text.startsWith(QLatin1String("Unexpected value")))
        return QStringLiteral("选项“%1”后面不能带值。").arg(option);
    return QStringLiteral("命令行有误：%1").arg(text);
}

} // namespace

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
        line.output.replace(0, usageEnd, QStringLiteral("用法：%1 [选项]").arg(name));
        line.output.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\n选项：\n"));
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
        line.error = parseError(parser) + SeeHelp;
        return line;
    }
    if (strict && !parser.positionalArguments().isEmpty()) {
        line.action = CommandLine::Action::Exit;
        line.exitCode = 2;
        line.error = QStringLiteral("多余的参数“%1”。").arg(parser.positionalArguments().first()) + SeeHelp;
        return line;
    }
    line.tray = parser.isSet(tray);
    line.dataDir = parser.value(dataDir);
    if (strict && parser.isSet(dataDir) && line.dataDir.isEmpty()) {
        line.action = CommandLine::Action::Exit;
        line.exitCode = 2;
        line.error = QStringLiteral("选项“--data-dir”后面要写一个文件夹。") + SeeHelp;
    }
    return line;
}
