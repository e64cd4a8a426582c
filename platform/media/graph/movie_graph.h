// A movie graph of our own in place of DirectShow: filters with pins, a filter graph manager
// with media control, seeking and events, a pass-through colour converter and a windowless
// video renderer, under the Windows class and interface ids and with the codes callers test.
//
// Frames travel by pull: an output pin that can give frames answers IMovieFrameSource; the
// converter's output pin forwards to its input's peer; the renderer pulls the frame due from
// its input's peer. Pacing is the graph's own player thread on the monotonic counter (sleep to
// within 2 ms of the due time, then spin); the renderer draws from that thread through a DC of
// its clipping window and counts the frames drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/ui/types.h"

using LONGLONG = std::int64_t;
using REFERENCE_TIME = std::int64_t;
using LONG_PTR = std::intptr_t;
using OAFilterState = long;
using OAHWND = std::intptr_t;

inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Event codes.
inline constexpr long EC_COMPLETE = 0x01;
inline constexpr long EC_USERABORT = 0x02;
inline constexpr long EC_ERRORABORT = 0x03;
inline constexpr long EC_DISPLAY_CHANGED = 0x16;
// Seeking flags.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
// The windowless mode of the renderer.
inline constexpr DWORD VMRMode_Windowless = 2;
inline constexpr int kMaxVmrMonitors = 16;

extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_VideoMixingRenderer;
extern const CLSID CLSID_Colour;
extern const GUID TIME_FORMAT_FRAME;
extern const GUID TIME_FORMAT_MEDIA_TIME;
extern const IID IID_IBaseFilter;
extern const IID IID_IPin;
extern const IID IID_IEnumPins;
extern const IID IID_IFilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaSeeking;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaEventEx;
extern const IID IID_IMediaEventSink;
extern const IID IID_IVMRWindowlessControl;
extern const IID IID_IVMRFilterConfig;
extern const IID IID_IVMRMonitorConfig;
extern const IID IID_IQualProp;
extern const IID IID_IMovieFrameSource;

struct IBaseFilter;
struct IFilterGraph;

struct IPin : IUnknown {
  virtual HRESULT Connect(IPin* receivePin, const void* mediaType) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const void* mediaType) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  // The filter the pin belongs to (with a reference).
  virtual HRESULT QueryFilter(IBaseFilter** filter) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumPins() = default;
};

struct IBaseFilter : IUnknown {
  virtual HRESULT EnumPins(IEnumPins** out) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const wchar_t* name) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT FindFilterByName(const wchar_t* name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const void* mediaType) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT SetLogFile(std::uintptr_t file) = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // VFW_S_STATE_INTERMEDIATE while a transition is not complete within the time.
  virtual HRESULT GetState(long milliseconds, OAFilterState* state) = 0;
  virtual HRESULT StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

// Positions in frames (TIME_FORMAT_FRAME, the default) or 100-ns units.
struct IMediaSeeking : IUnknown {
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* position) = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                               DWORD stopFlags) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;

 protected:
  ~IMediaSeeking() = default;
};

struct IMediaEvent : IUnknown {
  // E_ABORT when no event came within the time.
  virtual HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long milliseconds) = 0;
  virtual HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
  // Each queued event posts `message` (lParam the instance value) to the window.
  virtual HRESULT SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) = 0;

 protected:
  ~IMediaEventEx() = default;
};

struct IMediaEventSink : IUnknown {
  virtual HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IVMRFilterConfig : IUnknown {
  virtual HRESULT SetRenderingMode(DWORD mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* mode) = 0;

 protected:
  ~IVMRFilterConfig() = default;
};

struct IVMRWindowlessControl : IUnknown {
  virtual HRESULT SetVideoClippingWindow(plat::ui::Hwnd window) = 0;
  virtual HRESULT SetVideoPosition(const plat::ui::Rect* source, const plat::ui::Rect* dest) = 0;
  virtual HRESULT GetVideoPosition(plat::ui::Rect* source, plat::ui::Rect* dest) = 0;
  virtual HRESULT GetNativeVideoSize(long* width, long* height, long* aspectX, long* aspectY) = 0;
  virtual HRESULT RepaintVideo(plat::ui::Hwnd window, void* dc) = 0;
  virtual HRESULT DisplayModeChanged() = 0;

 protected:
  ~IVMRWindowlessControl() = default;
};

// A monitor of the renderer: its id (the monitor's number in the display list as a GUID's
// first field), rectangle, primary flag and device name.
struct VMRGUID {
  plat::Guid* pGUID = nullptr;
  plat::Guid GUID;
};
struct VMRMONITORINFO {
  VMRGUID guid;
  plat::ui::Rect rcMonitor;
  void* hMon = nullptr;
  DWORD dwFlags = 0;  // 1: primary
  wchar_t szDevice[32] = {};
};

struct IVMRMonitorConfig : IUnknown {
  // E_INVALIDARG for a monitor it did not list.
  virtual HRESULT SetMonitor(const VMRGUID* monitor) = 0;
  virtual HRESULT GetMonitor(VMRGUID* monitor) = 0;
  virtual HRESULT GetAvailableMonitors(VMRMONITORINFO* info, DWORD max, DWORD* count) = 0;

 protected:
  ~IVMRMonitorConfig() = default;
};

struct IQualProp : IUnknown {
  virtual HRESULT get_FramesDrawn(int* frames) = 0;
  virtual HRESULT get_FramesDroppedInRenderer(int* frames) = 0;

 protected:
  ~IQualProp() = default;
};

// A frame: 32-bit BGRX pixels, rows top-down, kept alive by its holder.
struct SMovieFrame {
  int width = 0;
  int height = 0;
  const std::uint32_t* pixels = nullptr;
  std::shared_ptr<const void> holder;
};

// What an output pin that gives frames answers (our own interface).
struct IMovieFrameSource : IUnknown {
  virtual HRESULT GetFrameCount(LONGLONG* count) = 0;
  // Frames per second at rate 1.
  virtual HRESULT GetFrameRate(double* rate) = 0;
  virtual HRESULT GetFrame(LONGLONG index, SMovieFrame* frame) = 0;

 protected:
  ~IMovieFrameSource() = default;
};

namespace plat::media {

// Supplies the three classes to plat::com (once; also done by the first creation helper).
void RegisterMovieClasses();

// A base for filters written elsewhere (sources): pins are made by the filter; the base
// answers IBaseFilter and keeps the graph state. Reference counted.
class CMovieFilter : public IBaseFilter {
 public:
  CMovieFilter();
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT EnumPins(IEnumPins** out) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const wchar_t* name) override;

  // Adds a pin (the filter keeps it); frame pins answer IMovieFrameSource through `source`.
  IPin* AddPin(PIN_DIRECTION direction, IMovieFrameSource* source = nullptr);
  FILTER_STATE GetFilterState() const;
  IFilterGraph* GetGraph() const;

 protected:
  virtual ~CMovieFilter();

 private:
  struct SState;
  std::unique_ptr<SState> m_state;
};

}  // namespace plat::media
