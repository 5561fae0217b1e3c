// The operator's names for USB sockets (ports.json).
#include "usb/port_labels.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

using testing::TempDir;

// Label gives the name or an empty string; Text shows the path with its name in parentheses, the
// path alone when unnamed, and nothing for an empty path.
TEST(PortLabels, NamesAreShownBesideTheirPortPaths) {
  std::string problem;
  const auto labels = ParsePortLabels(R"({"1-2.3": "Bay 1", "1-2.4": "Bay 2"})", &problem);
  ASSERT_TRUE(labels) << problem;
  EXPECT_EQ(labels->Label("1-2.4"), "Bay 2");
  EXPECT_EQ(labels->Label("1-2.5"), "");
  EXPECT_EQ(labels->Text("1-2.3"), "1-2.3 (Bay 1)");
  EXPECT_EQ(labels->Text("1-2.5"), "1-2.5");
  EXPECT_EQ(labels->Text(""), "");
}

// Each malformed file yields no labels and one exact problem text; an empty port path gets the
// same message as a name that is not a string.
TEST(PortLabels, MalformedFilesAreRefused) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {R"({"1-2.3": "Bay 1",})", "not valid JSON"},
      {R"(["1-2.3"])", "not an object of port paths and names"},
      {R"({"1-2.3": 1})", "every entry must be \"port path\": \"name\""},
      {R"({"": "Bay 1"})", "every entry must be \"port path\": \"name\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    EXPECT_FALSE(ParsePortLabels(c.text, &problem));
    EXPECT_EQ(problem, c.problem);
  }
}

// A missing file gives no names. The machine file is looked for under XDG_CONFIG_HOME/tarnbell,
// and two calls to MachinePortLabels produce one stderr message, so the file is read once and its
// failure reported once.
TEST(PortLabels, MachineNamesAreReadOnceAndAMalformedFileIsSaidOnceAndIgnored) {
  TempDir dir;
  EXPECT_EQ(LoadPortLabels(dir.File("ports.json")).Text("1-2.3"), "1-2.3");  // no file

  const std::string folder = dir.path().string() + "/tarnbell";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string file = dir.WriteText("tarnbell/ports.json", R"({"1-2.3": "Bay 1",)");
  // The value is copied because setenv may overwrite the storage getenv returned, and it is
  // restored at the end because the environment is shared by the whole process.
  const char* saved = getenv("XDG_CONFIG_HOME");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(PortLabelsPath(), file);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MachinePortLabels().Text("1-2.3"), "1-2.3");
  EXPECT_EQ(MachinePortLabels().Text("1-2.3"), "1-2.3");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "port labels " + file + ": not valid JSON; ports are shown without names\n");
  if (saved != nullptr) {
    setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tarnbell
