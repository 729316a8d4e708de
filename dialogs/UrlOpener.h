#pragma once

#include <QUrl>

// Hands an address to the desktop: a web page to the browser, a mailto link
// to the mail program. The answer is not looked at.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

class DesktopUrlOpener : public UrlOpener
{
public:
    void open(const QUrl& url) override;
};
