// The viewer's document template and its container documents: CZorDocTemplate opens a series
// (the series document of the views in its child frame), a container document bound to a
// study, or the empty placeholder; CZorStudyDocument is the container document, whose one view
// CZorContainerView hosts one ordinary window.
#pragma once

#include <string>

#include "platform/ui/framework/docview.h"
#include "viewer/core/trans_doc_template.h"
#include "viewer/frames/child_frame_services.h"
#include "viewer/scene/graphic_view.h"

class CZorStudyDocument;

class CZorDocTemplate : public CTransDocTemplate {
  UI_DECLARE_DYNAMIC(CZorDocTemplate)
 public:
  static constexpr unsigned int kMenuResource = 129;
  static constexpr unsigned int kCreateFailedText = 61700;

  CZorDocTemplate(const plat::ui::RuntimeClass* docClass, const plat::ui::RuntimeClass* frameClass,
                  const plat::ui::RuntimeClass* viewClass);
  // The series template: the classes the views registered (SetSeriesTemplateClasses).
  CZorDocTemplate();

  // The series document (its IFrameStudyDocument face), or null.
  plat::ui::Document* OpenStudyDocument(CSequence* series, bool makeVisible,
                                        plat::ui::FrameWnd* parent);
  CZorStudyDocument* OpenContainerDocument(IContainerStudy* study, bool makeVisible,
                                           plat::ui::FrameWnd* parent);
  // The empty placeholder document of the registered placeholder classes, or null.
  plat::ui::Document* OpenPlaceholderDocument(plat::ui::FrameWnd* parent);
  void CloseAllDocuments(plat::ui::win::BOOL endSession) override;

 private:
  // Creates the frame for the document under the parent, hidden, with auto-delete held off.
  plat::ui::FrameWnd* CreateHiddenFrame(plat::ui::Document* doc, plat::ui::FrameWnd* parent);
  void ReportCreateFailure();
  void FinishFrame(plat::ui::FrameWnd* frame, plat::ui::Document* doc, bool makeVisible,
                   bool closable);
};

class CZorStudyDocument : public plat::ui::Document {
  UI_DECLARE_DYNCREATE(CZorStudyDocument)
 public:
  static constexpr unsigned int kPrimaryText = 11294;
  static constexpr unsigned int kComparisonText = 11295;

  CZorStudyDocument();
  ~CZorStudyDocument() override;

  virtual int GetTag() { return m_nTag; }
  virtual void SetTag(int tag) { m_nTag = tag; }
  virtual bool IsClosable() { return m_bClosable != 0; }
  virtual bool SetStudy(IContainerStudy* study);
  virtual void UpdateTitle();

  plat::ui::win::BOOL OnNewDocument() override;
  void OnCloseDocument() override;

  IContainerStudy* GetStudy() const { return m_pStudy; }
  bool IsClosing() const { return m_nClosing != 0; }
  // The open container documents (a copy taken under the set's lock; empty when the lock
  // cannot be had in 60000 ms).
  static std::vector<CZorStudyDocument*> GetContainerDocuments();

 private:
  int m_nClosing = 0;
  int m_nTag = 0;
  IContainerStudy* m_pStudy = nullptr;
  unsigned char m_bClosable = 1;
};

class CZorContainerView : public CGraphicView {
  UI_DECLARE_DYNCREATE(CZorContainerView)
  UI_DECLARE_MESSAGE_MAP()
 public:
  static constexpr unsigned int kContainedId = 12884;

  CZorContainerView();
  ~CZorContainerView() override;

  bool CreateContained(const plat::ui::RuntimeClass* runtimeClass);
  void DestroyContained();
  virtual void LayoutContained();
  IContainedView* GetContainedView();
  plat::ui::Window* GetContained() const { return m_pContained; }

  void OnInitialUpdate() override;
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;

 protected:
  plat::ui::win::LRESULT OnDestroyMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnSizeMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnWindowPosChangedMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);

 private:
  plat::ui::Window* m_pContained = nullptr;
  plat::ui::Object* m_pContainedObject = nullptr;
};
