// Wiring a form's handlers fails loudly both ways: a handler name that the description does
// not use, and a described handler that nothing bound.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/window/WindowTestSupport.h"
#include "toolkit/Toolkit.h"

namespace {

using toolkit::ControlKind;

toolkit::FormDescription TwoButtons() {
  toolkit::FormDescription form;
  form.name = "FTwoButtons";
  form.caption = u"Two buttons";
  form.clientWidth = 200;
  form.clientHeight = 40;
  form.controls = {
      {.name = "cmdOne",
       .kind = ControlKind::kPushButton,
       .width = 90,
       .height = 20,
       .text = u"One",
       .tabOrder = 0,
       .onClick = "cmdOneClick"},
      {.name = "cmdTwo",
       .kind = ControlKind::kPushButton,
       .left = 100,
       .width = 90,
       .height = 20,
       .text = u"Two",
       .tabOrder = 1,
       .onClick = "cmdTwoClick"},
  };
  return form;
}

TEST(FormWiring, BindingAHandlerNoControlNamesRaises) {
  auto form = testing_support::TestApplication().CreateForm(TwoButtons());
  EXPECT_THROW(form->Bind("cmdThreeClick", [] {}), std::invalid_argument);
  EXPECT_THROW(form->Bind("cmdoneclick", [] {}), std::invalid_argument);
  EXPECT_NO_THROW(form->Bind("cmdOneClick", [] {}));
}

TEST(FormWiring, ShowingAFormWithAnUnboundHandlerRaises) {
  auto form = testing_support::TestApplication().CreateForm(TwoButtons());
  form->Bind("cmdOneClick", [] {});
  EXPECT_THROW(form->Show(), std::logic_error);
  form->Bind("cmdTwoClick", [] {});
  EXPECT_NO_THROW(form->Show());
}

}  // namespace
