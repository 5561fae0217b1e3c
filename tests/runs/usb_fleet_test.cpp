// The device slots of the USB pages against simulated drives: what the probe makes of each kind
// of drive, the device list's rows, and runs of several boards at once, held in the middle by
// gated drives so the elapsed time and the comments can be looked at without sleeping.
#include "runs/usb_fleet.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/upgrade_engine.h"
#include "fixtures/gated_drives.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "runs/board_session.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"
#include "ui/slot_look.h"
#include "usb/port_labels.h"

namespace tarnbell {
namespace {

using testing::GatedDrives;
using testing::MessageLog;
using testing::TempDir;

constexpr auto npos = std::string::npos;

int Row(char letter) {
  return letter - 'A';
}

// The upgrade page's list as plain cells, shown the way the page shows them; counts the writes
// so "change nothing" shows.
class FakeList : public DeviceListView {
 public:
  std::optional<int> ShownState(int row) const override { return rows_[row].state; }
  void ShowState(int row, int state, std::string_view comment) override {
    Cells& r = rows_[row];
    r.state = state;
    r.status = LookOfState(state).text;
    r.colour = LookOfState(state).colour;
    if (state == kSlotWaiting) {
      r.elapsed.clear();
      r.comment.clear();
    } else {
      r.comment = comment;
    }
    ++writes_;
  }
  void ShowElapsed(int row, uint32_t elapsed_ms) override {
    rows_[row].elapsed = FormatElapsed(elapsed_ms);
    ++writes_;
  }
  void ShowComment(int row, std::string_view comment) override {
    rows_[row].comment = comment;
    ++writes_;
  }
  void ShowPort(int row, std::string_view port) override { rows_[row].port = port; }

  std::string Status(char letter) const { return rows_[Row(letter)].status; }
  std::string Elapsed(char letter) const { return rows_[Row(letter)].elapsed; }
  std::string Comment(char letter) const { return rows_[Row(letter)].comment; }
  std::string Port(char letter) const { return rows_[Row(letter)].port; }
  SlotColour Colour(char letter) const { return rows_[Row(letter)].colour; }
  int writes() const { return writes_; }

 private:
  struct Cells {
    std::optional<int> state;
    std::string status, elapsed, comment, port;
    SlotColour colour;
  };
  std::array<Cells, kSlotCount> rows_;
  int writes_ = 0;
};

constexpr SlotColour kBlue{0, 0, 255};
constexpr SlotColour kRed{255, 0, 0};
constexpr SlotColour kGrey{192, 192, 192};

class UsbFleetTest : public ::testing::Test {
 protected:
  UsbFleetTest() {
    firmware_ = testing::MakeSampleFirmware();
    const std::string bin = dir_.Write("pack.bin", firmware_.package);
    loader_ = dir_.Write("wrloader.bin", testing::PatternBytes(0x4000, 9));
    EXPECT_EQ(layout_.open_all_in_one(bin.c_str()), kLayoutOk);
    record_ = testing::UpgradeRecord(firmware_, bin, loader_);
    StoreTextCut(record_->usbnp.wrloader_path, loader_);
  }

  ~UsbFleetTest() override {
    // Whatever became of a run, no temporary package and no open drive is left behind.
    slots_.reset();
    for (const std::string& name : dir_.List()) EXPECT_NE(name.rfind("tmp.", 0), 0u) << name;
    EXPECT_EQ(sim_.open_channels(), 0u);
  }

  void MakeSlots(SlotRunKind kind) {
    UsbFleet::Options options;
    options.kind = kind;
    options.environment = {&gated_, &clock_, &elapsed_clock_, &claims_};
    options.log_callback = &MessageLog::Callback;
    options.log_user_data = &log_;
    slots_ = std::make_unique<UsbFleet>(options);
  }

  std::shared_ptr<SimBoard> PlugBoard(char letter, FaultPlan faults = {}) {
    return testing::PlugSimBoard(sim_, letter, clock_, std::move(faults));
  }

  // One whole probe: start it, let it end, apply it.
  void Probe() {
    slots_->ProbeTick(&list_);
    slots_->WaitForProbe();
    slots_->ProbeTick(&list_);
    slots_->WaitForProbe();
  }

  StartResult Start(std::string* error = nullptr) {
    return slots_->StartRun(*record_, layout_, &list_, error);
  }

  void FinishRun() {
    slots_->WaitForWorkers();
    EXPECT_FALSE(slots_->RunTick(&list_));
    EXPECT_FALSE(slots_->running());
  }

  TempDir dir_;
  testing::CurrentDirGuard cwd_{dir_.path()};
  FakeClock clock_;
  FakeClock elapsed_clock_{50000};
  SimulatedDrives sim_{clock_};
  LetterClaims claims_;  // shared by both pages of a test, as the window shares it
  GatedDrives gated_{sim_};
  testing::SampleFirmware firmware_;
  FlashLayout layout_;
  std::string loader_;
  std::unique_ptr<SettingsRecord> record_;
  MessageLog log_;
  FakeList list_;
  std::unique_ptr<UsbFleet> slots_;
};

TEST(DeviceListLook, StatusTextsAreCutWholeCharacters) {
  char field[kSlotStatusCapacity];
  StoreStatusText(field, std::string(5000, 'x'));
  EXPECT_EQ(std::string(field), std::string(1023, 'x'));
  // A two-byte character that would straddle the end is left out whole.
  StoreStatusText(field, std::string(1022, 'x') + "\xC3\xA9" + "tail");
  EXPECT_EQ(std::string(field), std::string(1022, 'x'));
}

TEST_F(UsbFleetTest, ProbeSortsDrivesAndLeavesKnownOnesAlone) {
  MakeSlots(SlotRunKind::kUpgrade);
  PlugBoard('E');
  sim_.PlugStick('F');
  sim_.PlugFixedDisk('C');
  Probe();

  EXPECT_EQ(list_.Status('E'), "Plugged");
  EXPECT_EQ(list_.Comment('E'), "");
  for (char letter : {'C', 'F'}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(list_.Status(letter), "-");
    EXPECT_EQ(list_.Comment(letter), "device not support");
    EXPECT_EQ(list_.Colour(letter), kGrey);
  }
  EXPECT_EQ(list_.Status('G'), "Waiting");
  EXPECT_EQ(gated_.opens('F'), 3);  // the stick had three tries on this page
  EXPECT_EQ(gated_.opens('C'), 0);  // a fixed disk is never opened

  // Nothing known is opened again while it stays plugged; the list is not rewritten.
  const int writes = list_.writes();
  Probe();
  Probe();
  EXPECT_EQ(gated_.opens('E'), 1);
  EXPECT_EQ(gated_.opens('F'), 3);
  EXPECT_EQ(list_.writes(), writes);

  // A letter that goes away is Waiting again, with its columns emptied.
  sim_.Unplug('F');
  Probe();
  EXPECT_EQ(list_.Status('F'), "Waiting");
  EXPECT_EQ(list_.Comment('F'), "");
  EXPECT_EQ(slots_->status_text(Row('F')), "");
}

TEST_F(UsbFleetTest, BoardAnsweringOnTheSecondOpen) {
  const struct {
    SlotRunKind kind;
    const char* status;
  } cases[] = {{SlotRunKind::kUpgrade, "Plugged"}, {SlotRunKind::kPartitionWrite, "-"}};
  PlugBoard('E');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    MakeSlots(c.kind);
    list_ = FakeList();
    gated_.FailOpens('E', 1);
    Probe();
    EXPECT_EQ(list_.Status('E'), c.status);
  }
}

TEST_F(UsbFleetTest, ListRowsChangeOnlyWhenTheirStateTextChanges) {
  MakeSlots(SlotRunKind::kUpgrade);
  sim_.PlugStick('F');
  Probe();
  list_.ShowComment(Row('F'), "operator's note");
  slots_->RefreshDeviceList(list_);
  EXPECT_EQ(list_.Comment('F'), "operator's note");

  // A removed volume: Waiting with the text kept in the slot, the row's columns emptied.
  list_.ShowElapsed(Row('F'), 180000);
  slots_->ResetSlot(Row('F'));
  slots_->RefreshDeviceList(list_);
  EXPECT_EQ(list_.Status('F'), "Waiting");
  EXPECT_EQ(list_.Elapsed('F'), "");
  EXPECT_EQ(list_.Comment('F'), "");
  EXPECT_EQ(slots_->status_text(Row('F')), "device not support");
}

TEST_F(UsbFleetTest, RunOfThreeBoardsEachWithItsOwnRow) {
  MakeSlots(SlotRunKind::kUpgrade);
  auto e = PlugBoard('E');
  auto g = PlugBoard('G');
  FaultPlan rejecting;
  rejecting.reject_image = true;
  PlugBoard('H', rejecting);
  sim_.PlugStick('F');
  Probe();

  // E stops before its first open, G at its reconnect after the write-loader went over.
  gated_.HoldAfter('E', 0);
  gated_.HoldAfter('G', 1);
  ASSERT_EQ(Start(), StartResult::kStarted);
  EXPECT_TRUE(slots_->running());
  for (char letter : {'E', 'G', 'H'}) EXPECT_EQ(list_.Elapsed(letter), "00:00") << letter;
  EXPECT_EQ(list_.Elapsed('F'), "");
  gated_.WaitUntilHeld('E');
  gated_.WaitUntilHeld('G');

  elapsed_clock_.Advance(61000);
  EXPECT_TRUE(slots_->RunTick(&list_));
  for (char letter : {'E', 'G'}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(list_.Elapsed(letter), "01:01");
    EXPECT_EQ(list_.Status(letter), "Progressing");
  }
  EXPECT_EQ(list_.Comment('E'), "connecting...");
  EXPECT_EQ(list_.Comment('G'), "wait for write-loader ready");

  // A second "Upgrade" is refused and leaves the running copy of the settings alone.
  auto changed = std::make_unique<SettingsRecord>(*record_);
  changed->usb.wrloader_path[0] = '\0';
  EXPECT_EQ(slots_->StartRun(*changed, layout_, &list_, nullptr), StartResult::kBusy);

  gated_.Release('E');
  gated_.Release('G');
  FinishRun();
  for (char letter : {'E', 'G'}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(list_.Status(letter), "Success");
    EXPECT_EQ(list_.Colour(letter), kBlue);
    EXPECT_EQ(list_.Comment(letter), "finish");
    EXPECT_EQ(list_.Elapsed(letter), "01:01");  // frozen at the last tick that saw it run
  }
  EXPECT_EQ(list_.Status('H'), "NG");
  EXPECT_EQ(list_.Colour('H'), kRed);
  EXPECT_EQ(list_.Comment('H'), "[H:\\] SendUboot er=ER_INVALID_UBOOT\r\n");
  EXPECT_EQ(list_.Status('F'), "-");
  EXPECT_EQ(e->Burns().size(), firmware_.partitions.size());
  EXPECT_EQ(g->Burns().size(), firmware_.partitions.size());
  EXPECT_EQ(slots_->package_cache().assemblies(), 1u);  // one package for the three boards

  // Finished boards keep their result and are not opened again until they go away.
  const int opens = gated_.opens('E');
  Probe();
  EXPECT_EQ(list_.Status('E'), "Success");
  EXPECT_EQ(gated_.opens('E'), opens);
  EXPECT_EQ(Start(), StartResult::kNoDevice);
}

TEST_F(UsbFleetTest, LaterRunReusesThePackageWhileItsFilesStayTheSame) {
  MakeSlots(SlotRunKind::kUpgrade);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    sim_.Unplug('E');
    Probe();
    auto board = PlugBoard('E');  // the next board of the line
    Probe();
    ASSERT_EQ(Start(), StartResult::kStarted);
    FinishRun();
    EXPECT_EQ(list_.Status('E'), "Success");
    EXPECT_EQ(board->Burns().size(), firmware_.partitions.size());
  }
  EXPECT_EQ(slots_->package_cache().assemblies(), 1u);
}

TEST_F(UsbFleetTest, NothingStartsWhenTheCheckFailsOrNoBoardIsPlugged) {
  MakeSlots(SlotRunKind::kUpgrade);
  sim_.PlugStick('F');
  Probe();
  std::string error;
  EXPECT_EQ(Start(&error), StartResult::kNoDevice);
  EXPECT_FALSE(slots_->running());

  PlugBoard('E');
  Probe();
  record_->usb.wrloader_path[0] = '\0';
  EXPECT_EQ(Start(&error), StartResult::kCheckFailed);
  EXPECT_EQ(error, "invalid WrLoader file path.\r\n");
  EXPECT_FALSE(slots_->running());
  EXPECT_FALSE(slots_->RunTick(&list_));
  EXPECT_EQ(list_.Status('E'), "Plugged");
  EXPECT_EQ(list_.Elapsed('E'), "");
}

TEST_F(UsbFleetTest, PartitionWriteOfTwoBoardsReportsIntoTheLog) {
  MakeSlots(SlotRunKind::kPartitionWrite);
  auto e = PlugBoard('E');
  auto g = PlugBoard('G');
  Probe();
  const std::string a = dir_.Write("a.img", testing::PatternBytes(0x300, 1));
  const std::string b = dir_.Write("b.img", testing::PatternBytes(0x80, 2));
  testing::SetRawRow(record_->usbnp.partition[0], "0x1000", "0x400", "nand", a);
  testing::SetRawRow(record_->usbnp.partition[1], "0x8000", "0x100", "emmc", b);

  ASSERT_EQ(slots_->StartRun(*record_, layout_, nullptr, nullptr), StartResult::kStarted);
  FinishRun();
  const std::string log = log_.Joined();
  for (const auto& board : {std::make_pair('E', e), std::make_pair('G', g)}) {
    SCOPED_TRACE(board.first);
    const std::string tag = std::string("[") + board.first + ":\\] ";
    EXPECT_NE(log.find(tag + "writing ofs:0x1000, size:0x400, type:nand, from " + a), npos);
    EXPECT_NE(log.find(tag + "writing ofs:0x8000, size:0x100, type:emmc, from " + b), npos);
    EXPECT_NE(log.find(tag + "finished.\r\n"), npos);
    const std::vector<SimBurn> burns = board.second->Burns();
    ASSERT_EQ(burns.size(), 2u);
    EXPECT_EQ(burns[0].offset, 0x1000u);
    EXPECT_EQ(burns[1].offset, 0x8000u);
    EXPECT_EQ(board.second->ReadFlash(3, 0x8000, 0x80), testing::PatternBytes(0x80, 2));
  }
  // The boards are out of further runs until they go away.
  EXPECT_NE(slots_->state(Row('E')), kSlotPlugged);
  EXPECT_EQ(slots_->StartRun(*record_, layout_, nullptr, nullptr), StartResult::kNoDevice);
}

TEST_F(UsbFleetTest, PartitionWriteCheckFailureGoesToTheLogOnly) {
  MakeSlots(SlotRunKind::kPartitionWrite);
  PlugBoard('E');
  Probe();
  testing::SetRawRow(record_->usbnp.partition[0], "", "0x100", "auto", loader_);
  std::string error;
  EXPECT_EQ(slots_->StartRun(*record_, layout_, nullptr, &error), StartResult::kCheckFailed);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"[ERR] No.00 offset cannot be empty.\r\n"});
  EXPECT_FALSE(slots_->running());
  EXPECT_EQ(slots_->state(Row('E')), kSlotPlugged);
}

TEST_F(UsbFleetTest, ProbeInFlightWhenARunStartsIsNotApplied) {
  MakeSlots(SlotRunKind::kUpgrade);
  PlugBoard('E');
  Probe();
  // A board on F appears; the probe that opens it is held there while E's run starts.
  PlugBoard('F');
  gated_.HoldAfter('F', 0);
  slots_->ProbeTick(&list_);
  gated_.WaitUntilHeld('F');
  ASSERT_EQ(Start(), StartResult::kStarted);
  slots_->WaitForWorkers();
  sim_.Unplug('F');
  gated_.Release('F');
  slots_->WaitForProbe();
  EXPECT_FALSE(slots_->RunTick(&list_));

  // The probe's view of F (a board, E present) is stale: E keeps its result, F stays unknown
  // until the next probe, which finds it gone.
  EXPECT_EQ(list_.Status('E'), "Success");
  EXPECT_EQ(list_.Status('F'), "Waiting");
  Probe();
  EXPECT_EQ(list_.Status('F'), "Waiting");
  EXPECT_EQ(list_.Status('E'), "Success");
}

TEST_F(UsbFleetTest, ABoardInOnePagesRunIsLeftAloneByTheOtherPage) {
  MakeSlots(SlotRunKind::kUpgrade);
  UsbFleet::Options other_options;
  other_options.kind = SlotRunKind::kPartitionWrite;
  other_options.environment = {&gated_, &clock_, &elapsed_clock_, &claims_};
  UsbFleet other(other_options);
  PlugBoard('E');
  Probe();
  other.ProbeTick(nullptr);
  other.WaitForProbe();
  other.ProbeTick(nullptr);
  ASSERT_EQ(other.state(Row('E')), kSlotPlugged);

  // E's run stops at its reconnect: the board restarted and comes back as the write-loader.
  gated_.HoldAfter('E', 1);
  ASSERT_EQ(Start(), StartResult::kStarted);
  gated_.WaitUntilHeld('E');
  EXPECT_EQ(other.StartRun(*record_, layout_, nullptr, nullptr), StartResult::kNoDevice);
  EXPECT_FALSE(other.running());

  // The other page saw the volume go away; its probes leave E alone while the run uses it.
  other.ResetSlot(Row('E'));
  const int opens = gated_.opens('E');
  for (int tick = 0; tick < 3; ++tick) {
    other.ProbeTick(nullptr);
    other.WaitForProbe();
  }
  EXPECT_EQ(gated_.opens('E'), opens);
  EXPECT_EQ(other.state(Row('E')), kSlotWaiting);

  gated_.Release('E');
  FinishRun();
  EXPECT_EQ(list_.Status('E'), "Success");
  other.ProbeTick(nullptr);
  other.WaitForProbe();
  other.ProbeTick(nullptr);
  EXPECT_EQ(other.state(Row('E')), kSlotPlugged);
}

// Two boards restart at once and come back in the other order: the drive letters swap (or one
// board comes back on a free letter). Once a worker's own board has restarted, its drive look-ups
// wait until the other board has restarted too, then the letters are swapped. Records which
// boards each worker opened.
class SwappingDrives : public DriveAccess {
 public:
  SwappingDrives(SimulatedDrives& inner, char a, char b) : inner_(inner), a_(a), b_(b) {}

  uint32_t PresentMask() override { return inner_.PresentMask(); }
  bool IsRemovable(char letter) override {
    SwapOnceBothRestarted();
    return inner_.IsRemovable(letter);
  }
  std::string PortPath(char letter) override {
    SwapOnceBothRestarted();
    return inner_.PortPath(letter);
  }
  std::unique_ptr<ScsiChannel> Open(char letter, int* error) override {
    SwapOnceBothRestarted();
    std::unique_ptr<ScsiChannel> channel = inner_.Open(letter, error);
    std::lock_guard lock(mutex_);
    if (channel) opened_[std::this_thread::get_id()].insert(inner_.board(letter).get());
    return channel;
  }

  // Forgets the opens so far (the probe's).
  void ForgetOpens() {
    std::lock_guard lock(mutex_);
    opened_.clear();
  }
  // Boards opened by each thread that opened any since.
  std::map<std::thread::id, std::set<SimBoard*>> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  bool swapped() {
    std::lock_guard lock(mutex_);
    return swapped_;
  }

 private:
  // An empty letter has nothing to wait for.
  bool Restarted(SimBoard* board) const { return board == nullptr || board->restart_count() > 0; }

  void SwapOnceBothRestarted() {
    std::unique_lock lock(mutex_);
    if (swapped_ || boards_.empty()) {
      if (boards_.empty()) boards_ = {inner_.board(a_).get(), inner_.board(b_).get()};
      if (swapped_) return;
    }
    // Only a worker whose own board is gone waits; the other still has its write-loader to send.
    const auto mine = opened_.find(std::this_thread::get_id());
    if (mine == opened_.end() || !Restarted(*mine->second.begin())) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(Restarted(boards_[0]) && Restarted(boards_[1])) && !swapped_) {
      if (changed_.wait_until(lock, give_up) == std::cv_status::timeout) return;
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    if (!swapped_) inner_.Replug(a_, b_);
    swapped_ = true;
    changed_.notify_all();
  }

  SimulatedDrives& inner_;
  const char a_, b_;
  std::mutex mutex_;  // protects everything below
  std::condition_variable changed_;
  std::vector<SimBoard*> boards_;
  bool swapped_ = false;
  std::map<std::thread::id, std::set<SimBoard*>> opened_;
};

// Keeps the Finished events of a run.
class FinishedLog : public EventSink {
 public:
  void OnEvent(const RunEvent& event) override {
    if (const auto* finished = std::get_if<Finished>(&event)) {
      std::lock_guard lock(mutex_);
      finished_[finished->slot] = *finished;
    }
  }
  std::map<std::string, Finished> finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;  // protects finished_
  std::map<std::string, Finished> finished_;
};

TEST_F(UsbFleetTest, BoardsThatComeBackSwappedAreEachFollowedByTheirPort) {
  auto e = PlugBoard('E');
  auto g = PlugBoard('G');
  SwappingDrives swapping(sim_, 'E', 'G');
  const PortLabels labels(std::map<std::string, std::string, std::less<>>{{"sim-e", "Bay 1"}});
  auto events = std::make_shared<FinishedLog>();
  UsbFleet::Options options;
  options.environment = {&swapping, &clock_, &elapsed_clock_, &claims_, &labels};
  options.events = events;
  UsbFleet fleet(options);
  for (int tick = 0; tick < 2; ++tick) {
    fleet.ProbeTick(&list_);
    fleet.WaitForProbe();
  }
  fleet.ProbeTick(&list_);
  EXPECT_EQ(list_.Port('E'), "sim-e (Bay 1)");
  EXPECT_EQ(list_.Port('G'), "sim-g");

  swapping.ForgetOpens();
  ASSERT_EQ(fleet.StartRun(*record_, layout_, &list_, nullptr), StartResult::kStarted);
  fleet.WaitForWorkers();
  EXPECT_FALSE(fleet.RunTick(&list_));
  ASSERT_TRUE(swapping.swapped());

  // Each row's worker talked to its own board only, and each board got the write-loader and the
  // package once.
  const auto opened = swapping.opened();
  std::set<SimBoard*> workers_boards;
  for (const auto& [thread, boards] : opened) {
    if (boards.size() == 1 && boards.count(e.get()) + boards.count(g.get()) == 1) {
      workers_boards.insert(*boards.begin());
    } else if (boards.size() > 1) {
      ADD_FAILURE() << "a worker opened " << boards.size() << " boards";
    }
  }
  EXPECT_EQ(workers_boards.size(), 2u);
  for (const auto& board : {e, g}) {
    EXPECT_EQ(board->restart_count(), 1u);
    EXPECT_EQ(board->Burns().size(), firmware_.partitions.size());
  }
  EXPECT_EQ(sim_.board('G'), e);  // the letters did swap

  // The rows keep their letters, their results and their ports.
  for (char letter : {'E', 'G'}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(list_.Status(letter), "Success");
    EXPECT_EQ(list_.Comment(letter), "finish");
  }
  EXPECT_EQ(list_.Port('E'), "sim-e (Bay 1)");
  // Later probes leave each result beside the port of the board it belongs to.
  for (int tick = 0; tick < 2; ++tick) {
    fleet.ProbeTick(&list_);
    fleet.WaitForProbe();
  }
  EXPECT_EQ(list_.Port('E'), "sim-e (Bay 1)");
  EXPECT_EQ(list_.Port('G'), "sim-g");
  const auto finished = events->finished();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished.at("E").port_path, "sim-e");
  EXPECT_EQ(finished.at("E").port_label, "Bay 1");
  EXPECT_EQ(finished.at("G").port_path, "sim-g");
  EXPECT_EQ(finished.at("G").port_label, "");
}

TEST_F(UsbFleetTest, BoardBackOnALetterAnotherRunHoldsFailsItsReconnect) {
  const struct {
    bool held;
    const char* status;
    const char* comment;
  } cases[] = {{false, "Success", "finish"},
               {true, "NG", "[E:\\] Reconnecting er=ER_NOT_REMOVABLE\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    auto e = PlugBoard('E');
    SwappingDrives moving(sim_, 'E', 'H');  // E's board comes back as sdh
    UsbFleet::Options options;
    options.environment = {&moving, &clock_, &elapsed_clock_, &claims_};
    UsbFleet fleet(options);
    for (int tick = 0; tick < 3; ++tick) {
      fleet.ProbeTick(nullptr);
      fleet.WaitForProbe();
    }
    if (c.held) {
      ASSERT_TRUE(claims_.Claim(Row('H')));  // another page's worker is on H
    }
    FakeList list;
    ASSERT_EQ(fleet.StartRun(*record_, layout_, &list, nullptr), StartResult::kStarted);
    fleet.WaitForWorkers();
    EXPECT_FALSE(fleet.RunTick(&list));
    EXPECT_EQ(list.Status('E'), c.status);
    EXPECT_EQ(list.Comment('E'), c.comment);
    EXPECT_EQ(e->Burns().empty(), c.held);
    if (c.held) claims_.Release(Row('H'));
    sim_.Unplug('H');
  }
}

TEST_F(UsbFleetTest, RemovalNoticeDuringARunLeavesTheRowWithItsBoard) {
  MakeSlots(SlotRunKind::kUpgrade);
  PlugBoard('E');
  Probe();
  // E's run stops at its reconnect: the board has restarted and its volume went away.
  gated_.HoldAfter('E', 1);
  ASSERT_EQ(Start(), StartResult::kStarted);
  gated_.WaitUntilHeld('E');
  slots_->ResetSlot(Row('E'));
  EXPECT_TRUE(slots_->RunTick(&list_));
  EXPECT_EQ(slots_->state(Row('E')), kSlotProgressing);
  EXPECT_EQ(list_.Status('E'), "Progressing");

  gated_.Release('E');
  FinishRun();
  EXPECT_EQ(list_.Status('E'), "Success");
  // After the run, unplugging the board resets the row as it always did.
  slots_->ResetSlot(Row('E'));
  slots_->RefreshDeviceList(list_);
  EXPECT_EQ(list_.Status('E'), "Waiting");
}

}  // namespace
}  // namespace tarnbell

namespace tarnbell {
namespace {

// Production: with auto start a run goes on by itself, starts each board as it is plugged (even
// while another runs), leaves a running board's slot to its run while it restarts, and flashes a
// board once until it has been unplugged.
TEST_F(UsbFleetTest, AutoStartFlashesEachPluggedBoardOnceUntilUnplugged) {
  MakeSlots(SlotRunKind::kUpgrade);
  slots_->SetAutoStart(true);
  ASSERT_EQ(Start(), StartResult::kStarted);  // no board yet: the run waits for them
  const auto tick = [this] {
    EXPECT_TRUE(slots_->RunTick(&list_));
    slots_->WaitForProbe();
    EXPECT_TRUE(slots_->RunTick(&list_));
  };
  const auto wait_for = [this](char letter) {
    if (slots_->slot(Row(letter)).session) slots_->slot(Row(letter)).session->Wait();
  };

  // E: the probe's open, the run's first open, then held at its reconnect to the write-loader.
  auto e = PlugBoard('E');
  gated_.HoldAfter('E', 2);
  tick();
  EXPECT_EQ(slots_->started_boards(), 1);
  gated_.WaitUntilHeld('E');
  // Its drive is gone for a moment, as while a board restarts: the slot stays the run's.
  sim_.Unplug('E');
  tick();
  EXPECT_EQ(list_.Status('E'), "Progressing");
  sim_.PlugBoard('E', e);

  // G is plugged during E's run and starts without anything else asked.
  auto g = PlugBoard('G');
  tick();
  EXPECT_EQ(slots_->started_boards(), 2);
  wait_for('G');
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(list_.Status('G'), "Success");
  EXPECT_EQ(list_.Status('E'), "Progressing");  // probes during its run leave its slot alone
  EXPECT_EQ(slots_->tally().ok, 1);
  EXPECT_EQ(slots_->tally().running, 1);
  EXPECT_EQ(slots_->started_boards(), 2);  // G stays done while it stays plugged

  gated_.Release('E');
  wait_for('E');
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(list_.Status('E'), "Success");
  EXPECT_EQ(e->Burns().size(), firmware_.partitions.size());
  EXPECT_EQ(slots_->started_boards(), 2);

  // Unplugged and plugged again, G is a new board for the station.
  sim_.Unplug('G');
  tick();
  EXPECT_EQ(list_.Status('G'), "Waiting");
  auto g2 = PlugBoard('G');
  tick();
  EXPECT_EQ(slots_->started_boards(), 3);
  wait_for('G');

  // Off again, the run ends with its last board.
  slots_->SetAutoStart(false);
  FinishRun();
  EXPECT_EQ(slots_->tally().ok, 3);
  EXPECT_EQ(slots_->tally().failed, 0);
  EXPECT_EQ(g2->Burns().size(), firmware_.partitions.size());
}

TEST_F(UsbFleetTest, AutoStartStopsStartingAtItsLimit) {
  MakeSlots(SlotRunKind::kUpgrade);
  slots_->SetAutoStart(true, 1);
  PlugBoard('E');
  PlugBoard('G');
  Probe();
  ASSERT_EQ(Start(), StartResult::kStarted);
  EXPECT_EQ(slots_->started_boards(), 1);
  slots_->SetAutoStart(false);
  FinishRun();
  EXPECT_EQ(list_.Status('E'), "Success");
  EXPECT_EQ(list_.Status('G'), "Plugged");
}

}  // namespace
}  // namespace tarnbell
