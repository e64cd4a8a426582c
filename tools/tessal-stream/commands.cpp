// tessal-stream post: command lines to a graph; tessal-stream speedtest: latency and
// throughput to a server (see Usage in main.cpp).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/engine_string.h"
#include "tessal/channels/network_channel.h"
#include "tessal/filters/network_source.h"
#include "tessal/server/tessal_config.h"

namespace {

// What a speed-test reply may ask the client to read.
constexpr long long kMaxSample = 16 * 1024 * 1024;
// Together with the size limit this keeps the total at or below 16777216 * 10000 = 167772160000
// bytes, which fits in long long.
constexpr long long kMaxCount = 10000;

std::wstring W(const std::string& s) { return zor_from_utf8(s.c_str()); }
std::string N(const std::wstring& s) { return zor_to_utf8(s.c_str()); }

// Returns a channel that the caller must Release, or null when it cannot be created. The HTTP
// class is asked for the client interface directly; the socket class is created through its TCP
// interface and then queried.
tsl::IClientNetworkChannel* MakeChannel(bool http) {
  void* made = nullptr;
  if (http) {
    if (TessalCreateInstance(CLSID_HttpClientChannel, nullptr, 1, tsl::IID_IClientNetworkChannel,
                             &made) != S_OK)
      return nullptr;
    return static_cast<tsl::IClientNetworkChannel*>(made);
  }
  if (TessalCreateInstance(CLSID_SocketNetworkChannel, nullptr, 1, tsl::IID_ITcpNetworkChannel,
                           &made) != S_OK || !made)
    return nullptr;
  auto* tcp = static_cast<tsl::ITcpNetworkChannel*>(made);
  tcp->AttachConnection(nullptr);
  auto* channel = tsl::Query<tsl::IClientNetworkChannel>(tcp, tsl::IID_IClientNetworkChannel);
  // Released only after the query, which holds a reference of its own. If the query gave null,
  // this drops the last reference held here and null is returned.
  tcp->Release();
  return channel;
}

// Asks twice: first without a buffer to learn the length, then with one to get the text. A missing
// or empty header gives an empty string, so callers need no separate check.
std::wstring Header(tsl::INetworkChannel* c, const wchar_t* name) {
  DWORD length = 0;
  if (c->GetHeader(name, nullptr, &length) != S_OK || length == 0) return std::wstring();
  std::wstring value(length + 1, L'\0');
  DWORD size = length + 1;
  if (c->GetHeader(name, value.data(), &size) != S_OK) return std::wstring();
  // Cuts the value at its first terminator, so the unused end of the buffer does not stay in the
  // string as null characters.
  value.resize(std::wstring(value.c_str()).size());
  return value;
}

void PrintHeaders(tsl::INetworkChannel* c) {
  tsl::IString* text = nullptr;
  wchar_t separator = L'\n';
  if (c->GetHeaders(&text, &separator) == S_OK && text) {
    std::printf("%s", N(text->GetText()).c_str());
    // The string was handed out by GetHeaders and has to be released here, after its text has been
    // printed.
    text->Release();
  }
}

struct SOptions {
  bool http = false;
  std::string mode, proxy;
  std::vector<std::string> values;
};

// Starts at 2 to skip the program name and the subcommand. Words that are not known options become
// positional values in their order, and so does --proxy or --graph-mode when nothing follows it.
SOptions Parse(int argc, char** argv) {
  SOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--http")
      o.http = true;
    else if (a == "--graph-mode" && i + 1 < argc)
      o.mode = argv[++i];
    else if (a == "--proxy" && i + 1 < argc)
      o.proxy = argv[++i];
    else
      o.values.push_back(a);
  }
  return o;
}

// Has to run before MakeChannel, because the classes must be registered before an instance is
// created.
void Setup(bool http) {
  DebugQuiet(true);
  tsl::TslRegisterFilterClasses();
  Conf::Application.m_bUseHttpClientChannel.store(http);
}

// A non-zero ErrorNo in the reply: printed, 1.
int ReplyResult(tsl::INetworkChannel* c) {
  // A reply without ErrorNo, or with one that reads as 0, counts as success.
  const std::wstring error = Header(c, L"ErrorNo");
  if (!error.empty() && std::wcstol(error.c_str(), nullptr, 10) != 0) {
    std::fprintf(stderr, "error %s: %s\n", N(error).c_str(), N(Header(c, L"ErrorMsg")).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// post [--http] [--graph-mode M] [--proxy HOST:PORT] HOST PORT SECURE SESSION GRAPHID [LINE...]
// Without lines the command lines are read from standard input. SESSION "-" and GRAPHID 0
// create a graph. Prints the reply's headers.
int RunPost(int argc, char** argv) {
  SOptions o = Parse(argc, argv);
  // Five positional values are required; everything from the sixth on is a command line for the
  // body.
  if (o.values.size() < 5) return 2;
  Setup(o.http);
  std::string body;
  if (o.values.size() > 5) {
    for (std::size_t i = 5; i < o.values.size(); ++i) body += o.values[i] + "\n";
  } else {
    std::string line;
    while (std::getline(std::cin, line)) body += line + "\n";
  }
  tsl::IClientNetworkChannel* c = MakeChannel(o.http);
  if (!c) return 1;
  // Starts as failure, so each path that does not reach a good reply returns 1 without setting it.
  int result = 1;
  const HRESULT hr = c->Connect(W(o.values[0]).c_str(), static_cast<std::uint16_t>(std::atoi(o.values[1].c_str())),
                                std::atoi(o.values[2].c_str()) != 0, 60000);
  if (hr == S_OK) {
    c->SetHeader(L"Content-Type", L"application/raw");
    // With session S1 and graph 7 the header reads S1:7. A dash leaves the header out, which is
    // how a new graph is asked for.
    if (o.values[3] != "-")
      c->SetHeader(L"TessalSession", W(o.values[3] + ":" + o.values[4]).c_str());
    if (!o.mode.empty()) c->SetHeader(L"GraphMode", W(o.mode).c_str());
    if (!o.proxy.empty()) c->SetHeader(L"ProxyToName", W(o.proxy).c_str());
    if (!body.empty()) {
      // The size is in bytes and includes the newline added to each line: the single line "run"
      // gives 4.
      c->SetHeader(L"RawSize", std::to_wstring(body.size()).c_str());
      c->SetHeader(L"RawType", L"TEXT");
    }
    if (c->SendRequest(L"POST", body.data(), static_cast<std::uint32_t>(body.size())) == S_OK) {
      // Request and reply use the same channel object, so the request's headers are dropped before
      // the reply is read and printed.
      c->ClearHeaders();
      // A POST to an existing graph without lines is not answered.
      if (body.empty() && o.values[4] != "0") {
        result = 0;
      } else if (c->ReadHeader() == S_OK) {
        PrintHeaders(c);
        result = ReplyResult(c);
      } else {
        std::fprintf(stderr, "no reply\n");
      }
    }
  } else {
    std::fprintf(stderr, "connect failed: 0x%08X\n", static_cast<unsigned>(hr));
  }
  // Reached after a failed connect as well, so the channel is closed and released on every path
  // once it exists.
  c->Close();
  c->Release();
  return result;
}

// speedtest [--http] [--proxy HOST:PORT] HOST PORT SECURE latency|throughput
// Prints the reply's headers, then "latency-ms N" or "throughput bytes=N ms=N mbps=X".
int RunSpeedTest(int argc, char** argv) {
  SOptions o = Parse(argc, argv);
  // Requires exactly four values, so a stray word or an option without its value ends in the usage
  // status.
  if (o.values.size() != 4 || (o.values[3] != "latency" && o.values[3] != "throughput")) return 2;
  Setup(o.http);
  const std::string command = o.values[3] == "latency" ? "Latency" : "Throughput";
  tsl::IClientNetworkChannel* c = MakeChannel(o.http);
  if (!c) return 1;
  int result = 1;
  // Taken before Connect, so the latency includes setting up the connection as well as the request
  // and the reply header.
  const std::uint64_t start = plat::TickCount64();
  if (c->Connect(W(o.values[0]).c_str(), static_cast<std::uint16_t>(std::atoi(o.values[1].c_str())),
                 std::atoi(o.values[2].c_str()) != 0, 60000) == S_OK) {
    c->SetHeader(L"Content-Type", L"application/raw");
    c->SetHeader(L"SpeedTest", L"1");
    c->SetHeader(L"RawSize", std::to_wstring(command.size()).c_str());
    if (!o.proxy.empty()) c->SetHeader(L"ProxyToName", W(o.proxy).c_str());
    if (c->SendRequest(L"GET", command.data(), static_cast<std::uint32_t>(command.size())) == S_OK) {
      c->ClearHeaders();
      if (c->ReadHeader() == S_OK) {
        // Read before the headers are printed, so console output does not add to the latency. It
        // is also the start of the throughput time.
        const std::uint64_t headerAt = plat::TickCount64();
        PrintHeaders(c);
        result = ReplyResult(c);
        if (result == 0 && command == "Latency") {
          std::printf("latency-ms %llu\n", static_cast<unsigned long long>(headerAt - start));
        } else if (result == 0) {
          // A missing header converts to 0, which the range check below rejects.
          const long long size = std::wcstoll(Header(c, L"ThroughputSizeOfSample").c_str(), nullptr, 10);
          const long long count =
              std::wcstoll(Header(c, L"ThroughputNumberOfSamples").c_str(), nullptr, 10);
          // The server's values are outside input: bounded before anything is allocated.
          if (size <= 0 || count <= 0 || size > kMaxSample || count > kMaxCount) {
            std::fprintf(stderr, "invalid sample size or count: %lld x %lld\n", size, count);
            result = 1;
          } else {
            // One buffer is reused for all samples; the data is only counted, so memory use stays
            // at one sample.
            std::vector<char> sample(static_cast<std::size_t>(size));
            long long got = 0;
            // got grows only after a successful read, because break skips the loop's increment; a
            // sample that fails is not counted.
            for (long long i = 0; i < count; ++i, got += size)
              if (c->ReadData(sample.data(), static_cast<std::uint32_t>(size)) != S_OK) break;
            const std::uint64_t ms = plat::TickCount64() - headerAt;
            // mbps is in units of 1048576 bytes per second: 10485760 bytes in 2000 ms give 5.00. A
            // time of 0 ms prints 0.00 instead of dividing by zero.
            std::printf("throughput bytes=%lld ms=%llu mbps=%.2f\n", got,
                        static_cast<unsigned long long>(ms),
                        ms ? static_cast<double>(got) / 1048576.0 / (static_cast<double>(ms) / 1000.0) : 0.0);
            // A transfer that stopped early still prints its line but returns 1.
            result = got == size * count ? 0 : 1;
          }
        }
      } else {
        std::fprintf(stderr, "no reply\n");
      }
    }
  }
  c->Close();
  c->Release();
  return result;
}
