#pragma once

#include <QUrl>

// Hands an address to the desktop: a web page to the browser, a mailto link
// to the mail program.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when no program takes the address (as far as can be told).
    virtual bool open(const QUrl& url) = 0;
};

class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override;
};
