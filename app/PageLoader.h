#pragma once

#include <QString>

class QTextBrowser;

// Fetches a web page and shows it in the browser strip. A page that cannot be
// loaded leaves the strip as it was; nothing is reported.
void loadPageInto(QTextBrowser* browser, const QString& address);
