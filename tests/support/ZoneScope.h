#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// The process's time zone for the scope of one test or case, then back.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        change(zone);
    }
    // The system's zone becomes `zone`, as the program's zone watch sees it.
    static void change(const char* zone)
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    QByteArray m_old;
    bool m_had;
};
