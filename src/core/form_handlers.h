#pragma once
// The click handlers a window layout may name, as every front end's form carries them: the table
// from the layout's handler names to the form's member functions.

#include <map>
#include <string>

namespace gatehouse {

template <typename Form>
using TFormHandler = void (Form::*)();

// Form: a window class with the handlers below, each taking no arguments.
template <typename Form>
const std::map<std::string, TFormHandler<Form>, std::less<>>& FormHandlers() {
  static const std::map<std::string, TFormHandler<Form>, std::less<>> handlers = {
      {"StartBtnClick", &Form::StartBtnClick},     {"FullCheckBtnClick", &Form::FullCheckBtnClick},
      {"MinBtnClick", &Form::MinBtnClick},         {"CloseBtnClick", &Form::CloseBtnClick},
      {"WebsiteBtnClick", &Form::WebsiteBtnClick}, {"DiscordBtnClick", &Form::DiscordBtnClick},
      {"FbBtnClick", &Form::FbBtnClick},           {"ForumBtnClick", &Form::ForumBtnClick},
      {"CpBtnClick", &Form::CpBtnClick},           {"LbBtnClick", &Form::LbBtnClick},
      {"engBtnClick", &Form::engBtnClick},         {"secondlangBtnClick", &Form::secondlangBtnClick},
  };
  return handlers;
}

}  // namespace gatehouse
