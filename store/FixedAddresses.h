#pragma once

#include <QString>

// The program's three fixed addresses. The host is a reserved name that never
// resolves, so nothing is fetched from a stranger's server.
namespace FixedAddresses {

// The daily page of the browser strip.
inline QString dailyPage()
{
    return QStringLiteral("https://vorlantis.example/today.htm");
}
// The help page of "软件帮助".
inline QString helpPage()
{
    return QStringLiteral("https://vorlantis.example/vorlant.htm");
}
// The maker's mail address of "联系作者".
inline QString contactMail()
{
    return QStringLiteral("author@vorlantis.example");
}

} // namespace FixedAddresses
