// "Config.txt" as the robot reads it at start-up: the input is the file,
// written beside a fresh engine, whose FormCreate reads it into the client,
// the room and the edit fields, reporting what it cannot take.
//
// Beyond memory safety: no field holds a line break; a UIN line that was
// not taken leaves every field at its initial text and is reported, one
// that was taken is the client's UIN and the other three lines follow it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RobotStandIns.h"
#include "app/Engine.h"
#include "app/RobotError.h"

namespace {

void Expect(bool condition) {
  if (!condition) __builtin_trap();
}

// The file, in memory where there is a tmpfs: a file system that writes a
// truncated file back to disk on every close would set the pace otherwise.
// It goes with its folder when the fuzzer exits.
class ScratchFile {
 public:
  ScratchFile() {
    folder_ = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder_ += "/zorvel-fuzz-config-XXXXXX";
    if (::mkdtemp(folder_.data()) == nullptr) std::abort();
    path_ = folder_ + "/Config.txt";
  }
  ~ScratchFile() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0 && ok) {
    const ssize_t n = ::write(fd, data, size);
    ok = n > 0;
    if (ok) {
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile file;
  const std::string& path = file.path();
  if (!WriteFile(path, data, size)) std::abort();

  fuzzing::QuietClient client;
  fuzzing::TouchingLog chat;
  fuzzing::TouchingLog console;
  app::Engine engine(client, chat, console, path);
  int reports = 0;
  engine.SetErrorHandler([&reports](const std::string& text) {
    fuzzing::Touch(text);
    ++reports;
  });
  const app::PropertyFields fields = engine.FormCreate();

  for (const std::string* field : {&fields.Edit2, &fields.Edit3, &fields.Edit4, &fields.Edit5}) {
    Expect(field->find('\n') == std::string::npos);
  }
  if (reports != 0) {
    const app::PropertyFields initial = app::InitialPropertyFields();
    Expect(reports == 1 && client.uinsSet == 0 && fields.Edit2 == initial.Edit2 &&
           fields.Edit3 == initial.Edit3 && fields.Edit4 == initial.Edit4 &&
           fields.Edit5 == initial.Edit5);
  } else {
    Expect(client.uinsSet == 1 && client.uin == app::UINFromText(fields.Edit2));
    Expect(client.password == fields.Edit3 && engine.Room.RoomSubject == fields.Edit5);
    Expect(fields.Edit2.size() + fields.Edit3.size() + fields.Edit4.size() + fields.Edit5.size() <=
           size);
  }
  return 0;
}
