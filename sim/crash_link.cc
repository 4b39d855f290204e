/*
 * Turns link records into length-prefixed bytes and cuts them back out of a stream that may arrive
 * in arbitrary pieces. EncodeRecord and LinkReader::Next must agree on the payload layout of each
 * kind, so a change to one needs the same change in the other.
 */
#include "sim/crash_link.h"

namespace velmora::sim {
namespace {

constexpr size_t kHeader = 3;
constexpr size_t kMostText = 400;  // keeps a record well below PIPE_BUF

// Low byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::string EncodeRecord(const LinkRecord& r) {
  std::string payload;
  switch (r.kind) {
    case LinkRecord::kDelivered:
    case LinkRecord::kCovered:
      PutU32(&payload, static_cast<uint32_t>(r.account));
      PutU32(&payload, r.sequence);
      break;
    case LinkRecord::kBlocked:
      PutU32(&payload, static_cast<uint32_t>(r.account));
      break;
    case LinkRecord::kViolation:
      payload = r.text.substr(0, kMostText);
      break;
    case LinkRecord::kFaults:
      for (uint32_t n : r.counts) PutU32(&payload, n);
      break;
    case LinkRecord::kReady:
      break;
  }
  std::string out;
  out.push_back(static_cast<char>(r.kind));
  out.push_back(static_cast<char>(payload.size() & 0xff));
  // The length is low byte first too: a 400-byte text gives 0x90, 0x01. Two bytes hold at most
  // 65535, a limit to keep in mind for a new kind.
  out.push_back(static_cast<char>(payload.size() >> 8));
  return out + payload;
}

std::optional<LinkRecord> LinkReader::Next() {
  if (pending_.size() < kHeader) return std::nullopt;
  const size_t length = static_cast<unsigned char>(pending_[1]) |
                        static_cast<size_t>(static_cast<unsigned char>(pending_[2])) << 8;
  // An incomplete record stays in pending_ untouched, so the caller adds more bytes and calls
  // again.
  if (pending_.size() < kHeader + length) return std::nullopt;
  LinkRecord r;
  r.kind = static_cast<LinkRecord::Kind>(pending_[0]);
  const std::string payload = pending_.substr(kHeader, length);
  pending_.erase(0, kHeader + length);
  const bool pair = r.kind == LinkRecord::kDelivered || r.kind == LinkRecord::kCovered;
  if ((pair && length == 8) || (r.kind == LinkRecord::kBlocked && length == 4)) {
    r.account = static_cast<int>(GetU32(payload, 0));
    if (pair) r.sequence = GetU32(payload, 4);
  } else if (r.kind == LinkRecord::kViolation) {
    r.text = payload;
  } else if (r.kind == LinkRecord::kFaults && length % 4 == 0) {
    for (size_t at = 0; at < length; at += 4) r.counts.push_back(GetU32(payload, at));
  } else if (r.kind != LinkRecord::kReady || length != 0) {
    // An unknown kind or a length that does not fit its kind ends up here. Its bytes are already
    // consumed, so reading goes on at the next record and the problem surfaces as a violation.
    r.kind = LinkRecord::kViolation;
    r.text = "an unreadable record from the child host";
  }
  return r;
}

}  // namespace velmora::sim
