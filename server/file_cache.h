// server/file_cache.h: copies of small files of the file directory kept in memory, so that a file
// asked for again is answered after one stat of its name instead of an open, stats, reads and a
// close. A copy is used only while the name still stats as the very file state it was read from.
// Callable from any request thread: the copies are split among shards, each under its own lock.
#ifndef KSH_SERVER_FILE_CACHE_H
#define KSH_SERVER_FILE_CACHE_H

#include <stddef.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// One state of a file. A write, a truncation, a new link, a change of mode or owner, and a rename
// each give the file a new change time (which no call can set back); a file renamed over the name
// or made anew has another inode. So while all of these stay, the content stays.
struct WSQL_FileState {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
  struct timespec changed;

  bool operator==(const WSQL_FileState& other) const;
};

WSQL_FileState WSQL_StateOf(const struct stat& status);

struct WSQL_KeptFile {
  WSQL_FileState state;
  std::string content;
  char lastModified[40];  // the Last-Modified value of the reply
};

class WSQL_FileCache {
 public:
  // Files larger than this are read on every request; all copies together stay below maxBytes.
  static const size_t kMaxFileBytes = 256u << 10;
  static const size_t kDefaultMaxBytes = 32u << 20;
  // A file changed this recently may still be changing within one tick of the file system's
  // clock without its times moving on, so no copy of it is kept yet.
  static const long kSettleSeconds = 2;

  explicit WSQL_FileCache(size_t maxBytes = kDefaultMaxBytes);
  ~WSQL_FileCache();
  WSQL_FileCache(const WSQL_FileCache&) = delete;
  WSQL_FileCache& operator=(const WSQL_FileCache&) = delete;

  // The copy of name when it was read from the file state seen now, else null; a copy of any
  // other state of the name is dropped.
  std::shared_ptr<const WSQL_KeptFile> find(const std::string& name, const WSQL_FileState& seen);
  // Whether a copy of a file in state, read after the clock showed readAt, can be trusted for as
  // long as that state stays: the state had settled before the read began.
  static bool settled(const WSQL_FileState& state, const struct timespec& readAt);
  // Keeps file as the copy of name when it is small enough and settled at readAt (else nothing
  // happens); older copies make room when the budget is spent.
  void keep(const std::string& name, std::shared_ptr<const WSQL_KeptFile> file,
            const struct timespec& readAt);
  // The bytes of all copies kept.
  size_t bytes();

 private:
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const WSQL_KeptFile>> files;
    size_t bytes = 0;
  };
  static const unsigned kShards = 16;

  Shard& shardOf(const std::string& name);

  size_t shardBytes_;
  Shard shards_[kShards];
};

// The process's cache of the file directory's files.
WSQL_FileCache& WSQL_TheFileCache();

#endif
