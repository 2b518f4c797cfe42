/*
 * Creates short-lived X.509 certificates with OpenSSL for TLS tests. The constructor makes a
 * self-signed root and keeps its certificate and key as PEM text; issueServerCertificate reads
 * both back and uses them to sign a certificate for a fresh server key. Both build on
 * newCertificate, add their extensions and sign last, because a signature covers just what the
 * certificate holds at that moment. Failed steps reach the caller as std::runtime_error through
 * require.
 */
#include "tests/support/cloud/web/TestCertificateAuthority.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include <boost/asio/ip/address.hpp>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::testweb {
namespace {

using Key = platform::UniqueHandle<EVP_PKEY, EVP_PKEY_free>;
using Certificate = platform::UniqueHandle<X509, X509_free>;
using Bio = platform::UniqueHandle<BIO, BIO_free>;
using Extension = platform::UniqueHandle<X509_EXTENSION, X509_EXTENSION_free>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// The memory belongs to the BIO and has no terminating zero, so it is copied by its size before
// the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string certificateText(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
  return bioText(bio.get());
}

std::string keyText(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher leaves the key unencrypted, which is why readKey needs no passphrase.
  require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return bioText(bio.get());
}

// The context names the certificates OpenSSL takes keys from: "hash" reads the subject's public
// key, "keyid" the issuer's key identifier. So the public key must be set, and the issuer's own
// identifier present, before these are added. X509_add_ext stores a copy, and the handle still
// frees its own.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  require(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

Certificate newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509_NAME* issuerName) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "certificate");
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof(serial)) == 1, "serial");
  // Clearing the top bit, 0xff to 0x7f, keeps the DER integer within 16 bytes; a set one would
  // need a leading zero byte.
  serial[0] &= 0x7f;
  platform::UniqueHandle<BIGNUM, BN_free> number(BN_bin2bn(serial, sizeof(serial), nullptr));
  require(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) != nullptr, "serial");
  require(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "version");
  // Valid from an hour ago until a day from now, 25 hours in all, so a client whose clock runs
  // slightly behind still accepts it.
  require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "not before");
  require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400) != nullptr, "not after");
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  // The subject points into the certificate, so the entry lands there directly. OpenSSL limits a
  // common name to 64 characters, and a longer first host ends in the exception.
  require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject");
  // Without an issuer name the certificate names itself as issuer, so the subject must be filled
  // in by then.
  require(X509_set_issuer_name(certificate.get(), issuerName ? issuerName : subject) == 1, "issuer");
  require(X509_set_pubkey(certificate.get(), subjectKey) == 1, "public key");
  return certificate;
}

Key readKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "read key");
  return key;
}

Certificate readCertificate(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  require(certificate != nullptr, "read certificate");
  return certificate;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) {
  Key key = newKey();
  Certificate certificate = newCertificate(key.get(), commonName, nullptr);
  addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "keyid:always" of issueServerCertificate fails for an authority without this identifier.
  addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign authority");
  certificatePem_ = certificateText(certificate.get());
  privateKeyPem_ = keyText(key.get());
}

TestCertificateAuthority::Issued TestCertificateAuthority::issueServerCertificate(
    const std::vector<std::string>& hosts) const {
  require(!hosts.empty(), "a server certificate needs a host");
  Key authorityKey = readKey(privateKeyPem_);
  Certificate authority = readCertificate(certificatePem_);
  Key key = newKey();
  Certificate certificate = newCertificate(key.get(), hosts.front(), X509_get_subject_name(authority.get()));
  std::string names;
  for (const std::string& host : hosts) {
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    if (!names.empty()) names += ",";
    names += (notAnAddress ? "DNS:" : "IP:") + host;
  }
  addExtension(certificate.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), authority.get(), NID_subject_alt_name, names);
  addExtension(certificate.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
  require(X509_sign(certificate.get(), authorityKey.get(), EVP_sha256()) > 0, "sign server certificate");
  return Issued{certificateText(certificate.get()), keyText(key.get())};
}

}  // namespace varnox::testweb
