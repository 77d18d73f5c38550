// The texts the command line gives of what a file holds (the format layer's StreamFacts and
// MadeBySearch): the block --info prints for a person, the JSON object --info --json prints
// for scripts, and the words after a failed restore that say what the file is instead.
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

// What a restore that failed on this file met, in parentheses, for after the failure's text:
// "(a ZIP archive, not a zlib stream)", "(a gzip file, not a zlib stream)", "(no zlib header:
// raw deflate data)", "(no zlib header)", "(needs the preset dictionary 0x1a2b3c4d)",
// "(damaged at byte N, after M bytes restored)", "(wrong Adler-32 at byte N, after M bytes
// restored)", "(cut short after M bytes restored)", "(empty file)". Empty for a stream that
// restores whole.
std::string WhatTheFileHolds(const codec::StreamFacts& facts);

}  // namespace faces
