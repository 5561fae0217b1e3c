// The procedure verbs as a script runs them: the program as a child process against simulated
// boards (demo mode), its exit status, its text and its JSON lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "fixtures/child_process.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "settings/settings_document.h"

namespace tarnbell {
namespace {

using nlohmann::json;
using testing::ChildOutcome;

// Parses every line of standard output as JSON. A line that does not parse is reported as a
// failure but skipped, so the other lines are still checked.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_NO_THROW(lines.push_back(json::parse(line))) << line;
  }
  return lines;
}

// at("event") throws on a line without an event member, which fails the test.
std::vector<json> EventsOf(const std::vector<json>& lines, const std::string& event) {
  std::vector<json> found;
  for (const json& line : lines) {
    if (line.at("event") == event) found.push_back(line);
  }
  return found;
}

// Each slot's progress events between its steps never go back and end at done == total.
void ExpectWholeMonotoneTransfers(const std::vector<json>& lines) {
  // A step or result event for a slot closes that slot's transfer, which must then end at done ==
  // total. A progress event with a different total also closes the previous transfer.
  std::map<std::string, json> last;  // the slot's last progress event of its current step
  const auto end_of_transfer = [&](const std::string& slot) {
    if (last.count(slot) == 0) return;
    EXPECT_EQ(last[slot].at("done"), last[slot].at("total")) << slot;
    last.erase(slot);
  };
  for (const json& line : lines) {
    const std::string event = line.at("event");
    if (event == "step" || event == "result") end_of_transfer(line.at("slot"));
    if (event != "progress") continue;
    const std::string slot = line.at("slot");
    // The same total as the slot's last progress means the same transfer, so done may not go back.
    if (last.count(slot) != 0 && last[slot].at("total") == line.at("total")) {
      EXPECT_GE(line.at("done").get<uint64_t>(), last[slot].at("done").get<uint64_t>()) << slot;
    } else {
      end_of_transfer(slot);
    }
    EXPECT_TRUE(line.at("bytes_per_s").is_number());
    last[slot] = line;
  }
}

// A folder (the program's working folder) holding a subfolder with a sample package, a
// write-loader and the settings of an upgrade from them, with paths relative to that subfolder.
class VerbProgramTest : public ::testing::Test {
 protected:
  // The settings live in job/ and name their files relative to job/, while the child runs in dir_.
  // A run therefore only finds the package if relative paths are resolved against the settings
  // file's folder.
  VerbProgramTest() {
    firmware_ = testing::MakeSampleFirmware();
    std::filesystem::create_directory(dir_.File("job"));
    dir_.Write("job/pack.bin", firmware_.package);
    dir_.Write("job/wrloader.bin", testing::PatternBytes(0x8000, 4));
    record_ = testing::UpgradeRecord(firmware_, "pack.bin", "wrloader.bin");
    SettingsDocument document;
    EXPECT_EQ(document.SetRecord(*record_), kSettingsOk);
    EXPECT_EQ(document.Save(dir_.File("job/settings.json")), kSettingsOk);
  }

  ChildOutcome Run(const char* simulate, const std::vector<std::string>& args) {
    return testing::RunChild(TARNBELL_PROGRAM, args, dir_.path(),
                             {std::string("TARNBELL_SIMULATE=") + simulate});
  }

  testing::TempDir dir_;
  testing::SampleFirmware firmware_;
  std::unique_ptr<SettingsRecord> record_;
};

TEST_F(VerbProgramTest, UpgradeOfTwoBoardsGivesTwoResultsAndASummary) {
  // "E,G" simulates two boards at once.
  const ChildOutcome run = Run("E,G", {"upgrade", "job/settings.json", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front().at("event"), "start");
  EXPECT_EQ(lines.front().at("procedure"), "upgrade");
  EXPECT_EQ(lines.front().at("settings"), "job/settings.json");
  const std::vector<json> results = EventsOf(lines, "result");
  ASSERT_EQ(results.size(), 2u);
  for (const json& result : results) {
    EXPECT_EQ(result.at("ok"), true) << result;
    EXPECT_EQ(result.at("code"), 0);
    EXPECT_TRUE(result.at("error").is_null());
    // The bytes a board reports are more than the package alone.
    EXPECT_GT(result.at("bytes").get<uint64_t>(), firmware_.package.size());
  }
  EXPECT_EQ(EventsOf(lines, "board").size(), 2u);
  // The summary is compared whole, with seconds and t copied from the line itself, so only those
  // two members may vary.
  EXPECT_EQ(lines.back(), (json{{"event", "summary"},
                                {"ok", 2},
                                {"failed", 0},
                                {"seconds", lines.back().at("seconds")},
                                {"t", lines.back().at("t")}}));
  // Every line has its time, never going back.
  double t = 0;
  for (const json& line : lines) {
    EXPECT_GE(line.at("t").get<double>(), t);
    t = line.at("t");
  }
  ExpectWholeMonotoneTransfers(lines);
  // Each message event is a single line; text with newlines is split into several events.
  const std::vector<json> messages = EventsOf(lines, "message");
  ASSERT_FALSE(messages.empty());
  for (const json& message : messages) {
    EXPECT_EQ(message.at("text").get<std::string>().find('\n'), std::string::npos) << message;
  }
  const auto finish_of = [&](const char* slot) {
    return std::count_if(messages.begin(), messages.end(), [slot](const json& message) {
      return message.at("slot") == slot && message.at("text") == "finish";
    });
  };
  EXPECT_EQ(finish_of("E"), 1);
  EXPECT_EQ(finish_of("G"), 1);
}

TEST_F(VerbProgramTest, HumanTextPrefixesEachBoardsMessagesAndEndsWithTheTally) {
  const ChildOutcome run = Run("E,G", {"upgrade", "job/settings.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("[E] upload write-loader to remote\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[G] finish\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n[E] ok ("), std::string::npos) << run.out;
  // The final line is found by searching back from size - 2, past the output's own trailing
  // newline.
  const size_t last = run.out.rfind('\n', run.out.size() - 2);
  EXPECT_EQ(run.out.substr(last + 1), "2 ok, 0 failed\n");

  const ChildOutcome quiet = Run("E", {"upgrade", "job/settings.json", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out.find("[E] upload"), std::string::npos) << quiet.out;
  // 15 is the length of "1 ok, 0 failed\n"; --quiet drops the board messages but keeps the tally.
  EXPECT_EQ(quiet.out.substr(quiet.out.size() - 15), "1 ok, 0 failed\n");
}

TEST_F(VerbProgramTest, DriveSelectionRunsOnlyTheChosenBoards) {
  // A lowercase letter selects board G, and every event that has a slot must name G.
  const ChildOutcome run = Run("E,G", {"upgrade", "job/settings.json", "--drive", "g", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  for (const json& line : lines) {
    if (line.contains("slot")) {
      EXPECT_EQ(line.at("slot"), "G") << line;
    }
  }
  EXPECT_EQ(EventsOf(lines, "result").size(), 1u);

  // F is not among the simulated drives, so nothing is selected and the run fails.
  const ChildOutcome absent = Run("E,G", {"upgrade", "job/settings.json", "--drive", "F"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.err.find("tarnbell: no board found\n"), std::string::npos) << absent.err;
}

TEST_F(VerbProgramTest, WhatEndsWithExitStatusOne) {
  const ChildOutcome none = Run("none", {"upgrade", "job/settings.json", "--json"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("tarnbell: no board found\n"), std::string::npos) << none.err;
  const std::vector<json> lines = JsonLines(none.out);
  // With no board, only the start line and the summary are written.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.back().at("event"), "summary");

  // Settings that cannot be used say so as -i does.
  dir_.WriteText("other.json", R"({"jsontype": "other", "version": "19081212"})");
  const ChildOutcome refused = Run("E", {"upgrade", "other.json"});
  EXPECT_EQ(refused.out, "parse json failed, er =-5\n");
  EXPECT_EQ(refused.status, 1);

  // Settings that name a missing partition image are refused before any board starts.
  StoreTextCut(record_->flash_partition[2].user_file, "gone.bin");
  SettingsDocument document;
  ASSERT_EQ(document.SetRecord(*record_), kSettingsOk);
  ASSERT_EQ(document.Save(dir_.File("job/broken.json")), kSettingsOk);
  const ChildOutcome checked = Run("E", {"upgrade", "job/broken.json", "--json"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_TRUE(EventsOf(JsonLines(checked.out), "result").empty());
  EXPECT_NE(checked.err.find("job/gone.bin"), std::string::npos) << checked.err;
}

TEST_F(VerbProgramTest, WatchEndsOnASignalOnceTheRunningBoardHasEnded) {
  // The first signal comes while E is being written, the second a moment later.
  const ChildOutcome run = testing::RunChild(
      "/bin/sh",
      {"-c",
       "\"$0\" upgrade job/settings.json --watch --json & P=$!; sleep 0.6; kill -TERM $P; "
       "sleep 0.1; kill -INT $P; wait $P",
       TARNBELL_PROGRAM},
      dir_.path(), {"TARNBELL_SIMULATE=E"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  const std::vector<json> results = EventsOf(lines, "result");
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_EQ(results[0].at("ok"), true);
  // t - seconds is when the board started; below 0.6 means it started before the first signal.
  EXPECT_LT(results[0].at("t").get<double>() - results[0].at("seconds").get<double>(), 0.6);
  // Ending after 0.7 s means the write ran on past both signals.
  EXPECT_GT(results[0].at("t").get<double>(), 0.7);  // it went on after both signals
  EXPECT_EQ(lines.back().at("event"), "summary");
  EXPECT_NE(run.err.find("tarnbell: stopping; waiting for 1 running board(s)\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("a write to a board is never cut off"), std::string::npos) << run.err;
}

TEST_F(VerbProgramTest, UsageErrorsExitTwoWithTheProblemThenTheUsage) {
  // Each argument list is a usage error that must exit 2, print nothing on standard output, and
  // print the problem before the usage text.
  const std::vector<std::vector<std::string>> cases = {
      {"upgrade"},
      {"upgrade", "a.json", "b.json"},
      {"upgrade", "a.json", "--drive", "E,1"},
      {"upgrade", "a.json", "--wait", "-1"},
      {"upgrade", "a.json", "--count", "3"},
      {"upgrade", "a.json", "--bogus"},
      {"usb-write", "a.json", "--drive"},
      {"uart-write", "a.json", "--drive", "E"},
      {"upgrade", "a.json", "--port-path", "1-2"},
      {"--version", "x"},
  };
  for (const std::vector<std::string>& args : cases) {
    const ChildOutcome run = Run("E", args);
    // The trace names the last argument, which is usually the offending one.
    SCOPED_TRACE(args.back());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const size_t usage = run.err.find("\nusage:\n");
    ASSERT_NE(usage, std::string::npos) << run.err;
    // The line just before "\nusage:\n" must itself begin with "tarnbell: ", which is where the
    // problem is stated.
    EXPECT_EQ(run.err.rfind("tarnbell: ", usage), run.err.rfind('\n', usage - 1) + 1) << run.err;
  }
}

TEST_F(VerbProgramTest, HelpListsEverythingAndVersionNamesIt) {
  const ChildOutcome help = Run("none", {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* item : {"-i SETTINGS",
                           "upgrade",
                           "usb-write",
                           "uart-write",
                           "list [--json]",
                           "--help",
                           "-h",
                           "--version",
                           "--drive",
                           "--port-path",
                           "--wait",
                           "--watch",
                           "--count",
                           "--json",
                           "--records",
                           "--quiet",
                           "--port",
                           "TARNBELL_SIMULATE",
                           "TARNBELL_DEBUG",
                           "TARNBELL_ASSUME_ELEVATED",
                           "TARNBELL_RECORDS",
                           "exit status"}) {
    EXPECT_NE(help.out.find(item), std::string::npos) << item;
  }
  // -h prints exactly the same help text as --help.
  EXPECT_EQ(Run("none", {"-h"}).out, help.out);
  const ChildOutcome version = Run("none", {"--version"});
  EXPECT_EQ(version.status, 0);
  // TARNBELL_VERSION is a string literal joined to "tarnbell " at compile time.
  EXPECT_EQ(version.out, "tarnbell " TARNBELL_VERSION "\n");
}

TEST_F(VerbProgramTest, ListAsJson) {
  const ChildOutcome run = Run("E", {"list", "--json"});
  EXPECT_EQ(run.status, 0);
  const json listed = json::parse(run.out);
  // Only E is simulated, so exactly one disk is listed.
  ASSERT_EQ(listed.at("disks").size(), 1u);
  EXPECT_EQ(listed["disks"][0].at("letter"), "E");
  EXPECT_EQ(listed["disks"][0].at("removable"), true);
  EXPECT_TRUE(listed.at("serial_ports").is_array());
}

}  // namespace
}  // namespace tarnbell
