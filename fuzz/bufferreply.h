#ifndef BUFFERREPLY_H
#define BUFFERREPLY_H

#include <QNetworkReply>

// A finished reply that hands out a fixed body, so a reply handler can be fed
// input without a network round trip for every fuzz input.
class BufferReply : public QNetworkReply
{
    Q_OBJECT

public:
    BufferReply(const QUrl &url, const QByteArray &body, QObject *parent = nullptr)
        : QNetworkReply(parent)
        , m_body(body)
    {
        setUrl(url);
        setRequest(QNetworkRequest(url));
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(NoError, QString());
        setFinished(true);
    }

    void abort() override {}
    qint64 bytesAvailable() const override
    {
        return m_body.size() - m_offset + QNetworkReply::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_body.size() - m_offset);
        if (n <= 0)
            return m_offset >= m_body.size() ? -1 : 0;
        memcpy(data, m_body.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

#endif // BUFFERREPLY_H
