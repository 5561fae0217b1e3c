#include "usb/device_slots.h"

#include <cstdio>

#include "common/clock.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"
#include "protocol/device_error.h"
#include "settings/settings_record.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

constexpr SlotColour kGrey{192, 192, 192};
constexpr SlotColour kBlack{0, 0, 0};
constexpr SlotColour kBlue{0, 0, 255};
constexpr SlotColour kRed{255, 0, 0};

// The upgrade page's worker stays a moment on its final state before it ends.
constexpr uint32_t kWorkerEndPauseMs = 500;

// Letters that a probe or a run of either USB page is talking to. Both pages watch the same
// drives; without this, one page's probe could identify a board (it comes back as the
// write-loader mid-run) while the other page's worker is writing to it.
std::mutex g_claims_mutex;
uint32_t g_claimed_letters = 0;  // guarded by g_claims_mutex; bit i = letter 'A' + i

bool ClaimLetter(int index) {
  std::lock_guard lock(g_claims_mutex);
  const uint32_t bit = 1u << index;
  if ((g_claimed_letters & bit) != 0) return false;
  g_claimed_letters |= bit;
  return true;
}

void ReleaseLetter(int index) {
  std::lock_guard lock(g_claims_mutex);
  g_claimed_letters &= ~(1u << index);
}

int ProbeAttempts(SlotRunKind kind) {
  return kind == SlotRunKind::kUpgrade ? 3 : 1;
}

}  // namespace

// What one probe found; written by the probe thread, read by the window thread after the join.
struct DeviceSlots::ProbeResults {
  uint32_t to_probe = 0;  // letters that were Waiting when the probe started
  uint32_t present = 0;   // letters present while it ran
  uint32_t boards = 0;    // probed letters that opened as a board
};

SlotLook LookOfState(int state) {
  switch (state) {
    case kSlotWaiting:
      return {"Waiting", kGrey};
    case kSlotPlugged:
      return {"Plugged", kBlack};
    case kSlotNotSupported:
      return {"-", kGrey};
    case kSlotProgressing:
      return {"Progressing", kBlack};
    case kSlotSuccess:
      return {"Success", kBlue};
    case kSlotNg:
      return {"NG", kRed};
    default:
      return {"Unknown", kRed};
  }
}

std::string FormatElapsed(uint32_t elapsed_ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02u:%02u", elapsed_ms / 60000u, (elapsed_ms / 1000u) % 60u);
  return text;
}

void StoreStatusText(char (&field)[kSlotStatusCapacity], std::string_view text) {
  size_t n = text.size();
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) n = nul;
  if (n > kSlotStatusCapacity - 1) {
    n = kSlotStatusCapacity - 1;
    // Never end inside a UTF-8 sequence: drop the continuation bytes and their lead byte.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  text.copy(field, n);
  field[n] = '\0';
}

void SlotMessage(void* user_data, const char* text) {
  if (user_data == nullptr) return;
  auto* slot = static_cast<DeviceSlot*>(user_data);
  std::lock_guard lock(slot->lock);
  StoreStatusText(slot->status_text, text != nullptr ? std::string_view(text) : std::string_view());
}

DeviceSlots::DeviceSlots(const Options& options)
    : options_(options),
      drives_(options.environment.drives != nullptr ? *options.environment.drives
                                                    : DefaultDriveAccess()),
      clock_(options.environment.clock != nullptr ? *options.environment.clock : SystemClock()),
      elapsed_clock_(options.environment.elapsed_clock != nullptr
                         ? *options.environment.elapsed_clock
                         : clock_),
      settings_copy_(std::make_unique<SettingsRecord>()),
      probe_(std::make_unique<ProbeResults>()) {
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    s.letter = static_cast<char>('A' + i);
    s.owner = this;
  }
}

DeviceSlots::~DeviceSlots() {
  JoinEverything();
}

void DeviceSlots::JoinEverything() {
  if (probe_thread_.joinable()) probe_thread_.join();
  for (DeviceSlot& s : slots_) {
    if (s.worker.joinable()) s.worker.join();
  }
}

int DeviceSlots::state(int index) const {
  const DeviceSlot& s = slots_[static_cast<size_t>(index)];
  std::lock_guard lock(s.lock);
  return s.state;
}

std::string DeviceSlots::status_text(int index) const {
  const DeviceSlot& s = slots_[static_cast<size_t>(index)];
  std::lock_guard lock(s.lock);
  return s.status_text;
}

void DeviceSlots::ResetSlot(int index) {
  if (index < 0 || index >= kSlotCount) return;
  DeviceSlot& s = slot(index);
  std::lock_guard lock(s.lock);
  s.state = kSlotWaiting;
}

// --- the probe ----------------------------------------------------------------------------

void DeviceSlots::WaitForProbe() {
  if (probe_thread_.joinable()) probe_finished_.wait(false, std::memory_order_acquire);
}

void DeviceSlots::WaitForWorkers() {
  for (DeviceSlot& s : slots_) {
    if (s.worker.joinable()) s.worker_finished.wait(false, std::memory_order_acquire);
  }
}

void DeviceSlots::CollectProbe(bool apply) {
  if (!probe_thread_.joinable() || !probe_finished_.load(std::memory_order_acquire)) return;
  probe_thread_.join();
  if (!apply) return;
  const ProbeResults& found = *probe_;
  for (int i = 0; i < kSlotCount; ++i) {
    const uint32_t bit = 1u << i;
    DeviceSlot& s = slot(i);
    std::lock_guard lock(s.lock);
    if ((found.present & bit) == 0) {
      s.state = kSlotWaiting;
      s.status_text[0] = '\0';
    } else if ((found.to_probe & bit) != 0 && s.state == kSlotWaiting) {
      if ((found.boards & bit) != 0) {
        s.state = kSlotPlugged;
      } else {
        s.state = kSlotNotSupported;
        StoreStatusText(s.status_text, kDeviceNotSupport);
      }
    }
    // Plugged, unsupported and finished slots keep their state until the letter goes away.
  }
}

void DeviceSlots::StartProbe() {
  // Only letters that are Waiting now are opened: an idle page with boards does no device I/O.
  uint32_t to_probe = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    std::lock_guard lock(s.lock);
    if (s.state == kSlotWaiting) to_probe |= 1u << i;
  }
  *probe_ = ProbeResults{};
  probe_->to_probe = to_probe;
  probe_finished_.store(false, std::memory_order_relaxed);
  const int attempts = ProbeAttempts(options_.kind);
  probe_thread_ = std::thread([this, attempts] {
    ProbeResults& found = *probe_;
    found.present = drives_.PresentMask();
    const uint32_t candidates = found.present & found.to_probe;
    for (int i = 0; i < kSlotCount; ++i) {
      if ((candidates & (1u << i)) == 0) continue;
      const char letter = static_cast<char>('A' + i);
      if (drives_.IsExcluded(letter)) {
        // Not a board by the operator's list: never opened, left Waiting.
        found.to_probe &= ~(1u << i);
        continue;
      }
      if (!ClaimLetter(i)) {
        // In use elsewhere: left Waiting, for a later probe.
        found.to_probe &= ~(1u << i);
        continue;
      }
      if (drives_.IsRemovable(letter)) {
        MsdcMoxHost host(drives_, clock_);
        for (int attempt = 0; attempt < attempts; ++attempt) {
          if (host.OpenDrive(letter) == kErOk) {
            found.boards |= 1u << i;
            break;
          }
        }
      }
      ReleaseLetter(i);
    }
    probe_finished_.store(true, std::memory_order_release);
    probe_finished_.notify_all();
  });
}

void DeviceSlots::ProbeTick(DeviceListView* view) {
  if (running_) return;
  CollectProbe(true);
  if (!probe_thread_.joinable()) StartProbe();
  if (view != nullptr) RefreshDeviceList(*view);
}

// --- the list -----------------------------------------------------------------------------

void DeviceSlots::RefreshDeviceList(DeviceListView& view) {
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    std::lock_guard lock(s.lock);
    const SlotLook look = LookOfState(s.state);
    if (view.CellText(i, kColumnStatus) == look.text) continue;
    view.SetRowColour(i, look.colour);
    view.SetCellText(i, kColumnStatus, look.text);
    if (s.state == kSlotWaiting) {
      view.SetCellText(i, kColumnElapsed, "");
      view.SetCellText(i, kColumnComment, "");
    } else {
      view.SetCellText(i, kColumnComment, s.status_text);
    }
    view.SetCellText(i, kColumnDrive, std::string(1, s.letter));
  }
}

// --- a run --------------------------------------------------------------------------------

StartResult DeviceSlots::StartRun(const SettingsRecord& settings, const FlashLayout& package,
                                  DeviceListView* view, std::string* error_text) {
  // The workers of a run read the settings copy: it never changes under them.
  if (running_) return StartResult::kBusy;
  *settings_copy_ = settings;
  {
    UpgradeEngine check(drives_, clock_);
    check.Attach(settings_copy_.get(), &package);
    const int result =
        options_.kind == SlotRunKind::kUpgrade
            ? check.CheckUsbUpgrade(nullptr, SlotMessage)
            : check.CheckUsbPartitionWrite(options_.log_user_data, options_.log_callback);
    if (result != kEngineOk) {
      if (error_text != nullptr) *error_text = check.GetErrorText();
      return StartResult::kCheckFailed;
    }
  }
  if (view != nullptr) RefreshDeviceList(*view);

  bool any_plugged = false;
  for (int i = 0; i < kSlotCount && !any_plugged; ++i) any_plugged = state(i) == kSlotPlugged;
  if (!any_plugged) return StartResult::kNoDevice;

  run_start_ms_ = elapsed_clock_.NowMs();
  int started = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    std::lock_guard lock(s.lock);
    // A board that the other USB page is talking to stays Plugged here, out of this run.
    if (s.state != kSlotPlugged || !ClaimLetter(i)) continue;
    s.settings = settings_copy_.get();
    s.package = &package;
    if (view != nullptr) view->SetCellText(i, kColumnElapsed, "00:00");
    s.worker_finished.store(false, std::memory_order_relaxed);
    s.worker = std::thread([this, &s] { Work(s); });
    ++started;
  }
  if (started == 0) return StartResult::kNoDevice;
  running_ = true;
  return StartResult::kStarted;
}

void DeviceSlots::Work(DeviceSlot& s) {
  {
    UpgradeEngine engine(drives_, clock_);
    {
      std::lock_guard lock(s.lock);
      s.state = kSlotProgressing;
    }
    engine.Attach(s.settings, s.package);
    int result;
    if (options_.kind == SlotRunKind::kUpgrade) {
      result = engine.UsbUpgrade(&s, SlotMessage, s.letter);
    } else {
      result = engine.UsbPartitionWrite(options_.log_user_data, options_.log_callback, s.letter);
    }
    {
      std::lock_guard lock(s.lock);
      s.state = result == kEngineOk ? kSlotSuccess : kSlotNg;
    }
    if (options_.kind == SlotRunKind::kUpgrade) clock_.SleepMs(kWorkerEndPauseMs);
  }
  ReleaseLetter(s.letter - 'A');
  s.worker_finished.store(true, std::memory_order_release);
  s.worker_finished.notify_all();
}

bool DeviceSlots::RunTick(DeviceListView* view) {
  if (!running_) return false;
  // A probe that was in flight when the run started found a world that has changed since.
  CollectProbe(false);

  const std::string elapsed = FormatElapsed(elapsed_clock_.NowMs() - run_start_ms_);
  bool active = false;
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    if (!s.worker.joinable()) continue;
    if (s.worker_finished.load(std::memory_order_acquire)) {
      s.worker.join();
    } else {
      if (view != nullptr) view->SetCellText(i, kColumnElapsed, elapsed);
      active = true;
    }
    if (view != nullptr) {
      std::lock_guard lock(s.lock);
      if (s.status_text[0] != '\0') view->SetCellText(i, kColumnComment, s.status_text);
    }
  }
  if (!active) running_ = false;
  if (view != nullptr) RefreshDeviceList(*view);
  return active;
}

}  // namespace tarnbell
