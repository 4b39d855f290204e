// A small seeded random source whose sequence is the same on every platform
// and standard library (splitmix64), so one seed makes one scenario.
// Not thread-safe: each stream belongs to one thread.
#ifndef VELMORA_SIM_RANDOM_H_
#define VELMORA_SIM_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace velmora::sim {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // An independent stream for item `n` of the stream named `salt`.
  static Random For(uint64_t seed, uint64_t salt, uint64_t n) {
    Random mix(seed ^ (salt * 0x9E3779B97F4A7C15ull));
    for (int i = 0; i < 2; ++i) mix.Next();
    return Random(mix.Next() ^ (n * 0xD1B54A32D192ED03ull));
  }

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1; 0 when n is 0.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  int64_t Between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low + 1)));
  }
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  bool Chance(double p) { return p > 0 && Unit() < p; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_RANDOM_H_
