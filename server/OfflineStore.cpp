#include "server/OfflineStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace server {
namespace {

// "ZORV": marks a database as this server's, so that a file another program
// made is never taken for one.
constexpr std::int64_t kApplicationId = 0x5A4F5256;
constexpr std::int64_t kSchemaVersion = 1;

// Places come from AUTOINCREMENT, so that they are never used twice: a
// delete of "everything up to the last place handed out" can then never
// take a message that arrived after the hand-out.
constexpr char kSchema[] =
    "CREATE TABLE offline_messages ("
    " place INTEGER PRIMARY KEY AUTOINCREMENT,"
    " recipient INTEGER NOT NULL,"
    " sender INTEGER NOT NULL,"
    " sent_at INTEGER NOT NULL,"
    " cookie BLOB NOT NULL,"
    " channel INTEGER NOT NULL,"
    " tlvs BLOB NOT NULL) STRICT;"
    "CREATE INDEX offline_by_recipient ON offline_messages (recipient, sender);"
    "PRAGMA application_id = 1515147862;";
static_assert(kApplicationId == 1515147862);

// Exclusive locking before the first access, so that the write-ahead log
// needs no shared memory and a second server cannot open the file at all.
constexpr char kLocking[] = "PRAGMA locking_mode = EXCLUSIVE;";
// Every commit synced; deleted messages overwritten rather than left in
// free pages. Set only once the file is known to be ours: switching to the
// write-ahead log rewrites the file's header.
constexpr char kSettings[] =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = FULL;"
    "PRAGMA secure_delete = ON;";

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Leaves a statement ready for its next use, however the use ended.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  bool bind(int index, std::int64_t value) {
    return sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
  }
  bool bind(int index, std::string_view bytes) {
    // SQLITE_TRANSIENT: SQLite copies the bytes; a zero-length blob needs
    // a pointer that is not null to stay a blob rather than NULL.
    static const char kEmpty = 0;
    return sqlite3_bind_blob64(statement_, index, bytes.empty() ? &kEmpty : bytes.data(),
                               bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int step() { return sqlite3_step(statement_); }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string blob(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
  }

 private:
  sqlite3_stmt* statement_;
};

bool Fits(std::int64_t value, std::uint64_t max) {
  return value >= 0 && static_cast<std::uint64_t>(value) <= max;
}

// Creates the file for its owner alone when it is not there; refuses what
// is not a regular file (a symbolic link included).
bool PrepareFile(const std::string& path, std::string& error, std::string& warning) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = path + ": cannot open the data file: " + std::strerror(errno);
    return false;
  }
  struct stat file {};
  const bool stated = ::fstat(fd, &file) == 0;
  ::close(fd);
  if (!stated || !S_ISREG(file.st_mode)) {
    error = path + ": the data file is not a regular file";
    return false;
  }
  if ((file.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
    warning = path + ": others may read the data file (mode " + mode + "); chmod 600 it";
  }
  return true;
}

}  // namespace

struct OfflineStore::Statements {
  Statement countBox;
  Statement countShare;
  Statement insert;
  Statement select;
  Statement removeUpTo;
};

OfflineStore::OfflineStore(OfflineLimits limits) : limits_(limits) {}

OfflineStore::~OfflineStore() {
  close();
}

bool OfflineStore::open(const std::string& path, std::string& error, std::string& warning) {
  close();
  if (!path.empty() && !PrepareFile(path, error, warning)) return false;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  if (path.empty()) flags |= SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
  const int opened = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db_, flags, nullptr);
  std::string why;
  if (opened != SQLITE_OK) {
    why = std::string("cannot open the data file: ") +
          (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened));
  } else if (setUp(why) && prepare(why)) {
    error_.clear();
    return true;
  }
  error = (path.empty() ? "the data in memory" : path) + ": " + why;
  close();
  return false;
}

bool OfflineStore::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool OfflineStore::number(const char* sql, std::int64_t& value) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return false;
  const Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return false;
  value = sqlite3_column_int64(raw, 0);
  return true;
}

bool OfflineStore::setUp(std::string& why) {
  const auto failed = [&](const char* doing) {
    why = std::string(doing) + sqlite3_errmsg(db_);
    return false;
  };
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  std::int64_t application = 0;
  std::int64_t objects = 0;
  if (!exec(kLocking) || !number("PRAGMA application_id", application) ||
      !number("SELECT count(*) FROM sqlite_schema", objects)) {
    return failed("cannot open the data file: ");
  }
  const bool fresh = application == 0 && objects == 0;
  if (!fresh && application != kApplicationId) {
    why = "not a data file of this server";
    return false;
  }
  if (!exec(kSettings) || !exec("BEGIN IMMEDIATE")) return failed("cannot open the data file: ");
  if (fresh && !exec(kSchema)) return failed("cannot set up the data file: ");
  std::int64_t version = 0;
  if (!number("PRAGMA user_version", version)) return failed("cannot read the data file: ");
  if (version > kSchemaVersion) {
    why = "the data file was written by a newer server";
    return false;
  }
  // Written at every start, so that the exclusive lock is taken now and
  // held until close().
  static_assert(kSchemaVersion == 1);
  if (!exec("PRAGMA user_version = 1") || !exec("COMMIT")) {
    return failed("cannot write the data file: ");
  }
  return true;
}

bool OfflineStore::prepare(std::string& why) {
  statements_ = std::make_unique<Statements>();
  const std::pair<Statement*, const char*> sql[] = {
      {&statements_->countBox, "SELECT count(*) FROM offline_messages WHERE recipient = ?1"},
      {&statements_->countShare,
       "SELECT count(*) FROM offline_messages WHERE recipient = ?1 AND sender = ?2"},
      {&statements_->insert,
       "INSERT INTO offline_messages (recipient, sender, sent_at, cookie, channel, tlvs)"
       " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
      {&statements_->select,
       "SELECT place, sender, sent_at, cookie, channel, tlvs FROM offline_messages"
       " WHERE recipient = ?1 ORDER BY place"},
      {&statements_->removeUpTo,
       "DELETE FROM offline_messages WHERE recipient = ?1 AND place <= ?2"},
  };
  for (const auto& [statement, text] : sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      why = std::string("the data file does not read as expected: ") + sqlite3_errmsg(db_);
      return false;
    }
    statement->reset(raw);
  }
  return true;
}

void OfflineStore::close() {
  // Statements first: a database with statements left is not closed.
  statements_.reset();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

bool OfflineStore::fail(const std::string& what) {
  error_ = db_ == nullptr ? what + ": no data file is open" : what + ": " + sqlite3_errmsg(db_);
  return false;
}

std::int64_t OfflineStore::count(sqlite3_stmt* statement, std::uint32_t recipient,
                                 std::optional<std::uint32_t> sender) {
  Use use(statement);
  if (!use.bind(1, recipient) || (sender && !use.bind(2, *sender)) || use.step() != SQLITE_ROW) {
    fail("cannot count the kept messages");
    return -1;
  }
  return use.integer(0);
}

OfflineStore::Verdict OfflineStore::keep(std::uint32_t recipient, const OfflineMessage& message) {
  if (db_ == nullptr) {
    fail("cannot keep the message");
    return Verdict::Failed;
  }
  const std::int64_t inBox = count(statements_->countBox.get(), recipient, std::nullopt);
  if (inBox < 0) return Verdict::Failed;
  if (static_cast<std::uint64_t>(inBox) >= limits_.box) return Verdict::BoxFull;
  const std::int64_t fromSender = count(statements_->countShare.get(), recipient, message.sender);
  if (fromSender < 0) return Verdict::Failed;
  if (static_cast<std::uint64_t>(fromSender) >= limits_.perSender) return Verdict::ShareFull;

  Use insert(statements_->insert.get());
  if (!insert.bind(1, recipient) || !insert.bind(2, message.sender) ||
      !insert.bind(3, message.sentAt) || !insert.bind(4, message.cookie) ||
      !insert.bind(5, message.channel) || !insert.bind(6, message.messageTlvs) ||
      insert.step() != SQLITE_DONE) {
    fail("cannot keep the message");
    return Verdict::Failed;
  }
  return Verdict::Kept;
}

std::vector<OfflineStore::Entry> OfflineStore::messagesFor(std::uint32_t recipient) {
  std::vector<Entry> entries;
  if (db_ == nullptr) return entries;
  Use select(statements_->select.get());
  if (!select.bind(1, recipient)) {
    fail("cannot read the kept messages");
    return entries;
  }
  int step = SQLITE_ROW;
  while ((step = select.step()) == SQLITE_ROW) {
    const std::int64_t sender = select.integer(1);
    const std::int64_t sentAt = select.integer(2);
    const std::int64_t channel = select.integer(4);
    // Only this server writes the file, but a value out of range is no
    // message it wrote.
    if (!Fits(sender, std::numeric_limits<std::uint32_t>::max()) ||
        !Fits(sentAt, std::numeric_limits<std::uint32_t>::max()) ||
        !Fits(channel, std::numeric_limits<std::uint16_t>::max())) {
      continue;
    }
    entries.push_back(Entry{select.integer(0),
                            OfflineMessage{static_cast<std::uint32_t>(sender),
                                           static_cast<std::uint32_t>(sentAt), select.blob(3),
                                           static_cast<std::uint16_t>(channel), select.blob(5)}});
  }
  if (step != SQLITE_DONE) fail("cannot read the kept messages");
  return entries;
}

std::size_t OfflineStore::removeUpTo(std::uint32_t recipient, std::int64_t place) {
  if (db_ == nullptr) return 0;
  Use remove(statements_->removeUpTo.get());
  if (!remove.bind(1, recipient) || !remove.bind(2, place) || remove.step() != SQLITE_DONE) {
    fail("cannot delete the kept messages");
    return 0;
  }
  return static_cast<std::size_t>(sqlite3_changes64(db_));
}

}  // namespace server
