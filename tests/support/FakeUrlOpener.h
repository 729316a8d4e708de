#pragma once

#include "dialogs/UrlOpener.h"

#include <QList>
#include <QUrl>

// Records the addresses handed to the desktop; opens nothing.
class FakeUrlOpener : public UrlOpener
{
public:
    void open(const QUrl& url) override { opened.append(url); }
    QList<QUrl> opened;
};
