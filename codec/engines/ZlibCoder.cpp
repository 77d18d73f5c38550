#include "codec/engines/ZlibCoder.h"

#include "codec/Errors.h"

namespace codec {

void RaiseCompressionError(int code) {
  if (code == Z_MEM_ERROR) throw EOutOfMemory();
  throw EZCompressionError(ZlibFailure(code));
}

void RaiseDecompressionError(int code) {
  if (code == Z_MEM_ERROR) throw EOutOfMemory();
  throw EZDecompressionError(ZlibFailure(code));
}

void RaiseUnexpectedEnd() {
  throw EZDecompressionError(UnexpectedEnd());
}

DeflateCoder::DeflateCoder(int level, int windowBits, int memLevel, int strategy) {
  const int code = deflateInit2(&stream_, level, Z_DEFLATED, windowBits, memLevel, strategy);
  if (code != Z_OK) RaiseCompressionError(code);
}

DeflateCoder::~DeflateCoder() {
  deflateEnd(&stream_);
}

InflateCoder::InflateCoder(int windowBits) {
  const int code = inflateInit2(&stream_, windowBits);
  if (code != Z_OK) RaiseDecompressionError(code);
}

InflateCoder::~InflateCoder() {
  inflateEnd(&stream_);
}

}  // namespace codec
