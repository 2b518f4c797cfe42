#pragma once

#include <string>
#include <vector>

namespace varnox::testweb {

// A certificate authority made for one run, so that TLS clients are tested
// with real verification: a chain the client trusts, one it does not, and a
// certificate for another host name.
class TestCertificateAuthority {
 public:
  struct Issued {
    std::string certificatePem;
    std::string privateKeyPem;
  };

  // A fresh P-256 key and a self-signed authority certificate valid for a day.
  explicit TestCertificateAuthority(const std::string& commonName = "Varnox stand-in test authority");

  const std::string& certificatePem() const { return certificatePem_; }

  // A server certificate signed by this authority for the hosts: IPv4 or
  // IPv6 literals become IP entries, anything else DNS entries.
  Issued issueServerCertificate(const std::vector<std::string>& hosts) const;

 private:
  std::string certificatePem_;
  std::string privateKeyPem_;
};

}  // namespace varnox::testweb
