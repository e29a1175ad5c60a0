// meta/peer_reply.h: what of a peer's SOAP reply a redirect copies into its own reply.
// Pure functions of the reply text; callable from any thread.
#ifndef KSH_META_PEER_REPLY_H
#define KSH_META_PEER_REPLY_H

#include <stddef.h>

#include <string>

// The part of a peer's reply to copy: the content of its envelope's body, whatever prefix the
// peer gave the envelope; the whole reply when it is not an envelope with a body. The peer's XML
// declaration (and a byte order mark or blanks before it) is never part of it. Returns 0 with
// *content and *length set; 6 when the reply is not well-formed XML, which no reply of ours may
// then carry (error is set to the parser's reason, "LINE:COLUMN: TEXT").
unsigned WSQL_PeerReplyContent(const char* reply, size_t replyLength, const char** content,
                               size_t* length, char* error, size_t errorSize);

// The text a redirect copies into its own reply: that content, with the namespace declarations
// of the peer's envelope and body added to each element at its top level that does not make
// them itself, so that every prefix the content uses (a peer's "soap:Fault") stays bound to the
// peer's namespace inside another document. Returns 0 with *copy set; 6 as above; 7 when memory
// ran out while the reply was read.
unsigned WSQL_PeerReplyCopy(const char* reply, size_t replyLength, std::string* copy, char* error,
                            size_t errorSize);

#endif
