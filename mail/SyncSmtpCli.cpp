#include "SyncSmtpCli.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

TSyncSmtpCli::TSyncSmtpCli(QObject* parent) : TSmtpCli(parent) {}

TSyncSmtpCli::~TSyncSmtpCli() = default;

void TSyncSmtpCli::FireStateChange()
{
    TSmtpCli::FireStateChange();
    if (m_waitLoop && State() == smtpReady) {
        m_quitByReady = true;
        m_waitLoop->quit();
    }
}

// Waits in a nested event loop, so the thread's timers, sockets and posted events
// keep running. The client's own time-outs end a request that stalls; the loop
// only watches for the end of the request and for the application quitting.
bool TSyncSmtpCli::AwaitRequest()
{
    QEventLoop loop;
    QEventLoop* const outerLoop = m_waitLoop;
    const bool outerQuitByReady = m_quitByReady;
    m_waitLoop = &loop;
    QTimer wake;
    wake.setSingleShot(true);
    bool woke = false;
    QObject::connect(&wake, &QTimer::timeout, &loop, [&] {
        woke = true;
        loop.quit();
    });

    bool result = false;
    bool terminating = false;
    for (;;) {
        if (State() == smtpReady) {
            result = RequestResult() == 0;
            break;
        }
        if (terminating || QCoreApplication::closingDown()) {
            m_waitLoop = outerLoop;
            Abort();
            replaceError("426 Timeout", 426);
            result = false;
            break;
        }
        woke = false;
        m_quitByReady = false;
        wake.start(1000);
        loop.exec();
        wake.stop();
        // Neither our timer nor the end of the request stopped the loop: the
        // application is quitting.
        if (!woke && !m_quitByReady)
            terminating = true;
    }
    m_waitLoop = outerLoop;
    m_quitByReady = outerQuitByReady;
    return result;
}

bool TSyncSmtpCli::RunSync(void (TCustomSmtpClient::*request)())
{
    try {
        (this->*request)();
    } catch (const std::exception&) {
        // The request could not start (SmtpException for the client's state or
        // input, AsyncSocketError for an address that cannot be used): the
        // answer is false, and ErrorMessage stays as it was.
        return false;
    }
    return AwaitRequest();
}

bool TSyncSmtpCli::SyncConnect()
{
    return RunSync(&TCustomSmtpClient::Connect);
}
bool TSyncSmtpCli::SyncHelo()
{
    return RunSync(&TCustomSmtpClient::Helo);
}
bool TSyncSmtpCli::SyncEhlo()
{
    return RunSync(&TCustomSmtpClient::Ehlo);
}
bool TSyncSmtpCli::SyncAuth()
{
    return RunSync(&TCustomSmtpClient::Auth);
}
bool TSyncSmtpCli::SyncVrfy()
{
    return RunSync(&TCustomSmtpClient::Vrfy);
}
bool TSyncSmtpCli::SyncMailFrom()
{
    return RunSync(&TCustomSmtpClient::MailFrom);
}
bool TSyncSmtpCli::SyncRcptTo()
{
    return RunSync(&TCustomSmtpClient::RcptTo);
}
bool TSyncSmtpCli::SyncData()
{
    return RunSync(&TCustomSmtpClient::Data);
}
bool TSyncSmtpCli::SyncQuit()
{
    return RunSync(&TCustomSmtpClient::Quit);
}
bool TSyncSmtpCli::SyncRset()
{
    return RunSync(&TCustomSmtpClient::Rset);
}
bool TSyncSmtpCli::SyncAbort()
{
    return RunSync(&TCustomSmtpClient::Abort);
}
bool TSyncSmtpCli::SyncOpen()
{
    return RunSync(&TCustomSmtpClient::Open);
}
bool TSyncSmtpCli::SyncMail()
{
    return RunSync(&TCustomSmtpClient::Mail);
}
