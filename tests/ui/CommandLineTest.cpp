/*
 * Runs the command line parser over a table of argument lists and compares action, exit code,
 * texts and options with the expected ones. The parser returns its output and error texts instead
 * of printing them, so no process has to be started. A last call checks the usage line by itself.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, EachSwitchAndEachMistake)
{
    using Action = CommandLine::Action;
    struct Row
    {
        const char* name;
        QStringList arguments; // without the program's name
        // When false, unknown options are passed over because the GUI library may still take them:
        // "-session x1" gives Run. When true, an unknown option such as "-x" ends with exit code
        // 2.
        bool strict;
        Action action;
        int exitCode;
        const char* output; // a part of standard output; "" for none
        const char* error;  // a part of standard error; "" for none
        bool tray;
        QString dataDir;
    };
    const Row rows[] = {
        {"plain start", {}, true, Action::Run, 0, "", "", false, {}},
        {"help", {"--help"}, false, Action::Exit, 0, "--data-dir <DIR>", "", false, {}},
        {"help, short", {"-h"}, false, Action::Exit, 0, "--tray", "", false, {}},
        {"help beside an option of the GUI library",
         {"-platform", "xcb", "--help"},
         false,
         Action::Exit,
         0,
         "--version",
         "",
         false,
         {}},
        {"version", {"--version"}, false, Action::Exit, 0, "Vorlantis 1.0\n", "", false, {}},
        {"version, short", {"-v"}, false, Action::Exit, 0, "Vorlantis 1.0\n", "", false, {}},
        {"autostart's switch", {"--tray"}, true, Action::Run, 0, "", "", true, {}},
        {"data folder", {"--data-dir", "/srv/tasks"}, true, Action::Run, 0, "", "", false, "/srv/tasks"},
        {"data folder with =", {"--data-dir=数据"}, true, Action::Run, 0, "", "", false, "数据"},
        {"both", {"--data-dir", "d", "--tray"}, true, Action::Run, 0, "", "", true, "d"},
        {"data folder without its value", {"--data-dir"}, true, Action::Exit, 2, "", "data-dir", false, {}},
        {"empty data folder", {"--data-dir="}, true, Action::Exit, 2, "", "--data-dir", false, {}},
        {"unknown option", {"--frobnicate"}, true, Action::Exit, 2, "", "没有“--frobnicate”这个选项。", false, {}},
        {"unknown short option", {"-x"}, true, Action::Exit, 2, "", "没有“-x”这个选项。", false, {}},
        {"a value for a switch", {"--tray=1"}, true, Action::Exit, 2, "", "选项“--tray”后面不能带值。", false, {}},
        {"stray argument", {"tasks.ini"}, true, Action::Exit, 2, "", "多余的参数“tasks.ini”。", false, {}},
        {"unknown option before the GUI library took its own",
         {"-session", "x1"},
         false,
         Action::Run,
         0,
         "",
         "",
         false,
         {}},
    };
    // For example, "--tray=1" in strict mode must give Exit, code 2, an empty output and an error
    // that names "--tray".
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first argument is the program's path, which the parser must not treat as a stray
        // argument.
        const CommandLine line =
            parseCommandLine(QStringList{QStringLiteral("/usr/bin/Vorlantis")} + row.arguments, row.strict);
        EXPECT_EQ(line.action, row.action);
        EXPECT_EQ(line.exitCode, row.exitCode);
        EXPECT_TRUE(line.output.contains(QString::fromUtf8(row.output))) << line.output.toStdString();
        // Every text contains the empty string, so the check above proves nothing for a row with
        // ""; this one demands that the output is then really empty, and that it is not empty
        // otherwise.
        EXPECT_EQ(line.output.isEmpty(), *row.output == '\0');
        EXPECT_TRUE(line.error.contains(QString::fromUtf8(row.error))) << line.error.toStdString();
        EXPECT_EQ(line.error.isEmpty(), *row.error == '\0');
        // In the program's language, and a mistake says where to look.
        for (const char* english : {"Usage", "Options", "Unknown", "Missing", "Unexpected", "needs"}) {
            // The comparison is case-sensitive, so these words are caught only in the spelling
            // given here, and lower-case option names do not trip it.
            EXPECT_FALSE((line.output + line.error).contains(QLatin1String(english))) << english;
        }
        if (!line.error.isEmpty()) {
            EXPECT_TRUE(line.error.endsWith(QStringLiteral("\n用 --help 查看可用的选项。\n")));
        }
        // The tray switch and the data folder are compared only when the program goes on to run;
        // after Exit their values are left unchecked.
        if (line.action == Action::Run) {
            EXPECT_EQ(line.tray, row.tray);
            EXPECT_EQ(line.dataDir, row.dataDir);
        }
    }
    // The usage names the program as it was started.
    EXPECT_TRUE(parseCommandLine({QStringLiteral("/usr/bin/Vorlantis"), QStringLiteral("--help")}, false)
                    .output.startsWith(QStringLiteral("用法：Vorlantis [选项]\n")));
}
