// How unkind the simulated host is, process-wide: whether Prepare keeps the
// tags a message had, whether calls after a context's UnLoad are counted
// (poisoned), and how often host calls fail. The default is the kind host
// the plug-in first met. The counters are process-wide too.
//
// Poisoning: SimContext::MarkUnloaded (sim_host.h), called right after the
// plug-in's UnLoad for the context returned, flags the context, its sender
// and every message, packer and unpacker the context made that is still
// alive (and any it makes while flagged). Every call through a flagged object
// is counted in PoisonedCalls() and still does what it did, so nothing
// crashes. Revive un-flags the context and its sender; the objects made
// before stay flagged, since no attachment may use them again.
//
// Faults: a failed CreateMessage/CreatePacker returns null; a failed
// GetBuffer returns null and sets *length to 0; a failed LoadBuffer returns
// -1 and leaves the message empty. CreateUnpacker and PostMessage never fail.
// The rate draws come from `seed` alone: one sequence per kind of call, so on
// one thread the same calls fail in every run. Within a FaultKeyScope the
// draws of that thread come from the seed, the key and the number of the call
// within the scope instead: the same thing befallen fails alike whichever
// thread and moment it meets.
//
// Thread-safety: every function here may be called from any thread; a change
// of strictness is seen by calls that start after it returns.
#ifndef VELMORA_HOSTSIM_STRICT_HOST_H_
#define VELMORA_HOSTSIM_STRICT_HOST_H_

#include <cstdint>
#include <string>

namespace velmora::hostsim {

struct HostStrictness {
  bool keep_tags_on_prepare = false;  // Prepare sets tag 5 and keeps every other tag
  bool poison_after_unload = false;   // MarkUnloaded poisons a context and what it made
  double fault_rate = 0;  // each CreateMessage/CreatePacker/GetBuffer/LoadBuffer fails at this rate
  uint64_t seed = 1;      // of the fault draws
};
// Also restarts the fault draws from the seed.
void SetHostStrictness(const HostStrictness& s);
HostStrictness CurrentHostStrictness();

// Sets a strictness for a scope and restores the previous one (tests).
class ScopedHostStrictness {
 public:
  explicit ScopedHostStrictness(const HostStrictness& s);
  ~ScopedHostStrictness();
  ScopedHostStrictness(const ScopedHostStrictness&) = delete;
  ScopedHostStrictness& operator=(const ScopedHostStrictness&) = delete;

 private:
  const HostStrictness previous_;
};

// Keys the fault draws of this thread's host calls until it ends (see
// above); scopes nest.
class FaultKeyScope {
 public:
  explicit FaultKeyScope(uint64_t key);
  ~FaultKeyScope();
  FaultKeyScope(const FaultKeyScope&) = delete;
  FaultKeyScope& operator=(const FaultKeyScope&) = delete;

 private:
  const uint64_t previous_key_;
  const bool previous_keyed_;
  uint64_t previous_counts_[4];  // one per HostCall
};

enum class HostCall { kCreateMessage, kCreatePacker, kGetBuffer, kLoadBuffer };
// The next `count` calls of `call` (any context or message) fail, before any
// rate draw; replaces what an earlier call left pending. Counted as injected.
void FailNextHostCalls(HostCall call, int count);

struct HostFaultCounts {
  uint64_t create_message = 0, create_packer = 0, get_buffer = 0, load_buffer = 0;
  uint64_t Total() const;
};
// Faults injected so far (rate and FailNextHostCalls both count; the
// SimContext switches SetCreateMessageFails/SetCreatePackerFails do not).
HostFaultCounts InjectedFaults();
uint64_t PoisonedCalls();  // calls made through poisoned objects so far
// The first few poisoned calls, one a line, e.g. "Release on a message of
// context 0x..", and how many more there were; "" when there were none.
std::string PoisonedCallReport();
// Zeroes both counts, forgets the pending FailNextHostCalls and restarts the
// fault draws from the seed (tests).
void ResetHostCounters();

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_STRICT_HOST_H_
