#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The key files as a press leaves them, relative to the directory it ran in.
inline const QString private_pem = QStringLiteral("RSA-Key/private_key.pem");
inline const QString public_pem = QStringLiteral("RSA-Key/public_key.pem");
inline const QStringList key_file_names{QStringLiteral("private_key.pem"),
                                        QStringLiteral("public_key.pem")};

// What a folder holds, hidden entries included, sorted by name.
QStringList folder_entries(const QString &folder);

// What a key file says of its RSA key; throws std::runtime_error when it holds no valid one.
struct rsa_key_numbers {
    QByteArray modulus;
    QByteArray exponent;
    unsigned int bits = 0;
};

rsa_key_numbers read_private_key(const QString &path);
rsa_key_numbers read_public_key(const QString &path);

// The PEM text GnuTLS exports for the key in `path`, as the program writes it.
QByteArray reexport_private_key(const QString &path);
QByteArray reexport_public_key(const QString &path);

QByteArray file_bytes(const QString &path);

// Both key files under `base` (the directory a press ran in) hold a valid 2048-bit pair whose
// halves belong together: its modulus, else empty.
QByteArray verify_pair(const QString &base);
