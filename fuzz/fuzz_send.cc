// Send with a fuzzed client request: function id, issue type, client value,
// routing items and a body in tag 54 and/or tag 8 that is a result set of
// fuzzed columns and cells, or raw bytes. Beyond the sanitizers it checks
// that whatever Send posts (an error reply) holds the error set alone: the
// request's own body, which may carry its password, never goes back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/plugin_session.h"

namespace velmora::fuzz {
namespace {

thread_local bool t_in_send = false;

PluginSession& Session() {
  static PluginSession session([](hostsim::SimContext&) {});
  return session;
}

// Posts on other threads are the dispatcher's answers, none of Send's.
void CheckPost(const hostsim::Recorded& posted) {
  if (!t_in_send) return;
  if (posted.message.Has(8)) Fail("an error reply kept the request's tag 8 body");
  const auto body = posted.message.Raw(54);
  if (!body) return;  // no packer: no body at all
  const auto set = hostsim::DecodeResultSet(body->data(), body->size());
  if (!set || set->columns.size() != 2 || set->columns[0].name != "error_no" ||
      set->columns[1].name != "error_info") {
    Fail("an error reply holds more than its error set");
  }
}

int32_t FunctionId(FuzzInput& in) {
  const uint8_t b = in.Byte() % 8;
  if (b < 4) return 620001;
  if (b < 7) return 620002;
  return in.I32();
}

int32_t IssueType(FuzzInput& in) {
  static const int32_t kIssueTypes[] = {23, 17, 33101, 23, 18, 0};
  const uint8_t b = in.Byte() % 7;
  return b < 6 ? kIssueTypes[b] : in.I32();
}

std::string Body(FuzzInput& in) {
  if (in.Byte() % 4 == 3) return in.Text();
  return hostsim::EncodeResultSet(FuzzSet(in));
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::fuzz;
  PluginSession& session = Session();
  static const bool hooked = [&] {
    session.context().SetPostHandler(&CheckPost);
    return true;
  }();
  (void)hooked;

  {
    FuzzInput in(data, size);
    velmora::hostsim::MessageRef request = velmora::hostsim::SimMessage::New();
    request->GetField(5)->SetInt(FunctionId(in), 0);
    request->GetField(53)->SetInt(IssueType(in), 0);
    request->GetField(11)->SetInt(in.I32(), 0);
    const int routing_items = in.Byte() % 7;
    for (int i = 0; i < routing_items; ++i) {
      if (in.Flag()) {
        request->GetField(10)->SetStr(in.Text().c_str(), i);
      } else {
        request->GetField(10)->SetInt(in.I32(), i);
      }
    }
    switch (in.Byte() % 4) {
      case 0:
        SetRaw(request.get(), 54, Body(in));
        break;
      case 1:
        SetRaw(request.get(), 8, Body(in));
        break;
      case 2:
        SetRaw(request.get(), 54, Body(in));
        SetRaw(request.get(), 8, Body(in));
        break;
      default:
        break;
    }
    t_in_send = true;
    ::Send(&session.context(), request.get(), 0);
    t_in_send = false;
  }  // the request is given back before a cycle's count of live objects
  session.AfterInput();
  return 0;
}
