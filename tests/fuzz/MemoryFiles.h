#pragma once

#include "platform/Autostart.h"
#include "platform/DataFiles.h"

#include <QHash>

// Data files held in memory, for targets that exercise a store's reading and
// writing rules but not the disk.
class MemoryFiles : public DataFiles
{
public:
    std::optional<QByteArray> read(const QString& path) override
    {
        const auto it = m_files.constFind(path);
        return it == m_files.cend() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    void replace(const QString& path, const QByteArray& bytes) override { m_files.insert(path, bytes); }
    bool exists(const QString& path) override { return m_files.contains(path); }
    void remove(const QString& path) override { m_files.remove(path); }
    // Nothing is ever written half: there are no leftovers.
    QStringList removeLeftovers(const QString&, const std::function<bool(const QString&)>&) override { return {}; }

private:
    QHash<QString, QByteArray> m_files;
};

// Autostart that does nothing: no target touches the user's autostart folder.
class NoAutostart : public Autostart
{
public:
    void write(bool) override {}
};
