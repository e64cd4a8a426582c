/*
 * Saves a set of images as DICOM files, thumbnails or both. The save calls lead to SaveImages,
 * which makes one entry per image, starts the loading and runs three workers: one gets headers,
 * one builds files, one writes thumbnails. Loading listeners and the header worker change an entry
 * under its lock, then push its index on a queue that the writing workers poll. The calling thread
 * waits until the three workers have ended, and only then stops the loading and drops the entries.
 * The classes at the end name the files and count them.
 */
#include "viewer/dicom/save_sequence.h"

#include <deque>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/core/debug_trace.h"
#include "viewer/dicom/dicom_texts.h"
#include "viewer/dicom/save_folders.h"

namespace {

// The widths are minimums, not limits: 1 and 2 give "00100002", but 1001 and 23456 give the longer
// "100123456". Different pairs can therefore give the same text, which
// CSaveSequenceDicom::GetFileName resolves.
std::wstring Name(int first, long long second) {
  return plat::Format(L"%03d%05lld", first, second);
}

}  // namespace

// --- the save job -------------------------------------------------------------------------

namespace {

constexpr unsigned int IDS_CANNOT_GET_HEADER = 31009;
constexpr unsigned int IDS_HEADERS_FAILED = 31057;
constexpr unsigned int IDS_FAILED_LOADING = 31058;
constexpr unsigned int IDS_CANNOT_SAVE_JPEG = 31064;
constexpr unsigned int IDS_IHE_ROOT_UNDEFINED = 31065;
constexpr unsigned int IDS_NO_IMAGE_DATA = 31066;
constexpr unsigned int IDS_CANCELLED = 31147;
constexpr auto kPoll = std::chrono::milliseconds(100);
// Also the pace at which the calling thread pumps its messages in SaveImages.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

}  // namespace

// One image's state, shared by the loading listeners and the workers. A DICOM file needs
// headerReady and loaded, a thumbnail only loaded; the two done flags keep an image that was
// queued twice from being written twice.
struct CDM_SaveSequence::SImageInfo {
  // Recursive because BuildDicom and BuildWebContent hold it while they call FileName, which takes
  // it again.
  std::recursive_mutex lock;
  std::wstring error;
  ISaveJobImage* image = nullptr;
  int index = 0;
  bool headerReady = false;
  bool loaded = false;
  bool dicomDone = false;
  bool webDone = false;
  std::vector<std::uint8_t> header;
  std::wstring fileName;  // asked once: the DICOM file and its thumbnail share it

  const std::wstring& FileName(CDM_SaveSequence& job) {
    std::lock_guard<std::recursive_mutex> g(lock);
    // Kept because GetFileName may give a different name when asked again: CSaveSequenceDicom
    // moves on to the next free number.
    if (fileName.empty()) fileName = job.GetFileName(*image);
    return fileName;
  }

  std::wstring Error() {
    std::lock_guard<std::recursive_mutex> g(lock);
    return error;
  }
};

class CDM_SaveSequence::CQueue {
 public:
  void Push(int index) {
    std::lock_guard<std::mutex> g(m_lock);
    m_items.push_back(index);
  }
  // Does not wait: an empty queue returns false and leaves *index untouched, so the worker's loop
  // decides whether to rest or give up.
  bool Pop(int* index) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_items.empty()) return false;
    *index = m_items.front();
    m_items.pop_front();
    return true;
  }

 private:
  std::mutex m_lock;
  std::deque<int> m_items;
};

CDM_SaveSequence::CDM_SaveSequence()
    : m_text(DicomText(IDS_HEADERS_FAILED)),
      m_loaded(std::make_unique<CQueue>()),
      m_web(std::make_unique<CQueue>()),
      m_headers(std::make_unique<CQueue>()) {}

// Defined here because the unique_ptr members need the complete SImageInfo and CQueue, which the
// header only declares.
CDM_SaveSequence::~CDM_SaveSequence() = default;

std::wstring CDM_SaveSequence::GetError() const {
  std::lock_guard<std::mutex> g(m_errorLock);
  return m_error;
}

void CDM_SaveSequence::SetError(const std::wstring& text) {
  std::lock_guard<std::mutex> g(m_errorLock);
  m_error = text;
}

bool CDM_SaveSequence::Cancelled() const { return m_cancel && m_cancel->load(); }

// May run on any thread and more than once for an image. The flag is set before the pushes,
// because CreateWebContent drops an index whose entry is not loaded yet.
void CDM_SaveSequence::MarkLoaded(int index) {
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
  SImageInfo& entry = *m_entries[index];
  {
    std::lock_guard<std::recursive_mutex> g(entry.lock);
    entry.loaded = true;
  }
  // Each writing worker has its own queue, since a pop by one would otherwise take the index from
  // the other.
  m_loaded->Push(index);
  m_web->Push(index);
}

namespace {

// A loading-progress event of the save (10/11 the job, 6/7 the header batch); a full event
// list does not stop the save.
void ProgressEvent(int kind) {
  try {
    CLoadingProgress::AddEventKind(kind);
  } catch (const std::length_error&) {
  }
}

}  // namespace

bool CDM_SaveSequence::SaveStudy(ISaveJobStudy* study) {
  if (!study) return false;
  std::vector<ISaveJobImage*> images;
  for (ISaveJobSequence* sequence : study->Sequences()) {
    // Exclusion counts only for a whole study; SaveSequence and SaveSequences also save an
    // excluded sequence passed to them.
    if (!sequence || sequence->IsExcluded()) continue;
    for (ISaveJobImage* image : sequence->ImagesInDisplayOrder()) images.push_back(image);
  }
  return SaveImages(images);
}

bool CDM_SaveSequence::SaveSequence(ISaveJobSequence* sequence) {
  if (!sequence) return false;
  return SaveImages(sequence->ImagesInDisplayOrder());
}

bool CDM_SaveSequence::SaveSequences(const std::vector<ISaveJobSequence*>& sequences) {
  std::vector<ISaveJobImage*> images;
  for (ISaveJobSequence* sequence : sequences)
    if (sequence)
      for (ISaveJobImage* image : sequence->ImagesInDisplayOrder()) images.push_back(image);
  return SaveImages(images);
}

bool CDM_SaveSequence::SaveImages(const std::vector<ISaveJobImage*>& images) {
  m_entries.clear();
  m_loaded = std::make_unique<CQueue>();
  m_web = std::make_unique<CQueue>();
  m_headers = std::make_unique<CQueue>();
  SetError(L"");
  // Nothing to write counts as success, and no image is asked to load.
  if (!m_writeDicom && !m_writeWebContent) return true;
  // The list is complete before the first StartLoading, because listeners on other threads index
  // it and it must not grow under them.
  for (int i = 0; i < static_cast<int>(images.size()); ++i) {
    auto entry = std::make_unique<SImageInfo>();
    entry->image = images[i];
    entry->index = i;
    m_entries.push_back(std::move(entry));
  }
  ProgressEvent(10);
  // Loading: every slice is asked to load and tells the job when it changes; one already
  // loaded is queued at once.
  int started = 0;
  // Stops just the images whose StartLoading succeeded; the count is read at the call, so this
  // serves both a failed start and the normal end.
  auto stopLoading = [this, &started] {
    for (int i = 0; i < started; ++i)
      if (m_entries[i]->image) m_entries[i]->image->StopLoading();
  };
  for (int i = 0; i < static_cast<int>(m_entries.size()); ++i) {
    ISaveJobImage* image = m_entries[i]->image;
    // The listener reaches its entry through m_entries, so stopLoading has to come before each
    // clear below.
    auto changed = [this, i] {
      if (m_entries[i]->image->IsFullyLoaded()) MarkLoaded(i);
    };
    // One null image, or one that cannot start loading, fails the whole save before a worker runs.
    if (!image || !image->StartLoading(changed)) {
      SetError(DicomText(IDS_FAILED_LOADING));
      stopLoading();
      m_entries.clear();
      return false;
    }
    ++started;
    changed();
  }
  int codes[3] = {0, 0, 0};
  std::atomic<int> finished{0};
  // An exception leaving a thread would end the program, and a missed increment would keep the
  // wait below from ending. Code 7 marks such a worker as failed.
  auto run = [&finished](int* code, auto body) {
    try {
      *code = body();
    } catch (...) {
      *code = 7;
    }
    ++finished;
  };
  std::thread headers(run, &codes[0], [this] { return GetHeaders(); });
  std::thread dicom(run, &codes[1], [this] { return CreateDicom(); });
  std::thread web(run, &codes[2], [this] { return CreateWebContent(); });
  DebugTrace(L"Waiting on _GetHeaders, _CreateDicom, _CreateWebContent...\n");
  // Polled rather than joined straight away, so that the calling thread can keep pumping its
  // messages.
  while (finished.load() < 3) {
    if (m_pumpMessages) m_pumpMessages();
    std::this_thread::sleep_for(kCancelPoll);
  }
  headers.join();
  dicom.join();
  web.join();
  DebugTrace(L"COMPLETED wait on _GetHeaders, _CreateDicom, _CreateWebContent...\n");
  stopLoading();
  m_entries.clear();
  ProgressEvent(11);
  return codes[0] == 0 && codes[1] == 0 && codes[2] == 0;
}

int CDM_SaveSequence::GetHeaders() {
  if (!m_writeDicom || m_entries.empty()) {
    DebugTrace(L"EXIT - _GetHeaders\n");
    return 0;
  }
  if (RequestHeaders()) {
    DebugTrace(L"EXIT - _GetHeaders\n");
    return 0;
  }
  for (auto& entry : m_entries) {
    if (!entry->image->HasSlice()) continue;
    if (Cancelled()) return 1;
    if (!FetchHeader(*entry)) {
      SetError(entry->Error());
      return 1;
    }
  }
  DebugTrace(L"EXIT - _GetHeaders\n");
  return 0;
}

bool CDM_SaveSequence::RequestHeaders() {
  if (!m_headerBatch) return false;
  DebugTrace(L"GetDicomHeadersServlet request:\n");
  std::vector<ISaveJobImage*> images;
  for (auto& entry : m_entries) images.push_back(entry->image);
  std::vector<std::vector<std::uint8_t>> headers;
  try {
    ProgressEvent(6);
    // Header i goes to entry i, so a reply with another count cannot be matched; false makes
    // GetHeaders download the headers one by one.
    if (m_headerBatch->Load(images, &headers) != 0 || headers.size() != m_entries.size())
      return false;
    ProgressEvent(7);
  } catch (...) {
    DebugTrace(L"Request to GetDicomHeadersServlet failed\n");
    return false;
  }
  for (std::size_t i = 0; i < headers.size(); ++i) {
    SImageInfo& entry = *m_entries[i];
    {
      std::lock_guard<std::recursive_mutex> g(entry.lock);
      entry.header = std::move(headers[i]);
      entry.headerReady = true;
    }
    m_headers->Push(entry.index);
    DebugTrace(L"Header ready %d\n", entry.index);
  }
  return true;
}

// The entry stays locked during the download, so a worker that looks at it waits for the outcome.
bool CDM_SaveSequence::FetchHeader(SImageInfo& entry) {
  std::lock_guard<std::recursive_mutex> g(entry.lock);
  bool result = false;
  if (entry.image->HasSlice()) {
    // The download goes to a private file of its own, read back and deleted.
    const std::wstring path = MakeTempFileName(L"dhr", false);
    std::string bytes;
    if (!path.empty() && entry.image->DownloadHeader(path, &entry.error)) {
      // An empty file counts as a failure even when the download reported success.
      result = plat::ReadFileBytes(path, bytes) == ERROR_SUCCESS && !bytes.empty();
      if (result)
        entry.header.assign(bytes.begin(), bytes.end());
      else
        entry.error = DicomText(IDS_CANNOT_GET_HEADER);
    } else {
      // In a media export the notice replaces the download's own error. Otherwise it goes to
      // m_showMessage, and the entry keeps its error or gets the general one.
      if (entry.image->IsServedByAnotherNode()) {
        if (m_mediaExport)
          entry.error = m_text;
        else if (m_showMessage)
          m_showMessage(m_text);
      }
      if (entry.error.empty()) entry.error = DicomText(IDS_CANNOT_GET_HEADER);
    }
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(plat::NativePath(path), ec);
  }
  entry.headerReady = result;
  // Pushed on failure too, so that CreateDicom finds the entry's error instead of waiting for a
  // header that will not come.
  m_headers->Push(entry.index);
  DebugTrace(L"Header ready %d\n", entry.index);
  return result;
}

// Compares the sum of all images' progress with the last one seen, so a single advancing image
// restarts the clock for the whole job. Once all images are loaded, a long wait for headers is not
// a stall.
bool CDM_SaveSequence::Stalled(std::uint64_t* progress,
                               std::chrono::steady_clock::time_point* since) const {
  std::uint64_t now = 0;
  bool waiting = false;
  for (const auto& entry : m_entries) {
    now += entry->image->LoadProgress();
    if (!entry->image->IsFullyLoaded()) waiting = true;
  }
  const auto t = std::chrono::steady_clock::now();
  if (!waiting || now != *progress) {
    *progress = now;
    *since = t;
    return false;
  }
  return t - *since > std::chrono::milliseconds(m_stallLimitMs);
}

int CDM_SaveSequence::CreateDicom() {
  if (!m_writeDicom) {
    DebugTrace(L"EXIT - _CreateDicom\n");
    return 0;
  }
  std::size_t built = 0;
  // Stands for no sum seen yet: the first Stalled call finds a different value and starts the
  // clock.
  std::uint64_t progress = ~0ull;
  auto since = std::chrono::steady_clock::now();
  while (built < m_entries.size()) {
    if (Cancelled()) {
      SetError(DicomText(IDS_CANCELLED));
      DebugTrace(L"EXIT - _CreateDicom\n");
      return 1;
    }
    int index = 0;
    // Either event can complete an image, so both queues are watched. The index is not used: a pop
    // only starts the scan below, which builds whatever is complete, so a later pop may find
    // nothing to do.
    if (!m_loaded->Pop(&index) && !m_headers->Pop(&index)) {
      if (Stalled(&progress, &since)) {
        SetError(DicomText(IDS_FAILED_LOADING));
        return 1;
      }
      // Rests 100 ms as ten sleeps of 10 ms, looking at the cancel flag before each.
      for (auto slept = kCancelPoll; slept <= kPoll && !Cancelled(); slept += kCancelPoll)
        std::this_thread::sleep_for(kCancelPoll);
      continue;
    }
    for (auto& entry : m_entries) {
      if (Cancelled()) {
        SetError(DicomText(IDS_CANCELLED));
        return 1;
      }
      // Checked before readiness, because a failed header leaves headerReady false and the entry
      // would merely be skipped.
      const std::wstring error = entry->Error();
      if (!error.empty()) {
        SetError(error);
        return 1;
      }
      {
        std::lock_guard<std::recursive_mutex> g(entry->lock);
        if (!entry->headerReady || !entry->loaded || entry->dicomDone) continue;
      }
      if (!BuildDicom(*entry)) {
        SetError(entry->Error());
        return 1;
      }
      ++built;
      if (OnFileCreated()) {
        SetError(DicomText(IDS_CANCELLED));
        return 1;
      }
    }
  }
  DebugTrace(L"EXIT - _CreateDicom\n");
  return 0;
}

bool CDM_SaveSequence::BuildDicom(SImageInfo& entry) {
  std::lock_guard<std::recursive_mutex> g(entry.lock);
  if (!entry.headerReady || !entry.loaded || entry.dicomDone) return false;
  // Set before the work, so it means attempted, not succeeded; a failure ends CreateDicom without
  // a second try.
  entry.dicomDone = true;
  DebugTrace(L"CDM_SaveSequence::SImageInfo::CreateDicom(%d)\n", entry.index);
  const std::wstring target = GetFolder(*entry.image) + L"/" + entry.FileName(*this);
  SExportDicomImage image;
  if (!entry.image->GetExportImage(&image)) return false;
  image.header = entry.header;
  // The job's own four switches win over the same fields of m_exportOptions.
  SExportDicomOptions options = m_exportOptions;
  options.compress = m_compress;
  options.convert = m_convert;
  options.writeModelAttributes = m_writeModelAttributes;
  options.removePrivate = m_removePrivate;
  SExportDicomResult result;
  if (!CreateExportDicomFile(image, options, target, &result, &entry.error)) return false;
  DebugTrace(L"CDM_SaveSequence::SImageInfo::CreateDicom(%d) - created\n", entry.index);
  return true;
}

int CDM_SaveSequence::CreateWebContent() {
  if (!m_writeWebContent) {
    DebugTrace(L"EXIT - _CreateWebContent\n");
    return 0;
  }
  std::size_t written = 0;
  std::uint64_t progress = ~0ull;
  auto since = std::chrono::steady_clock::now();
  while (written < m_entries.size()) {
    if (Cancelled()) {
      SetError(DicomText(IDS_CANCELLED));
      DebugTrace(L"EXIT - _CreateWebContent\n");
      return 1;
    }
    int index = 0;
    if (!m_web->Pop(&index)) {
      if (Stalled(&progress, &since)) {
        SetError(DicomText(IDS_FAILED_LOADING));
        return 1;
      }
      for (auto slept = kCancelPoll; slept <= kPoll && !Cancelled(); slept += kCancelPoll)
        std::this_thread::sleep_for(kCancelPoll);
      continue;
    }
    SImageInfo& entry = *m_entries[index];
    {
      std::lock_guard<std::recursive_mutex> g(entry.lock);
      // A repeated report of an image ends here uncounted, so written reaches the entry count only
      // when each image has its thumbnail.
      if (!entry.loaded || entry.webDone) continue;
    }
    if (!BuildWebContent(entry)) {
      SetError(entry.Error());
      DebugTrace(L"EXIT - _CreateWebContent\n");
      return 1;
    }
    ++written;
  }
  DebugTrace(L"EXIT - _CreateWebContent\n");
  return 0;
}

bool CDM_SaveSequence::BuildWebContent(SImageInfo& entry) {
  std::lock_guard<std::recursive_mutex> g(entry.lock);
  if (!entry.loaded || entry.webDone) return false;
  entry.webDone = true;
  DebugTrace(L"CDM_SaveSequence::SImageInfo::CreateWebContent(%d)\n", entry.index);
  if (!entry.image->HasSlice()) return false;
  if (m_webFolder.empty()) {
    entry.error = DicomText(IDS_IHE_ROOT_UNDEFINED);
    return false;
  }
  // The thumbnail takes the image's file name unchanged.
  const std::wstring path = m_webFolder + L"/" + entry.FileName(*this);
  bool noPixels = false;
  if (!entry.image->WriteThumbnail(path, &noPixels)) {
    entry.error = noPixels ? DicomText(IDS_NO_IMAGE_DATA)
                           : plat::Format(DicomText(IDS_CANNOT_SAVE_JPEG).c_str(), path.c_str());
    return false;
  }
  return true;
}

// --- the export's jobs ----------------------------------------------------------------------

CSaveSequenceDicom::CSaveSequenceDicom() { m_text = DicomText(29032); }

// Starts from the image's own numbers and counts the second one up while the name is taken: after
// 100/123456, the pair 1001/23456 becomes "100123457". Names stay taken for the life of the
// object, across saves too.
std::wstring CSaveSequenceDicom::GetFileName(const ISaveSequenceImage& image) {
  int first = 0, second = 0;
  image.GetPositionNumbers(&first, &second);
  // The file and thumbnail workers can ask for names at the same time.
  std::lock_guard<std::mutex> g(m_lock);
  // Wider than int, so counting up from the largest int does not overflow.
  long long number = second;
  std::wstring name = Name(first, number);
  while (m_given.count(name)) {
    const std::wstring taken = name;
    name = Name(first, ++number);
    DebugTrace(L"CSaveSequenceDicom: the name %s was given before; %d/%d is saved as %s\n",
               taken.c_str(), first, second, name.c_str());
  }
  m_given.insert(name);
  return name;
}

// Runs on the DICOM worker. Without a counter no text is shown. The m_cancel here is this class's
// own source and hides the base job's flag, which Cancelled still reads.
bool CSaveSequenceDicom::OnFileCreated() {
  if (m_counter) ++*m_counter;
  if (m_progress && m_counter)
    m_progress->ShowText(plat::Format(DicomText(29014).c_str(), *m_counter, m_total));
  return m_cancel ? m_cancel->IsCancelled() : false;
}

// The header and DICOM workers then return at once, while GetFileName still names the thumbnails.
CSaveSequenceWebContent::CSaveSequenceWebContent() {
  m_writeDicom = false;
  m_writeWebContent = true;
}
