#include "codec/FileCodec.h"

#include <new>

#include "codec/Errors.h"
#include "codec/ZlibStreams.h"

namespace codec {
namespace {

// Any allocation the codec makes beyond zlib's own is a std::bad_alloc; the user reads the
// same "Out of memory" for all of them.
template <typename Operation>
void WithOutOfMemoryAsError(Operation operation) {
  try {
    operation();
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(kOutOfMemoryText);
  }
}

}  // namespace

void CompressFile(const FileName& source, const FileName& destination, TZCompressionLevel level) {
  WithOutOfMemoryAsError([&] {
    TSourceFile input(source);
    TReplacingFile output(destination);
    DeflateStream(input, output, level);
    output.Commit();
  });
}

void UncompressFile(const FileName& source, const FileName& destination) {
  WithOutOfMemoryAsError([&] {
    TSourceFile input(source);
    TReplacingFile output(destination);
    InflateStream(input, output);
    output.Commit();
  });
}

void UncompressStream(TMemoryStream& source, TMemoryStream& destination) {
  WithOutOfMemoryAsError([&] {
    const std::size_t unused = InflateStream(source, destination);
    source.SetPosition(source.Position() - static_cast<std::int64_t>(unused));
  });
}

}  // namespace codec
