#pragma once

#include <QString>

// The program's fixed address. The host is a reserved name that never
// resolves, so nothing is sent to a stranger. The help is the guide that ships
// with the program, and the browser strip's daily page is a setting.
namespace FixedAddresses {

// The maker's mail address of "联系作者".
inline QString contactMail()
{
    return QStringLiteral("author@vorlantis.example");
}

} // namespace FixedAddresses
