// The description of a form and its controls as data, the way a form file describes a form:
// kinds, positions, sizes, texts, tab order and the handlers their events call. A toolkit
// builds native controls from it; the form's own code never touches them directly.
#pragma once

#include <string>
#include <vector>

namespace toolkit {

using Text = std::u16string;

enum class ControlKind {
  kLabel,           // static text; `focusControl` names the control it stands for
  kEdit,            // single-line edit box; `browseButton` names the button its keys click
  kFlatToolButton,  // flat button with a picture of glyphs and a tooltip; takes no focus
  kComboBox,        // editable text with a drop-down list of `items`
  kPushButton,      // button with a caption; never the default or cancel button
  kFileOpenDialog,  // file-open dialog; not visible in the form
};

// Positions and sizes are in pixels at 96 pixels per inch, within the form's client area.
struct ControlDescription {
  std::string name{};
  ControlKind kind;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  Text text{};                 // caption, initial text, or the dialog's title
  std::vector<Text> items{};   // a combo box's list
  int tabOrder = -1;           // position in the tab order; -1 for controls that take no focus
  std::string focusControl{};  // for labels
  Text hint{};                 // tooltip, shown on hover
  std::string picture{};       // name of a glyph strip (FlatToolButton), rendered at 1x and 2x
  int glyphCount = 0;          // square glyphs in the strip: normal, disabled
  Text filter{};               // open dialog filter: "label|pattern" pairs joined by '|'
  std::string onClick{};       // name of the handler a click calls
  // For an edit box: the button (a FlatToolButton, which takes no focus) that Alt+Down and F4
  // in the box click, the keys that open what a field offers to choose from.
  std::string browseButton{};
};

struct FormDescription {
  std::string name;
  Text caption;
  int clientWidth = 0;
  int clientHeight = 0;
  // A fixed single border: not resizable, system menu and minimize box only.
  bool fixedSingleBorder = true;
  bool centerOnScreen = true;
  std::string icon;          // name of the icon, rendered at every size
  std::string fontName;      // preferred face; a toolkit substitutes the closest it has
  int fontPixelHeight = 11;  // at 96 pixels per inch
  std::string activeControl;
  // The control that files dropped anywhere on the form are for (the handler bound with
  // Form::BindFileDrop puts their names there); empty when the form takes no drops. A drag
  // that holds no local file is refused by the drop cursor.
  std::string dropTarget;
  std::vector<ControlDescription> controls;
};

}  // namespace toolkit
