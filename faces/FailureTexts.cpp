#include "faces/FailureTexts.h"

#include "codec/Errors.h"
#include "codec/platform/FileServices.h"

namespace faces {
namespace {

using codec::FailureReason;

// What a file failure says after the file's name.
std::string ReasonText(const codec::FailureFacts& facts) {
  switch (facts.reason) {
    case FailureReason::kSystemError:
      return codec::SystemErrorText(facts.systemCode);
    case FailureReason::kNotRegularFile:
      return "Not a regular file";
    case FailureReason::kSourceItself:
      return "It is the source file itself";
    case FailureReason::kZlibCode:
      return codec::ZlibCodeText(facts.zlibCode);
    case FailureReason::kUnexpectedEnd:
      return codec::kUnexpectedEndText;
    case FailureReason::kNone:
      break;
  }
  return {};
}

std::string FileText(const char* what, const codec::FailureFacts& facts) {
  return std::string(what) + " \"" + facts.file + "\". " + ReasonText(facts);
}

}  // namespace

std::string FailureText(const std::exception& failure) {
  const auto* error = dynamic_cast<const codec::ECodecError*>(&failure);
  if (error == nullptr) return failure.what();
  const codec::FailureFacts& facts = error->Facts();
  if (dynamic_cast<const codec::EFOpenError*>(error)) return FileText("Cannot open file", facts);
  if (dynamic_cast<const codec::EFCreateError*>(error)) {
    return FileText("Cannot create file", facts);
  }
  if (dynamic_cast<const codec::EReadError*>(error)) return "Stream read error";
  if (dynamic_cast<const codec::EWriteError*>(error)) return "Stream write error";
  if (dynamic_cast<const codec::EOutOfMemory*>(error)) return "Out of memory";
  if (dynamic_cast<const codec::ECancelled*>(error)) return kCancelledText;
  // EZCompressionError, EZDecompressionError.
  return ReasonText(facts);
}

std::string WithPeriod(const std::string& text) {
  // Bytes above '.' include every byte of a multibyte UTF-8 character: "…é" gets its period.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
  return text;
}

std::string FailureLine(const std::exception& failure) {
  return WithPeriod(FailureText(failure));
}

}  // namespace faces
