// The plug-in loaded on one simulated context, with its worker threads
// running (logging and the timed query on), for the Send and Receive targets.
// Upstream echoes every request the dispatcher sends as its answer, so no
// task stays in flight for good. Every kCycle inputs the context is unloaded,
// which stops the workers; then every host object the plug-in took must have
// been given back, and the next input finds the context loaded afresh.
#ifndef VELMORA_FUZZ_PLUGIN_SESSION_H_
#define VELMORA_FUZZ_PLUGIN_SESSION_H_

#include <filesystem>
#include <functional>

#include "fuzz/fuzz_support.h"
#include "plugin/push_manager.h"

namespace velmora::fuzz {

class PluginSession {
 public:
  static constexpr int kCycle = 256;

  // `setup` runs after every Load (it subscribes what the target needs).
  explicit PluginSession(std::function<void(hostsim::SimContext&)> setup)
      : setup_(std::move(setup)) {
    EnterScratchFolder();
    // The session's own plug-in state, never destroyed either: the exports
    // use it from here on.
    manager_ = new CPushManager;
    use_manager_ = new ScopedManagerForTesting(manager_);
    WriteText("velmora.ini", "log=1\ntimedquery=1\n");
    // Never destroyed: the workers must be stopped before it goes (at exit, below).
    context_ = new hostsim::SimContext(hostsim::LinkedPlugin());
    context_->SetRecordPosts(false);
    context_->sender().SetRecord(false);
    context_->sender().SetHandler([](hostsim::SimContext& c, const hostsim::MessageData& request) {
      hostsim::MessageRef answer = hostsim::SimMessage::New(request);
      answer->ChangeToReply();
      c.plugin().Receive(&c, answer.get(), 0);
    });
    Reload();
    // Registered after the first Load, so it runs before the destructors of
    // whatever the plug-in set up then: a host that unloads before it exits.
    static PluginSession* self = this;
    std::atexit([] { ::UnLoad(self->context_); });
  }

  hostsim::SimContext& context() { return *context_; }
  CPushManager& manager() { return *manager_; }

  void AfterInput() {
    if (++inputs_ % kCycle != 0) return;
    ::UnLoad(context_);
    if (manager_->registry().started()) Fail("the workers still run after the last UnLoad");
    const hostsim::LiveCounts live = hostsim::LiveObjects();
    if (live.Total() != 0 || live.pack_buffers != 0) {
      std::fprintf(stderr, "left: %ld messages, %ld packers, %ld unpackers, %ld buffers\n",
                   live.messages, live.packers, live.unpackers, live.pack_buffers);
      Fail("host objects left after the last UnLoad");
    }
    // Keeps the scratch folder small: the writers are closed now.
    std::error_code ec;
    std::filesystem::remove_all("Log", ec);
    std::filesystem::remove_all("flow", ec);
    Reload();
  }

 private:
  void Reload() {
    if (!::Load(context_, 0)) Fail("Load refused the context");
    setup_(*context_);
  }

  std::function<void(hostsim::SimContext&)> setup_;
  CPushManager* manager_ = nullptr;
  ScopedManagerForTesting* use_manager_ = nullptr;
  hostsim::SimContext* context_ = nullptr;
  long inputs_ = 0;
};

}  // namespace velmora::fuzz

#endif  // VELMORA_FUZZ_PLUGIN_SESSION_H_
