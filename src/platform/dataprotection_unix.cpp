#include "dataprotection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// Blob layout: one version byte, the 24-byte nonce, then the secretbox
// output (16-byte MAC followed by the ciphertext, as long as the data).
//
// The key is 32 random bytes, nothing else, in
// <generic data dir>/norvane/protection.key (mode 0600, directory 0700).
// The path deliberately does not depend on the application name: the
// session helper norvane-rdp must open what the client protected.

namespace DataProtection {

namespace {

const unsigned char blobVersion = 1;
const int keySize = crypto_secretbox_KEYBYTES;
const int nonceSize = crypto_secretbox_NONCEBYTES;
const int headerSize = 1 + nonceSize;
const int overhead = headerSize + crypto_secretbox_MACBYTES;

static_assert(crypto_secretbox_KEYBYTES == 32, "32-byte key file");
static_assert(crypto_secretbox_NONCEBYTES == 24, "24-byte nonce");

struct Key
{
    unsigned char bytes[keySize];
    Key() { std::memset(bytes, 0, sizeof bytes); }
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
};

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Resolved on every use, so that a changed XDG_DATA_HOME takes effect.
QString keyDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("/norvane");
}

// Moves all size bytes with read() or write(), retrying after signals.
template <typename Transfer, typename Buffer>
bool transferFully(Transfer transfer, int fd, Buffer *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readFully(int fd, unsigned char *buffer, size_t size)
{
    return transferFully(::read, fd, buffer, size);
}

bool writeFully(int fd, const unsigned char *buffer, size_t size)
{
    return transferFully(::write, fd, buffer, size);
}

enum class ReadResult { Ok, Missing, Refused };

// Reads an existing key file. Anything that is not exactly our own private
// 32-byte regular file is refused and left alone: using it would hand the
// password to whoever could read or plant it.
ReadResult readKeyFile(const QByteArray &path, Key *key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        qDebug("key file %s cannot be opened: %s", path.constData(), std::strerror(errno));
        return ReadResult::Refused;
    }
    struct stat info;
    ReadResult result = ReadResult::Refused;
    if (::fstat(fd, &info) != 0) {
        qDebug("key file %s: %s", path.constData(), std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        qDebug("key file %s is not a regular file", path.constData());
    } else if (info.st_uid != ::geteuid()) {
        qDebug("key file %s belongs to another user", path.constData());
    } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        qDebug("key file %s is open to other users (mode %o)", path.constData(),
               static_cast<unsigned>(info.st_mode & 07777));
    } else if (info.st_size != keySize) {
        qDebug("key file %s has %lld bytes instead of %d", path.constData(),
               static_cast<long long>(info.st_size), keySize);
    } else if (!readFully(fd, key->bytes, keySize)) {
        qDebug("key file %s cannot be read", path.constData());
    } else {
        result = ReadResult::Ok;
    }
    ::close(fd);
    return result;
}

// Writes a new key to a private temporary file and links it into place.
// link() never replaces an existing name, so of two processes starting at
// once exactly one key wins; the loser reads the winner's.
ReadResult createKeyFile(const QByteArray &directory, const QByteArray &path, Key *key)
{
    QByteArray temporary = directory + "/.protection.key.XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0) {
        qDebug("cannot create a key file in %s: %s", directory.constData(), std::strerror(errno));
        return ReadResult::Refused;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    randombytes_buf(key->bytes, keySize);
    const bool written = writeFully(fd, key->bytes, keySize) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        qDebug("cannot write the key file %s", temporary.constData());
        ::unlink(temporary.constData());
        return ReadResult::Refused;
    }
    const int linked = ::link(temporary.constData(), path.constData());
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked == 0)
        return ReadResult::Ok;
    if (linkError == EEXIST)
        return readKeyFile(path, key); // someone else was first
    qDebug("cannot put the key file %s in place: %s", path.constData(), std::strerror(linkError));
    return ReadResult::Refused;
}

bool makePrivateDirectory(const QString &directory)
{
    const QFileInfo info(directory);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const QByteArray path = QFile::encodeName(directory);
    if (::mkdir(path.constData(), S_IRWXU) == 0 || errno == EEXIST)
        return true;
    qDebug("cannot create %s: %s", path.constData(), std::strerror(errno));
    return false;
}

bool loadKey(Key *key)
{
    if (!sodiumReady())
        return false;
    const QString directory = keyDirectory();
    if (directory.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(directory + QStringLiteral("/protection.key"));
    switch (readKeyFile(path, key)) {
    case ReadResult::Ok:
        return true;
    case ReadResult::Refused:
        return false;
    case ReadResult::Missing:
        break;
    }
    if (!makePrivateDirectory(directory))
        return false;
    return createKeyFile(QFile::encodeName(directory), path, key) == ReadResult::Ok;
}

} // namespace

bool protect(const QByteArray &data, const QString &description, unsigned int flags,
             QByteArray *blob)
{
    // Nothing here can prompt, and the blob has no room for a description.
    Q_UNUSED(description)
    Q_UNUSED(flags)
    blob->clear();
    if (data.size() > std::numeric_limits<int>::max() - overhead)
        return false;
    Key key;
    if (!loadKey(&key))
        return false;

    QByteArray result(overhead + data.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(result.data());
    out[0] = blobVersion;
    randombytes_buf(out + 1, nonceSize);
    if (crypto_secretbox_easy(out + headerSize,
                              reinterpret_cast<const unsigned char *>(data.constData()),
                              static_cast<unsigned long long>(data.size()), out + 1, key.bytes)
        != 0) {
        return false;
    }
    *blob = result;
    return true;
}

bool unprotect(const QByteArray &blob, unsigned int flags, QByteArray *data)
{
    Q_UNUSED(flags)
    data->clear();
    if (blob.size() < overhead)
        return false;
    const auto *in = reinterpret_cast<const unsigned char *>(blob.constData());
    if (in[0] != blobVersion)
        return false;
    Key key;
    if (!loadKey(&key))
        return false;

    QByteArray plain(blob.size() - overhead, Qt::Uninitialized);
    // A zero-length QByteArray may point at shared static storage.
    unsigned char scratch = 0;
    auto *out = plain.isEmpty() ? &scratch : reinterpret_cast<unsigned char *>(plain.data());
    if (crypto_secretbox_open_easy(out, in + headerSize,
                                   static_cast<unsigned long long>(blob.size() - headerSize),
                                   in + 1, key.bytes)
        != 0) {
        sodium_memzero(out, static_cast<size_t>(plain.size()));
        return false;
    }
    *data = plain;
    return true;
}

} // namespace DataProtection
