/*
 * Creates a P-256 key and a certificate signed with that same key, then writes both as PEM files.
 * The certificate is filled in field by field and signed last, because the signature covers the
 * fields set before it. OpenSSL objects and files are held by unique_ptr with small deleters, so
 * an exception on the way releases them.
 */
#include "standin/tls.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "standin/error.h"

namespace standin {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
  void operator()(X509* p) const { X509_free(p); }
};
// unique_ptr skips the deleter for a null pointer, so fclose is not called when opening failed.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are the same certificate, as it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw Error("certificate extension failed");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

}  // namespace

void WriteSelfSignedCertificate(const std::filesystem::path& certificate,
                                const std::filesystem::path& privateKey, int days) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!key || !cert) throw Error("key generation failed");
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial number needs no leading zero byte and fits in 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting a minute in the past lets a client whose clock is slightly slow accept the new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * days);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("pacs-standin"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw Error("certificate signing failed");

  // Opening with mode 0600 creates the key file readable by its owner alone from the start, with
  // no moment of wider access.
  const int fd = ::open(privateKey.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw Error("cannot write " + privateKey.string());
  std::unique_ptr<std::FILE, FileClose> kf(fdopen(fd, "w"));
  // No cipher is passed, so the key is stored unencrypted and the file mode is what protects it.
  if (!kf || !PEM_write_PrivateKey(kf.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    throw Error("cannot write " + privateKey.string());
  std::unique_ptr<std::FILE, FileClose> cf(std::fopen(certificate.c_str(), "w"));
  if (!cf || !PEM_write_X509(cf.get(), cert.get()))
    throw Error("cannot write " + certificate.string());
}

}  // namespace standin
