#include "key_check.h"

#include "gnutls_handles.h"

#include <QFile>
#include <stdexcept>

namespace
{

QByteArray bytes(const gnutls_bytes &data)
{
    return {reinterpret_cast<const char *>(data.get()),
            static_cast<qsizetype>(data.get_deleter().size)};
}

gnutls_datum_t datum_of(QByteArray &text)
{
    return {reinterpret_cast<unsigned char *>(text.data()), static_cast<unsigned int>(text.size())};
}

} // namespace

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    return file.readAll();
}

rsa_key_numbers read_private_key(const QString &path)
{
    auto text = file_bytes(path);
    const auto pem = datum_of(text);
    const auto key = make_privkey();
    gnutls_check(gnutls_privkey_import_x509_raw(key.get(), &pem, GNUTLS_X509_FMT_PEM, nullptr, 0));
    // Checks that the private numbers belong together, not only that the text parses.
    gnutls_check(gnutls_privkey_verify_params(key.get()));

    rsa_key_numbers numbers;
    if (gnutls_privkey_get_pk_algorithm(key.get(), &numbers.bits) != GNUTLS_PK_RSA)
        throw std::runtime_error("not an RSA key");
    gnutls_datum_t m{}, e{};
    gnutls_check(gnutls_privkey_export_rsa_raw2(key.get(), &m, &e, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr,
                                                GNUTLS_EXPORT_FLAG_NO_LZ));
    numbers.modulus = bytes(take_datum(m));
    numbers.exponent = bytes(take_datum(e));
    return numbers;
}

rsa_key_numbers read_public_key(const QString &path)
{
    auto text = file_bytes(path);
    const auto pem = datum_of(text);
    const auto key = make_pubkey();
    gnutls_check(gnutls_pubkey_import(key.get(), &pem, GNUTLS_X509_FMT_PEM));

    rsa_key_numbers numbers;
    if (gnutls_pubkey_get_pk_algorithm(key.get(), &numbers.bits) != GNUTLS_PK_RSA)
        throw std::runtime_error("not an RSA key");
    gnutls_datum_t m{}, e{};
    gnutls_check(gnutls_pubkey_export_rsa_raw2(key.get(), &m, &e, GNUTLS_EXPORT_FLAG_NO_LZ));
    numbers.modulus = bytes(take_datum(m));
    numbers.exponent = bytes(take_datum(e));
    return numbers;
}

QByteArray reexport_private_key(const QString &path)
{
    auto text = file_bytes(path);
    const auto pem = datum_of(text);
    const auto key = make_x509_privkey();
    gnutls_check(gnutls_x509_privkey_import(key.get(), &pem, GNUTLS_X509_FMT_PEM));
    gnutls_datum_t out{};
    gnutls_check(gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr,
                                                   GNUTLS_PKCS_PLAIN, &out));
    return bytes(take_datum(out));
}

QByteArray reexport_public_key(const QString &path)
{
    auto text = file_bytes(path);
    const auto pem = datum_of(text);
    const auto key = make_pubkey();
    gnutls_check(gnutls_pubkey_import(key.get(), &pem, GNUTLS_X509_FMT_PEM));
    gnutls_datum_t out{};
    gnutls_check(gnutls_pubkey_export2(key.get(), GNUTLS_X509_FMT_PEM, &out));
    return bytes(take_datum(out));
}
