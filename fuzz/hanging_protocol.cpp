// A hanging protocol read from its control text, written, read again, fitted to a monitor count
// and cleared of unused monitors; the same text read as a resource-list reply.
//
// Input: one byte (the monitor count, 1..8; bit 7: read the list as kind 6), then the text
// (UTF-8).
#include "viewer/model/hanging_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());
  CHangingProtocol protocol;
  if (protocol.LoadFromControlText(text) == 0) {
    CConfigFileLoader out;
    protocol.Save(&out);
    CHangingProtocol again;
    again.LoadFromControlText(out.SaveToText());
    again.FitToMonitorCount(1 + (flags & 7));
    again.RemoveUnusedMonitors();
    (void)again.CountEmptyPlaceholderMonitors();
    (void)again.GetMonitorSpan();
    (void)again.FormatMonitorResolutions();
    SLogicArea area;
    again.FindLogicAreaOfMonitor(flags & 7, area);
  }
  std::vector<CResStore::SResData> list;
  CResStore::ParseResourceList(text, list, 36, 1,
                               flags & 0x80 ? TRANSPORT_I5_ADAPTOR : TRANSPORT_HTTPS);
  CResStore::RemoveShadowedSystemEntries(list);
  return 0;
}
