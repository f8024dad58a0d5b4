// Choosing a local IPSW and running the erase-restore end to end, with fake device tools.
#include "e2e/restore_fixture.h"

namespace orrelin::testing {
namespace {

// `log` without its one whole line `line` (its line feed included); "!" when the log does
// not hold that line exactly once. The tool's standard error comes through a pipe of its
// own: its lines keep their place among each other, but not among standard output's lines
// that the tool wrote at nearly the same time.
std::string withoutLine(const std::string& log, const std::string& line) {
  const std::string whole = "\n" + line + "\n";
  // With a line feed put before the log too, the search matches whole lines only, the first line
  // included. For the log "a\nb\n" and the line "a", "\na\n" is found at 0.
  const std::string framed = "\n" + log;
  const std::size_t at = framed.find(whole);
  // The second search starts one character further on, so it also finds a copy right behind the
  // first that shares its line feed: "a\na\n" gives "!".
  if (at == std::string::npos || framed.find(whole, at + 1) != std::string::npos) return "!";
  // Keeps the line feed that ends the line before and drops the line with its own, then takes the
  // added first line feed off. From "x\na\ny\n" without "a", `at` is 2, the parts are "\nx\n" and
  // "y\n", and the result is "x\ny\n".
  return (framed.substr(0, at + 1) + framed.substr(at + whole.size())).substr(1);
}

TEST_F(RestoreTest, HappyPathStreamsTheLogAndCompletes) {
  // `wait-for go` holds the tool until the test creates that file, which gives a stable point to
  // look at the running job. The carriage returns must not reach the log. `put` writes no line
  // feed, so the empty `out` after it ends the same line: two writes, one line "Uploading:   1.0".
  install.script(
      "idevicerestore.ecid",
      "out idevicerestore 1.0.0\r\nerr Found device in DFU mode\nout progress: 2 0.510000\n"
      "out \nwait-for go\nput Uploading:   1.0\r\nout \nout DONE\n");
  // Blanks and a pair of quotes around the path are to be stripped; the answer and the status show
  // the bare path.
  HttpAnswer a = choose("  \"" + ipsw.string() + "\" ");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"path\":" + jsonString(ipsw.string()) + "}\n");
  EXPECT_EQ(member(call(service.port(), {.path = "/api/status"}).body, "selectedIPSW"),
            ipsw.string());

  a = post("/api/restore", kConfirm);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"started\":\"Watch6,1\"}\n");

  // The log fills while the tool still runs (it waits for "go" after these lines, which it
  // writes one by one: the wait is for all of them).
  const std::string fromError = "Found device in DFU mode";
  const std::string early = "idevicerestore 1.0.0\nprogress: 2 0.510000\n\n";
  // `early` ends with the empty line, the last thing that standard output gets before the tool
  // waits. The line from standard error may land anywhere among these, so it is taken out first,
  // and the comparison also demands that it is there exactly once.
  std::string record = waitForJob(
      [&](const std::string& j) { return withoutLine(member(j, "log"), fromError) == early; });
  EXPECT_EQ(member(record, "state"), "running");
  EXPECT_EQ(member(record, "kind"), "restore");
  EXPECT_EQ(member(record, "message"), "Восстановление Watch6,1");
  EXPECT_EQ(withoutLine(member(record, "log"), fromError), early);
  EXPECT_FALSE(parseObject(record).contains("finishedAt"));
  // Lets the tool go on to its second half.
  writeFileText(install.fakeDir() / "go", "");

  record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "completed");
  EXPECT_EQ(member(record, "message"), "Операция завершена");
  EXPECT_FALSE(member(record, "finishedAt").empty());
  // The tool's "progress: 2 0.510000" is only log text; it does not move the job's own counters.
  EXPECT_EQ(parseObject(record).at("progress"), 0);
  EXPECT_EQ(parseObject(record).at("total"), 0);
  const std::string wantLog =
      "idevicerestore 1.0.0\nprogress: 2 0.510000\n\nUploading:   1.0\nDONE\n";
  const std::string log = member(record, "log");
  EXPECT_EQ(withoutLine(log, fromError), wantLog);

  const auto logs = logFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(logs[0].filename().string(), std::regex(R"(restore-\d{8}-\d{6}\.log)")))
      << logs[0];
  // Compared with the log as the job has it, so the line from standard error must stand at the
  // same place in both.
  EXPECT_EQ(readFileText(logs[0]), log);

  // The ECID is passed as 16 lower-case hex digits with its leading zeros, and the IPSW comes
  // last. The validation ran the same tool earlier, so it is looked up among all the calls below.
  EXPECT_EQ(lastCall("idevicerestore"),
            (std::vector<std::string>{"idevicerestore", "--ecid", "0x001a2c3d4e5f602e", "--erase",
                                      "--plain-progress", "--cache-path",
                                      install.serviceCache().string(), ipsw.string()}));
  const auto calls = install.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::vector<std::string>{"idevicerestore", "--ipsw-info", ipsw.string()}),
            calls.end());
}

TEST_F(RestoreTest, OutcomeFollowsTheExitStatusOnly) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  struct Case {
    std::string script;
    std::string state;
    std::string message;
  };
  // The first script prints an error but exits with 0 and counts as completed. The two failing
  // ones print no line that begins with "ERROR:", so the message is the bare exit status.
  const Case cases[] = {
      {"out ERROR: Unable to restore device\nexit 0\n", "completed", "Операция завершена"},
      {"out Unable to restore device\nexit 1\n", "failed", "exit status 1"},
      {"out Firmware file cannot be opened.\nexit 255\n", "failed", "exit status 255"},
  };
  for (const Case& c : cases) {
    install.script("idevicerestore.ecid", c.script);
    // Works in a loop because the round before waited for its job to finish; a restore during a
    // running one is refused with 409.
    ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
    const std::string record = waitUntilFinished();
    EXPECT_EQ(member(record, "state"), c.state) << c.script;
    EXPECT_EQ(member(record, "message"), c.message) << c.script;
    // The expected log is the script's first line without "out ". With the line feed at index n,
    // the n - 3 characters from index 4 include it: "out DONE\n" has n = 8 and gives the five of
    // "DONE\n".
    EXPECT_EQ(member(record, "log"), c.script.substr(4, c.script.find('\n') - 3)) << c.script;
  }
}

TEST_F(RestoreTest, FailedToolsLastErrorLineIsTheReason) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  struct Case {
    std::string script;
    std::string message;
  };
  // The message drops the "ERROR: " prefix and adds the exit status in brackets. In the first case
  // standard error is silent, so the line from standard output serves as the reason.
  const Case cases[] = {
      {"out ERROR: Unable to restore device\nexit 1\n",
       "восстановление не удалось: Unable to restore device (exit status 1)"},
      // Standard error's, whatever standard output printed later.
      {"out Getting ApNonce in dfu mode... 9f 2c\nerr ERROR: Unable to get SHSH blobs for this "
       "device\nout ERROR: Unable to send TSS request\nexit 1\n",
       "восстановление не удалось: Unable to get SHSH blobs for this device (exit status 1)"},
      {"err ERROR: Unable to connect to device\nexit 255\n",
       "восстановление не удалось: Unable to connect to device (exit status 255)"},
  };
  for (const Case& c : cases) {
    install.script("idevicerestore.ecid", c.script);
    ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
    const std::string record = waitUntilFinished();
    EXPECT_EQ(member(record, "state"), "failed") << c.script;
    EXPECT_EQ(member(record, "message"), c.message) << c.script;
  }
}

// The images under `dir`, however deep.
int imagesUnder(const std::filesystem::path& dir) {
  int n = 0;
  // The iterator throws when the folder does not exist, and the comparison of extensions is
  // case-sensitive, so only ".dmg" in lower case counts.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() == ".dmg") ++n;
  }
  return n;
}

TEST_F(RestoreTest, ImagesThatTheToolExtractsDoNotStay) {
  // The tool extracts an image of each IPSW into the cache, as idevicerestore does; the runs
  // end each their own way.
  const std::filesystem::path second = install.root() / "Watch6,1_10.6.1_21U580_Restore.IPSW";
  // Its extension is in upper case, so the cleanup is also tried with an IPSW whose name does not
  // end in plain ".ipsw".
  writeFileText(second, "PK\x03\x04 another IPSW");
  struct Case {
    std::filesystem::path ipsw;
    std::string script;
    std::string state;
  };
  const Case cases[] = {
      {ipsw, "extract 043-31415-926.dmg\nout DONE\n", "completed"},
      {second, "extract 043-27182-818.dmg\nerr ERROR: Unable to get SHSH blobs\nexit 1\n",
       "failed"},
      {ipsw, "extract 043-31415-926.dmg\nout extracted\nsleep 30000\n", "failed"},  // cancelled
  };
  for (const Case& c : cases) {
    ASSERT_EQ(choose(c.ipsw.string()).status, 200);
    install.script("idevicerestore.ecid", c.script);
    ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
    // Only the cancelled case sleeps. It prints "extracted" after the image is written, so waiting
    // for that line makes sure that there is an image to clean up; an earlier cancel could let the
    // final check pass without one.
    if (c.script.find("sleep") != std::string::npos) {
      waitForJob([](const std::string& j) { return member(j, "log") == "extracted\n"; });
      ASSERT_EQ(imagesUnder(install.serviceCache()), 1) << "the tool extracted its image";
      EXPECT_EQ(post("/api/cancel", "").status, 200);
    }
    const std::string record = waitUntilFinished();
    EXPECT_EQ(member(record, "state"), c.state) << c.script;
    // Looked at without a further wait: the images have to be gone by the time the record stops
    // saying "running".
    EXPECT_EQ(imagesUnder(install.serviceCache()), 0) << c.script;
  }
  // One log for each of the three runs, so runs that follow each other quickly must not share a
  // file name either.
  EXPECT_EQ(logFiles().size(), 3u) << "the logs stay";
}

TEST_F(RestoreTest, CancelKillsTheToolAndKeepsWhatWasRead) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "out first\nerr second\nsleep 30000\nout never\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  // Both lines must have arrived before the cancel, since the test checks that what was read
  // stays. Their order is open, as they come through different pipes.
  waitForJob(
      [](const std::string& j) { return withoutLine(member(j, "log"), "second") == "first\n"; });

  // A second restore while this one runs: detection and validation run, then 409.
  const std::size_t callsBefore = install.calls().size();
  HttpAnswer a = post("/api/restore", kConfirm);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "{\"error\":\"другая операция уже выполняется\"}\n");
  const auto calls = install.calls();
  // Exactly two more calls: the conflict is noticed after detection and validation, and no second
  // restore tool is started. In a recorded call, index 0 is the tool's name and index 1 its first
  // argument.
  ASSERT_EQ(calls.size(), callsBefore + 2);
  EXPECT_EQ(calls[callsBefore][0], "irecovery");
  EXPECT_EQ(calls[callsBefore + 1][1], "--ipsw-info");
  // The selection may change during a run; only a second restore is refused.
  EXPECT_EQ(post("/api/choose", "{\"path\":" + jsonString(ipsw.string()) + "}").status, 200);

  // The id is taken before the cancel, to check afterwards that this very process is gone.
  const auto running = install.unfinishedRuns();
  ASSERT_EQ(running.size(), 1u);
  // The answer says only that stopping has begun; how the job ended is read from its record.
  a = post("/api/cancel", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"status\":\"stopping\"}\n");
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_EQ(member(record, "message"), "context canceled");
  EXPECT_EQ(withoutLine(member(record, "log"), "second"), "first\n");
  // Checked without a wait: once the job reads "failed", the tool no longer runs.
  EXPECT_FALSE(processRuns(running[0]));
  EXPECT_EQ(readFileText(logFiles().at(0)), member(record, "log"));
  // The finished job cannot be cancelled again.
  EXPECT_EQ(post("/api/cancel", "").status, 400);
}

TEST_F(RestoreTest, CancelEndsTheToolAndTheChildItStarted) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  // `grandchild` makes the tool start a process of its own and leaves its id in grandchild.pid.
  // Killing the tool alone would let that process live on.
  install.script("idevicerestore.ecid",
                 "out progress: 1 0.100000\ngrandchild 30000\nout progress: 2 0.200000\n"
                 "sleep 30000\nout never\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  // The second progress line is printed after the child was started, so once both are in the log
  // its id can be read.
  waitForJob([](const std::string& j) {
    return member(j, "log") == "progress: 1 0.100000\nprogress: 2 0.200000\n";
  });
  const std::vector<ProcessId> tool = install.unfinishedRuns();
  ASSERT_EQ(tool.size(), 1u);
  const ProcessId grandchild =
      std::atoll(readFileText(install.fakeDir() / "grandchild.pid").c_str());
  // atoll gives 0 for text that is no number, so an empty id file stops the test here and not in a
  // misleading process check.
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(processRuns(tool[0]));
  ASSERT_TRUE(processRuns(grandchild));

  ASSERT_EQ(post("/api/cancel", "").status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_EQ(member(record, "message"), "context canceled");
  EXPECT_EQ(member(record, "log"), "progress: 1 0.100000\nprogress: 2 0.200000\n");
  // The child belongs to the tool and not to the service, so its end may show a little later than
  // the job's; hence the bound of 10 s.
  EXPECT_TRUE(waitUntilGone(tool[0], 10s)) << "the tool " << tool[0];
  EXPECT_TRUE(waitUntilGone(grandchild, 10s)) << "the tool's child " << grandchild;
  // A run counts as unfinished when it did not reach the end of its script. The tool, though dead,
  // must still be listed, which tells a stopped tool from one that ended by itself.
  EXPECT_EQ(install.unfinishedRuns(), tool) << "the tool was stopped, it did not end by itself";
}

// Chosen through the API and handed to the tool as one argument, byte for byte.
TEST_F(RestoreTest, PathWithCyrillicLettersAndBlanksReachesTheToolIntact) {
  const std::filesystem::path folder = install.root() / pathFromUtf8("Прошивки Watch");
  const std::filesystem::path file = folder / pathFromUtf8("watch 10.ipsw");
  std::filesystem::create_directories(folder);
  writeFileText(file, "PK\x03\x04");
  const std::string path = utf8Path(file);
  // Guards the comparisons below: had the conversion to UTF-8 lost the letters, equal but damaged
  // paths would still match.
  ASSERT_NE(path.find("Прошивки Watch"), std::string::npos);

  const HttpAnswer a = choose(path);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(member(a.body, "path"), path);
  install.script("idevicerestore.ecid", "out DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  EXPECT_EQ(member(waitUntilFinished(), "state"), "completed");

  // Validation and restore are both checked. A path split at its blank would show as two arguments
  // and match neither comparison.
  const auto calls = install.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::vector<std::string>{"idevicerestore", "--ipsw-info", path}),
            calls.end());
  const std::vector<std::string> restore = lastCall("idevicerestore");
  ASSERT_FALSE(restore.empty());
  EXPECT_EQ(restore.back(), path);
}

// On POSIX the tool gets SIGKILL when its parent dies (PR_SET_PDEATHSIG); on Windows the job
// that holds it is closed with the service (kill on close).
TEST_F(RestoreTest, ToolDiesWithAServiceThatIsKilledOutright) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "out flashing\nsleep 30000\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  // The kill must meet a tool that is already running, and its first line in the log proves that.
  waitForJob([](const std::string& j) { return member(j, "log") == "flashing\n"; });
  const std::vector<ProcessId> tool = install.unfinishedRuns();
  ASSERT_EQ(tool.size(), 1u);
  // The service gets no chance to run any cleanup, so the tool's end has to come from the
  // operating system.
  ASSERT_TRUE(service.kill());
  EXPECT_TRUE(waitUntilGone(tool[0], 10s)) << "the restore tool outlived the service";
}

TEST_F(RestoreTest, OverlongLineFailsButTheToolRunsToItsEnd) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  // 5 << 20 is 5242880 bytes, above the 4 MiB (4194304) that the message names. The short line
  // before it shows that earlier output is kept.
  writeFileText(install.fakeDir() / "long.out", "before\n" + std::string(5 << 20, 'x') + "\n");
  // About 420000 bytes (20000 lines of 21) follow the long line, more than a pipe usually holds.
  // If the service stopped reading at the failure, the tool would block on writing and not reach
  // its end.
  install.script("idevicerestore.ecid",
                 "cat long.out\nrepeat 20000 progress: 4 0.500000\nout DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_EQ(member(record, "message"), "a line of the tool's output is longer than 4 MiB");
  // Neither a part of the long line nor anything after it enters the log.
  EXPECT_EQ(member(record, "log"), "before\n");
  EXPECT_TRUE(install.unfinishedRuns().empty()) << "the tool was stopped instead of drained";
}

TEST_F(RestoreTest, LongOutputKeepsTheLastBytesInTheJob) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "repeat 50000 Uploading:   0.3\nout DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "completed");
  const std::string log = member(record, "log");
  // The tool writes 850005 bytes and the job keeps the last 40000. Before "DONE\n" that leaves
  // 39995 bytes, or 2352 lines of 17 and 11 bytes of another, so the kept text begins in the
  // middle of a line.
  EXPECT_EQ(log.size(), 40000u);
  EXPECT_TRUE(log.ends_with("Uploading:   0.3\nDONE\n"));
  // The file is not shortened: 16 characters and a line feed for each of the 50000 lines, and 5
  // bytes for the last.
  EXPECT_EQ(readFileText(logFiles().at(0)).size(), 50000u * 17 + 5);
}

TEST_F(RestoreTest, ToolsWorkInTheLogsFolder) {
  // Newer restore tools leave a log file of their own in their working folder.
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  // `write-cwd` creates the named file in the tool's working folder, so where it turns up shows
  // that folder. The validation is scripted alike below, since it is a separate start of the tool.
  install.script("idevicerestore.ecid", "out DONE\nwrite-cwd restore_1A2B_1714561387.log\n");
  install.script("idevicerestore.ipsw-info",
                 "out Supported Product Types: Watch6,1\nwrite-cwd ipsw-info.txt\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  EXPECT_EQ(member(waitUntilFinished(), "state"), "completed");
  const auto logs = install.serviceCache() / "Logs";
  EXPECT_TRUE(std::filesystem::exists(logs / "restore_1A2B_1714561387.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "ipsw-info.txt"));
  EXPECT_FALSE(std::filesystem::exists(install.root() / "restore_1A2B_1714561387.log"))
      << "the service's own working folder stays clean";
}

TEST_F(RestoreTest, AnIpswNamedLikeAnOptionIsPassedAsAPath) {
  writeFileText(install.root() / "-h.ipsw", "x");
  ASSERT_EQ(choose("-h.ipsw").status, 200);  // relative to the service's working folder
  install.script("idevicerestore.ecid", "out DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  waitUntilFinished();
  // Absolute: the tools work in another folder, and it cannot be taken for an option.
  EXPECT_EQ(lastCall("idevicerestore").back(), (install.root() / "-h.ipsw").string());
  // The validation must get the absolute path as well, or it would read the name as an option.
  const auto calls = install.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::vector<std::string>{"idevicerestore", "--ipsw-info",
                                               (install.root() / "-h.ipsw").string()}),
            calls.end());
}

TEST_F(RestoreTest, RefusalsInTheirOrder) {
  struct Case {
    std::string name;
    std::string setup;  // "none", "dfu", "dfu-no-ecid", "normal", "no-watch"
    bool chosen;
    std::string ipswInfo;  // script for --ipsw-info, "" keeps the default
    std::string body;
    std::string error;
    bool toolsRun;
  };
  // The word is right, but 1100 blanks push the closing brace to byte 1133, past what the service
  // reads of this body, so the JSON ends too early.
  const std::string padded = R"({"confirmation":"ПРОШИТЬ")" + std::string(1100, ' ') + "}";
  // The rows pin down which check speaks first. A bad body or confirmation is refused before any
  // tool starts, so `toolsRun` is false there. With neither watch nor IPSW the answer is about the
  // watch, so detection comes before the look at the selection. The look-alike row mixes in Latin
  // letters, which differ in their bytes. The failed tool's reason skips the empty line and loses
  // the blanks around it.
  const Case cases[] = {
      {"empty body", "dfu", true, "", "", "EOF", false},
      {"cut by the limit", "dfu", true, "", padded, "unexpected EOF", false},
      {"lower case", "dfu", true, "", R"({"confirmation":"прошить"})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"trailing blank", "dfu", true, "", R"({"confirmation":"ПРОШИТЬ "})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"latin look-alikes", "dfu", true, "", R"({"confirmation":"ПPOШИTЬ"})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"missing member", "dfu", true, "", R"({"confirm":"ПРОШИТЬ"})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"no watch and no IPSW", "no-watch", false, "", kConfirm,
       "часы не обнаружены; проверьте адаптер, драйвер Apple и подключение", true},
      {"no usable ECID", "dfu-no-ecid", true, "", kConfirm, "DFU/Recovery и ECID не подтверждены",
       true},
      {"normal mode", "normal", true, "", kConfirm, "DFU/Recovery и ECID не подтверждены", true},
      {"no IPSW", "dfu", false, "", kConfirm, "сначала выберите IPSW", true},
      {"another model", "dfu", true, "out Supported Product Types: Watch7,1 Watch7,2\n", kConfirm,
       "IPSW не содержит модель Watch6,1", true},
      {"tool failed", "dfu", true, "out \nout   Failed to read from 'x'  \nexit 1\n", kConfirm,
       "IPSW не прошёл проверку: Failed to read from 'x'", true},
      {"no model line", "dfu", true, "out Product Version: (null)\n", kConfirm,
       "в IPSW не указаны поддерживаемые модели", true},
  };
  // Each row gets an install and a service of its own, so neither a selection nor recorded calls
  // carry over from the row before.
  for (const Case& c : cases) {
    TestInstall fresh;
    ServiceProcess svc(fresh);
    ASSERT_TRUE(svc.started());
    writeFileText(fresh.fakeDir() / "dfu.out", kWatchInDfuQuery);
    if (c.setup == "dfu") fresh.script("irecovery.q", "cat dfu.out\n");
    if (c.setup == "dfu-no-ecid") {
      fresh.script("irecovery.q", "out ECID: 0\nout MODE: DFU\nout PRODUCT: Watch6,1\n");
    }
    // The watch is found through idevice_id and ideviceinfo and even has an ECID (255), but it is
    // not in DFU or Recovery, so the restore is still refused.
    if (c.setup == "normal") {
      fresh.script("idevice_id.l", "out 00008301-001A2C3D4E5F602E\n");
      fresh.script("ideviceinfo.u", "out ProductType: Watch6,1\nout UniqueChipID: 255\n");
    }
    fresh.script("idevicerestore.ipsw-info",
                 c.ipswInfo.empty() ? "out Supported Product Types: Watch6,1\n" : c.ipswInfo);
    const auto headers = sessionHeaders(svc.port(), svc.token());
    if (c.chosen) {
      writeFileText(fresh.root() / "w.ipsw", "x");
      // The key is written "PATH" here: the service accepts the member's name in other letter
      // cases too.
      ASSERT_EQ(call(svc.port(),
                     {.method = "POST",
                      .path = "/api/choose",
                      .headers = headers,
                      .body = "{\"PATH\":" + jsonString((fresh.root() / "w.ipsw").string()) + "}"})
                    .status,
                200)
          << c.name;
    }
    const HttpAnswer a = call(
        svc.port(), {.method = "POST", .path = "/api/restore", .headers = headers, .body = c.body});
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(a.body, "{\"error\":" + jsonString(c.error) + "}\n") << c.name;
    // The recorded calls show whether a refusal came before or after the first tool was started.
    EXPECT_EQ(!fresh.calls().empty(), c.toolsRun) << c.name;
    // A refused restore leaves no job behind, so the record has no state at all.
    EXPECT_EQ(member(call(svc.port(), {.path = "/api/job"}).body, "state"), "") << c.name;
  }
}

}  // namespace
}  // namespace orrelin::testing
