// platform/ksh1.h: the SOAP client the server uses to hand a request on to another SOAP server.
// One blocking HTTP POST per call; callable from any thread at once (no shared state).
//
// Settings (environment, read on every call):
//   KSH_SOAP_CONNECT_TIMEOUT  seconds to establish the connection (default 10)
//   KSH_SOAP_TIMEOUT          seconds for the whole exchange (default 60)
//   KSH_SOAP_MAX_RESPONSE     largest answer accepted, in bytes (default 16777216)
//   KSH_TLS_CA_FILE           PEM bundle of CAs trusted for https:// endpoints besides the
//                             system store (platform/tls_client.h); the peer is always verified
#ifndef KSH_PLATFORM_KSH1_H
#define KSH_PLATFORM_KSH1_H

enum : int {
  KSH1_OK = 0,
  KSH1_BAD_REQUEST = 1,        // null or empty endpoint or request, endpoint not http(s), bad flags
  KSH1_HTTP_STATUS = 6,        // the server answered with an HTTP status other than 2xx or 500
  KSH1_NO_ROOM = 7,            // the answer is larger than KSH_SOAP_MAX_RESPONSE, or no memory
  KSH1_TIMED_OUT = 145,        // connect or total time-out expired
  KSH1_TRANSPORT = 150,        // the exchange broke off (reset, protocol error, TLS handshake)
  KSH1_PEER_UNVERIFIED = 151,  // the https:// peer's certificate or host name did not verify
  KSH1_NO_CONNECTION = 155,    // the host could not be resolved or refused the connection
};

// The only flags value: POST the text as a SOAP 1.1 message (text/xml, empty SOAPAction).
enum : int { KSH1_SOAP_POST = 256 };

extern "C" {
// Posts length bytes of request to endpoint (an http:// or https:// URL). On 0, *response is the
// answer's body, NUL-terminated, malloc'd (the caller releases it with free) and *responseLength
// its length; a SOAP fault answered with HTTP 500 counts as an answer. On any other status
// *response is null and *responseLength 0.
int KSH1_SoapRequest(const char* endpoint, const char* request, int length, char** response,
                     int* responseLength, int flags);
}

#endif
