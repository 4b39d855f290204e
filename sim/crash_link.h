// What a child host tells the parent through the pipe during crash rounds:
// each report delivered in order (written inside PostMessage, before it
// returns), each account blocked by a refused query, each violation its own
// checker found, that its clients have subscribed, and, from a child that ran
// to its end, how many accounts its completeness check covered and the faults
// its upstream made. A record is a kind
// byte, a two-byte length and the payload, written with one write() call.
// Not thread-safe: a reader belongs to one thread; Encode may run anywhere.
#ifndef VELMORA_SIM_CRASH_LINK_H_
#define VELMORA_SIM_CRASH_LINK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::sim {

struct LinkRecord {
  enum Kind : char {
    kReady = 'R',
    kDelivered = 'D',
    kBlocked = 'B',
    kViolation = 'V',
    kCovered = 'C',
    kFaults = 'F'
  };
  Kind kind = kReady;
  int account = -1;       // kCovered: the accounts covered
  uint32_t sequence = 0;  // kCovered: the accounts not covered, being blocked
  std::string text;       // kViolation
  // kFaults: pushes lost, reordered, duplicated; queries refused; answers delayed.
  std::vector<uint32_t> counts;
};

std::string EncodeRecord(const LinkRecord& r);

// Cuts whole records off the front of what the pipe gave so far.
class LinkReader {
 public:
  void Add(const std::string& bytes) { pending_ += bytes; }
  std::optional<LinkRecord> Next();
  // Bytes of a record the child did not finish: never after a kill, since
  // each record is one write.
  size_t Leftover() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_CRASH_LINK_H_
