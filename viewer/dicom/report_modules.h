// Structured reports: code triplets, content items and templates; the common modules of
// stored objects (identification, patient, study, series) and the structured-report base;
// the report module with its XML form and the indented text shown for it.
#pragma once

#include <string>

#include "viewer/dicom/stored_object_helpers.h"

struct SCodeSequenceMacro : public CDicomModule, public IMappableObject<std::wstring> {
  SCodeSequenceMacro();
  SCodeSequenceMacro(const wchar_t* codeValue, const wchar_t* designator, const wchar_t* meaning,
                     const wchar_t* version = nullptr);
  std::wstring GetKey() const override { return codeValue.Value(); }
  TDicomString codeValue;
  TDicomString codingSchemeDesignator;
  TDicomString codingSchemeVersion;
  TDicomString codeMeaning;
};

struct SContentModule : public CDicomModule {
  SContentModule();
  SContentModule(const wchar_t* relationshipType, const wchar_t* valueType);
  TDicomString relationshipType;
  TDicomString valueType;
  TSequenceMap<std::wstring, SCodeSequenceMacro> conceptNameCodeSequence;
  TSequenceMap<std::wstring, SCodeSequenceMacro> conceptCodeSequence;
  TDicomString textValue;
  TDicomString personName;
  SReferencedSOPSequence referencedSopSequence;
  TSequenceVector<SContentModule> contentSequence;
};

struct SContentTemplateModule : public CDicomModule {
  SContentTemplateModule();
  TDicomString mappingResource;
  TDicomString templateIdentifier;
};

struct SIdentificationModule : public CDicomModuleProperty {
  explicit SIdentificationModule(CDicomModule* parent = nullptr);
  TDicomString specificCharacterSet, sopClassUid, sopInstanceUid;
  TDicomDate contentDate;
  TDicomTime contentTime;
};

struct SPatientIdentificationModule : public CDicomModuleProperty {
  explicit SPatientIdentificationModule(CDicomModule* parent = nullptr);
  TDicomString patientName, patientId, issuerOfPatientId, patientSex;
  TDicomDate patientBirthDate;
};

struct SGeneralStudyModule : public CDicomModuleProperty {
  explicit SGeneralStudyModule(CDicomModule* parent = nullptr);
  TDicomString studyInstanceUid;
  TDicomDate studyDate;
  TDicomTime studyTime;
  TDicomString referringPhysicianName, studyId, accessionNumber, studyDescription;
  TSequenceVector<CDicomModule> referencedStudySequence;
  TSequenceVector<CDicomModule> requestedProcedureCodeSequence;
};

struct SGeneralSeriesModule : public CDicomModuleProperty {
  explicit SGeneralSeriesModule(CDicomModule* parent = nullptr);
  TDicomString modality, seriesInstanceUid;
  TDicomInt seriesNumber;
  TDicomString laterality;
  TDicomDate seriesDate;
  TDicomTime seriesTime;
  TDicomString performingPhysicianName, seriesDescription, operatorsName, bodyPartExamined,
      patientPosition;
  TSequenceMap<std::wstring, SCodeSequenceMacro> referencedPerformedProcedureStep;
};

// The base of structured-report documents.
struct SStructuredReportBaseModule : public CDicomModule {
  explicit SStructuredReportBaseModule(const std::wstring& name);
  SIdentificationModule identification;
  SCreatorModule creator;
  SPatientIdentificationModule patient;
  SGeneralStudyModule study;
  SGeneralSeriesModule series;
  TSequenceMap<std::wstring, SCodeSequenceMacro> conceptNameCodeSequence;
  TDicomString continuityOfContent;
  TSequenceVector<CDicomModule> currentRequestedProcedureEvidence;
  TSequenceVector<SContentTemplateModule> contentTemplateSequence;
  TSequenceVector<SContentModule> contentSequence;
  TDicomInt instanceNumber;
};

struct SSrReportModule : public SStructuredReportBaseModule {
  SSrReportModule();
  CDicomModule* CreateInstance() const override { return new SSrReportModule; }
  TDicomString completionFlag;
  TDicomString verificationFlag;
  TDicomDate seriesDate;
  TDicomTime seriesTime;
};

// The small XML document a report's content is turned into while it is read, and the
// indented text shown for such a document. Elements are handed out as opaque handles.
class XMLComposer {
 public:
  using Element = void*;
  XMLComposer();
  ~XMLComposer();
  XMLComposer(const XMLComposer&) = delete;
  XMLComposer& operator=(const XMLComposer&) = delete;

  long InitializeXML();
  long CreateElementNode(const std::wstring& name, const std::wstring& text, Element* element);
  long CreateChildElement(Element parent, const std::wstring& name, const std::wstring& text,
                          int depth);
  long CreateChildHeaderElement(Element parent, const std::wstring& name, const std::wstring& text,
                                int depth, Element* element);
  // The document as XML text; empty without one.
  std::wstring GetXml() const;
  // The indented text of a report's XML; empty when it is not well-formed.
  std::wstring ToText(const std::wstring& xml);

 private:
  struct Impl;
  Impl* m_impl;
};
