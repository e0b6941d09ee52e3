#ifndef REQUESTLOG_H
#define REQUESTLOG_H

#include <cstdio>
#include <mutex>
#include <string>

// One line per request on the given stream. The value of the "password"
// query key is replaced by "***": the digest is as good as the password to
// anyone who reads the log.
class RequestLog
{
public:
    explicit RequestLog(std::FILE *stream) : m_stream(stream) {}

    void write(const std::string &remoteAddress, const std::string &method,
               const std::string &target, int status, std::size_t bodySize);

    static std::string maskedTarget(const std::string &target);

private:
    std::FILE *m_stream;
    std::mutex m_mutex;
};

#endif // REQUESTLOG_H
