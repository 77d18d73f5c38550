#include "window/UCompressFileForm.h"

#include "codec/CompressionLevel.h"
#include "toolkit/ToolkitTexts.h"

namespace window {
namespace {

using toolkit::ControlKind;

// The level box's items: the levels' rows that the box offers, in their order.
std::vector<toolkit::Text> LevelBoxItems() {
  std::vector<toolkit::Text> items;
  for (const codec::CompressionLevelRow& row : codec::kCompressionLevels) {
    if (!row.boxText.empty()) items.push_back(toolkit::FromUtf8(row.boxText));
  }
  return items;
}

}  // namespace

const toolkit::FormDescription& FCompressFileDescription() {
  static const toolkit::FormDescription description = [] {
    toolkit::FormDescription form;
    form.name = "FCompressFile";
    form.caption = u"Zlib Compress / Uncompress";
    form.clientWidth = 326;
    form.clientHeight = 92;
    form.icon = "zlibcompress";
    form.fontName = "MS Sans Serif";
    form.fontPixelHeight = 11;
    form.activeControl = "EditFile";
    form.dropTarget = "EditFile";
    form.controls = {
        {.name = "lblFile",
         .kind = ControlKind::kLabel,
         .left = 7,
         .top = 12,
         .width = 53,
         .height = 13,
         .text = u"Source file:",
         .focusControl = "EditFile"},
        {.name = "EditFile",
         .kind = ControlKind::kEdit,
         .left = 72,
         .top = 7,
         .width = 221,
         .height = 21,
         .tabOrder = 0,
         .browseButton = "SbFile"},
        {.name = "SbFile",
         .kind = ControlKind::kFlatToolButton,
         .left = 299,
         .top = 7,
         .width = 20,
         .height = 20,
         .hint = u"Selezione del file",
         .picture = "picker",
         .glyphCount = 2,
         .onClick = "SbFileClick"},
        {.name = "lblLevel",
         .kind = ControlKind::kLabel,
         .left = 7,
         .top = 39,
         .width = 88,
         .height = 13,
         .text = u"Compression level:",
         .focusControl = "cmbLevel"},
        {.name = "cmbLevel",
         .kind = ControlKind::kComboBox,
         .left = 111,
         .top = 33,
         .width = 85,
         .height = 21,
         .text = toolkit::FromUtf8(codec::LevelRow(codec::kDefaultLevel).boxText),
         .items = LevelBoxItems(),
         .tabOrder = 1},
        {.name = "cmdCompress",
         .kind = ControlKind::kPushButton,
         .left = 7,
         .top = 65,
         .width = 104,
         .height = 20,
         .text = u"Compress",
         .tabOrder = 2,
         .onClick = "cmdCompressClick"},
        {.name = "cmdUncompress",
         .kind = ControlKind::kPushButton,
         .left = 215,
         .top = 65,
         .width = 104,
         .height = 20,
         .text = u"Uncompress",
         .tabOrder = 3,
         .onClick = "cmdUncompressClick"},
        {.name = "OpenDialog",
         .kind = ControlKind::kFileOpenDialog,
         .text = u"Selezione del file",
         .filter = u"All files (*.*)|*.*"},
    };
    return form;
  }();
  return description;
}

}  // namespace window
