// Feeds the services list handler a reply body: the XML scan, the model and
// the icon bookkeeping.
#include "fuzzcommon.h"

#include "servicesreceiver.h"

#include <QAbstractItemModel>
#include <QPointer>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QObject owner;
    QPointer<ServicesReceiver> receiver = new ServicesReceiver(&owner);
    QObject::connect(receiver, &ServicesReceiver::servicesReceived,
                     [](QAbstractItemModel *model) { delete model; });
    feedReply(receiver, "http://127.0.0.1:9/saas/services.xml",
              QByteArray(reinterpret_cast<const char *>(data), int(size)));
    // Icon requests still pending go with their receiver.
    delete receiver.data();
    flushDeletions();
    return 0;
}
