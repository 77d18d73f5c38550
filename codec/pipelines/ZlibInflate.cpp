#include "codec/pipelines/ZlibInflate.h"

namespace codec {

bool ChunkedInput::Fill() {
  if (available_ > 0) return true;
  available_ = source_.Read(buffer_.Bytes());
  next_ = buffer_.Bytes().data();
  return available_ > 0;
}

void InflateToEnd(InflateCoder& coder, ChunkedInput& input, std::span<std::uint8_t> output,
                  OutputStream& destination) {
  z_stream& stream = coder.Stream();
  const auto takeUnused = [&] {
    stream.next_in = const_cast<std::uint8_t*>(input.Unused().data());
    stream.avail_in = static_cast<uInt>(input.Unused().size());
  };
  takeUnused();
  // More input only once inflate has stopped short of filling the output: having used up its
  // input, it may still hold output to give (the rest of a long match) and bits already
  // read. Asking the source first would judge a stream by where a read happened to end.
  bool wantsInput = true;
  for (int code = Z_OK; code != Z_STREAM_END;) {
    if (stream.avail_in == 0 && wantsInput) {
      input.Drop();
      if (!input.Fill()) RaiseUnexpectedEnd();
      takeUnused();
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    code = inflate(&stream, Z_NO_FLUSH);
    wantsInput = stream.avail_out != 0;
    // Z_BUF_ERROR: no progress without more input, which is no failure.
    if (code == Z_BUF_ERROR) continue;
    if (code < 0 || code == Z_NEED_DICT) RaiseDecompressionError(code);
    destination.Write(output.first(output.size() - stream.avail_out));
  }
  input.Use(input.Unused().size() - stream.avail_in);
}

}  // namespace codec
