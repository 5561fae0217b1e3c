// How a run's events look on the command line: the JSON lines (valid for any bytes, progress
// thinned out but always ending whole) and the human text (slot prefixes, results, summary);
// and how the verbs' arguments are read.
#include "cli/run_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/verb_options.h"
#include "common/clock.h"
#include "fixtures/output_capture.h"
#include "settings/field_text_escape.h"

namespace tarnbell {
namespace {

// A board's end as the run reports it.
Finished Ended(std::string slot, int code, std::string error_text) {
  // Builds the end-of-board event the run reports, with a slot, a result code and an error text
  // that may be empty.
  Finished finished;
  finished.slot = std::move(slot);
  finished.code = code;
  finished.error_text = std::move(error_text);
  return finished;
}

using nlohmann::json;

class RunOutputTest : public ::testing::Test {
 protected:
  std::string Text() const { return capture_.Text(); }
  std::vector<json> Lines() const { return capture_.Lines(); }

  testing::OutputCapture capture_;
  FakeClock clock_;
};

TEST_F(RunOutputTest, JsonLinesStayValidForBytesThatAreNotUtf8) {
  // The board-place callback returns a node path with an invalid UTF-8 byte. Every field is
  // escaped so that each line still parses as JSON, and UnescapeFieldText gives back the original
  // bytes.
  RunOutput output(capture_.file(), clock_, {.json = true}, [](const std::string&) {
    return RunOutput::BoardPlace{"/dev/\xff", {}, {}};
  });
  const std::string settings = "dir\xe9/settings.json";
  output.Start("uart-write", settings);
  output.OnEvent(SlotState{"/dev/tty\xfe", SlotStatus::kProgressing});
  // The text contains a terminal escape sequence and ends in \r\n. After unescaping, the escape
  // byte survives and the trailing line end is dropped.
  output.OnEvent(Message{"/dev/tty\xfe", "caf\xe9 \x1b[31mred\r\n"});
  output.OnEvent(Ended("/dev/tty\xfe", -2, "cannot open '\xff'"));
  output.Summary();
  const std::vector<json> lines = Lines();
  // Five lines: start, board (carrying the node), message, result and summary.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(UnescapeFieldText(lines[0].at("settings").get<std::string>()), settings);
  EXPECT_EQ(UnescapeFieldText(lines[1].at("node").get<std::string>()), "/dev/\xff");
  EXPECT_EQ(UnescapeFieldText(lines[2].at("text").get<std::string>()), "caf\xe9 \x1b[31mred");
  EXPECT_EQ(UnescapeFieldText(lines[3].at("slot").get<std::string>()), "/dev/tty\xfe");
  EXPECT_EQ(UnescapeFieldText(lines[3].at("error").get<std::string>()), "cannot open '\xff'");
  // One board ended with code -2, so the summary counts one failure.
  EXPECT_EQ(lines[4].at("failed"), 1);
}

TEST_F(RunOutputTest, ProgressIsThinnedToTenASecondAndEndsAtTheTotal) {
  RunOutput output(capture_.file(), clock_, {.json = true});
  output.OnEvent(SlotState{"E", SlotStatus::kProgressing});
  output.OnEvent(Step{"E", StepKind::kPackage, 0});
  // A chunk every 10 ms for one second, then the last one.
  for (uint64_t done = 1; done <= 100; ++done) {
    output.OnEvent(Progress{"E", done * 100, 10000});
    clock_.Advance(10);
  }
  output.OnEvent(Step{"E", StepKind::kPartition, 3});
  output.OnEvent(Progress{"E", 50, 50});
  std::vector<json> progress;
  for (const json& line : Lines()) {
    if (line.at("event") == "progress") progress.push_back(line);
  }
  ASSERT_GE(progress.size(), 3u);
  EXPECT_LE(progress.size(), 13u);
  // The second-to-last progress line is the first transfer's final 10000/10000. It is emitted
  // whole even though thinning dropped most of the chunks before it; the last line is the new
  // partition's 50/50.
  EXPECT_EQ(progress[progress.size() - 2].at("done"), 10000);
  EXPECT_EQ(progress.back().at("done"), 50);
  EXPECT_EQ(progress.back().at("total"), 50);
  // Within the first transfer, done strictly rises. The last line is skipped because it belongs to
  // the next transfer.
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GT(progress[i].at("done").get<uint64_t>(), progress[i - 1].at("done").get<uint64_t>());
  }
}

// A package of 1 MB sent at 100 kB/s, 2.1 s into its transfer: the speed over the last seconds
// and the whole seconds left by the run's plan (8), as the window shows them.
TEST_F(RunOutputTest, SpeedAndTimeLeftAreTheProgressModels) {
  for (const bool json_lines : {true, false}) {
    SCOPED_TRACE(json_lines);
    capture_.Start();
    RunOutput output(capture_.file(), clock_, {.json = json_lines, .terminal = !json_lines});
    const auto both = [&](const RunEvent& event) {
      // The progress model is fed before the output, so the output reads the speed and time left
      // already updated for this event.
      output.progress()->OnEvent(event);  // as the fleet feeds it, ahead of the output
      output.OnEvent(event);
    };
    // The plan is a 0x1000-byte write-loader, then a 1'000'000-byte package.
    output.progress()->PlanSteps("E", UpgradePlan(0x1000, 1'000'000));
    both(SlotState{"E", SlotStatus::kProgressing});
    both(Step{"E", StepKind::kWriteLoader, 0});
    both(Progress{"E", 0x1000, 0x1000});
    both(Step{"E", StepKind::kWaitForLoader, 0});
    // Five seconds in the wait step; the wait must not count toward the package's speed.
    clock_.Advance(5000);
    both(Step{"E", StepKind::kPackage, 0});
    // 21 chunks of 10'000 bytes, each 100 ms apart, give 100'000 B/s. After 210'000 bytes, 790'000
    // remain: 7.9 s, reported as 8 whole seconds.
    for (uint64_t done = 10'000; done <= 210'000; done += 10'000) {
      clock_.Advance(100);
      both(Progress{"E", done, 1'000'000});
    }
    const std::string text = Text();
    // Searching back from size - 2 skips the text's own final newline, so this gives the last
    // whole line.
    const std::string last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    if (json_lines) {
      const json last = json::parse(last_line);
      EXPECT_EQ(last.at("done"), 210'000);
      EXPECT_NEAR(last.at("bytes_per_s").get<double>(), 100'000.0, 1.0);
      EXPECT_EQ(last.at("eta_s"), 8.0);
    } else {
      EXPECT_NE(last_line.find("[E] "), std::string::npos) << last_line;
      EXPECT_NE(last_line.find(" · 100.0 kB/s · 0:08 left"), std::string::npos) << last_line;
    }
  }
}

TEST_F(RunOutputTest, HumanTextPrefixesEveryLineAndEndsWithResultsAndSummary) {
  // With tally on, every board's end is followed by a running count line of ok, failed and running
  // boards.
  RunOutput output(capture_.file(), clock_, {.tally = true});
  output.OnEvent(SlotState{"E", SlotStatus::kProgressing});
  output.OnEvent(SlotState{"G", SlotStatus::kProgressing});
  // A message holding two lines becomes two prefixed lines, with its \r\n line ends removed.
  output.OnEvent(Message{"E", "no device to update.\ntry to reset device again.\r\n"});
  output.OnEvent(Message{"G", "[G:\\] SendUboot er=ER_INVALID_UBOOT\r\n"});
  // Both boards started at time 0, so both results show 1.5 s.
  clock_.Advance(1500);
  // G ends with an empty error text, so its result line uses G's last message instead.
  output.OnEvent(Ended("G", -19, ""));
  output.OnEvent(Ended("E", 0, ""));
  output.Summary();
  EXPECT_EQ(Text(),
            "[E] no device to update.\n"
            "[E] try to reset device again.\n"
            "[G] [G:\\] SendUboot er=ER_INVALID_UBOOT\n"
            "[G] failed, code -19: [G:\\] SendUboot er=ER_INVALID_UBOOT (1.5 s)\n"
            "ok 0, failed 1, running 1\n"
            "[E] ok (1.5 s)\n"
            "ok 1, failed 1, running 0\n"
            "1 ok, 1 failed\n");
}

TEST(VerbOptions, ArgumentsAreReadIntoTheirOptions) {
  VerbOptions options;
  std::string problem;
  // The settings path is positional. "E,g" is read case-insensitively as bits 4 and 6, and --wait
  // takes seconds: 1.5 becomes 1500 ms.
  ASSERT_TRUE(ParseVerbArguments(Verb::kUpgrade,
                                 {"--json", "s.json", "--drive", "E,g", "--wait", "1.5", "--watch",
                                  "--count", "3", "--quiet", "--records", "off"},
                                 &options, &problem))
      << problem;
  EXPECT_EQ(options.settings_path, "s.json");
  EXPECT_EQ(options.letters, (1u << 4) | (1u << 6));
  EXPECT_EQ(options.wait_ms, 1500u);
  EXPECT_TRUE(options.watch && options.json && options.quiet);
  EXPECT_EQ(options.count, 3);
  EXPECT_EQ(options.records, "off");

  // The same options object is reused. Each --port is appended in order, and a bare name such as
  // ttyUSB0 is kept as given.
  ASSERT_TRUE(ParseVerbArguments(Verb::kUartWrite,
                                 {"s.json", "--port", "/dev/pts/3", "--port", "ttyUSB0"}, &options,
                                 &problem));
  EXPECT_EQ(options.ports, (std::vector<std::string>{"/dev/pts/3", "ttyUSB0"}));
  // An option valid for upgrade but not for this verb fails the parse and names both the option
  // and the verb in problem.
  EXPECT_FALSE(ParseVerbArguments(Verb::kUartWrite, {"s.json", "--watch"}, &options, &problem));
  EXPECT_EQ(problem, "--watch is not an option of uart-write");
}

}  // namespace
}  // namespace tarnbell
