/*
 * Checks the state store: the built-in default document, UTC log stamps and log_line's appends to
 * app.log. It also covers write_atomic, which writes a .tmp file beside the target and renames it
 * over, and the once-per-cause logging of failed saves. Finally it tests read_state_bool and
 * append_hist, which edits the in-memory state text and writes it to state.json. Several tests put
 * a FIFO, a link or a folder at the temporary or log name. They run the call under answer_in_time,
 * so a call that blocks is reported instead of hanging the suite.
 */
#include "main/state_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "main/visibility.h"
#include "main/window_events.h"
#include "support/test_support.h"
#include "util/json_util.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace glint {
namespace {

using test::AppTest;
namespace fs = std::filesystem;

// The default text is kept as written, compact and in its own key order: 896 bytes, six watched
// items and no hist member.
TEST(DefaultState, Is896BytesOfCompactJsonInItsOwnOrder) {
  EXPECT_EQ(DEFAULT_STATE.size(), 896u);
  auto doc = parse_json(DEFAULT_STATE);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["watch"].size(), 6u);
  EXPECT_EQ((*doc)["cfg"]["hotkeys"]["boss"], "Ctrl+Shift+S");
  EXPECT_FALSE(doc->contains("hist"));
  EXPECT_EQ(DEFAULT_STATE.substr(0, 40), R"({"watch":[{"secid":"sh000001","market":")");
}

// Milliseconds are dropped rather than rounded, so a time ending in 999 still shows the earlier
// second. Any negative time prints as the epoch itself.
TEST(LogTime, IsUtcWithZeroPaddingAndClampsBeforeTheEpoch) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-5000, "1970-01-01 00:00:00"},
      {1709600523999, "2024-03-05 01:02:03"},
      {951782400000, "2000-02-29 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_time(c.ms), c.text) << c.ms;
}

class StateStoreTest : public AppTest {};

// Each call adds one line stamped from the shell's wall clock as [stamp] text. A newline inside
// the text is written as is, so one call can span two lines in the file.
TEST_F(StateStoreTest, LogLineAppendsUtf8LinesWithUtcStamp) {
  shell.wall = 1709600523000;
  log_line(app, "应用启动");
  log_line(app, "two\nlines");
  EXPECT_EQ(file("app.log"), "[2024-03-05 01:02:03] 应用启动\n[2024-03-05 01:02:03] two\nlines\n");
}

// When the data folder cannot be resolved, the line is dropped and no app.log appears.
TEST_F(StateStoreTest, LogLineWithoutDataDirectoryWritesNothing) {
  shell.fail.insert("resolve_data_dir");
  log_line(app, "x");
  EXPECT_FALSE(fs::exists(data() / "app.log"));
}

// The temporary name for state.json is state.tmp, and it must be gone after a successful write.
TEST_F(StateStoreTest, WriteAtomicReplacesTargetAndLeavesNoTemporaryFile) {
  fs::create_directories(data());
  put("state.json", "old");
  ASSERT_TRUE(write_atomic(data() / "state.json", "new"));
  EXPECT_EQ(file("state.json"), "new");
  EXPECT_FALSE(fs::exists(data() / "state.tmp"));
}

// symlink_status reports a link itself rather than its target. The error_code overload gives
// not_found for a missing path instead of throwing.
fs::file_type type_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type();
}

// write_atomic must not block on, write through or keep whatever already stands at state.tmp. A
// FIFO, a link or a leftover file is replaced and the write succeeds, while the link's target
// keeps its text or stays absent. Only a non-empty folder there makes the write fail, leaving
// state.json holding old.
TEST_F(StateStoreTest, WriteAtomicNeitherWaitsOnNorFollowsWhatStandsAtTheTemporaryName) {
  const fs::path outside = tmp.path() / "outside.txt";
  const fs::path tmp_name = data() / "state.tmp";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool written;  // false: the write fails and state.json keeps "old"
    std::optional<std::string> outside_after;
  };
  const std::vector<Case> cases = {
#ifndef _WIN32
      {"a FIFO", [&] { ::mkfifo(tmp_name.c_str(), 0600); }, true, "mine"},
      {"a link to a file of the user's", [&] { fs::create_symlink(outside, tmp_name); }, true, "mine"},
      {"a link to nothing", [&] { fs::remove(outside), fs::create_symlink(outside, tmp_name); }, true, {}},
#endif
      {"a crash's leftover", [&] { put("state.tmp", "half"); }, true, "mine"},
      {"a folder with a file in it", [&] { put("state.tmp/notes.txt", "mine"); }, false, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data());
    put("state.json", "old");
    test::spit(outside, "mine");
    c.make();
    // answer_in_time gives no value when the call has not returned, which is how a write blocked
    // on the FIFO would show.
    const auto ok = test::answer_in_time([&] { return bool(write_atomic(data() / "state.json", "new")); });
    if (!ok) {
      ADD_FAILURE() << "the write did not return";
      continue;
    }
    EXPECT_EQ(*ok, c.written);
    EXPECT_EQ(type_at(data() / "state.json"), fs::file_type::regular);
    EXPECT_EQ(file("state.json"), c.written ? "new" : "old");
    // For the link to nothing, the link's target must still not exist after the write.
    EXPECT_EQ(test::slurp(outside), c.outside_after);
    if (c.written) {
      EXPECT_EQ(type_at(tmp_name), fs::file_type::not_found);
    }
  }
}

// A full disk, or something in the way of the rename: the save fails, takes
// its temporary file with it and leaves the target as it was.
TEST_F(StateStoreTest, AFailedWriteLeavesNoTemporaryFileAndTheTargetAsItWas) {
  const fs::path target = data() / "state.json";
  struct Case {
    const char* what;
    const char* kept;  // what stands at the target, and its content
    const char* kept_text;
    std::function<bool()> save;  // runs in a child process where it can
  };
  const std::vector<Case> cases = {
#ifndef _WIN32
      {"the write fails (file size limit)", "state.json", "old",
       [&] {
         // A 16 byte limit on file size, set in the child only, so the 64 byte write cannot
         // finish.
         const rlimit limit{16, 16};
         ::setrlimit(RLIMIT_FSIZE, &limit);
         ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
         return bool(write_atomic(target, std::string(64, 'x')));
       }},
#endif
      {"the rename fails (a folder with a file in it at the target)", "state.json/notes.txt", "mine",
       [&] { return bool(write_atomic(target, "new")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data());
    put(c.kept, c.kept_text);
    // Both saves must report failure and leave no state.tmp, whichever step failed.
    EXPECT_EQ(test::answer_in_time(c.save), false);
    EXPECT_EQ(file(c.kept), c.kept_text);
    EXPECT_EQ(type_at(data() / "state.tmp"), fs::file_type::not_found) << "state.tmp is left";
  }
}

// A save that fails at every refresh must not fill app.log: one line per
// file and cause, and again after a save of that file has landed.
TEST_F(StateStoreTest, AFailingSaveIsLoggedOncePerFileAndCause) {
  // A folder with a file in it cannot be removed or replaced by a save.
  const auto block = [&](const char* name) { put(std::string(name) + "/notes.txt", "mine"); };
  // Removing the blocking folder lets the next save of that file land.
  const auto clear = [&](const char* name) { fs::remove_all(data() / name); };
  const auto save_state = [&] { write_state(app, "{}"); };
  struct Step {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> save;
    const char* logged;  // the file named by the one new line, or none
  } steps[] = {
      {"state.json fails: its temporary name is taken", [&] { block("state.tmp"); }, save_state,
       "state.json"},
      {"it fails the same way at the next refresh", [] {}, save_state, nullptr},
      {"winvis.json fails the same way", [&] { block("winvis.tmp"); },
       [&] { store_winvis(app, "rank", true); }, "winvis.json"},
      {"state.json fails at another step",
       [&] {
         clear("state.tmp");
         block("state.json");
       },
       save_state, "state.json"},
      {"state.json lands", [&] { clear("state.json"); }, save_state, nullptr},
      {"the first cause again after a save landed", [&] { block("state.tmp"); }, save_state, "state.json"},
  };
  // seen counts the log lines already checked, so each step looks only at the lines it added.
  // Trace: a blocked state.tmp logs one line and the same cause again logs none. winvis.json is
  // another file and logs. A blocked state.json is a new cause and logs. A landed save logs
  // nothing, so the first cause logs again.
  size_t seen = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.arrange();
    s.save();
    const auto lines = log_messages();
    const std::vector<std::string> added(lines.begin() + std::ptrdiff_t(seen), lines.end());
    seen = lines.size();
    if (!s.logged) {
      EXPECT_EQ(added, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(added);
    // rfind from position 0 checks that the line starts with the prefix naming the file.
    EXPECT_EQ(added[0].rfind("write_atomic: 保存失败 " + std::string(s.logged) + ": ", 0), 0u) << added[0];
  }
  // The last save failed, so state.json still holds the {} from the step where a save landed.
  EXPECT_EQ(file("state.json"), "{}");
}

#ifndef _WIN32

// log_line must neither block on a FIFO at app.log nor follow a link there. The FIFO or link stays
// in place, the linked file keeps its text, and a listening reader receives no byte.
TEST_F(StateStoreTest, LogLineLosesTheLineRatherThanWaitOnAFifoOrFollowALink) {
  const fs::path outside = tmp.path() / "outside.txt";
  const fs::path log = data() / "app.log";
  int reader = -1;  // the read end of a FIFO that someone listens on
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::file_type stays;
  } cases[] = {
      {"a FIFO", [&] { ::mkfifo(log.c_str(), 0600); }, fs::file_type::fifo},
      {"a FIFO with a reader",
       [&] {
         ::mkfifo(log.c_str(), 0600);
         // O_NONBLOCK lets this open of the read end return at once although no writer exists.
         reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
       },
       fs::file_type::fifo},
      {"a link to a file of the user's", [&] { fs::create_symlink(outside, log); }, fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data());
    fs::create_directories(data());
    test::spit(outside, "mine");
    c.make();
    EXPECT_TRUE(test::answer_in_time([&] {
      log_line(app, "应用启动");
      return true;
    })) << "log_line did not return";
    EXPECT_EQ(type_at(log), c.stays);
    EXPECT_EQ(test::slurp(outside), "mine");
    if (reader >= 0) {
      char byte = 0;
      // A read of 0 or -1 means no byte arrived.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "the line went into the FIFO";
      ::close(reader);
      reader = -1;
    }
  }
}
#endif

// The extension is replaced with .tmp, and a name without one gets .tmp added.
TEST(WriteAtomic, TemporaryNameReplacesTheExtension) {
  EXPECT_EQ(temp_path_for("/d/state.json"), fs::path("/d/state.tmp"));
  EXPECT_EQ(temp_path_for("/d/winpos.json"), fs::path("/d/winpos.tmp"));
  EXPECT_EQ(temp_path_for("/d/noext"), fs::path("/d/noext.tmp"));
}

// write_atomic does not create missing parent folders.
TEST_F(StateStoreTest, WriteAtomicFailureLeavesTargetUntouched) {
  // The temporary file cannot be created inside a folder that does not exist.
  EXPECT_FALSE(write_atomic(data() / "missing" / "state.json", "x"));
  EXPECT_FALSE(fs::exists(data() / "missing"));
}

// Only a JSON boolean at the pointer counts. A string, a number, a missing key or a missing file
// gives the fallback. So does a document that is not JSON or not UTF-8, even when it holds true.
TEST_F(StateStoreTest, ReadStateBoolCountsOnlyJsonBooleans) {
  struct Case {
    const char* doc;  // null: no file
    bool fallback;
    bool want;
  } cases[] = {
      {nullptr, true, true},
      {R"({"cfg":{}})", true, true},
      {R"({"cfg":{"topClickThrough":"false"}})", true, true},
      {R"({"cfg":{"topClickThrough":0}})", true, true},
      {R"({"cfg":{"topClickThrough":false}})", true, false},
      {R"({"cfg":{"topClickThrough":true}})", false, true},
      {R"(not json)", false, false},
      {"{\"cfg\":{\"topClickThrough\":true}}\xff", false, false},  // not UTF-8
  };
  for (const auto& c : cases) {
    fs::remove(data() / "state.json");
    if (c.doc) put("state.json", c.doc);
    EXPECT_EQ(read_state_bool(app, "/cfg/topClickThrough", c.fallback), c.want) << (c.doc ? c.doc : "(none)");
  }
}

class AppendHistTest : public AppTest {};

// Rewriting serializes the document with sorted keys, so cfg now comes first and hist falls
// between cfg and watch. The same text is written to state.json.
TEST_F(AppendHistTest, FirstEntryOnDefaultDocumentGivesSortedCompactText) {
  replace_state_text(app.state, std::string(DEFAULT_STATE));
  shell.wall = 1234;
  append_hist(app, "贵州茅台 涨幅 3.00%");
  auto text = copy_state_text(app.state);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 17), R"({"cfg":{"alert":0)");
  EXPECT_NE(text->find(R"("hist":[{"msg":"贵州茅台 涨幅 3.00%","t":1234}],"watch":[)"), std::string::npos);
  EXPECT_EQ(file("state.json"), text);
}

// 51 appends, m0 to m50, so the oldest entry, m0, is dropped.
TEST_F(AppendHistTest, HistoryKeepsTheNewest50) {
  replace_state_text(app.state, R"({"watch":[]})");
  for (int i = 0; i < 51; ++i) {
    shell.wall = i;
    append_hist(app, "m" + std::to_string(i));
  }
  auto doc = parse_json(*copy_state_text(app.state));
  ASSERT_EQ((*doc)["hist"].size(), 50u);
  EXPECT_EQ((*doc)["hist"][0]["msg"], "m1");
  EXPECT_EQ((*doc)["hist"][49]["msg"], "m50");
}

// A null base, or a hist that is not an array, gets a fresh one-entry array, and other members
// such as watch are kept. An existing array is appended to.
TEST_F(AppendHistTest, BaseShapes) {
  struct Case {
    std::optional<std::string> base;
    std::string want;  // the stored text afterwards
  } cases[] = {
      {"null", R"({"hist":[{"msg":"a","t":7}]})"},
      {R"({"hist":{"x":1},"watch":[]})", R"({"hist":[{"msg":"a","t":7}],"watch":[]})"},
      {R"({"hist":3})", R"({"hist":[{"msg":"a","t":7}]})"},
      {R"({"hist":[{"msg":"z","t":1}]})", R"({"hist":[{"msg":"z","t":1},{"msg":"a","t":7}]})"},
  };
  shell.wall = 7;
  for (const auto& c : cases) {
    replace_state_text(app.state, *c.base);
    append_hist(app, "a");
    EXPECT_EQ(copy_state_text(app.state), c.want) << *c.base;
  }
}

// With no state text, the default document is the base.
TEST_F(AppendHistTest, WithoutStateTextStartsFromTheDefaultDocument) {
  append_hist(app, "a");
  auto doc = parse_json(*copy_state_text(app.state));
  EXPECT_EQ((*doc)["watch"].size(), 6u);
  EXPECT_EQ((*doc)["cfg"]["interval"], 5);
  EXPECT_EQ((*doc)["hist"].size(), 1u);
}

// A base that is not a JSON object is left alone in memory and on disk. Each attempt logs one
// line, three in all.
TEST_F(AppendHistTest, UnparsableOrNonObjectBaseIsLeftAloneAndLogged) {
  for (std::string base : {"two words", "[1,2]", "42"}) {
    put("state.json", base);
    replace_state_text(app.state, base);
    append_hist(app, "a");
    EXPECT_EQ(copy_state_text(app.state), base);
    EXPECT_EQ(file("state.json"), base);
  }
  EXPECT_EQ(log_messages().size(), 3u);
}

// Far deeper than anything the program writes: read as unreadable, so the
// saves that rewrite the document leave it as it is instead of crashing.
TEST_F(AppendHistTest, SavesLeaveADeeplyNestedDocumentAlone) {
  // With 200000 nested brackets the document is treated as unreadable. append_hist and
  // apply_pierce leave it alone, and read_state_bool returns its fallback false despite topmost
  // being true.
  const std::string deep =
      R"({"cfg":{"topmost":true,"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}}";
  put("state.json", deep);
  replace_state_text(app.state, deep);
  shell.add_window("main", true);
  append_hist(app, "a");
  apply_pierce(app, "main");
  EXPECT_EQ(copy_state_text(app.state), deep);
  EXPECT_EQ(file("state.json"), deep);
  EXPECT_FALSE(read_state_bool(app, "/cfg/topmost", false));
}

// A wall clock before the epoch stores t as 0.
TEST_F(AppendHistTest, ClockBeforeEpochStoresZero) {
  replace_state_text(app.state, "{}");
  shell.wall = -10;
  append_hist(app, "a");
  EXPECT_EQ(copy_state_text(app.state), R"({"hist":[{"msg":"a","t":0}]})");
}

}  // namespace
}  // namespace glint
