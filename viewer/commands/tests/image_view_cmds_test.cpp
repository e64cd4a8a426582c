/*
 * Checks that the image view commands make their calls in a fixed order and let no exception out.
 * Each command gets a fake document or overlay target that logs the calls, and the joined log is
 * compared with the expected sequence. An exception in a flip, mirror or rotation ends the
 * sequence there, so the views are not told of a change that failed.
 */
#include "viewer/commands/image_view_cmds.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class Document : public IImageCommandDocument {
 public:
  std::vector<std::string> calls;
  bool throwInOperation = false;
  // Logs before it throws, so a failed operation still shows up as the first and only entry.
  void Operation(const std::string& name) {
    calls.push_back(name);
    if (throwInOperation) throw std::runtime_error("broken image");
  }
  void Flip(CZor2View*) override { Operation("flip"); }
  void Mirror(CZor2View*) override { Operation("mirror"); }
  void Rotate(CZor2View*, bool anticlockwise) override {
    Operation(anticlockwise ? "rotate left" : "rotate right");
  }
  void SendEmptyEventToViews() override { calls.push_back("event"); }
  void InvalidatePanesAndUpdate() override { calls.push_back("invalidate"); }
  void RefreshImageViews(int a, int b) override {
    calls.push_back("refresh " + std::to_string(a) + "," + std::to_string(b));
  }
  void AdaptFrameToRotation() override { calls.push_back("frame"); }
  // Does not go through Operation, so the fault flag has no effect on saving.
  void SaveImage(CZor2View*) override { calls.push_back("save"); }
};

std::string Joined(const std::vector<std::string>& calls) {
  std::string text;
  for (const auto& call : calls) text += (text.empty() ? "" : "|") + call;
  return text;
}

TEST(ImageViewCommands, OrientationCommandsNotifyInOrderAndSwallowFaults) {
  struct Case {
    const char* name;
    std::uint32_t id;
    const char* calls;
  };
  // Rotations also adapt the frame, before the refresh, and refresh with 1,1 where flip and mirror
  // use 1,0. Saving changes nothing on screen and notifies nobody.
  const Case cases[] = {
      {"flip", ID_FLIP, "flip|event|invalidate|refresh 1,0"},
      {"mirror", ID_MIRROR, "mirror|event|invalidate|refresh 1,0"},
      {"rotate", ID_ROTATE, "rotate right|event|invalidate|frame|refresh 1,1"},
      {"anticlockwise", ID_ROTATEANTICLOCK, "rotate left|event|invalidate|frame|refresh 1,1"},
      {"save", ID_SAVE_IMAGE, "save"},
  };
  for (const Case& c : cases) {
    for (bool fault : {false, true}) {
      Document document;
      document.throwInOperation = fault;
      std::unique_ptr<CImageDocumentCmd> command;
      if (c.id == ID_FLIP) command = std::make_unique<CFlipCmd>(&document);
      if (c.id == ID_MIRROR) command = std::make_unique<CMirrorCmd>(&document);
      if (c.id == ID_ROTATE || c.id == ID_ROTATEANTICLOCK)
        command = std::make_unique<CRotateCmd>(c.id, &document);
      if (c.id == ID_SAVE_IMAGE) command = std::make_unique<CSaveImageCmd>(&document);
      ASSERT_TRUE(command);
      EXPECT_EQ(command->GetCommandID(), c.id);
      EXPECT_NO_THROW(command->Execute(nullptr)) << c.name;
      std::string expected = c.calls;
      // With a fault the expected log is cut at the first "|": "flip|event|invalidate|refresh 1,0"
      // becomes "flip".
      if (fault && c.id != ID_SAVE_IMAGE) expected = expected.substr(0, expected.find('|'));
      EXPECT_EQ(Joined(document.calls), expected) << c.name << (fault ? " with a fault" : "");
    }
  }
  CFlipCmd orphan(nullptr);
  EXPECT_NO_THROW(orphan.Execute(nullptr));
}

// Stands in for the series and their overlays. A highest index of -1 means that no overlay is
// registered, and an image index outside keys yields the empty series key.
class Overlays : public IOverlayCycleTarget {
 public:
  std::vector<std::wstring> keys;  // by image index
  int highest = -1;
  bool changes = true;
  bool throws = false;
  std::vector<std::string> calls;
  std::wstring SeriesKeyAt(int index) override {
    return index >= 0 && index < static_cast<int>(keys.size()) ? keys[static_cast<std::size_t>(index)] : L"";
  }
  int HighestOverlayIndex(const std::wstring&) override { return highest; }
  bool ExecuteOverlayCommand(const std::wstring&, std::uint32_t id) override {
    calls.push_back("execute " + std::to_string(id));
    if (throws) throw std::runtime_error("no planes");
    return changes;
  }
  void RepaintOverlaySeries(const std::wstring&) override { calls.push_back("repaint"); }
};

TEST(ImageViewCommands, OverlayCycleStepsRepaintsAndDisables) {
  Overlays overlays;
  COverlayCycleCmd command(&overlays);
  EXPECT_EQ(command.GetCommandID(), 643u);
  EXPECT_TRUE(command.IsDisabledAt(0)) << "no image";
  // The first image has a series key, the second has none. A key alone does not enable the
  // command; an overlay must be registered as well.
  overlays.keys = {L"1.2.3", L""};
  EXPECT_TRUE(command.IsDisabledAt(0)) << "no overlay registered";
  overlays.highest = 2;
  EXPECT_FALSE(command.IsDisabledAt(0));
  EXPECT_TRUE(command.IsDisabledAt(1)) << "empty series key";
  command.Execute(0);
  EXPECT_EQ(Joined(overlays.calls), "execute 643|repaint");
  overlays.calls.clear();
  // The overlay command still runs but reports no change, so the repaint is left out.
  overlays.changes = false;
  command.Execute(0);
  EXPECT_EQ(Joined(overlays.calls), "execute 643");
  overlays.calls.clear();
  // With an empty series key Execute stops before the overlay command, without relying on the
  // caller to ask IsDisabledAt first.
  command.Execute(1);
  EXPECT_TRUE(overlays.calls.empty());
  overlays.throws = true;
  EXPECT_NO_THROW(command.Execute(0));
  COverlayCycleCmd orphan(nullptr);
  EXPECT_TRUE(orphan.IsDisabled());
}

}  // namespace
