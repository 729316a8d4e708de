/*
 * Starts an asynchronous GET and returns at once; the finished handler decodes the body, fills the
 * browser and disposes of the request's objects.
 */
#include "PageLoader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTextBrowser>

void loadPageInto(QTextBrowser* browser, const QString& address)
{
    // As the browser's child, the manager dies with it, which also drops the handler below.
    auto* network = new QNetworkAccessManager(browser);
    QNetworkRequest request{QUrl(address)};
    request.setTransferTimeout(15000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    QPointer<QTextBrowser> target(browser);
    QObject::connect(reply, &QNetworkReply::finished, network, [reply, network, target] {
        // The page is shown as text only: the strip runs no script and loads
        // nothing further from it.
        if (target && reply->error() == QNetworkReply::NoError) {
            // At most 1,048,576 bytes are shown; a longer page is cut there.
            const QByteArray body = reply->read(1 << 20);
            auto decoder = QStringDecoder::decoderForHtml(body);
            const QString html = decoder.isValid() ? decoder.decode(body) : QString::fromUtf8(body);
            target->setHtml(html);
        }
        // Deletion waits for the event loop because the reply is still emitting finished here.
        reply->deleteLater();
        network->deleteLater();
    });
}
