// The texts the command line gives of what a file holds (the format layer's StreamFacts and
// MadeBySearch): the block --info prints for a person and the JSON object --info --json
// prints for scripts. The words after a failed restore are FailureTexts.h's.
#pragma once

#include <string>

#include "codec/format/MadeBy.h"
#include "codec/format/StreamFacts.h"
#include "toolkit/FormDescription.h"

namespace faces {

using toolkit::Text;

// A few lines for a person, the first naming the file and its kind, each further one a fact
// ("  header:     78 9c (...)"), ending in a line break. UTF-8.
std::string InfoBlock(const Text& name, const codec::StreamFacts& facts,
                      const codec::MadeBySearch& madeBy);

// One JSON object on one line (its line break included) with exactly these keys, in this
// order: file, kind, header, window, level_hint, dictionary, compressed, restored, adler32,
// adler32_ok, end, trailing, damage ({"at", "restored", "verdict"}), made_by ({"level",
// "mem_level", "window_bits", "strategy"}); null where a key does not apply. Hex values are
// lower case strings ("789c", "1a2b3c4d"). `name` is escaped as JSON wants it; a lone
// surrogate (a byte of a name that is not UTF-8) as its \u escape.
std::string InfoJson(const Text& name, const codec::StreamFacts& facts,
                     const codec::MadeBySearch& madeBy);

}  // namespace faces
