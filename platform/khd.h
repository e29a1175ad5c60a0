// platform/khd.h: the mail client and the warehouse client of the history services.
// Both block the calling thread; both may be called from several threads at once.
//
// Mail settings (environment): KSH_MAIL_CONNECT_TIMEOUT (seconds, default 10), KSH_MAIL_TIMEOUT
// (seconds for the whole exchange, default 60), KSH_MAIL_TLS ("offered", the default: STARTTLS
// whenever the server offers it; "required": a server without it is refused), KSH_TLS_CA_FILE
// (CAs trusted besides the system store; the server's certificate is always verified).
// Warehouse settings: KSH_WAREHOUSE_HUB (name of the hub whose data server holds the warehouse
// tables; default: the local hub), KSH_WAREHOUSE_APPL (application qualifier of the warehouse
// tables, default "KSH").
#ifndef KSH_PLATFORM_KHD_H
#define KSH_PLATFORM_KHD_H

enum : int {
  KHD_OK = 0,
  KHD_BAD_ARGUMENT = 1,       // a required argument is null or empty; CR or LF in a header value
  KHD_REFUSED = 6,            // the mail server refused the sender, a receiver or the message
  KHD_NO_ROOM = 7,            // out of memory
  KHD_FILE_ERROR = 8,         // snapshot file or metafile missing, unreadable or malformed
  KHD_TIMED_OUT = 145,        // connect or total time-out expired
  KHD_PEER_UNVERIFIED = 151,  // the mail server's certificate or host name did not verify
  KHD_NO_TLS = 152,           // KSH_MAIL_TLS=required and the mail server offers no STARTTLS
  KHD_NO_CONNECTION = 155     // the mail server or the warehouse data server cannot be reached
};

// The only flags value of KHD_ExportHistory: the snapshot replaces nothing; each record is a row.
enum : unsigned { KHD_EXPORT_SNAPSHOT = 0x80000000u };

extern "C" {
// Sends one message through the SMTP server "host" or "host:port" (port 25 by default); over TLS
// from the start for "smtps://host[:port]" and port 465, else upgraded with STARTTLS when offered.
// receiver is one address or several separated by ',' or ';'. The message body is message (may be
// null), and the length bytes of text travel as a MIME attachment named attachmentTitle (default
// "results.xml"; text/html when the text starts with an HTML tag, else text/xml). flags must be 0.
// 0, or a KHD_ status; the mail server's refusal is traced with its reply.
int KHD_SendMail(int flags, const char* server, const char* receiver, const char* sender,
                 const char* subject, const char* message, const char* attachmentTitle,
                 const char* text, unsigned length);

// Hands the snapshot snapshotName (data file) with its metafile snapshotName + ".hdr" to the
// warehouse: the metafile's tab-separated column descriptions "[TABLE.]COLUMN(char,offset,length)"
// (a column without a table belongs to the table named before it) give the record layout; every
// whole record of the data file becomes one row of table KSH_WAREHOUSE_APPL.TABLE on the
// warehouse hub, its text columns without trailing blanks or zero bytes, and its ORIGINNODE column
// (every warehouse table has one, as agent tables do) set to serverName, the local server's name,
// so rows can be told apart and read with the usual node selection. nameList is the local server's
// names, each ended by a zero byte and the list by one more (may be null). Reserved arguments must
// be null. 0, KHD_FILE_ERROR, KHD_NO_CONNECTION, or the data server's status for a row it refused.
int KHD_ExportHistory(unsigned flags, const char* snapshotName, const void* reserved1,
                      const void* reserved2, const void* reserved3, const void* reserved4,
                      const void* reserved5, const void* reserved6, const char* serverName,
                      const void* reserved7, const void* reserved8, const void* reserved9,
                      const char* nameList, const void* reserved10, const void* reserved11);
}

#endif
