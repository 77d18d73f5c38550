// What stands in for IsalInflate.cpp where the build has no ISA-L (where Debian builds no
// libisal, or a Windows build without the engines cmake/windows-engines.sh builds):
// the restore asks IsalEngineBuilt() and then never makes an IsalInflater, so zlib decodes
// everything.
#include <stdexcept>

#include "codec/engines/IsalInflate.h"
#include "codec/format/Adler32.h"

namespace codec {

struct IsalInflater::State {};

bool IsalEngineBuilt() {
  return false;
}

std::uint32_t IsalAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return Adler32(adler, bytes);
}

IsalInflater::IsalInflater() {
  throw std::logic_error("this build has no ISA-L");
}

IsalInflater::~IsalInflater() = default;

IsalInflater::Outcome IsalInflater::Decode(std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                           OutputStream&) {
  return Outcome::kRefused;
}

std::size_t IsalInflater::Unused() const {
  return 0;
}

void IsalInflater::Reset(std::span<const std::uint8_t>) {}

void IsalInflater::Prime(std::uint8_t, unsigned) {}

IsalInflater::Filled IsalInflater::DecodeInto(std::span<const std::uint8_t>,
                                              std::span<std::uint8_t>, std::size_t& produced) {
  produced = 0;
  return Filled::kRefused;
}

}  // namespace codec
