/*
 * Makes a test certificate authority and a localhost server certificate signed by it, each with a
 * fresh P-256 key, and returns them as PEM text. Both take the same path: makeCert sets the
 * subject, key and validity, then come the issuer name and the extensions, and signCert is last
 * because the signature covers all of these. The authority must be finished first, as the server
 * certificate copies its name and key identifier. The authority's private key is not returned, so
 * nothing more can be signed with it afterwards.
 */
#include "support/test_certs.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace orrelin::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// The context lets OpenSSL derive values from the certificates: "hash" reads the subject's public
// key, "keyid:always" the issuer's key identifier. Both must therefore be set before the call.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  X509_EXTENSION_free(ext);
  return ok;
}

Cert makeCert(EVP_PKEY* key, const char* commonName, long serial) {
  Cert cert(X509_new(), &X509_free);
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates a verifier whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

// Whether both halves of the certificate's ECDSA (P-256) signature take their full 32 bytes.
bool fullWidthSignature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  // d2i_ECDSA_SIG advances the pointer it is given, so it works on this local one.
  const unsigned char* der = signature->data;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &der, signature->length), &ECDSA_SIG_free);
  if (!sig) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  // BN_num_bytes leaves out leading zero bytes, so a value below 2^248 counts as 31 or fewer.
  return BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
}

// Signs `cert` with `key`. Wine's crypt32 refuses a valid ECDSA signature whose r or s is
// shorter than 32 bytes (about one signature in 128; Windows and OpenSSL accept it), which
// made the tests' HTTPS server fail at random under Wine: such a signature is made again
// (each signing draws a new random nonce).
bool signCert(X509* cert, EVP_PKEY* key) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // X509_sign returns the signature's size, or 0 on failure; each new round replaces the
    // previous signature.
    if (X509_sign(cert, key, EVP_sha256()) <= 0) return false;
    if (fullWidthSignature(cert)) return true;
  }
  return false;
}

std::string pemOf(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and carry no terminator, so they are copied by size before it is
  // freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Without a cipher the key is written unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCerts makeTestCerts() {
  Key caKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Key serverKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!caKey || !serverKey) {
    ADD_FAILURE() << "no EC key";
    return {};
  }
  Cert ca = makeCert(caKey.get(), "Orrelin test authority", 1);
  // Issuer and subject are the same name, which makes this the self-signed root.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  bool ok = addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
            addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
            addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
            signCert(ca.get(), caKey.get());

  Cert server = makeCert(serverKey.get(), "localhost", 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  ok = ok && addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
       addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
       addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
       signCert(server.get(), caKey.get());
  if (!ok) {
    ADD_FAILURE() << "OpenSSL refused to make the test certificates";
    return {};
  }
  return TestCerts{pemOf(ca.get()), pemOf(server.get()), pemOf(serverKey.get())};
}

}  // namespace orrelin::testing
