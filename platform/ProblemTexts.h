#pragma once

#include "TextTable.h"

#include <QString>
#include <cerrno>

// Why a data file, the key file, the autostart entry or a stored setting
// could not be used, as far as the user can act on it. What the user reads
// for each is the one table below; AppError carries the problem, the file and
// the text made from them.
enum class Problem
{
    None, // a text of its own
    // Writing a file. The old content stays whole in every case.
    CannotWrite,
    DiskFull,
    NoWritePermission,
    ReadOnlyDisk,
    SettingsLeftUnread, // not read at start, so not written over
    SettingsNowUnread,  // {detail}: why it cannot be read now
    ListLeftUnread,
    // Deleting a file that is no longer used; {detail}: why not, and how many
    // others could not be deleted either.
    CannotRemove,
    // Reading a file.
    CannotRead,
    NoReadPermission,
    IsFolder,
    // Told at start, after a read went wrong; {detail} is the read's reason.
    SettingsUnread,
    DataFileUnread,
    // The key file that seals the SMTP password.
    KeyNotAFile,
    KeyOtherOwner,   // {detail}: the owner's user id
    KeyOpenToOthers, // {detail}: the file's mode, e.g. 0644
    KeyUnusable,
    // The SMTP password kept in the settings file ({file}).
    KeyringMissing,
    KeyringNotRunning,
    PasswordOtherKey,   // {detail}: the key file
    PasswordUnreadable, // {detail}: what is wrong with the key file, a whole text
    // The autostart entry.
    AutostartUnwritable,  // {detail}: the write's reason
    AutostartPathControl, // {file}: the program's path, line breaks shown as \n
    // A task line ({file}: the list file) that cannot run; {detail}: its subject.
    TaskWithoutNumber,
};

// One row: `reason` is the few words that say what went wrong (used where
// another text names the file already), `text` the whole sentence the user
// reads, with {file} (the file or path concerned, in full) and {detail}
// filled in.
struct ProblemRow
{
    Problem problem;
    const char16_t* reason;
    const char16_t* text;
};

inline constexpr ProblemRow ProblemRows[] = {
    {Problem::CannotWrite, u"写入出错",
     u"无法保存文件“{file}”，文件原有的内容没有改变。请检查磁盘和所在文件夹是否正常，然后再保存一次。"},
    {Problem::DiskFull, u"磁盘已满",
     u"无法保存文件“{file}”：磁盘已满，文件原有的内容没有改变。请清理出一些磁盘空间，然后再保存一次。"},
    {Problem::NoWritePermission, u"没有写入权限",
     u"无法保存文件“{file}”：没有写入权限（文件或所在文件夹是只读的），文件原有的内容没有改变。"
     u"请在文件管理器的“属性→权限”中允许写入，然后再保存一次。"},
    {Problem::ReadOnlyDisk, u"磁盘是只读的",
     u"无法保存文件“{file}”：所在的磁盘是只读的，文件原有的内容没有改变。"
     u"请让该磁盘可以写入，或用 --data-dir 把数据文件夹放到可写的磁盘上。"},
    {Problem::SettingsLeftUnread, u"启动时没能读取",
     u"没有保存文件“{file}”：程序启动时没能读取它，为免覆盖其中原有的设置，本次运行不写入它。"
     u"请检查该文件能否读取，然后重新启动程序。"},
    {Problem::SettingsNowUnread, u"现在无法读取",
     u"没有保存设置：设置文件“{file}”现在无法读取（{detail}），为免覆盖其中原有的设置，本次没有写入。"
     u"请检查该文件能否读取，然后再保存一次。"},
    {Problem::ListLeftUnread, u"启动时没能读取",
     u"没有保存对“{file}”的更改：程序启动时没能读取这个任务列表文件，为免覆盖其中原有的任务，本次运行不写入它。"
     u"请检查该文件能否读取，然后重新启动程序。"},
    {Problem::CannotRemove, u"无法删除",
     u"无法删除已不再使用的文件“{file}”（{detail}），它仍留在原处，其他数据已经保存。"
     u"它不会再被使用，可以在文件管理器中把它删掉。"},
    {Problem::CannotRead, u"读取出错", u"无法读取文件“{file}”。请检查磁盘是否正常，然后再试一次。"},
    {Problem::NoReadPermission, u"没有读取权限",
     u"无法读取文件“{file}”：没有读取权限。请在文件管理器的“属性→权限”中允许读取。"},
    {Problem::IsFolder, u"这是一个文件夹，不是文件",
     u"无法读取文件“{file}”：这是一个文件夹，不是文件。请把它改名或移走。"},
    {Problem::SettingsUnread, u"启动时没能读取",
     u"无法读取设置文件“{file}”（{detail}）。本次运行使用默认设置，该文件保持原样，不会被覆盖。"
     u"请检查该文件能否读取，然后重新启动程序。"},
    {Problem::DataFileUnread, u"启动时没能读取",
     u"无法读取数据文件“{file}”（{detail}）。本次运行不使用其中的内容，该文件保持原样，不会被覆盖。"
     u"请检查该文件能否读取，然后重新启动程序。"},
    {Problem::KeyNotAFile, u"密钥文件不是普通文件",
     u"密钥文件“{file}”不是普通文件，程序不使用它。请把它改名或移走，然后在“设置”中重新输入 SMTP 密码。"},
    {Problem::KeyOtherOwner, u"密钥文件属于另一个用户",
     u"密钥文件“{file}”属于另一个用户（用户号 {detail}），程序不使用它。"
     u"请用自己的账户运行程序；或把该文件移走，然后在“设置”中重新输入 SMTP 密码。"},
    {Problem::KeyOpenToOthers, u"其他用户也能读取密钥文件",
     u"密钥文件“{file}”的权限是 {detail}，其他用户也能读取，程序暂不使用它。"
     u"请把权限改为只有自己能读写（在终端中执行 chmod 600 加文件名）。"},
    {Problem::KeyUnusable, u"无法使用密钥文件",
     u"无法使用密钥文件“{file}”来保护 SMTP 密码，设置没有保存。请检查该文件和所在文件夹的权限，然后再保存一次。"},
    {Problem::KeyringMissing, u"密钥环中没有密码",
     u"设置文件“{file}”所记的 SMTP 密码在桌面的密钥环中找不到了。请在“设置”中重新输入 SMTP 密码。"},
    {Problem::KeyringNotRunning, u"密钥环没有运行",
     u"设置文件“{file}”的 SMTP 密码保存在桌面的密钥环中，但本次登录没有运行密钥环，密码仍留在那里。"
     u"请在运行密钥环的桌面中启动程序；或在“设置”中重新输入 SMTP 密码，改为不经密钥环保存。"},
    {Problem::PasswordOtherKey, u"密码无法解开",
     u"设置文件“{file}”中保存的 SMTP 密码无法用密钥文件“{detail}”解开：它是另一个用户或用另一把密钥保存的。"
     u"请在“设置”中重新输入 SMTP 密码；在此之前需要登录的邮件无法发送。"},
    {Problem::PasswordUnreadable, u"密码无法读取",
     u"设置文件“{file}”中保存的 SMTP 密码现在无法读取，需要登录的邮件暂时无法发送。{detail}"},
    {Problem::AutostartUnwritable, u"无法写入自动启动项",
     u"无法写入自动启动项“{file}”（{detail}），登录时不会自动启动程序。"
     u"请检查该文件和所在文件夹的权限；如不需要自动启动，请在“设置”中取消“设置开机自动启动运行”。"},
    {Problem::AutostartPathControl, u"程序路径中有控制字符",
     u"程序所在的路径“{file}”中有换行符或其他控制字符，自动启动项无法记下它，登录时不会自动启动程序。"
     u"请把程序移到路径中没有这类字符的文件夹。"},
    {Problem::TaskWithoutNumber, u"任务没有编号",
     u"定时任务“{detail}”在任务列表文件“{file}”中没有有效的任务编号，不会执行。"
     u"请在“定时任务列表”中删除它，再新建一个同样的任务。"},
    {Problem::None, u"", u"{detail}"},
};

// The row of a problem (there is one for every problem).
inline const ProblemRow& problemRow(Problem problem)
{
    return firstRowThat(ProblemRows, [problem](const ProblemRow& row) { return row.problem == problem; });
}

// The few words of a problem, e.g. "磁盘已满".
inline QString problemReason(Problem problem)
{
    return QString::fromUtf16(problemRow(problem).reason);
}

// What the user reads for a problem, with the blanks filled in. `file` and
// `detail` may hold anything (a path with braces in it is no blank).
inline QString problemText(Problem problem, const QString& file, const QString& detail = QString())
{
    return fillBlanks(problemRow(problem).text, {{u"{file}", file}, {u"{detail}", detail}});
}

// The problem of a failed write, by the system's error number.
inline Problem writeProblemOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Problem::DiskFull;
    case EACCES:
    case EPERM:
        return Problem::NoWritePermission;
    case EROFS:
        return Problem::ReadOnlyDisk;
    default:
        return Problem::CannotWrite;
    }
}

// Why a file could not be deleted, by the system's error number.
inline QString removeReasonOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case EISDIR:
        return QStringLiteral("这是一个文件夹，不是文件");
    default:
        return QStringLiteral("删除出错");
    }
}

// The problem of a failed read, by the system's error number.
inline Problem readProblemOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return Problem::NoReadPermission;
    case EISDIR:
        return Problem::IsFolder;
    default:
        return Problem::CannotRead;
    }
}
