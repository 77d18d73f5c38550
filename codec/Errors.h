// The failures the codec raises. Each kind is its own exception type carrying the message text
// that the user will read in the error box, so callers never need to build texts themselves.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace codec {

// Base of every failure of this program; what() is the user-facing message (UTF-8).
class ECodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Cannot open file \"<full path>\". <system text>": the source cannot be opened for reading.
class EFOpenError : public ECodecError {
  using ECodecError::ECodecError;
};
// "Cannot create file \"<full path>\". <system text>": the destination cannot be created.
class EFCreateError : public ECodecError {
  using ECodecError::ECodecError;
};
// "Stream read error": the source gave fewer bytes than it held when opened, or a read failed.
class EReadError : public ECodecError {
  using ECodecError::ECodecError;
};
// "Stream write error": writing the destination failed part-way (disk full, quota ...).
class EWriteError : public ECodecError {
  using ECodecError::ECodecError;
};
// "Out of memory": a buffer or a coder could not be allocated.
class EOutOfMemory : public ECodecError {
  using ECodecError::ECodecError;
};
// A negative zlib code from the compressor, with that code's fixed text.
class EZCompressionError : public ECodecError {
  using ECodecError::ECodecError;
};
// A negative zlib code from the decompressor, with that code's fixed text, or a stream that
// cannot be restored completely ("unexpected end of data", "need dictionary").
class EZDecompressionError : public ECodecError {
  using ECodecError::ECodecError;
};

// "Cancelled by the user": the caller's ProgressObserver asked the operation to stop. Like
// every failure, it leaves an older destination as it was and no temporary behind.
class ECancelled : public ECodecError {
  using ECodecError::ECodecError;
};

// The fixed text for a zlib return code, from Z_NEED_DICT (2) down to -7: "need dictionary",
// "stream end", "", "file error", "stream error", "data error", "insufficient memory",
// "buffer error", "incompatible version", "". Codes outside that range give "".
// zlib's own msg field is deliberately never shown: a wrong header and a bad checksum both
// read "data error".
std::string ZlibCodeText(int code);

// Raised texts that are not zlib codes.
inline constexpr const char* kReadErrorText = "Stream read error";
inline constexpr const char* kWriteErrorText = "Stream write error";
inline constexpr const char* kOutOfMemoryText = "Out of memory";
inline constexpr const char* kCancelledText = "Cancelled by the user";
// The decompressor's text for input that ends before its stream does.
inline constexpr const char* kUnexpectedEndText = "unexpected end of data";

}  // namespace codec

namespace codec {

// Runs `operation` and returns what it returns. Any allocation it makes beyond zlib's own
// reports failure as std::bad_alloc (or std::length_error for a size beyond reach), and a
// helper thread that cannot get its stack as std::system_error; all of them leave here as
// EOutOfMemory "Out of memory", the one text the user reads for memory running out.
template <typename Operation>
decltype(auto) OutOfMemoryAsError(Operation&& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(kOutOfMemoryText);
  } catch (const std::length_error&) {
    throw EOutOfMemory(kOutOfMemoryText);
  } catch (const std::system_error& failure) {
    if (failure.code() != std::errc::resource_unavailable_try_again) throw;
    throw EOutOfMemory(kOutOfMemoryText);
  }
}

}  // namespace codec
