// Every reader of the data folder's files: given a folder, an unreadable
// entry or an I/O error in a file's place, each answers its "unreadable"
// fallback and none throws.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "main/setup.h"
#include "main/state_store.h"
#include "main/window_events.h"
#include "quotes/native_state.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef GLINT_TEST_BACKEND
#include "backend/device.h"
#endif

namespace glint {
namespace {

namespace fs = std::filesystem;

enum class Damage { Folder, NoReadPermission, IoError, Fifo };

const char* name_of(Damage d) {
  switch (d) {
    case Damage::Folder:
      return "a folder";
    case Damage::NoReadPermission:
      return "a file without read permission";
    case Damage::IoError:
      return "a file whose read fails with EIO";
    case Damage::Fifo:
      return "a FIFO";
  }
  return "";
}

// Puts the damaged entry at path; false when this system cannot make it (or,
// for permissions, when root reads everything anyway).
bool make_damage(Damage d, const fs::path& path) {
  fs::create_directories(path.parent_path());
  switch (d) {
    case Damage::Folder:
      fs::create_directories(path / "inside");  // not empty: it cannot simply be removed
      return true;
#ifndef _WIN32
    case Damage::NoReadPermission:
      if (::geteuid() == 0) return false;
      test::spit(path, R"({"watch":[{"secid":"sh600519"}],"x":1,"y":2,"rank":true})");
      fs::permissions(path, fs::perms::none);
      return true;
    case Damage::IoError:
      // A regular file whose first read fails with EIO.
      fs::create_symlink("/proc/self/mem", path);
      return true;
    case Damage::Fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
#endif
    default:
      return false;
  }
}

struct Reader {
  const char* file;
  const char* what;
  // Runs the reader; true when it answered the fallback of an unreadable file.
  std::function<bool(App&)> answers_fallback;
};

class DataFilesTest : public test::AppTest {
 protected:
  ~DataFilesTest() override {
    // Give the owner its rights back so that the folder can be removed.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(data(), ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
};

TEST_F(DataFilesTest, EveryReaderAnswersItsFallbackForAnEntryItCannotRead) {
  NativeContext native;
  const std::vector<Reader> readers = {
      {"state.json", "read_state_file", [](App& a) { return !read_state_file(a); }},
      {"state.json", "read_state_bool", [](App& a) { return read_state_bool(a, "/cfg/topmost", true); }},
      {"state.json", "setup",
       [](App& a) { return setup(a).ok() && copy_state_text(a.state) == std::string(DEFAULT_STATE); }},
      {"state.json", "native start",
       [&native](App& a) {
         native_load_state(native, a);
         return lock_native(native).state->watch.empty();
       }},
      {"winpos.json", "read_window_pos", [](App& a) { return !read_window_pos(a, "winpos.json"); }},
      {"rankpos.json", "read_window_pos", [](App& a) { return !read_window_pos(a, "rankpos.json"); }},
      {"winvis.json", "read_winvis",
       [](App& a) {
         return read_winvis(a) == std::pair{false, false};
       }},
      {"winvis.json", "store_winvis",
       [](App& a) {
         store_winvis(a, "news", true);
         return read_winvis(a).first == false;
       }},
#ifdef GLINT_TEST_BACKEND
      {"device.json", "load_device",
       [](App& a) { return std::regex_match(load_device(a).device_id, std::regex("[0-9a-f]{32}")); }},
#endif
  };
  for (Damage d : {Damage::Folder, Damage::NoReadPermission, Damage::IoError, Damage::Fifo}) {
    for (const Reader& r : readers) {
      SCOPED_TRACE(std::string(r.what) + " with " + name_of(d) + " as " + r.file);
      std::error_code ec;
      fs::remove_all(data(), ec);
      if (!make_damage(d, data() / r.file)) continue;  // not possible here
      fake::FakeShell sh;
      sh.data_dir = data();
      App app{sh};
      bool fallback = false;
      EXPECT_NO_THROW(fallback = r.answers_fallback(app));
      EXPECT_TRUE(fallback);
    }
  }
}

}  // namespace
}  // namespace glint
