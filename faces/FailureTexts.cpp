#include "faces/FailureTexts.h"

#include "codec/Errors.h"
#include "codec/platform/FileServices.h"
#include "faces/Counted.h"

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

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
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

std::string DamageText(const codec::StreamDamage& damage) {
  if (damage.cut) return "cut short after " + Counted(damage.restored) + " restored";
  return (damage.badChecksum ? std::string("wrong ") + damage.check : std::string("damaged")) +
         " at byte " + std::to_string(damage.at) + ", after " + Counted(damage.restored) +
         " restored";
}

std::string WhatTheFileHolds(const codec::StreamFacts& facts) {
  using codec::StreamKind;
  switch (facts.kind) {
    case StreamKind::kZip:
      return "(a ZIP archive, not a zlib stream)";
    case StreamKind::kGzip:
      return "(a gzip file, not a zlib stream)";
    case StreamKind::kRawDeflate:
      return "(no zlib header: raw deflate data)";
    case StreamKind::kEmpty:
      return "(empty file)";
    case StreamKind::kUnknown:
      return "(no zlib header)";
    case StreamKind::kZlib:
      break;
  }
  if (facts.header && facts.header->needsDictionary) {
    return facts.header->dictionary
               ? "(needs the preset dictionary 0x" + Hex8(*facts.header->dictionary) + ")"
               : "(needs a preset dictionary)";
  }
  if (facts.damage) {
    // Built by appends: GCC 12 takes "(" + text for an overlapping copy (a false -Wrestrict)
    // when building for Windows.
    std::string said = "(";
    said += DamageText(*facts.damage);
    said += ')';
    return said;
  }
  return {};
}

std::string WithPeriod(const std::string& text) {
  // Bytes above '.' include every byte of a multibyte UTF-8 character: "…é" gets its period.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
  return text;
}

std::string FailureLine(const std::exception& failure) {
  return WithPeriod(FailureText(failure));
}

std::string ExplainedFailureLine(const std::exception& failure, const codec::StreamFacts* holds) {
  const std::string line = FailureLine(failure);
  if (const auto* write = dynamic_cast<const codec::EWriteError*>(&failure)) {
    if (write->Facts().reason != FailureReason::kSystemError) return line;
    return line + " (" + codec::SystemErrorText(write->Facts().systemCode) + ")";
  }
  if (holds == nullptr || dynamic_cast<const codec::EZDecompressionError*>(&failure) == nullptr) {
    return line;
  }
  const std::string found = WhatTheFileHolds(*holds);
  return found.empty() ? line : line + " " + found;
}

std::string ExplainedRestoreFailureLine(const std::exception& failure,
                                        const codec::FileName& source, std::int64_t offset) {
  if (dynamic_cast<const codec::EZDecompressionError*>(&failure) == nullptr) {
    return ExplainedFailureLine(failure);
  }
  try {
    const codec::StreamFacts facts = codec::ExamineFile(source, offset);
    return ExplainedFailureLine(failure, &facts);
  } catch (const std::exception&) {
    return ExplainedFailureLine(failure);
  }
}

}  // namespace faces
