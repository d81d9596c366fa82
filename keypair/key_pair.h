#pragma once

#include "gnutls_handles.h"

#include <span>

inline constexpr unsigned int key_bits = 2048;

// A fresh key pair as the PEM text GnuTLS exports: the private key as unencrypted PKCS #8,
// the public key as SubjectPublicKeyInfo. Both are wiped when freed.
struct pem_pair {
    gnutls_bytes private_key;
    gnutls_bytes public_key;
};

// Generates a new RSA key pair of key_bits; throws std::runtime_error on any GnuTLS failure.
pem_pair make_pem_pair();

inline std::span<const unsigned char> bytes_of(const gnutls_bytes &text)
{
    return {text.get(), text.get_deleter().size};
}
