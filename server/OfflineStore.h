// The messages kept for users who are offline, in an SQLite database: a
// file that outlives the server, or memory when no file is named.
//
// "Kept" means on disk: every message is committed, and the commit synced
// (write-ahead log, synchronous=FULL), before keep() returns Kept and the
// server tells the sender so. The file is created readable by its owner
// alone, and held under an exclusive lock while it is open, so that a
// second server on the same file fails at its start instead of losing
// messages later. A file that another program made is refused, never
// changed. Everything the clients send reaches SQL as bound parameters.
//
// Every user's box has a bound, and every sender a share of it, so that
// neither one sender nor all of them together can fill the disk or a
// user's box.
//
// Not thread-safe: the server calls every operation under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/ServerPackets.h"

struct sqlite3;
struct sqlite3_stmt;

namespace server {

struct OfflineLimits {
  // Messages kept for one recipient.
  std::size_t box = 1000;
  // Of those, messages from one sender.
  std::size_t perSender = 100;
};

class OfflineStore {
 public:
  enum class Verdict {
    Kept,
    BoxFull,    // the recipient's box holds `box` messages
    ShareFull,  // it holds `perSender` from this sender
    Failed,     // the database refused; takeError() says why
  };
  // A kept message and its place: places grow in the order messages were
  // kept, and are never used again.
  struct Entry {
    std::int64_t place = 0;
    OfflineMessage message;
  };

  explicit OfflineStore(OfflineLimits limits);
  ~OfflineStore();
  OfflineStore(const OfflineStore&) = delete;
  OfflineStore& operator=(const OfflineStore&) = delete;

  // Opens the file, creating it when it is not there, or a database in
  // memory for an empty path. False with `error` naming the path when the
  // file cannot be opened, is no data file of this server, or another
  // server holds it. `warning` says when others may read an existing file.
  bool open(const std::string& path, std::string& error, std::string& warning);
  // Releases the file; what is kept stays there. Nothing is kept after
  // this until the next open().
  void close();

  Verdict keep(std::uint32_t recipient, const OfflineMessage& message);
  // The recipient's messages, oldest first; empty when the database fails.
  std::vector<Entry> messagesFor(std::uint32_t recipient);
  // Removes the recipient's messages up to and including `place`; how
  // many.
  std::size_t removeUpTo(std::uint32_t recipient, std::int64_t place);
  // Why the last operation that failed did, once; empty when none did.
  std::string takeError() { return std::exchange(error_, {}); }

 private:
  struct Statements;

  // The steps of open(); on failure `why` says what went wrong.
  bool setUp(std::string& why);
  bool prepare(std::string& why);
  // SQL text of this file's own, never anything from outside.
  bool exec(const char* sql);
  // The first column of the first row of a query of this file's own.
  bool number(const char* sql, std::int64_t& value);
  bool fail(const std::string& what);
  // The messages for the recipient, from the sender when one is given; -1
  // when the database fails.
  std::int64_t count(sqlite3_stmt* statement, std::uint32_t recipient,
                     std::optional<std::uint32_t> sender);

  const OfflineLimits limits_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statements> statements_;
  std::string error_;
};

}  // namespace server
