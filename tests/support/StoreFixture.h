/*
 * A gtest fixture builds the settings and task stores over a temporary program folder, keeps the
 * key file in a second one, and supplies fakes for autostart and prompts. The stores are filled by
 * load(), so a test can first place files with copyFixture().
 */
#pragma once

#include "FakeAutostart.h"
#include "FakePrompts.h"
#include "FaultyFiles.h"
#include "TestFiles.h"

#include "platform/SecretBox.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A program folder in a temporary directory with real stores over it.
class StoreTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    void copyFixture(const QString& name) { writeBytes(path(name), fixture(QStringLiteral("store/") + name)); }
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    void load()
    {
        settings.LoadSettings();
        loadErrors = tasks.LoadTaskLists();
    }

    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    // Members are built in this order and destroyed in reverse, so the stores come after the
    // objects their initializers use.
    FaultyFiles files;
    SecretBox secrets{keyFolder.filePath(QStringLiteral("secret.key"))};
    FakeAutostart autostart;
    FakePrompts prompts;
    SettingsStore settings{folder.path(), files, secrets, autostart};
    TaskStore tasks{folder.path(), files, settings};
    QStringList loadErrors;
};
