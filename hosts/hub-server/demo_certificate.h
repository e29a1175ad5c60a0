// hosts/hub-server/demo_certificate.h: the demo's own TLS identity: a self-signed certificate for
// 127.0.0.1 and localhost and its key, made with OpenSSL in a folder of the working folder and
// kept there, so a browser or client told to trust it once keeps trusting it. Single-threaded.
#ifndef KSH_HOSTS_HUB_SERVER_DEMO_CERTIFICATE_H
#define KSH_HOSTS_HUB_SERVER_DEMO_CERTIFICATE_H

#include <string>

// Makes folder (mode 0700) with cert.pem and key.pem (mode 0600) unless both are there already.
// 0, or 1 with a message in error.
int EnsureDemoCertificate(const std::string& folder, std::string* error);

#endif
