// The priors manager as the study envelope sees it (the envelope's IPriorsManager face): the
// repositories and servers of a study's reply, and the study's archive state.
#pragma once

#include "viewer/model/study_envelope_faces.h"

class CPriorsMngr;

class CEnvelopePriorsManager : public IPriorsManager {
 public:
  explicit CEnvelopePriorsManager(CPriorsMngr& manager) : m_manager(manager) {}
  void AddRepository(const std::wstring& repositoryId, const std::wstring& status) override;
  // A server without a text is refused (traced).
  void AddServer(const SServerZavazuInfo& server) override;
  void UpdateArchiveStatus(CStudyEnvelope& envelope) override;
  // The priors dialog follows the wait itself; nothing is kept here.
  void OnWaitingForOnline(CStudyEnvelope& envelope, bool waiting) override;

 private:
  CPriorsMngr& m_manager;
};

// Installs the process's manager as the envelopes' priors face (once; later calls keep it).
void InstallEnvelopePriors();
