/*
 * Generates an RSA key in an x509 handle and exports both halves as PEM, the private one directly,
 * the public one through an abstract key.
 */
#include "key_pair.h"

namespace
{

template <class Export> gnutls_bytes export_pem(Export &&export_call)
{
    gnutls_datum_t out{};
    // Throws before take_datum, so only a datum that a successful export filled gets an owner.
    gnutls_check(export_call(&out));
    return take_datum(out);
}

} // namespace

pem_pair make_pem_pair()
{
    const auto key = make_x509_privkey();
    gnutls_check(gnutls_x509_privkey_generate2(key.get(), GNUTLS_PK_RSA, key_bits, 0, nullptr, 0));

    auto private_pem = export_pem([&](gnutls_datum_t *out) {
        return gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr,
                                                 GNUTLS_PKCS_PLAIN, out);
    });

    // The abstract key only borrows the x509 one, which outlives it here.
    const auto abstract_key = make_privkey();
    gnutls_check(gnutls_privkey_import_x509(abstract_key.get(), key.get(), 0));
    const auto public_key = make_pubkey();
    gnutls_check(gnutls_pubkey_import_privkey(public_key.get(), abstract_key.get(), 0, 0));
    auto public_pem = export_pem([&](gnutls_datum_t *out) {
        return gnutls_pubkey_export2(public_key.get(), GNUTLS_X509_FMT_PEM, out);
    });

    // gnutls_bytes cannot be copied; the move takes each buffer's size along in its deleter.
    return {std::move(private_pem), std::move(public_pem)};
}
