// meta/peer_reply.h: what of a peer's SOAP reply a redirect copies into its own reply.
// Pure functions of the reply text; callable from any thread.
#ifndef KSH_META_PEER_REPLY_H
#define KSH_META_PEER_REPLY_H

#include <stddef.h>

// The part of a peer's reply to copy: the content of its envelope's body, whatever prefix the
// peer gave the envelope; the whole reply when it is not an envelope with a body. The peer's XML
// declaration (and a byte order mark or blanks before it) is never part of it. Returns 0 with
// *content and *length set; 6 when the reply is not well-formed XML, which no reply of ours may
// then carry (error is set to the parser's reason, "LINE:COLUMN: TEXT").
unsigned WSQL_PeerReplyContent(const char* reply, size_t replyLength, const char** content,
                               size_t* length, char* error, size_t errorSize);

#endif
