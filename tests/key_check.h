#pragma once

#include <QByteArray>
#include <QString>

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
