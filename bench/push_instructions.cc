// A fixed number of in-order pushes for callgrind (bench/callgrind.sh), which
// counts only what runs inside VelmoraMeasuredPushes on the host thread, so
// building the reports and the plug-in's start are left out.
// Usage: velmora_push_instructions <plugin|logged|floor|hostcalls> <17|23|33101> <deal|entrust>
//                                  <count> [accounts]
//   plugin:    Receive of in-order pushed reports for a subscriber of the issue type
//   logged:    the same with logging on (log=1), each push writing its lines
//   floor:     Receive of the same reports with an issue type the plug-in passes on
//   hostcalls: the host calls of the designed push path alone (host_call_model.h)
//   accounts:  the subscriptions in the context, the measured one among them (1)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/host_call_model.h"
#include "bench/sample_reports.h"
#include "bench/work_folder.h"

namespace {

struct Pushes {
  velmora::bench::BenchHost* host;
  std::vector<velmora::bench::MessageRef>* messages;
  bool host_calls;
  int issue_type;
};

void Deliver(Pushes* p) {
  for (auto& m : *p->messages) {
    if (p->host_calls) {
      velmora::bench::ReplayPushHostCalls(&p->host->context(), m.get(), p->issue_type);
    } else {
      p->host->Receive(m.get());
    }
  }
}

}  // namespace

// The name callgrind.sh collects under; noinline so that the name exists.
extern "C" __attribute__((noinline)) void VelmoraMeasuredPushes(Pushes* p) { Deliver(p); }

int main(int argc, char** argv) {
  using namespace velmora::bench;
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: %s <plugin|logged|floor|hostcalls> <17|23|33101> <deal|entrust> "
                 "<count> [accounts]\n",
                 argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int issue_type = std::atoi(argv[2]);
  const char kind = std::string(argv[3]) == "deal" ? kDeal : kEntrust;
  const int count = std::atoi(argv[4]);
  const int accounts = argc == 6 ? std::atoi(argv[5]) : 1;
  const bool floor = path == "floor";
  const bool logged = path == "logged";
  if (count <= 0 || accounts <= 0 ||
      (path != "plugin" && !logged && !floor && path != "hostcalls") ||
      (issue_type != 17 && issue_type != 23 && issue_type != 33101)) {
    return 2;
  }

  WorkFolder folder(logged ? "log=1\n" : "log=0\n");
  uint64_t posted = 0;
  {
    BenchHost host;
    const std::string account = "I" + std::to_string(issue_type);
    // The others first, drained once with the measured one's subscribe.
    for (int i = 1; i < accounts; ++i) {
      if (!host.SendSubscribe("A" + std::to_string(100000 + i), issue_type, 1)) return 1;
    }
    if (!host.Subscribe(account, issue_type, 1)) return 1;
    PushFactory factory(kind, account);
    uint32_t next = 2;
    auto make = [&] { return floor ? factory.Make(2, 17) : factory.Make(next++); };
    // A first round warms the allocator and the plug-in's maps.
    std::vector<MessageRef> warm, measured;
    for (int i = 0; i < 200; ++i) warm.push_back(make());
    for (int i = 0; i < count; ++i) measured.push_back(make());
    Pushes w{&host, &warm, path == "hostcalls", issue_type};
    Deliver(&w);
    const uint64_t before = host.reports_posted();
    Pushes p{&host, &measured, path == "hostcalls", issue_type};
    VelmoraMeasuredPushes(&p);
    posted = host.reports_posted() - before;
    host.DrainDispatcher();
  }
  std::printf("%s %d %s: %d reports measured, %llu posted\n", path.c_str(), issue_type, argv[3],
              count, static_cast<unsigned long long>(posted));
  return posted == static_cast<uint64_t>(count) ? 0 : 1;
}
