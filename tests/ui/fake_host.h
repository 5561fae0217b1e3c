/*
 * Implements PageHost for one page under test: CollectSettings and CopySettings do nothing, and
 * layout, dialogs and environment are public fields the page reads through the getters, so a test
 * can set or inspect them directly.
 */
#pragma once

#include "fake_dialogs.h"
#include "image/flash_layout.h"
#include "settings/settings_record.h"
#include "ui/page.h"
#include "workspace/environment.h"

namespace tarnbell::testing {

// A window stand-in for testing one page on its own.
class FakeHost : public PageHost {
 public:
  void CollectSettings() override {}
  void CopySettings(SettingsRecord&) const override {}
  std::shared_ptr<const FlashLayout> GetLayout() override { return layout; }
  Dialogs& GetDialogs() override { return dialogs; }
  const Environment& GetEnvironment() const override { return environment; }

  FakeDialogs dialogs;
  std::shared_ptr<FlashLayout> layout = std::make_shared<FlashLayout>();
  Environment environment = MachineEnvironment();
};

}  // namespace tarnbell::testing
