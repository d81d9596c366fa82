#pragma once

// One owning handle per GnuTLS object, so that no path can leak or free one twice.

#include <cstddef>
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <memory>
#include <type_traits>

template <auto deinit> struct gnutls_deleter {
    template <class T> void operator()(T *handle) const noexcept { deinit(handle); }
};

template <class Handle, auto deinit>
using gnutls_ptr = std::unique_ptr<std::remove_pointer_t<Handle>, gnutls_deleter<deinit>>;

using x509_privkey_ptr = gnutls_ptr<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit>;
using privkey_ptr = gnutls_ptr<gnutls_privkey_t, gnutls_privkey_deinit>;
using pubkey_ptr = gnutls_ptr<gnutls_pubkey_t, gnutls_pubkey_deinit>;

// Memory that GnuTLS handed out; zeroed before it goes back, since it may hold a secret.
struct gnutls_wipe_free {
    std::size_t size = 0;
    void operator()(unsigned char *data) const noexcept
    {
        gnutls_memset(data, 0, size);
        gnutls_free(data);
    }
};

using gnutls_bytes = std::unique_ptr<unsigned char[], gnutls_wipe_free>;

// Throws std::runtime_error with GnuTLS's own description of a negative result.
int gnutls_check(int result);

x509_privkey_ptr make_x509_privkey();
privkey_ptr make_privkey();
pubkey_ptr make_pubkey();

// Takes ownership of what an export call wrote into its datum.
gnutls_bytes take_datum(const gnutls_datum_t &datum);
