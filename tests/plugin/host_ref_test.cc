// HostRef is the one holder of host objects: every object is given back
// exactly once whatever path it leaves by, and a packer's buffer is freed
// before the packer goes. The simulated host counts what is alive.
#include "plugin/host_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "hostsim/sim_host.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class HostRefTest : public PluginTest {
 protected:
  SimContext& c_ = AddContext(false);
  const hostsim::LiveCounts before_ = hostsim::LiveObjects();

  long Messages() const { return hostsim::LiveObjects().messages - before_.messages; }
  long Packers() const { return hostsim::LiveObjects().packers - before_.packers; }
  long Buffers() const { return hostsim::LiveObjects().pack_buffers - before_.pack_buffers; }

  // A packer that holds a buffer, as one does after EndPack.
  IPacker* PackerWithBuffer() {
    IPacker* p = c_.CreatePacker(32);
    p->BeginPack();
    p->AddField("a", 'I', 255, 4);
    p->AddInt(1);
    p->EndPack();
    return p;
  }
};

TEST_F(HostRefTest, EachWayOutGivesTheObjectBackOnce) {
  const struct {
    const char* name;
    void (*leave)(HostRef<IHostMessage>& ref);
    bool gone_before_scope_end;
  } ways[] = {
      {"destroyed", [](HostRef<IHostMessage>&) {}, false},
      {"reset", [](HostRef<IHostMessage>& r) { r.reset(); }, true},
      {"moved out, then the new holder destroyed",
       [](HostRef<IHostMessage>& r) { HostRef<IHostMessage> other(std::move(r)); }, true},
      {"moved over", [](HostRef<IHostMessage>& r) { HostRef<IHostMessage>() = std::move(r); },
       true},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    {
      HostRef<IHostMessage> ref(c_.CreateMessage());
      ASSERT_EQ(Messages(), 1);
      w.leave(ref);
      EXPECT_EQ(static_cast<bool>(ref), !w.gone_before_scope_end);
      EXPECT_EQ(Messages(), w.gone_before_scope_end ? 0 : 1);
    }
    EXPECT_EQ(Messages(), 0) << "given back once, by whoever held it last";
  }
}

TEST_F(HostRefTest, ResetToTheSameObjectKeepsItAlive) {
  HostRef<IHostMessage> ref(c_.CreateMessage());
  IHostMessage* m = ref.get();
  ref.reset(m);  // taken again before the old reference goes
  EXPECT_EQ(ref.get(), m);
  EXPECT_EQ(Messages(), 1);
  ref.reset();
  EXPECT_EQ(Messages(), 0);
}

// Records the calls a holder makes, in order.
class RecordingPacker : public IPacker {
 public:
  std::string calls;
  int VELMORA_CALL AddRef() override { return calls += 'A', 1; }
  int VELMORA_CALL Release() override { return calls += 'R', 0; }
  int VELMORA_CALL BeginPack() override { return 0; }
  int VELMORA_CALL AddField(const char*, char, int, int) override { return 0; }
  int VELMORA_CALL AddStr(const char*) override { return 0; }
  int VELMORA_CALL AddInt(int) override { return 0; }
  int VELMORA_CALL AddChar(char) override { return 0; }
  int VELMORA_CALL AddRaw(const void*, int) override { return 0; }
  int VELMORA_CALL EndPack() override { return 0; }
  void* VELMORA_CALL GetPackBuf() override { return calls += 'G', &buffer_; }
  int VELMORA_CALL GetPackLen() override { return 1; }
  int VELMORA_CALL FreePackBuf(void* buffer) override {
    calls += buffer == &buffer_ ? 'F' : 'f';
    return 0;
  }

 private:
  char buffer_ = 0;
};

TEST(HostRefPackerTest, APackersBufferIsFreedJustBeforeItsRelease) {
  RecordingPacker a, b;
  {
    HostRef<IPacker> packer(&a);
    packer.reset(&b);  // b is taken before a goes
    EXPECT_EQ(a.calls, "AGFR");
    EXPECT_EQ(b.calls, "A");
  }
  EXPECT_EQ(b.calls, "AGFR");
}

TEST_F(HostRefTest, NoHostPackerOrBufferOutlivesItsHolder) {
  {
    HostRef<IPacker> packer(PackerWithBuffer());
    ASSERT_EQ(Buffers(), 1);
    packer.reset(PackerWithBuffer());
    EXPECT_EQ(Packers(), 1);
    EXPECT_EQ(Buffers(), 1);
  }
  EXPECT_EQ(Packers(), 0);
  EXPECT_EQ(Buffers(), 0);
}

}  // namespace
}  // namespace velmora::testing
