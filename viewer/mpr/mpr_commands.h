// The MPR workspace's commands: the mode command, the display-layout command and the MPR/MIP
// commands of the context menu and the tool bars (series definition, exports, slabs, base
// views, sculpt history, the MIP view's instant orientations and rotations, movie kind).
#pragma once

#include <cstdint>
#include <functional>

#include "viewer/mpr/views_command.h"
#include "viewer/scene/command.h"

class CMprPaletteImpl;

// The command identifiers the three commands report.
inline constexpr std::uint32_t kMprModeCmdId = 33117;
inline constexpr std::uint32_t kMprMipCommandsId = 33092;
inline constexpr std::uint32_t kMprDisplayLayoutCmdId = 33124;

// The tool activated after switching to the mode: "Page/Scroll" 32790, "New spine cut" 33197,
// "Edit curve" 33205, "W/L" 32776 (also for any unknown mode).
std::uint32_t MprToolOfMode(int mode);

// A command of the workspace: handles its ids' command and update messages; without a
// workspace every handler does nothing.
class CMprCommand : public CCommand {
 public:
  explicit CMprCommand(CMprPaletteImpl* workspace) : m_workspace(workspace) {}
  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;
  virtual bool Handles(std::uint32_t id) const = 0;
  // True when the command was carried out.
  virtual bool Execute(std::uint32_t id) = 0;
  virtual void Update(std::uint32_t id, bool& checked, bool& enabled) = 0;
  CMprPaletteImpl* GetWorkspace() const { return m_workspace; }

 protected:
  CMprPaletteImpl* m_workspace;
};

class CMprModeCmd : public CMprCommand {
 public:
  using CMprCommand::CMprCommand;
  std::uint32_t GetCommandID() override { return kMprModeCmdId; }
  bool Handles(std::uint32_t id) const override;
  bool Execute(std::uint32_t id) override;
  void Update(std::uint32_t id, bool& checked, bool& enabled) override;
  // The mode an id sets; -1 for other ids.
  static int ModeOfCommand(std::uint32_t id);
  // Switches the mode, rebuilds in draft then final, renews the cross references and
  // activates the mode's tool.
  void SetMode(int mode);
  // The program activates tools through this (the input manager's ActivateCommandById).
  std::function<void(std::uint32_t)> activateTool;
  // The check flags: mode 0, 2, 1, 3, 5, MPR family (0..4), 4.
  std::uint8_t flags[7] = {1, 0, 0, 0, 0, 1, 0};

 private:
  void RefreshFlags();
};

class CMprMipDisplayLayoutCmd : public CMprCommand {
 public:
  using CMprCommand::CMprCommand;
  std::uint32_t GetCommandID() override { return kMprDisplayLayoutCmdId; }
  bool Handles(std::uint32_t id) const override;
  bool Execute(std::uint32_t id) override;
  void Update(std::uint32_t id, bool& checked, bool& enabled) override;
};

class CMprMipCommands : public CMprCommand {
 public:
  using CMprCommand::CMprCommand;
  std::uint32_t GetCommandID() override { return kMprMipCommandsId; }
  bool Handles(std::uint32_t id) const override;
  bool Execute(std::uint32_t id) override;
  void Update(std::uint32_t id, bool& checked, bool& enabled) override;
  // The rotation step in degrees (the input tool bar's, 15 by default).
  int rotationStep = 15;
  bool rotateInPatientFrame = true;
  // The slab presets (mm) of commands 33269..33276.
  static double SlabPreset(std::uint32_t id);
};

// The "Views" menu and the target-series command over the workspace.
class CMprTargetSeriesCmd : public CMprCommand, private IMprViewsWorkspace {
 public:
  using CMprCommand::CMprCommand;
  std::uint32_t GetCommandID() override { return kMprTargetSeries; }
  bool Handles(std::uint32_t id) const override;
  bool Execute(std::uint32_t id) override { return ExecuteMprViewsCommand(m_workspace ? this : nullptr, id); }
  void Update(std::uint32_t id, bool& checked, bool& enabled) override {
    UpdateMprViewsCommand(m_workspace ? this : nullptr, id, checked, enabled);
  }

 private:
  int GetMode() const override;
  int GetCurveView() const override;
  int GetBaseViewCode() const override;
  void SetCurveView(int view) override;
  void SetBaseViewChoice(int code) override;
  void ApplyReferencePair(int kind) override;
  bool GetCurvedDisplayFlag() const override;
  void SetCurvedDisplayFlag(bool on) override;
  void BroadcastRefresh() override;
};
