// The codec's workers follow the processors the process may run on, and the bytes written do
// not depend on how many there are.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <vector>

#include "codec/FileCodec.h"
#include "codec/platform/Processors.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

// Keeps this process (on Linux this thread, whose mask the count is read from) to the first
// `count` processors of those it may use, for its lifetime; then gives back the rest.
class OnlyProcessors {
 public:
  explicit OnlyProcessors(unsigned count) {
#ifdef _WIN32
    DWORD_PTR system = 0;
    EXPECT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &saved_, &system));
    DWORD_PTR kept = 0;
    for (DWORD_PTR bit = 1, left = count; bit != 0 && left > 0; bit <<= 1) {
      if (saved_ & bit) kept |= bit, --left;
    }
    EXPECT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), kept));
#else
    EXPECT_EQ(::sched_getaffinity(0, sizeof saved_, &saved_), 0);
    cpu_set_t kept;
    CPU_ZERO(&kept);
    for (int cpu = 0, left = static_cast<int>(count); cpu < CPU_SETSIZE && left > 0; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &kept), --left;
    }
    EXPECT_EQ(::sched_setaffinity(0, sizeof kept, &kept), 0);
#endif
  }
  ~OnlyProcessors() {
#ifdef _WIN32
    ::SetProcessAffinityMask(::GetCurrentProcess(), saved_);
#else
    ::sched_setaffinity(0, sizeof saved_, &saved_);
#endif
  }
  OnlyProcessors(const OnlyProcessors&) = delete;
  OnlyProcessors& operator=(const OnlyProcessors&) = delete;

 private:
#ifdef _WIN32
  DWORD_PTR saved_ = 0;
#else
  cpu_set_t saved_;
#endif
};

TEST(Processors, WorkersFollowTheAffinityAndTheBytesStayTheSame) {
  const unsigned all = codec::UsableProcessors();
  ASSERT_GE(all, 1u);
  TempDir dir;
  // Several pieces for the workers at each level.
  const Bytes plain = Concat({TextLike(5 << 20, 3), Random(1 << 20, 4), Bytes(1 << 20, 0)});
  WriteFile(dir.path() / "plain", plain);
  const codec::TZCompressionLevel levels[] = {codec::TZCompressionLevel::zcNone,
                                              codec::TZCompressionLevel::zcDefault,
                                              codec::TZCompressionLevel::zcMax};
  std::vector<Bytes> onAll;
  for (const auto level : levels) {
    codec::CompressFile(dir.path() / "plain", dir.path() / "all.zip", level);
    onAll.push_back(ReadFile(dir.path() / "all.zip"));
  }
  for (const unsigned count : {1u, 2u, 3u}) {
    if (count >= all) break;
    SCOPED_TRACE(std::to_string(count) + " of " + std::to_string(all) + " processors");
    const OnlyProcessors only(count);
    EXPECT_EQ(codec::UsableProcessors(), count);
    for (std::size_t i = 0; i < std::size(levels); ++i) {
      codec::CompressFile(dir.path() / "plain", dir.path() / "some.zip", levels[i]);
      EXPECT_TRUE(ReadFile(dir.path() / "some.zip") == onAll[i])
          << "level " << static_cast<int>(levels[i]);
    }
  }
  EXPECT_EQ(codec::UsableProcessors(), all) << "the mask given back";
}

}  // namespace
