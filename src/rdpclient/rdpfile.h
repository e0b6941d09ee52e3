#ifndef RDPFILE_H
#define RDPFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// A Remote Desktop connection file as norvane-desk writes it: a BOM,
// UTF-16LE text and CR LF between the lines.
class RdpFile
{
public:
    bool load(const QString &path);

    // The password of the last "password 51:b:" line, unprotected. False
    // when there is no such line or it cannot be opened.
    bool password(QString *password) const;

    // The file without its password lines, in the same encoding.
    QByteArray withoutPassword() const;

private:
    QStringList m_lines;
};

#endif // RDPFILE_H
