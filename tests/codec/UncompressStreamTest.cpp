// UncompressStream on memory buffers: where it starts, where it appends, where it stops.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

// Builds memory buffers around zlib streams and checks what UncompressStream leaves behind: the
// decoded bytes, and a source position just past the stream's last byte. That position lets calls
// be chained, one stream to a call, while a stream that ends early must throw.
TEST(UncompressStream, DecodesFromThePositionAppendsAtThePositionAndStopsAtTheStreamEnd) {
  const Bytes plain = TextLike(300'000);
  const Bytes stream = ZlibStream(plain, 9);
  const Bytes prefix = {'P', 'R', 'E'};
  const Bytes trailing = {'j', 'u', 'n', 'k', 0, 1, 2};
  codec::MemoryStream source(Concat({prefix, stream, trailing}));
  source.SetPosition(static_cast<std::int64_t>(prefix.size()));
  codec::MemoryStream destination(Bytes{'h', 'd', 'r'});
  destination.SetPosition(3);

  codec::UncompressStream(source, destination);

  EXPECT_EQ(destination.Bytes(), Concat({Bytes{'h', 'd', 'r'}, plain}));
  EXPECT_EQ(source.Position(), static_cast<std::int64_t>(prefix.size() + stream.size()));
  // Room for more than the seven trailing bytes, so the count returned by Read shows that nothing
  // else is left.
  Bytes rest(16);
  rest.resize(source.Read(rest));
  EXPECT_EQ(rest, trailing) << "bytes after the stream are left for the caller";
}

TEST(UncompressStream, TwoStreamsBackToBackAreReadOneAfterTheOther) {
  const Bytes first = TextLike(70'000, 1);
  const Bytes second = Random(50'000, 2);
  codec::MemoryStream source(Concat({ZlibStream(first, 9), ZlibStream(second, 9)}));
  codec::MemoryStream one, two;
  codec::UncompressStream(source, one);
  // Nothing repositions the source in between, so the first call must give back whatever it read
  // ahead.
  codec::UncompressStream(source, two);
  EXPECT_EQ(one.Bytes(), first);
  EXPECT_EQ(two.Bytes(), second);
  EXPECT_EQ(source.Position(), source.Size());
}

TEST(UncompressStream, InputEndingEarlyIsAnError) {
  Bytes cut = ZlibStream(TextLike(10'000), 9);
  // Removes the four bytes of the Adler-32 and the last byte of the deflate data.
  cut.resize(cut.size() - 5);
  codec::MemoryStream source(cut);
  codec::MemoryStream destination;
  EXPECT_THROW(codec::UncompressStream(source, destination), codec::EZDecompressionError);
}

}  // namespace
