// The list requests of the history and the note and order edits.
#include <algorithm>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/note_types.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/settings/reply_options.h"
#include "viewer/priors/model/priors_internal.h"
#include "viewer/priors/model/priors_mngr.h"
#include "viewer/priors/model/text_archive.h"

using namespace priors_internal;

namespace {

using Params = std::vector<std::pair<std::wstring, std::wstring>>;

// The parameters naming a study: "ncdpatient" (left out when empty, unless always) and
// "ncdstudy".
void AddStudy(Params& p, const std::wstring& patientKey, const std::wstring& studyId,
              bool alwaysPatient) {
  p.reserve(p.size() + 4);
  if (alwaysPatient || !patientKey.empty()) p.emplace_back(L"ncdpatient", patientKey);
  // The study id is sent even when it is empty; only the patient key can be left out.
  p.emplace_back(L"ncdstudy", studyId);
}

// The word a note type is sent as: 1 "INT_NOTE", 2 "NOTE", 3 "WET_READ", others none.
std::wstring NoteTypeWord(int type) {
  switch (type) {
    case 1: return L"INT_NOTE";
    case 2: return L"NOTE";
    case 3: return L"WET_READ";
    default: return L"";
  }
}

// Gathers what SendRequest needs: the parameters, the message text looked up by its number, and
// the text for a failure. The body stays unset; SaveNoteOnServer fills it in afterwards.
CPriorsMngr::SCommandRequest Command(Params parameters, unsigned message, const wchar_t* failure) {
  CPriorsMngr::SCommandRequest r;
  r.parameters = std::move(parameters);
  r.message = LoadText(message);
  r.failureText = failure;
  return r;
}

std::wstring DateText(const DateValue& d) {
  if (d.status != DateStatus::valid) return L"";
  plat::TimeParts parts;
  if (!PartsFromDate(d.date, parts)) return L"";
  // Maps the 24-hour clock to 12 hours: hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
  // Seconds are dropped, so 00:07:45 on 5 March 2024 reads "03-05-2024 12:07 AM".
  const int hour12 = parts.hour % 12 == 0 ? 12 : parts.hour % 12;
  return plat::Format(L"%02d-%02d-%04d %02d:%02d %s", parts.month, parts.day, parts.year, hour12,
                      parts.minute, parts.hour < 12 ? L"AM" : L"PM");
}

}  // namespace

// ---- priors ----------------------------------------------------------------------------------

bool CPriorsMngr::LoadPriors(const std::wstring& studyId, const std::wstring& patientKey,
                             const std::wstring& cacheKey) {
  // Kind 12 here is paired with kind 13 after the loop. The loop skips a failing server with
  // continue rather than return, so the closing event is still added.
  CLoadingProgress::AddEventKind(12);
  // Both generations are read before the first request and handed down to Modify, which thus gets
  // the values from before the network wait and not those current when a reply arrives.
  const std::uint64_t priorsGeneration = m_priors.Generation(), xdsGeneration = m_xds.Generation();
  bool any = false;
  for (const SServerZavazuInfo& server : GetServers()) {
    Params p{{L"Command", L"GetPriorsList"}};
    AddStudy(p, patientKey, studyId, false);
    SCommandRequest r = Command(p, 31115, L"CPriorsMngr::LoadPriors failed");
    // A server that fails, answers nothing or sends an unreadable reply is passed over; the result
    // is true once one server has contributed something.
    if (!SendRequest(r, server, false)) continue;
    const std::wstring text = Trim(r.reply);
    if (text.empty()) continue;
    ReplyPtr reply = LoadReply(text, server);
    if (!reply) continue;
    if (ParsePriorsListAt(reply, server, cacheKey, priorsGeneration, xdsGeneration) != 0) {
      KeepReply(reply);
      any = true;
    }
  }
  CLoadingProgress::AddEventKind(13);
  return any;
}

int CPriorsMngr::ParsePriorsList(const ReplyPtr& reply, const SServerZavazuInfo& server,
                                 const std::wstring& cacheKey) {
  // For a reply already in hand: there was no request to wait for, so the current generations are
  // used.
  return ParsePriorsListAt(reply, server, cacheKey, m_priors.Generation(), m_xds.Generation());
}

int CPriorsMngr::ParsePriorsListAt(const ReplyPtr& reply, const SServerZavazuInfo& server,
                                   const std::wstring& cacheKey, std::uint64_t priorsGeneration,
                                   std::uint64_t xdsGeneration) {
  if (!reply) return 0;
  int result = 0;
  if (reply->FindSection(L"ENTERPRISE")) result = ParseRemoteRepositories(*reply, L"ENTERPRISE");
  CBasicControlSection* general = reply->FindSection(L"General");
  // The records are built before the cache is touched, so the callbacks below merely insert. A
  // null from MakePrior skips that index without ending the loop.
  PriorList studies, reports;
  if (general) {
    // The count comes from the reply, so it goes through SectionLimit before it bounds the loop; a
    // missing entry counts as 0.
    const int n = SectionLimit(*reply, general->GetIntData(L"Number Of Studies", 0));
    for (int j = 0; j < n; ++j)
      if (PriorPtr p = MakePrior(reply, server, j, 0)) studies.push_back(std::move(p));
    const int x = SectionLimit(*reply, general->GetIntData(L"Number of NonDicom", 0));
    for (int j = 0; j < x; ++j)
      if (PriorPtr p = MakePrior(reply, server, j, 2)) reports.push_back(std::move(p));
  }
  SZeroImageFilter filter;
  bool filterSet;
  {
    // The filter and its flag are copied together under the lock, so they belong to the same
    // setting, and the lock is released before the option lock is taken.
    std::lock_guard<std::mutex> lock(m_stateLock);
    filter = m_filter;
    filterSet = m_filterSet;
  }
  if (!filterSet) {
    CLock hold(&CReplyOptions::OptionLock(), kLockTimeoutMs);
    // If the option lock cannot be had in time, the filter stays as copied from m_filter and
    // loading goes on.
    if (!hold.IsTimeOut()) {
      const SReplyOptions& o = CReplyOptions::Options();
      filter = {o.excludeAllZeroImageStudies, o.excludeCancelledZeroImageStudies,
                o.excludeNonCancelledZeroImageStudies};
    }
  }
  int count = 0;
  // This runs even without a [General] section: no study is added then, but the filter is still
  // applied to the list under the key.
  m_priors.Modify(cacheKey, [&](PriorList& list) {
    CPriorsOrderedList ordered(list, false);
    for (PriorPtr& p : studies) {
      // Insert records each id it adds, so this catches a study already listed from another server
      // as well as one repeated within this reply. Studies without an id never match and are all
      // added.
      if (ordered.Has(p->GetServerStudyId())) continue;
      ordered.Insert(std::move(p));
      ++count;
    }
    // The filter covers the whole list, earlier servers' records included. It must follow the last
    // Insert, because it erases from the list without updating the keys in ordered, and the
    // positions found there would no longer fit.
    if (filter.Any()) ApplyZeroImageFilter(list, filter);
  }, priorsGeneration);
  // Without [General] there can be no reports, so the XDS list is left alone.
  if (general) {
    m_xds.Modify(cacheKey, [&](PriorList& list) {
      CPriorsOrderedList ordered(list, true);
      for (PriorPtr& p : reports) {
        // Reports are told apart by their report link here, the same text the XDS order sorts by.
        if (ordered.Has(p->GetReportLink())) continue;
        ordered.Insert(std::move(p));
        ++count;
      }
    }, xdsGeneration);
  }
  // Bit 0 says that a study or report was added; the bits from the repositories are kept, so a
  // result of 2 with three new records gives 3. The count is taken before filtering, so a reply
  // whose studies were all filtered out still sets it.
  return result | (count > 0 ? 1 : 0);
}

bool CPriorsMngr::LoadAnatomicRelatedPriors(const std::wstring& studyId,
                                            const std::wstring& patientKey,
                                            const std::wstring& cacheKey) {
  // Read before the requests, for the same reason as in LoadPriors.
  const std::uint64_t generation = m_anatomic.Generation();
  bool any = false;
  for (const SServerZavazuInfo& server : GetServers()) {
    Params p{{L"Command", L"GetAnatomicRelatedPriorsList"}};
    AddStudy(p, patientKey, studyId, false);
    p.emplace_back(L"userrule", L"Y");
    SCommandRequest r = Command(p, 31116, L"CPriorsMngr::LoadAnatomicRelatedPriors failed");
    if (!SendRequest(r, server, false)) continue;
    const std::wstring text = Trim(r.reply);
    if (text.empty()) continue;
    ReplyPtr reply = LoadReply(text, server);
    if (!reply) continue;
    // Kept before the section check, so even a reply without [General] is held here, unlike in
    // LoadPriors, where a reply that yields nothing is not.
    KeepReply(reply);
    CBasicControlSection* general = reply->FindSection(L"General");
    if (!general) continue;
    const int n = SectionLimit(*reply, general->GetIntData(L"Number Of Studies", 0));
    PriorList studies;
    for (int j = 0; j < n; ++j)
      if (PriorPtr pr = MakePrior(reply, server, j, 0)) studies.push_back(std::move(pr));
    // These studies are appended in the order of the servers and their replies; neither the priors
    // order nor the zero-image filter applies.
    m_anatomic.Modify(cacheKey, [&](PriorList& list) {
      for (PriorPtr& pr : studies) {
        const std::wstring id = pr->GetServerStudyId();
        // An empty id is not compared, so studies without one are all listed.
        if (!id.empty() && std::any_of(list.begin(), list.end(), [&](const PriorPtr& q) {
              return q->GetServerStudyId() == id;
            }))
          continue;
        list.push_back(std::move(pr));
      }
    }, generation);
    // Set for any reply with a [General] section, even if it brought no new study.
    any = true;
  }
  return any;
}

// ---- notes and orders ------------------------------------------------------------------------

CRecordCache<CNote>::SLoad CPriorsMngr::FetchNotes(const std::wstring& priorId,
                                                   const std::wstring& patientKey,
                                                   const std::wstring&,
                                                   const SServerZavazuInfo& server) {
  // The caller reads the outcome from the flags: ok means the request went through, content that
  // the reply had text, and enter, when cleared, that the cache must not be touched.
  CRecordCache<CNote>::SLoad load;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Either right is enough, since the same request serves notes and reports. Without both,
    // nothing is sent and the load counts as failed.
    if (!m_mayReadNotes && !m_mayReadReports) return load;
  }
  Params p;
  AddStudy(p, patientKey, priorId, false);
  p.emplace_back(L"Command", L"GetNotes");
  SCommandRequest r = Command(p, 31002, L"CPriorsMngr::LoadNotes failed");
  if (!SendRequest(r, server, true)) return load;
  // Set before the reply is looked at, so an empty reply is a successful load without content, not
  // a failure.
  load.ok = true;
  const std::wstring text = Trim(r.reply);
  if (text.empty()) return load;
  load.content = true;
  auto reply = std::make_shared<CConfigFileLoader>(server);
  CTextArchive archive(text);
  reply->LoadControlFile(&archive, false, false);
  KeepReply(reply);
  if (CBasicControlSection* general = reply->FindSection(L"General")) {
    const int n = SectionLimit(*reply, general->GetIntData(L"Number of Notes", 0));
    for (int j = 0; j < n; ++j) {
      auto note = std::make_unique<CNote>();
      // A note that cannot be read from its section is skipped, and the later ones are still
      // tried.
      if (note->LoadFromControlFile(*reply, j)) load.records.push_back(Hold(std::move(note), reply));
    }
  } else {
    load.enter = false;  // a reply without [General] adds nothing
  }
  return load;
}

bool CPriorsMngr::LoadNotes(const std::wstring& priorId, const std::wstring& patientKey,
                            const std::wstring& studyIdentifier, const SServerZavazuInfo& server) {
  // Taken before FetchNotes waits for the server, then passed to Modify with the records.
  const std::uint64_t generation = m_notes.Generation();
  CRecordCache<CNote>::SLoad load = FetchNotes(priorId, patientKey, studyIdentifier, server);
  if (!load.ok) return false;
  // A reply without [General] counts as success but leaves the cached list untouched.
  if (!load.enter) return true;
  m_notes.Modify(priorId, [&](NoteList& list) {
    for (NotePtr& n : load.records) {
      const std::wstring id = n->GetNoteId();
      // Only notes with an id not yet listed are appended, so an existing note is neither replaced
      // nor removed. Empty ids are compared too: of several notes without an id, the first alone
      // is kept.
      if (std::none_of(list.begin(), list.end(), [&](const NotePtr& x) { return x->GetNoteId() == id; }))
        list.push_back(std::move(n));
    }
  }, generation);
  // False after an empty reply, although the request succeeded. AddNote and HideNote pass this on
  // through ReloadNotes.
  return load.content;
}

CRecordCache<COrder>::SLoad CPriorsMngr::FetchOrders(const std::wstring& priorId,
                                                     const std::wstring& patientKey,
                                                     const std::wstring&,
                                                     const SServerZavazuInfo& server) {
  CRecordCache<COrder>::SLoad load;
  Params p;
  AddStudy(p, patientKey, priorId, false);
  p.emplace_back(L"Command", L"GetOrders");
  SCommandRequest r = Command(p, 31117, L"CPriorsMngr::LoadOrders failed");
  if (!SendRequest(r, server, false)) return load;
  load.ok = true;
  const std::wstring text = Trim(r.reply);
  // An empty reply means a study without orders: ok stays true, and LoadOrders returns true, where
  // LoadNotes would return false.
  if (text.empty()) return load;
  ReplyPtr reply = LoadReply(text, server);
  if (!reply) return load;
  KeepReply(reply);
  if (CBasicControlSection* general = reply->FindSection(L"General")) {
    const int n = SectionLimit(*reply, general->GetIntData(L"Number Of Orders", 0));
    for (int j = 0; j < n; ++j) {
      auto order = std::make_unique<COrder>();
      // An order that cannot be read is skipped. Hold is given the reply along with the order, as
      // for notes.
      if (order->LoadFromControlFile(*reply, j)) load.records.push_back(Hold(std::move(order), reply));
    }
  } else {
    load.ok = false;  // a reply without [General] loads nothing
  }
  return load;
}

bool CPriorsMngr::LoadOrders(const std::wstring& priorId, const std::wstring& patientKey,
                             const std::wstring& studyIdentifier, const SServerZavazuInfo& server) {
  // Read before the request, as in LoadNotes.
  const std::uint64_t generation = m_orders.Generation();
  CRecordCache<COrder>::SLoad load = FetchOrders(priorId, patientKey, studyIdentifier, server);
  if (!load.ok) return false;
  m_orders.Modify(priorId, [&](OrderList& list) {
    for (OrderPtr& o : load.records) {
      const std::wstring id = o->GetServerOrderId();
      // As with notes, this merge can only add: an order the server no longer names stays listed
      // until ReloadOrders clears the list.
      if (std::none_of(list.begin(), list.end(),
                       [&](const OrderPtr& x) { return x->GetServerOrderId() == id; }))
        list.push_back(std::move(o));
    }
  }, generation);
  return true;
}

std::unique_ptr<CConfigFileLoader> CPriorsMngr::LoadCannedNotes(const SServerZavazuInfo& server) {
  // Every failure, exceptions included, ends as a null pointer, so callers need a null check but
  // no handler. On success the caller owns the loader, and nothing is cached.
  try {
    SCommandRequest r = Command({{L"Command", L"GetCanNotes"}}, 31002,
                                L"CPriorsMngr::LoadCannedNotes failed");
    if (!SendRequest(r, server, true)) return nullptr;
    const std::wstring text = Trim(r.reply);
    if (text.empty()) return nullptr;
    auto loader = std::make_unique<CConfigFileLoader>(server);
    if (!loader->LoadControlMessage(text, true)) return nullptr;
    return loader;
  } catch (...) {
    return nullptr;
  }
}

bool CPriorsMngr::SaveNoteOnServer(const std::wstring& studyId, const std::wstring& patientKey,
                                   const std::wstring&, int type, const std::wstring& text,
                                   const SServerZavazuInfo& server) {
  Params p{{L"Command", L"SaveNote"}};
  AddStudy(p, patientKey, studyId, false);
  // Types 1 to 3 have a word; for any other type the parameter is sent with an empty value.
  p.emplace_back(L"type", NoteTypeWord(type));
  SCommandRequest r = Command(p, 31120, L"CPriorsMngr::SaveNoteOnServer failed");
  // The note's text travels as the UTF-8 request body instead of a parameter.
  r.body = plat::WideToUtf8(text);
  return SendRequest(r, server, false);
}

bool CPriorsMngr::HideNoteOnServer(CPriorStudy& prior, const CNote& note) {
  Params p;
  // The patient parameter is sent even when the key is empty, unlike in the load requests and
  // SaveNoteOnServer.
  AddStudy(p, prior.GetPatientKey(), prior.GetServerStudyId(), true);
  p.emplace_back(L"Command", L"HideNote");
  p.emplace_back(L"ncdnote", note.GetNoteId());
  p.emplace_back(L"type", NoteTypeWord(note.GetType()));
  SCommandRequest r = Command(p, 31121, L"CPriorsMngr::HideNoteOnServer failed");
  return SendRequest(r, *prior.GetServerZavazu(), false);
}

bool CPriorsMngr::DetachOrderOnServer(CPriorStudy& prior, const COrder& order) {
  Params p{{L"Command", L"DetachOrders"}};
  // As in HideNoteOnServer, an empty patient key is still sent.
  AddStudy(p, prior.GetPatientKey(), prior.GetServerStudyId(), true);
  p.emplace_back(L"ncdorder", order.GetServerOrderId());
  SCommandRequest r = Command(p, 31119, L"CPriorsMngr::DetachOrderOnServer failed");
  return SendRequest(r, *prior.GetServerZavazu(), false);
}

bool CPriorsMngr::AddNote(CPriorStudy& prior, int type, const std::wstring& text) {
  // Saves, then reloads whatever the outcome, so the cached list is fetched afresh even after a
  // failed save. The two results are kept in variables because joining the calls with && would
  // skip the reload when saving fails.
  const bool saved = SaveNoteOnServer(prior.GetServerStudyId(), prior.GetPatientKey(),
                                      prior.GetStudyId(), type, text, *prior.GetServerZavazu());
  // The prior's notes state is raised only once the server has accepted the note.
  if (saved) prior.RaiseNotesState(type);
  const bool reloaded = ReloadNotes(prior.GetServerStudyId(), prior.GetPatientKey(),
                                    prior.GetStudyId(), *prior.GetServerZavazu());
  return saved && reloaded;
}

bool CPriorsMngr::HideNote(CPriorStudy& prior, const CNote& note) {
  // The request must come first: it reads the id and type from note, and the reload then clears
  // the cached list, which may be what keeps that note alive. Do not use note after the reload.
  const bool hidden = HideNoteOnServer(prior, note);
  const bool reloaded = ReloadNotes(prior.GetServerStudyId(), prior.GetPatientKey(),
                                    prior.GetStudyId(), *prior.GetServerZavazu());
  return hidden && reloaded;
}

bool CPriorsMngr::DetachOrder(CPriorStudy& prior, const COrder& order) {
  // Same order as in HideNote: order is read for the request before the reload empties the cached
  // list.
  const bool detached = DetachOrderOnServer(prior, order);
  const bool reloaded = ReloadOrders(prior.GetServerStudyId(), prior.GetPatientKey(),
                                     prior.GetStudyId(), *prior.GetServerZavazu());
  return detached && reloaded;
}

bool CPriorsMngr::ReloadNotes(const std::wstring& priorId, const std::wstring& patientKey,
                              const std::wstring& studyIdentifier,
                              const SServerZavazuInfo& server) {
  // LoadNotes skips ids already listed, so without clearing first a note changed on the server
  // would keep its old record. The clearing also comes before LoadNotes reads the generation. If
  // the load then fails, the list stays empty.
  m_notes.Modify(priorId, [](NoteList& list) { list.clear(); });
  return LoadNotes(priorId, patientKey, studyIdentifier, server);
}

bool CPriorsMngr::ReloadOrders(const std::wstring& priorId, const std::wstring& patientKey,
                               const std::wstring& studyIdentifier,
                               const SServerZavazuInfo& server) {
  // Cleared first because LoadOrders never removes anything; a detached order would otherwise stay
  // in the list.
  m_orders.Modify(priorId, [](OrderList& list) { list.clear(); });
  return LoadOrders(priorId, patientKey, studyIdentifier, server);
}

std::unique_ptr<CNote> CPriorsMngr::CreateLocalNote(const std::wstring& text) {
  // The note is just built and handed to the caller: nothing is sent to a server, and m_notes is
  // not changed.
  auto note = std::make_unique<CNote>();
  note->CreateLocal(7, text, L"");
  return note;
}

bool CPriorsMngr::SaveNotesToFile(const std::wstring& priorId, const std::wstring& patientKey,
                                  const std::wstring& cacheKey,
                                  const std::wstring& studyIdentifier, const std::wstring& path) {
  SServerZavazuInfo server = CResStore::GetLoadCtrl();
  PriorList priors;
  // The server of the first cached prior is preferred; the load control's server serves when the
  // list is missing or empty.
  if (m_priors.Find(cacheKey, priors) && !priors.empty()) server = *priors.front()->GetServerZavazu();
  NoteList notes;
  GetNotes(priorId, patientKey, studyIdentifier, server, &notes);
  NoteList reports;
  for (const NotePtr& n : notes)
    if (n->GetType() == 4 || n->GetType() == 5) reports.push_back(n);
  // Only types 4 and 5 are exported. Without one of them no file is written and the result is
  // false, the same as for a failed save.
  if (reports.empty()) return false;
  CConfigFileLoader file{SServerZavazuInfo()};
  // The count is that of the filtered reports, so it matches the Note# sections that follow.
  file.AddSection(L"General")->AddEntry(L"Number of Notes", static_cast<int>(reports.size()));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const CNote& n = *reports[i];
    // Sections are numbered from 1, so the report at index 0 becomes "Note#1".
    CBasicControlSection* s = file.AddSection(plat::Format(L"Note#%d", static_cast<int>(i + 1)));
    s->AddEntry(L"NCDNOTE", priorId);
    s->AddEntry(L"TYPE", NoteTypeName(n.GetType()).value_or(L""));
    s->AddEntry(L"CREATEDBY", n.GetCreator());
    s->AddEntry(L"TITLE", n.GetSubject());
    s->AddEntry(L"HIDDEN", std::wstring(n.IsHidden() ? L"true" : L"false"));
    s->AddEntry(L"HIDEDBY", n.GetHiddenBy());
    s->AddEntry(L"HIDED", DateText(n.GetHiddenDate()));
    std::wstring body;
    for (wchar_t c : n.GetBody()) {
      // Line breaks become '|' so that the body fits on one line of the file: "a\r\nb" is stored
      // as "a|b".
      if (c == L'\r') continue;
      body.push_back(c == L'\n' ? L'|' : c);
    }
    s->AddEntry(L"BODY", body);
    // An invalid date is written as an empty value, so the entry is present in every section.
    s->AddEntry(L"CREATED", DateText(n.GetCreated()));
  }
  return file.Save(path, true);
}

// ---- study ids by number ---------------------------------------------------------------------

bool CPriorsMngr::GetPriorsByZavazuion(int kind, const std::wstring& value, bool autofetch,
                                       int count, const SServerZavazuInfo& server,
                                       std::wstring& error, std::vector<std::wstring>& ids) {
  // Checked before kind is used as an index into the three names below: 0 "ncd", 1 "zavazuion", 2
  // "studyuid".
  if (kind < 0 || kind > 2) return false;
  static const wchar_t* const kNames[3] = {L"ncd", L"zavazuion", L"studyuid"};
  CRequestUrl url;
  url.SetParam(kNames[kind], value);
  if (autofetch) url.SetParam(L"mode", L"autofetch");
  // A count of 5 sends action "NCD,APRIORS=5"; with 0 or less the action is left out.
  if (count > 0) url.SetParam(L"action", plat::Format(L"NCD,APRIORS=%d", count));
  const std::wstring query = url.GetUrl();
  // Declared outside the try so that the handlers can fill it and the lines after them can add the
  // query and show the warning.
  CReportError report;
  try {
    SServerZavazuInfo info = server;
    info.objectName = L"getpriors" + info.sessionQuery + query;
    info.requestName = L"getpriors";
    info.transportKind = CommandTransportKind(info.transportKind, GetWebSecurityLevel());
    const std::vector<std::uint8_t> reply = Transport(info, "");
    // An empty reply is a success that adds no ids.
    if (reply.empty()) return true;
    std::wstring text;
    if (!plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()),
                             text))
      return false;
    const std::size_t e = text.find(L"ERROR=");
    if (e != std::wstring::npos && e > 0) {
      // Skips the 6 characters of "ERROR=" and returns the rest as the error text. This is tested
      // before "APRIORS=", so a reply carrying both yields no ids.
      error = text.substr(e + 6);
      return false;
    }
    const std::size_t a = text.find(L"APRIORS=");
    if (a != std::wstring::npos && a > 0) {
      // Skips the 8 characters of "APRIORS=". From "12;34;56" the loop takes 12 and 34, and the
      // line after it adds 56; with a trailing semicolon the rest is empty and nothing more is
      // added.
      std::wstring rest = Trim(text.substr(a + 8));
      for (;;) {
        const std::size_t semi = rest.find(L';');
        if (semi == std::wstring::npos || semi < 1) break;
        ids.push_back(rest.substr(0, semi));
        rest = rest.substr(semi + 1);
      }
      if (!rest.empty()) ids.push_back(rest);
    }
    return true;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  // Reached only after an exception; the other failures above return false without a warning from
  // here.
  report.AddContext(L"getpriors failed. Parameters: %s.", query.c_str());
  report.ShowWarning(L"%s", error.c_str());
  return false;
}

bool CPriorsMngr::GetPriorsByZavazuionFromAll(int kind, const std::wstring& value, bool autofetch,
                                              int count, std::vector<std::wstring>& ids) {
  CLoadingProgress::AddEventKind(12);
  bool ok = true;
  for (const SServerZavazuInfo& server : GetServers()) {
    std::wstring error;
    if (!GetPriorsByZavazuion(kind, value, autofetch, count, server, error, ids)) {
      // The first failing server ends the search, unlike in LoadPriors. Ids from the servers
      // before it stay in ids, so a caller can see false together with a partly filled list.
      ok = false;
      break;
    }
  }
  CLoadingProgress::AddEventKind(13);
  return ok;
}

bool CPriorsMngr::GetPriorsByZavazuionLocked(int kind, const std::wstring& value, bool autofetch,
                                             int count, std::vector<std::wstring>& ids) {
  return GetPriorsByZavazuionFromAll(kind, value, autofetch, count, ids);
}

// ---- ECG list and SOP check ------------------------------------------------------------------

std::wstring CPriorsMngr::BuildRetrieveDocumentUrl(const std::wstring& reportLink) const {
  const SServerZavazuInfo info = CResStore::GetLoadCtrl();
  // The scheme follows the transport kind after the web security level has been applied, so the
  // link agrees with how commands are sent.
  const bool secure = CommandTransportKind(info.transportKind, GetWebSecurityLevel()) == TRANSPORT_HTTPS;
  // The report link is appended as it is, directly after the session query, so it must already be
  // in the form a URL needs.
  return std::wstring(secure ? L"https://" : L"http://") + ServerHost(info.server) + L"/" +
         L"retrievedocument" + info.sessionQuery + reportLink;
}

void CPriorsMngr::LoadKemoEcgList(const std::wstring& medicalRecordNumber) {
  // Taken before the request and passed on to Modify through ParseKemoEcgListAt.
  const std::uint64_t generation = m_ecgs.Generation();
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  const std::wstring exid = ExidParameter(info.sessionQuery);
  // The record number is escaped because a character such as '&' in it would otherwise start
  // another parameter.
  info.objectName = L"kemoecglist?mrn=" + EscapeRequestValue(medicalRecordNumber) + L"&" + exid;
  info.requestName = L"kemoecglist";
  info.requestType = 2;
  // A configured kind 3 is never lowered.
  info.transportKind = info.transportKind == TRANSPORT_HTTPS ||
                               GetWebSecurityLevel() == 1 || GetWebSecurityLevel() == 2
                           ? TRANSPORT_HTTPS
                           : TRANSPORT_HTTP;
  std::wstring text;
  {
    // A failure returns from inside this block, before any parsing, so the ECG list and the
    // warnings of the previous load stay as they were.
    CReportError report;  // recorded, never shown
    try {
      const std::vector<std::uint8_t> reply = Transport(info, "");
      if (!plat::TryUtf8ToWide(
              std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()), text)) {
        DebugTrace(L"ConvertUTF8ToText Failed for: %s call\n", L"kemoecglist");
        return;
      }
    } catch (CBaseException& e) {
      report.SetError(e);
      return;
    } catch (...) {
      report.Error(0);
      return;
    }
  }
  text = Trim(text);
  if (text.empty()) return;
  ReplyPtr reply = std::make_shared<CConfigFileLoader>(CResStore::GetLoadCtrl());
  if (!reply->LoadControlMessage(text, false))
    DebugTrace(L"** WARNING ** Failed to load KEMO ECG ini file.\n");
  // The reply is kept only if it gave at least one dated record.
  if (ParseKemoEcgListAt(reply, medicalRecordNumber, generation)) KeepReply(reply);
}

bool CPriorsMngr::ParseKemoEcgList(const ReplyPtr& reply, const std::wstring& medicalRecordNumber) {
  return ParseKemoEcgListAt(reply, medicalRecordNumber, m_ecgs.Generation());
}

bool CPriorsMngr::ParseKemoEcgListAt(const ReplyPtr& reply, const std::wstring& medicalRecordNumber,
                                     std::uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Cleared before the null check, so even a null reply removes the warnings of the previous
    // list.
    m_ecgWarnings.clear();
  }
  if (!reply) return false;
  std::wstring queryWarning, truncationWarning, truncated;
  bool hasTruncation = false;
  if (CBasicControlSection* w = reply->FindSection(L"WARNING")) {
    if (auto failures = w->GetData(L"Kemo_Query_Failures"))
      queryWarning = plat::Format(LoadText(139).c_str(), failures->c_str());
    if (auto t = w->GetData(L"Kemo_MRN_Truncation")) {
      // Remembered apart from the text because the truncated number is also copied into every ECG
      // section below.
      hasTruncation = true;
      truncated = *t;
      truncationWarning = LoadText(136) + plat::Format(LoadText(137).c_str(), t->c_str());
    }
  }
  const SServerZavazuInfo info = CResStore::GetLoadCtrl();
  const bool secure = CommandTransportKind(info.transportKind, GetWebSecurityLevel()) == TRANSPORT_HTTPS;
  const std::wstring exid = ExidParameter(info.sessionQuery);
  PriorList ecgs;
  // Sections are read from ECG#1 up to the first missing number: with 1, 2 and 4 present, 4 is not
  // read.
  for (int n = 1;; ++n) {
    CBasicControlSection* s = reply->FindSection(plat::Format(L"ECG#%d", n));
    if (!s) break;
    // The patient, modality and truncation entries are added to the reply's own section before the
    // record is bound to it.
    s->AddEntry(L"PATIENT_ID", medicalRecordNumber);
    s->AddEntry(L"MODALITY", std::wstring(L"Kemo ECG"));
    if (hasTruncation) s->AddEntry(L"Kemo_MRN_Truncation", truncated);
    auto record = std::make_shared<CHeldPrior>();
    record->Bind(s, 1);
    // The section pointer leads into the reply, so the record holds the reply as well; otherwise
    // the pointer could outlive its data.
    record->reply = reply;
    record->section = s;
    if (auto url = s->GetData(L"URL"))
      record->SetUrl(std::wstring(secure ? L"https://" : L"http://") + ServerHost(info.server) +
                     *url + L"&" + exid);
    // Undated ECGs are dropped here because InsertByEcgOrder relies on the new record having a
    // date.
    if (record->GetStudyDate().status == DateStatus::valid) ecgs.push_back(std::move(record));
  }
  const int count = static_cast<int>(ecgs.size());
  m_ecgs.Modify(medicalRecordNumber, [&](PriorList& list) {
    for (PriorPtr& p : ecgs) InsertByEcgOrder(list, std::move(p));
  }, generation);
  // The lock is taken again only after the list has been modified, so it is not held while Modify
  // runs.
  std::lock_guard<std::mutex> lock(m_stateLock);
  // The truncation warning needs at least one listed ECG, while the query failure is reported even
  // when none was found.
  if (count > 0 && hasTruncation) m_ecgWarnings.push_back(truncationWarning);
  if (!queryWarning.empty()) m_ecgWarnings.push_back(queryWarning);
  return count > 0;
}

// Every failure gives an empty text, so a caller cannot tell it from an empty answer.
std::wstring CPriorsMngr::CheckSop(const std::wstring& list, const std::wstring& classes) {
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  CRequestUrl url;
  url.SetParam(L"action", L"checksop");
  url.SetParam(L"classes", classes);
  url.SetParam(L"list", list);
  info.objectName = L"process_command" + info.sessionQuery + url.GetUrl();
  info.requestName = L"process_command";
  info.requestType = 40;
  const int kind = info.transportKind;
  // Kinds other than these three fall back to HTTP first; the web security level is then applied
  // to the result.
  info.transportKind = kind == TRANSPORT_HTTP || kind == TRANSPORT_HTTPS || kind == TRANSPORT_I5_ADAPTOR
                           ? kind
                           : TRANSPORT_HTTP;
  info.transportKind = SecureTransportKind(info.transportKind, GetWebSecurityLevel());
  CReportError report;  // recorded, never shown
  try {
    const std::vector<std::uint8_t> reply = Transport(info, "");
    // A reply starting with a zero byte is treated like an empty one.
    if (reply.empty() || reply[0] == 0) return L"";
    std::wstring text;
    if (!plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()),
                             text))
      return L"";
    return text;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  return L"";
}
