/*
 * Writes one line per request: the UTC time with milliseconds, the remote address, method, target,
 * status and body size, separated by spaces. maskedTarget() replaces the value of every query item
 * whose decoded key is password, and printable() then escapes the remaining bytes. write() builds
 * the whole line first and holds the mutex only for the output, so lines from concurrent server
 * threads do not interleave.
 */
#include "requestlog.h"

#include <QByteArray>
#include <QDateTime>

namespace {

// The key as the server decodes it, so that "pass%77ord" is masked too.
bool isPasswordKey(const std::string &rawKey)
{
    QByteArray key = QByteArray::fromStdString(rawKey);
    key.replace('+', ' ');
    return QByteArray::fromPercentEncoding(key) == "password";
}

// Control bytes and anything non-ASCII are shown as %XX, so a request cannot
// forge or split log lines.
std::string printable(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        // The space is escaped too, since fields are separated by spaces: a method 'GET X' becomes
        // 'GET%20X', and a newline becomes %0A.
        if (c < 0x21 || c > 0x7e) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

std::string RequestLog::maskedTarget(const std::string &target)
{
    // A target without a query string has nothing to mask and is returned as is.
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return target;

    std::string out = target.substr(0, question + 1);
    std::size_t start = question + 1;
    for (;;) {
        // Items are split on '&' and rejoined in order; 'login=a&password=ff00' becomes
        // 'login=a&password=***'.
        std::size_t end = target.find('&', start);
        const std::string item = target.substr(start, end == std::string::npos ? std::string::npos
                                                                                : end - start);
        const std::size_t equals = item.find('=');
        // For an item without '=', equals is npos, so the whole item is the key; a bare 'password'
        // is written as 'password=***'.
        if (isPasswordKey(item.substr(0, equals)))
            out += item.substr(0, equals) + "=***";
        else
            out += item;
        if (end == std::string::npos)
            break;
        out += '&';
        start = end + 1;
    }
    return out;
}

void RequestLog::write(const std::string &remoteAddress, const std::string &method,
                       const std::string &target, int status, std::size_t bodySize)
{
    const std::string time =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    // Masking runs before printable(), so the key test sees the raw percent-encoded key.
    const std::string line = time + ' ' + printable(remoteAddress) + ' ' + printable(method) + ' '
        + printable(maskedTarget(target)) + ' ' + std::to_string(status) + ' '
        + std::to_string(bodySize) + '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fputs(line.c_str(), m_stream);
    std::fflush(m_stream);
}
