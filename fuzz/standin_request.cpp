// The stand-in's request handling: the target's path, parameters and query, the cookie and the
// body of arbitrary requests, routed over a one-image archive with one user.
//
// Input: flags (bit 0: over HTTPS), the method, the target and the Cookie header (a line each),
// then the body. The user is "fuzz" with the password "fuzz".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "standin/archive.h"
#include "standin/config.h"
#include "standin/service.h"

namespace {

struct Fixture {
  standin::Config config;
  std::shared_ptr<const standin::Archive> archive;
};

const Fixture& GetFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    f.config.archive = ZOR_FUZZ_DATA "/standin";
    f.config.allowPasswordOverHttp = false;
    f.config.users["fuzz"] = standin::User{"fuzz", "Fuzz Reader", "Fuzz Hospital",
                                           standin::HashPassword("fuzz", 1)};
    f.archive = standin::Archive::Open(f.config.archive);
    return f;
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 1) return 0;
  const Fixture& fixture = GetFixture();
  zorfuzz::InputReader in(data, size);
  standin::HttpRequest request;
  request.secure = in.Byte() & 1;
  request.method = std::string(in.Line());
  request.target = std::string(in.Line());
  request.cookie = std::string(in.Line());
  request.body = in.RestString();
  standin::Service service(fixture.config, fixture.archive);
  std::size_t sum = 0;
  try {
    const standin::HttpReply reply = service.Handle(request);
    sum += reply.body.size() + reply.headers.size() + static_cast<std::size_t>(reply.status);
  } catch (const std::exception&) {
    // The connection answers 500 to what the routes throw.
  }
  zorfuzz::Consume(sum);
  return 0;
}
