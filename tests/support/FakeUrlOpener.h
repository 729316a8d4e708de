#pragma once

#include "dialogs/UrlOpener.h"

#include <QList>
#include <QUrl>

// Records the addresses handed to the desktop; opens nothing, and answers
// as a desktop with (or without) a program for them would.
class FakeUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return takes;
    }
    QList<QUrl> opened;
    bool takes = true;
};
