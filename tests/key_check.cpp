/*
 * Reads RSA key files through GnuTLS and judges whether two of them form a pair. A path goes
 * through file_bytes into load, which fills a fresh GnuTLS handle from the PEM text. The readers
 * then export modulus and exponent for numbers_of, while the re-exporters turn the handle back
 * into PEM. verify_pair sits on top and turns the readers' exceptions into an empty result.
 */
#include "key_check.h"

#include "gnutls_handles.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace
{

// Copies the data, so the array outlives the handle; the length is kept in the handle's deleter.
QByteArray bytes(const gnutls_bytes &data)
{
    return {reinterpret_cast<const char *>(data.get()),
            static_cast<qsizetype>(data.get_deleter().size)};
}

// The datum points into `text` without owning it: `text` must stay alive and unchanged while the
// datum is in use.
gnutls_datum_t datum_of(QByteArray &text)
{
    return {reinterpret_cast<unsigned char *>(text.data()), static_cast<unsigned int>(text.size())};
}

} // namespace

QStringList folder_entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    return file.readAll();
}

namespace
{

// The key in a PEM file, as GnuTLS reads it.
template <class Key, class Import> Key load(const QString &path, Key key, Import &&import)
{
    auto text = file_bytes(path);
    const auto pem = datum_of(text);
    gnutls_check(import(key.get(), &pem));
    return key;
}

pubkey_ptr load_public_key(const QString &path)
{
    return load(path, make_pubkey(), [](gnutls_pubkey_t key, const gnutls_datum_t *pem) {
        return gnutls_pubkey_import(key, pem, GNUTLS_X509_FMT_PEM);
    });
}

rsa_key_numbers numbers_of(int algorithm, unsigned int bits, const gnutls_datum_t &modulus,
                           const gnutls_datum_t &exponent)
{
    // Both data pass to take_datum before the algorithm is looked at, so the throw below leaves
    // neither as a bare pointer.
    rsa_key_numbers numbers{bytes(take_datum(modulus)), bytes(take_datum(exponent)), bits};
    if (algorithm != GNUTLS_PK_RSA)
        throw std::runtime_error("not an RSA key");
    return numbers;
}

} // namespace

rsa_key_numbers read_private_key(const QString &path)
{
    const auto key =
        load(path, make_privkey(), [](gnutls_privkey_t empty, const gnutls_datum_t *pem) {
            return gnutls_privkey_import_x509_raw(empty, pem, GNUTLS_X509_FMT_PEM, nullptr, 0);
        });
    // Checks that the private numbers belong together, not only that the text parses.
    gnutls_check(gnutls_privkey_verify_params(key.get()));

    unsigned int bits = 0;
    const int algorithm = gnutls_privkey_get_pk_algorithm(key.get(), &bits);
    gnutls_datum_t m{}, e{};
    // NO_LZ drops the zero byte put before a number whose top bit is set: a 2048-bit modulus comes
    // out as 256 bytes, not 257. Both readers pass it, so verify_pair can compare the bytes
    // directly.
    gnutls_check(gnutls_privkey_export_rsa_raw2(key.get(), &m, &e, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr,
                                                GNUTLS_EXPORT_FLAG_NO_LZ));
    return numbers_of(algorithm, bits, m, e);
}

rsa_key_numbers read_public_key(const QString &path)
{
    const auto key = load_public_key(path);
    unsigned int bits = 0;
    const int algorithm = gnutls_pubkey_get_pk_algorithm(key.get(), &bits);
    gnutls_datum_t m{}, e{};
    gnutls_check(gnutls_pubkey_export_rsa_raw2(key.get(), &m, &e, GNUTLS_EXPORT_FLAG_NO_LZ));
    return numbers_of(algorithm, bits, m, e);
}

QByteArray reexport_private_key(const QString &path)
{
    const auto key =
        load(path, make_x509_privkey(), [](gnutls_x509_privkey_t empty, const gnutls_datum_t *pem) {
            return gnutls_x509_privkey_import(empty, pem, GNUTLS_X509_FMT_PEM);
        });
    gnutls_datum_t out{};
    // The null password and GNUTLS_PKCS_PLAIN ask for unencrypted PKCS #8.
    gnutls_check(gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr,
                                                   GNUTLS_PKCS_PLAIN, &out));
    return bytes(take_datum(out));
}

QByteArray reexport_public_key(const QString &path)
{
    const auto key = load_public_key(path);
    gnutls_datum_t out{};
    gnutls_check(gnutls_pubkey_export2(key.get(), GNUTLS_X509_FMT_PEM, &out));
    return bytes(take_datum(out));
}

QByteArray verify_pair(const QString &base)
{
    try {
        const auto priv = read_private_key(base + u'/' + private_pem);
        const auto pub = read_public_key(base + u'/' + public_pem);
        if (priv.bits != 2048 || pub.bits != 2048)
            return {};
        // Two sound keys from different presses stop here: their exponents may well be equal, but
        // their moduli differ.
        if (priv.modulus != pub.modulus || priv.exponent != pub.exponent)
            return {};
        return priv.modulus;
    } catch (const std::exception &failure) {
        // A missing file ends here too: the log gets the reason, the caller just an empty array.
        qWarning("%s", failure.what());
        return {};
    }
}
