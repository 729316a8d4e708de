#include "platform/AppError.h"
#include "platform/TextCodec.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Each problem's text: it names the file whole, says in Chinese what went
// wrong and what the user can do, and GBK can hold it (it may go to a file).
TEST(ProblemTexts, EachProblemNamesTheFileAndSaysWhatToDo)
{
    const QString file = QStringLiteral("/home/李四/数据 {detail}/Vorlanttask.ini");
    const struct
    {
        Problem problem;
        const char16_t* detail; // filled in for {detail}
        const char16_t* todo;   // the part that says what to do (or what happens)
    } rows[] = {
        {Problem::CannotWrite, u"", u"然后再保存一次"},
        {Problem::DiskFull, u"", u"请清理出一些磁盘空间"},
        {Problem::NoWritePermission, u"", u"允许写入"},
        {Problem::ReadOnlyDisk, u"", u"用 --data-dir 把数据文件夹放到可写的磁盘上"},
        {Problem::SettingsLeftUnread, u"", u"然后重新启动程序"},
        {Problem::SettingsNowUnread, u"没有读取权限", u"然后再保存一次"},
        {Problem::ListLeftUnread, u"", u"然后重新启动程序"},
        {Problem::CannotRemove, u"这是一个文件夹，不是文件", u"可以在文件管理器中把它删掉"},
        {Problem::CannotRead, u"", u"请检查磁盘是否正常"},
        {Problem::NoReadPermission, u"", u"允许读取"},
        {Problem::IsFolder, u"", u"请把它改名或移走"},
        {Problem::SettingsUnread, u"没有读取权限", u"本次运行使用默认设置"},
        {Problem::DataFileUnread, u"这是一个文件夹，不是文件", u"不会被覆盖"},
        {Problem::KeyNotAFile, u"", u"重新输入 SMTP 密码"},
        {Problem::KeyOtherOwner, u"65534", u"请用自己的账户运行程序"},
        {Problem::KeyOpenToOthers, u"0644", u"chmod 600"},
        {Problem::KeyUnusable, u"", u"设置没有保存"},
        {Problem::KeyringMissing, u"", u"重新输入 SMTP 密码"},
        {Problem::KeyringNotRunning, u"", u"在运行密钥环的桌面中启动程序"},
        {Problem::PasswordOtherKey, u"/root/.config/vorlantis/secret.key", u"重新输入 SMTP 密码"},
        {Problem::PasswordUnreadable, u"密钥文件“/k”不是普通文件。请把它改名或移走。", u"请把它改名或移走"},
        {Problem::AutostartUnwritable, u"磁盘已满", u"取消“设置开机自动启动运行”"},
        {Problem::AutostartPathControl, u"", u"请把程序移到"},
        {Problem::TaskWithoutNumber, u"周报", u"再新建一个同样的任务"},
    };
    EXPECT_EQ(std::size(rows), std::size(ProblemRows) - 1) << "a row here for every problem but None";
    // Words the texts may hold in Latin letters besides the file and detail.
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    const QStringList allowed{QStringLiteral("SMTP"), QStringLiteral("chmod"), QStringLiteral("data"),
                              QStringLiteral("dir")};
    for (const auto& row : rows) {
        const QString detail = QString::fromUtf16(row.detail);
        const QString text = problemText(row.problem, file, detail);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(problemRow(row.problem).problem, row.problem) << "the problem has a row of its own";
        EXPECT_FALSE(problemReason(row.problem).isEmpty());
        EXPECT_TRUE(text.contains(QString::fromUtf16(row.todo)));
        EXPECT_TRUE(text.contains(u'“' + file + u'”')) << "the file, whole and marked off";
        if (!detail.isEmpty()) {
            EXPECT_TRUE(text.contains(detail)) << "the detail is told";
        }
        QString own = text;
        own.remove(file).remove(detail);
        EXPECT_FALSE(own.contains(u'{')) << "a blank was left";
        for (const QChar c : {u',', u'.', u'?', u'!', u':', u';', u'(', u')', u'"'})
            EXPECT_FALSE(own.contains(c)) << "ASCII punctuation " << QString(c).toStdString();
        for (auto it = latinWord.globalMatch(own); it.hasNext();) {
            const QString word = it.next().captured();
            EXPECT_TRUE(allowed.contains(word)) << "a Latin word: " << word.toStdString();
        }
        EXPECT_TRUE(own.endsWith(u'。'));
        EXPECT_EQ(fromGbk(toGbk(text)), text);
        // The error carries the same text with its problem and file.
        const AppError error(row.problem, file, detail);
        EXPECT_EQ(error.text(), text);
        EXPECT_EQ(error.problem(), row.problem);
        EXPECT_EQ(error.file(), file);
        EXPECT_EQ(error.reason(), problemReason(row.problem));
    }
    // A text of its own passes as it is, and is its own reason.
    const AppError own(QStringLiteral("磁盘出错。"));
    EXPECT_EQ(own.text(), QStringLiteral("磁盘出错。"));
    EXPECT_EQ(own.problem(), Problem::None);
    EXPECT_EQ(own.reason(), own.text());
}

} // namespace
