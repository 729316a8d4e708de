#pragma once

#include "SmtpCli.h"

class QEventLoop;

// The blocking form of every request, waiting in the calling thread's event loop.
class TSyncSmtpCli : public TSmtpCli
{
    Q_OBJECT

public:
    explicit TSyncSmtpCli(QObject* parent = nullptr);
    ~TSyncSmtpCli() override;

    // Timeout (seconds without progress per step; 0 or less: no limit) is the
    // client's own, see TCustomSmtpClient: bytes that leave or arrive renew it,
    // and the reply to the final "." may take finalReplyTimeout.
    // Kept for the settings; both ways wait in the calling thread's event loop.
    bool MultiThreaded() const { return m_multiThreaded; }
    void setMultiThreaded(bool v) { m_multiThreaded = v; }

    // Each runs its request and waits for its end while the thread's events keep
    // being dispatched; true when the request ended with RequestResult 0. They never
    // throw: a request that cannot start gives false. A wait that runs out of time,
    // or is cut short because the application is quitting, aborts the client and
    // gives false with ErrorMessage "426 Timeout".
    bool AwaitRequest();
    bool SyncConnect();
    bool SyncHelo();
    bool SyncEhlo();
    bool SyncAuth();
    bool SyncVrfy();
    bool SyncMailFrom();
    bool SyncRcptTo();
    bool SyncData();
    bool SyncQuit();
    bool SyncRset();
    bool SyncAbort();
    bool SyncOpen();
    bool SyncMail();

protected:
    void FireStateChange() override;

private:
    bool RunSync(void (TCustomSmtpClient::*request)());

    bool m_multiThreaded = false;
    QEventLoop* m_waitLoop = nullptr;
    bool m_quitByReady = false;
};
