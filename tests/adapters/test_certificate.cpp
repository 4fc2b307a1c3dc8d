/*
 * Has the openssl command line write a throwaway key and certificate, valid for two days, then
 * loads both PEM files as a GIO certificate; `cert_file` is set only after the command has
 * succeeded.
 */
#include "test_certificate.hpp"

#include <cstdlib>

namespace zel::test {

platform::gobj<GTlsCertificate> make_certificate(const std::string& dir, std::string& cert_file) {
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=http-test -keyout " +
      key + " -out " + cert +
      " -addext basicConstraints=critical,CA:TRUE"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  cert_file = cert;
  return platform::gobj<GTlsCertificate>{
      g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr)};
}

}  // namespace zel::test
