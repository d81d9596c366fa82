/*
 * Turns GnuTLS status codes into exceptions, and raw handles and buffers into owners that release
 * them.
 */
#include "gnutls_handles.h"

#include <stdexcept>

int gnutls_check(int result)
{
    if (result < 0)
        throw std::runtime_error(gnutls_strerror(result));
    return result;
}

x509_privkey_ptr make_x509_privkey()
{
    gnutls_x509_privkey_t key = nullptr;
    gnutls_check(gnutls_x509_privkey_init(&key));
    return x509_privkey_ptr{key};
}

privkey_ptr make_privkey()
{
    gnutls_privkey_t key = nullptr;
    gnutls_check(gnutls_privkey_init(&key));
    return privkey_ptr{key};
}

pubkey_ptr make_pubkey()
{
    gnutls_pubkey_t key = nullptr;
    gnutls_check(gnutls_pubkey_init(&key));
    return pubkey_ptr{key};
}

gnutls_bytes take_datum(const gnutls_datum_t &datum)
{
    // The deleter carries the size, which is both the length to wipe and the length bytes_of
    // reports.
    return gnutls_bytes{datum.data, gnutls_wipe_free{datum.size}};
}
