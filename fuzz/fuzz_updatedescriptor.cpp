// Feeds the update check the descriptor it reads.
#include "fuzzcommon.h"

#include "updater.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QObject owner;
    int completions = 0;
    auto *updater = new Updater(&owner);
    // Counts checkCompleted emissions; the count is read as soon as feedReply returns, with no
    // event loop run in between.
    QObject::connect(updater, &Updater::checkCompleted, [&completions] { ++completions; });
    feedReply(updater, "http://127.0.0.1:9/saas/check.xml?ver=1.1.0",
              QByteArray(reinterpret_cast<const char *>(data), int(size)));
    // Any descriptor, readable or not, must end the check exactly once; abort() flags the input.
    if (completions != 1)
        abort();
    return 0;
}
