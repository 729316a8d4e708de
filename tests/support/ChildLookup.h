#pragma once

#include <QObject>
#include <QString>
#include <gtest/gtest.h>

// The child of `parent` with the given object name; a test failure when it is missing.
template <typename W> W* childNamed(const QObject* parent, const char* name)
{
    W* widget = parent->findChild<W*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}
