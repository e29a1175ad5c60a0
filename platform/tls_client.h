// platform/tls_client.h: how every libcurl client of ours (SOAP forwarding, mail, hubcmd) checks
// the peer it talks to over TLS: the system's trust store plus an optional CA bundle of the
// administrator's, host name checked, TLS 1.2 or later. There is no way to turn the check off.
// Stateless; callable from any thread.
#ifndef KSH_PLATFORM_TLS_CLIENT_H
#define KSH_PLATFORM_TLS_CLIENT_H

#include <curl/curl.h>

#include <string>

// Makes curl verify its peer's certificate and host name against the system store and, when
// caFile is neither null nor empty, the PEM certificates of caFile as well. caFile must stay
// valid until the last transfer of curl ends (it is read at each TLS handshake). CURLE_OK, or
// the code of the option libcurl refused.
CURLcode TLS_VerifyPeers(CURL* curl, const char* caFile);

// Describes a transfer of curl that failed with code when the failure is about TLS (the peer's
// certificate not verified, the CA bundle unreadable, the handshake broken, STARTTLS refused):
// "the certificate of HOST:PORT cannot be verified: REASON" and the like, naming the host and
// libcurl's reason (errorBuffer, the transfer's CURLOPT_ERRORBUFFER; may be null). "" for any
// other failure.
std::string TLS_DescribeFailure(CURL* curl, CURLcode code, const char* errorBuffer);

// Whether code means that the peer's certificate or host name did not pass the check.
bool TLS_IsVerificationFailure(CURLcode code);

#endif
