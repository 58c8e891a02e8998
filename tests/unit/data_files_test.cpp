// Every reader of the data folder's files: given a folder, an unreadable
// entry or an I/O error in a file's place, each answers its "unreadable"
// fallback and none throws; given what a script wrote, each reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <regex>

#include "main/setup.h"
#include "main/state_store.h"
#include "main/visibility.h"
#include "main/window_events.h"
#include "platform/fs.h"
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

// Each kind of data file is read up to its limit, far above what the
// program writes; one byte more makes it unreadable, so that a huge file
// cannot stall the start.
TEST_F(DataFilesTest, EveryReaderReadsItsFileUpToItsLimitAndNotOneByteMore) {
  constexpr size_t small = size_t{64} << 10;
  constexpr size_t state = size_t{16} << 20;
  const std::string state_doc = R"({"watch":[{"secid":"sh600519"}],"cfg":{"topmost":false}})";
  const std::string pos_doc = R"({"x":1,"y":2})";
  auto reads_pos = [](const char* file) {
    return [file](App& a) { return read_window_pos(a, file) == LogicalPos{1, 2}; };
  };
  struct Kind {
    const char* file;
    const char* what;
    size_t limit;
    std::string doc;
    std::function<bool(App&)> reads;  // true: the document was read
  };
  const std::vector<Kind> kinds = {
      {"state.json", "read_state_file", state, state_doc,
       [](App& a) { return read_state_file(a).has_value(); }},
      {"state.json", "read_state_bool", state, state_doc,
       [](App& a) { return !read_state_bool(a, "/cfg/topmost", true); }},
      {"state.json", "setup", state, state_doc,
       [](App& a) { return setup(a).ok() && copy_state_text(a.state) != std::string(DEFAULT_STATE); }},
      {"state.json", "native start", state, state_doc,
       [](App& a) {
         NativeContext native;
         native_load_state(native, a);
         return lock_native(native).state->watch.size() == 1;
       }},
      {"winpos.json", "read_window_pos", small, pos_doc, reads_pos("winpos.json")},
      {"rankpos.json", "read_window_pos", small, pos_doc, reads_pos("rankpos.json")},
      {"newspos.json", "read_window_pos", small, pos_doc, reads_pos("newspos.json")},
      {"chartpos.json", "read_window_pos", small, pos_doc, reads_pos("chartpos.json")},
      {"winvis.json", "read_winvis", small, R"({"rank":true,"news":false})",
       [](App& a) {
         return read_winvis(a) == std::pair{true, false};
       }},
#ifdef GLINT_TEST_BACKEND
      {"device.json", "load_device", small, R"({"device_id":"mine","user_token":"t"})",
       [](App& a) { return load_device(a).device_id == "mine"; }},
#endif
  };
  for (const Kind& k : kinds) {
    for (size_t size : {k.limit, k.limit + 1}) {
      SCOPED_TRACE(std::string(k.what) + " with " + k.file + " of " + std::to_string(size) + " bytes");
      std::error_code ec;
      fs::remove_all(data(), ec);
      // Blanks after the document: JSON that reads as the document alone.
      put(k.file, k.doc + std::string(size - k.doc.size(), ' '));
      fake::FakeShell sh;
      sh.data_dir = data();
      App app{sh};
      EXPECT_EQ(k.reads(app), size <= k.limit);
    }
  }
}

#ifndef _WIN32
TEST(ReadFile, StopsAtTheLimitWhenAFileHoldsMoreThanItsReportedSize) {
  // Files of /proc report a size of 0 and still hold text.
  ASSERT_TRUE(platform::read_file("/proc/self/status", size_t{1} << 20));
  EXPECT_FALSE(platform::read_file("/proc/self/status", 16));
}
#endif

// What the settings page stores for an alias cut inside an emoji (a lone
// surrogate escape), beside a bound beyond the range of a double.
const std::string SCRIPT_WRITTEN_STATE =
    R"({"watch":[{"secid":"sh600519","market":"sh","code":"600519","name":"贵州茅台","nick":"茅\ud83d",)"
    R"("apHi":1e400}],"cfg":{"stealth":false,"topmost":true,"topClickThrough":false,)"
    R"("hotkeys":{"boss":"Ctrl+Alt+B"}},"hist":[]})";

TEST_F(DataFilesTest, EveryReaderOfTheStateDocumentReadsWhatAScriptWrote) {
  const double max = std::numeric_limits<double>::max();
  put("state.json", SCRIPT_WRITTEN_STATE);
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(file("state.json"), SCRIPT_WRITTEN_STATE);  // kept, not set aside
  EXPECT_TRUE(shell.tray_visible);
  EXPECT_TRUE(shell.window("main").pinned);
  EXPECT_FALSE(shell.window("main").click_through);
  EXPECT_TRUE(std::any_of(shell.hotkeys.begin(), shell.hotkeys.end(),
                          [](const fake::FakeHotkey& h) { return h.accelerator == "Ctrl+Alt+B"; }));
  EXPECT_FALSE(read_state_bool(app, "/cfg/stealth", true));

  const PhysPos at = shell.window("main").position;
  move_pinned_windows(app, 0, -32);
  EXPECT_EQ(shell.window("main").position, (PhysPos{at.x, at.y - 32}));

  // The document written back keeps the list: the half character reads as
  // U+FFFD, the bound as the largest double.
  const Json item = {{"apHi", max},        {"code", "600519"},         {"market", "sh"},
                     {"name", "贵州茅台"}, {"nick", "茅\xEF\xBF\xBD"}, {"secid", "sh600519"}};
  append_hist(app, "alert");
  auto doc = parse_json(file("state.json").value_or(""));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["hist"].size(), 1u);
  EXPECT_EQ((*doc)["watch"], Json::array({item}));

  apply_pierce(app, "main");
  doc = parse_json(file("state.json").value_or(""));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["cfg"]["topClickThrough"], true);
  EXPECT_EQ((*doc)["watch"], Json::array({item}));

  NativeContext native;
  native_load_state(native, app);
  std::vector<Json> watch;
  Json cfg;
  {
    auto n = lock_native(native);
    watch = n.state->watch;
    cfg = n.state->cfg;
  }
  EXPECT_EQ(watch, std::vector<Json>{item});
  save_native_state(native, watch, cfg);
  doc = parse_json(file("state.json").value_or(""));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["watch"], Json::array({item}));

  for (const std::string& line : log_messages()) EXPECT_EQ(line.find("无法解析"), std::string::npos) << line;
}

}  // namespace
}  // namespace glint
