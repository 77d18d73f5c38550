#include "faces/StreamReport.h"

#include <cstdio>

#include "codec/ExactZlib.h"
#include "faces/CommandLine.h"
#include "faces/Counted.h"
#include "faces/FailureTexts.h"
#include "toolkit/ToolkitTexts.h"

namespace faces {
namespace {

using codec::MadeBySearch;
using codec::StreamFacts;
using codec::StreamKind;

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
  return text;
}

std::string HeaderHex(const codec::ZlibHeaderFacts& header) {
  return Hex(header.bytes[0], 2) + Hex(header.bytes[1], 2);
}

std::string SettingsText(const codec::ZlibSettings& settings) {
  return "level " + std::to_string(settings.level) + ", memLevel " +
         std::to_string(settings.memLevel) + ", window bits " +
         std::to_string(settings.windowBits) + ", " + codec::ExactStrategyName(settings.strategy) +
         " strategy";
}

// What the first line of a block calls each kind.
const char* KindText(StreamKind kind) {
  switch (kind) {
    case StreamKind::kZlib:
      return "a zlib stream";
    case StreamKind::kGzip:
      return "a gzip file, not a zlib stream";
    case StreamKind::kZip:
      return "a ZIP archive, not a zlib stream";
    case StreamKind::kRawDeflate:
      return "raw deflate data, with no zlib header";
    case StreamKind::kEmpty:
      return "an empty file";
    case StreamKind::kUnknown:
      break;
  }
  return "no zlib header, nor gzip, ZIP or raw deflate data";
}

std::string MadeByText(const MadeBySearch& search) {
  const std::string zlib = std::string("zlib ") + codec::SearchedZlibVersion();
  const std::string tried =
      std::to_string(search.trials) + (search.trials == 1 ? " setting" : " settings") + " tried";
  switch (search.outcome) {
    case MadeBySearch::Outcome::kFound:
      return zlib + " " + SettingsText(*search.settings) + " (" + tried + ")";
    case MadeBySearch::Outcome::kNoSetting:
      // What kind of encoder, where its blocks tell: a flush point (an empty stored block) is
      // what joins pieces compressed apart; one deflate call never writes one.
      return "another encoder: no setting of " + zlib + " writes these bytes (" + tried + "); " +
             (search.flushPoints > 0
                  ? "its " + Counted(search.blocks, "block") + " hold " +
                        Counted(search.flushPoints, "flush point") +
                        ", as pieces compressed apart and joined write them (pigz, this "
                        "program's Default and Max)"
                  : Counted(search.blocks, "block") +
                        " and no flush point: one pass (libdeflate's, "
                        "for one)");
    case MadeBySearch::Outcome::kBudgetSpent:
      return "not known: the search stopped after " + Counted(search.bytesTried) + " restored (" +
             tried +
             (search.settings ? "; " + SettingsText(*search.settings) + " writes its first " +
                                    Counted(search.longestMatch) + " of deflate data"
                              : std::string()) +
             ")";
    case MadeBySearch::Outcome::kNotSearched:
      break;
  }
  return {};
}

// A JSON string of UTF-16 `text`: what JSON must escape escaped, a lone surrogate as \uXXXX,
// everything else as UTF-8.
std::string JsonString(const Text& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      out += "\\u" + Hex(c, 4);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u" + Hex(c, 4);
    } else {
      toolkit::AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

std::string Quoted(const std::string& ascii) {
  return "\"" + ascii + "\"";
}

template <typename T, typename Show>
std::string OrNull(const std::optional<T>& value, Show show) {
  return value ? show(*value) : "null";
}

std::string Number(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

std::string InfoBlock(const Text& name, const StreamFacts& facts, const MadeBySearch& madeBy) {
  std::string block = TerminalText(name) + ": " + KindText(facts.kind) + "\n";
  const auto line = [&](const char* label, const std::string& text) {
    block += std::string("  ") + label + text + "\n";
  };
  if (facts.header) {
    const codec::ZlibHeaderFacts& header = *facts.header;
    line("header:      ", Hex(header.bytes[0], 2) + " " + Hex(header.bytes[1], 2) + " (window " +
                              Counted(header.WindowBytes()) + ", level hint " +
                              codec::LevelHintName(header.levelHint) + ")");
    if (header.needsDictionary) {
      line("dictionary:  ", header.dictionary
                                ? "needs the preset dictionary 0x" + Hex(*header.dictionary, 8)
                                : std::string("needs a preset dictionary, its id cut off"));
    }
  }
  if (facts.end) {
    line("stream:      ", "bytes " + std::to_string(facts.start) + " to " +
                              std::to_string(*facts.end) + " (" + Counted(*facts.compressed) +
                              "), restoring to " + Counted(*facts.restored));
  }
  if (facts.adler32) {
    line("Adler-32:    ", Hex(*facts.adler32, 8) + (*facts.adler32Ok ? ", right" : ", wrong"));
  }
  if (facts.damage) {
    line("damage:      ", DamageText(*facts.damage) + ": " + facts.damage->Verdict());
  }
  if (facts.trailing) {
    // A restore ignores what follows a zlib stream, but takes no gzip file at all.
    const char* ignored = facts.kind == StreamKind::kZlib ? ", which a restore ignores" : "";
    line("after it:    ", *facts.trailing > 0 ? Counted(*facts.trailing) + ignored : "nothing");
  }
  const std::string made = MadeByText(madeBy);
  if (!made.empty()) line("made by:     ", made);
  return block;
}

std::string InfoJson(const Text& name, const StreamFacts& facts, const MadeBySearch& madeBy) {
  const auto& header = facts.header;
  const auto hex8 = [](std::uint32_t value) { return Quoted(Hex(value, 8)); };
  std::string json = "{\"file\": " + JsonString(name);
  json += ", \"kind\": " + Quoted(codec::StreamKindName(facts.kind));
  json += ", \"header\": " + (header ? Quoted(HeaderHex(*header)) : "null");
  json += ", \"window\": " + (header ? Number(header->WindowBytes()) : "null");
  json +=
      ", \"level_hint\": " + (header ? Quoted(codec::LevelHintName(header->levelHint)) : "null");
  json +=
      ", \"dictionary\": " + (header && header->dictionary ? hex8(*header->dictionary) : "null");
  json += ", \"compressed\": " + OrNull(facts.compressed, Number);
  json += ", \"restored\": " + OrNull(facts.restored, Number);
  json += ", \"adler32\": " + OrNull(facts.adler32, hex8);
  json += ", \"adler32_ok\": " +
          OrNull(facts.adler32Ok, [](bool ok) { return std::string(ok ? "true" : "false"); });
  json += ", \"end\": " + OrNull(facts.end, Number);
  json += ", \"trailing\": " + OrNull(facts.trailing, Number);
  json += ", \"damage\": " + OrNull(facts.damage, [](const codec::StreamDamage& damage) {
            return "{\"at\": " + Number(damage.at) + ", \"restored\": " + Number(damage.restored) +
                   ", \"verdict\": " + Quoted(damage.Verdict()) + "}";
          });
  const bool found = madeBy.outcome == MadeBySearch::Outcome::kFound;
  json += ", \"made_by\": ";
  if (found) {
    const codec::ZlibSettings& s = *madeBy.settings;
    json += "{\"level\": " + Number(s.level) + ", \"mem_level\": " + Number(s.memLevel) +
            ", \"window_bits\": " + Number(s.windowBits) +
            ", \"strategy\": " + Quoted(codec::ExactStrategyName(s.strategy)) + "}";
  } else {
    json += "null";
  }
  return json + "}\n";
}

}  // namespace faces
