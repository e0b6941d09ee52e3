/*
 * Checks the local HTTP test server by fetching from it with a real QNetworkAccessManager. A route
 * that has been set returns its status and body and is recorded with its method and raw query. A
 * path with no route answers 404 and is still counted among the received requests. Each case makes
 * its own server, so no routes or records carry over between cases.
 */
#include "testhttpserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// The server every other test relies on: routes, status codes, latency and
// the record of what it received.
class TestSupport : public QObject
{
    Q_OBJECT

private slots:
    void servesRoutesAndRecordsRequests();
    void unknownPathIs404();
};

// The spy is attached before isFinished is checked, so a reply that finishes between the two is
// not missed, and the wait is skipped for one already finished. After ten seconds the reply is
// returned in whatever state it is in, and the caller owns it.
static QNetworkReply *getAndWait(QNetworkAccessManager &manager, const QString &url)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    return reply;
}

void TestSupport::servesRoutesAndRecordsRequests()
{
    TestHttpServer server;
    QVERIFY(server.start());
    QVERIFY(server.port() > 0);
    TestHttpServer::Response response;
    response.body = "hello";
    response.status = 201;
    server.setRoute("/a", response);

    QNetworkAccessManager manager;
    // The query keeps its percent-encoding and its literal plus, and rawQuery is compared byte for
    // byte, so the server must record the query as sent.
    QScopedPointer<QNetworkReply> reply(getAndWait(manager, server.url("/a?x=a%2Bb&y=+")));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(reply->readAll(), QByteArray("hello"));

    const auto requests = server.requests("/a");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().rawQuery, QByteArray("x=a%2Bb&y=+"));
}

void TestSupport::unknownPathIs404()
{
    TestHttpServer server;
    QVERIFY(server.start());
    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply(getAndWait(manager, server.url("/missing")));
    QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(server.requests().size(), 1);
}

QTEST_MAIN(TestSupport)
#include "tst_testsupport.moc"
