#include "codec/Errors.h"

#include <array>
#include <utility>

namespace codec {
namespace {

// A developer's summary of `facts` for what(): no face shows it.
std::string Summary(const FailureFacts& facts) {
  std::string summary;
  switch (facts.reason) {
    case FailureReason::kNone:
      summary = "failure";
      break;
    case FailureReason::kSystemError:
      summary = "system error " + std::to_string(facts.systemCode);
      break;
    case FailureReason::kNotRegularFile:
      summary = "not a regular file";
      break;
    case FailureReason::kSourceItself:
      summary = "the source itself";
      break;
    case FailureReason::kZlibCode:
      summary = "zlib code " + std::to_string(facts.zlibCode);
      break;
    case FailureReason::kUnexpectedEnd:
      summary = "unexpected end";
      break;
  }
  if (!facts.file.empty()) summary += ": \"" + facts.file + "\"";
  return summary;
}

}  // namespace

FailureFacts SystemFailure(std::string file, int code) {
  FailureFacts facts;
  facts.reason = FailureReason::kSystemError;
  facts.file = std::move(file);
  facts.systemCode = code;
  return facts;
}

FailureFacts FileFailure(FailureReason reason, std::string file) {
  FailureFacts facts;
  facts.reason = reason;
  facts.file = std::move(file);
  return facts;
}

FailureFacts ZlibFailure(int code) {
  FailureFacts facts;
  facts.reason = FailureReason::kZlibCode;
  facts.zlibCode = code;
  return facts;
}

FailureFacts UnexpectedEnd() {
  FailureFacts facts;
  facts.reason = FailureReason::kUnexpectedEnd;
  return facts;
}

ECodecError::ECodecError(FailureFacts facts)
    : std::runtime_error(Summary(facts)), facts_(std::move(facts)) {}

std::string ZlibCodeText(int code) {
  // Indexed by 2 - code, so Z_NEED_DICT (2) comes first and the unused -7 last.
  static constexpr std::array<const char*, 10> kTexts = {"need dictionary",
                                                         "stream end",
                                                         "",
                                                         "file error",
                                                         "stream error",
                                                         "data error",
                                                         "insufficient memory",
                                                         "buffer error",
                                                         "incompatible version",
                                                         ""};
  const int index = 2 - code;
  if (index < 0 || index >= static_cast<int>(kTexts.size())) return {};
  return kTexts[static_cast<std::size_t>(index)];
}

}  // namespace codec
