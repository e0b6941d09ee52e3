// Feeds the configuration client a reply body and checks the shape of what it
// hands on: one byte-order mark, UTF-16LE, the two appended lines last.
#include "fuzzcommon.h"

#include "configreceiver.h"

#include <QByteArray>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QObject owner;
    QByteArray config;
    int emitted = 0;
    auto *receiver = new ConfigReceiver(&owner);
    QObject::connect(receiver, &ConfigReceiver::configReceived,
                     [&](const QByteArray &bytes) { config = bytes; ++emitted; });
    // Sets the login and the protected password; the request itself goes
    // nowhere (closed local port) and its reply is never awaited.
    receiver->receiveConfig(QStringLiteral("http://127.0.0.1:9/config.rdp"),
                            QStringLiteral("DOMAIN\\user"), QStringLiteral("secret"));
    feedReply(receiver, "http://127.0.0.1:9/config.rdp",
              QByteArray(reinterpret_cast<const char *>(data), int(size)));

    if (emitted != 1 || config.size() < 2 || config.size() % 2 != 0
        || uchar(config[0]) != 0xFF || uchar(config[1]) != 0xFE)
        abort();
    // Read the units as they are: fromUtf16() would take a leading FFFE
    // unit as a byte-order mark and swap the rest.
    const QString text(reinterpret_cast<const QChar *>(config.constData() + 2),
                       (config.size() - 2) / 2);
    // Exactly one byte-order mark leads; a second one only when the reply
    // itself carried two (the second is then content).
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    if (text.startsWith(QChar(0xFEFF)) && !body.startsWith("\xff\xfe\xff\xfe"))
        abort();
    const QString tail = QStringLiteral("\r\nusername:s:DOMAIN\\user\r\npassword 51:b:");
    const int at = text.lastIndexOf(tail);
    if (at < 0)
        abort();
    const QString hex = text.mid(at + tail.size());
    if (hex.size() % 2 != 0)
        abort();
    for (const QChar c : hex) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            abort();
    }
    return 0;
}
