#pragma once
// A certificate for the TLS servers of client tests.
#include <gio/gio.h>

#include <string>

#include "platform/handles.hpp"

namespace zel::test {

// A self-signed certificate for 127.0.0.1 and localhost (marked CA:TRUE, so that it is its own
// trust anchor), made with openssl in `dir`; its PEM file's path in `cert_file`. nullptr when it
// cannot be made.
platform::gobj<GTlsCertificate> make_certificate(const std::string& dir, std::string& cert_file);

}  // namespace zel::test
