// The failures the codec raises. Each kind is its own exception type and carries the facts of
// the failure (FailureFacts: the file, the system's error, zlib's code), not a text: the faces
// turn kind and facts into what they show, in one place (faces/FailureTexts.h).
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace codec {

// What a failure is about beyond its kind.
enum class FailureReason : std::uint8_t {
  kNone,            // the kind says it all (EReadError, EWriteError, EOutOfMemory, ECancelled)
  kSystemError,     // the system refused: systemCode
  kNotRegularFile,  // a folder, FIFO, device or socket where a regular file must be
  kSourceItself,    // the destination is the source itself, reached by another name
  kZlibCode,        // zlib's return code: zlibCode
  kUnexpectedEnd,   // the input ended before its stream did
};

// The facts of a failure, which a face's text is made of.
struct FailureFacts {
  FailureReason reason = FailureReason::kNone;
  // The full path (FullPathName, UTF-8) of the file the failure is about; empty: none.
  std::string file;
  // kSystemError: errno on Linux, GetLastError() on Windows (SystemErrorText names it).
  int systemCode = 0;
  // kZlibCode: the negative (or Z_NEED_DICT) code zlib returned (ZlibCodeText names it).
  int zlibCode = 0;
};

// Base of every failure of this program. Facts() is what a face needs to say it; what() is
// only a developer's summary of the facts, never a text for the user.
class ECodecError : public std::runtime_error {
 public:
  explicit ECodecError(FailureFacts facts = {});
  const FailureFacts& Facts() const { return facts_; }

 private:
  FailureFacts facts_;
};

// The source cannot be opened for reading: the file, and the system's error or
// kNotRegularFile. Shown as "Cannot open file \"<full path>\". <reason>".
class EFOpenError : public ECodecError {
  using ECodecError::ECodecError;
};
// The destination cannot be created: the file, and the system's error, kNotRegularFile or
// kSourceItself. Shown as "Cannot create file \"<full path>\". <reason>".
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
// A negative zlib code from the compressor (kZlibCode).
class EZCompressionError : public ECodecError {
  using ECodecError::ECodecError;
};
// A negative zlib code from the decompressor (kZlibCode: "data error", "need dictionary" ...),
// or a stream that ends before it is complete (kUnexpectedEnd).
class EZDecompressionError : public ECodecError {
  using ECodecError::ECodecError;
};

// "Cancelled by the user": the caller's ProgressObserver asked the operation to stop. Like
// every failure, it leaves an older destination as it was and no temporary behind.
class ECancelled : public ECodecError {
  using ECodecError::ECodecError;
};

// The facts of the common failures: the system's error `code` about `file` (a full path); a
// file that is not a regular one, or the source itself (kNotRegularFile, kSourceItself); zlib's
// return code `code`; a stream that ends before it is complete.
FailureFacts SystemFailure(std::string file, int code);
FailureFacts FileFailure(FailureReason reason, std::string file);
FailureFacts ZlibFailure(int code);
FailureFacts UnexpectedEnd();

// The words for zlib's outcomes, the one table of them: the faces' texts for kZlibCode and
// kUnexpectedEnd (faces/FailureTexts.cpp) and the format layer's verdicts use them.
// The fixed text for a zlib return code, from Z_NEED_DICT (2) down to -7: "need dictionary",
// "stream end", "", "file error", "stream error", "data error", "insufficient memory",
// "buffer error", "incompatible version", "". Codes outside that range give "".
// zlib's own msg field is deliberately never shown: a wrong header and a bad checksum both
// read "data error".
std::string ZlibCodeText(int code);

// The words for input that ends before its stream does.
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
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  } catch (const std::system_error& failure) {
    if (failure.code() != std::errc::resource_unavailable_try_again) throw;
    throw EOutOfMemory();
  }
}

}  // namespace codec
