#pragma once

// A Desktop that plays the user's part from a script and records what it was shown.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarvelin::testing {

// One showing of a file dialog, as the user saw it.
struct Showing {
  bool save = false;
  bool cancel_error = false;
  std::u16string title;
  std::u16string filter;
  std::u16string start_path;  // where the showing began: the path kept from before
};

// One message box, with the answer given.
struct Box {
  std::u16string prompt;
  int buttons = 0;
  std::optional<std::u16string> title;
};

// What the user does at one showing: pick a path, or cancel; `during` runs while the dialog
// is up (to look at the window, say).
struct Pick {
  std::optional<std::u16string> path;  // nullopt: cancel
  std::function<void()> during;
  int fail_with = 0;  // nonzero: the showing fails with this error number instead
};

inline Pick Choose(std::u16string path) { return {std::move(path), {}, 0}; }
inline Pick Cancel() { return {std::nullopt, {}, 0}; }

class ScriptedDialog final : public FileDialog {
 public:
  explicit ScriptedDialog(bool save) : save_(save) {}

  void SetCancelError(bool on) override { cancel_error_ = on; }
  void SetDialogTitle(std::u16string_view t) override { title_ = t; }
  void SetFilter(std::u16string_view f) override { filter_ = f; }
  void ShowOpen() override { Show(false); }
  void ShowSave() override { Show(true); }
  std::u16string FileName() override { return file_name_; }
  void SetFileName(std::u16string_view path) override { file_name_ = path; }

  std::deque<Pick> picks;
  std::vector<Showing> showings;

 private:
  void Show(bool save) {
    showings.push_back({save, cancel_error_, title_, filter_, file_name_});
    if (save != save_) throw PlatformError(kErrObjectUnavailable, "wrong kind of dialog");
    if (picks.empty()) throw PlatformError(kErrCancel, "script ran out: cancel");
    Pick pick = std::move(picks.front());
    picks.pop_front();
    if (pick.during) pick.during();
    if (pick.fail_with != 0) throw PlatformError(pick.fail_with, "scripted failure");
    if (!pick.path) {
      if (cancel_error_) throw PlatformError(kErrCancel, "cancel");
      return;
    }
    file_name_ = *pick.path;
  }

  bool save_;
  bool cancel_error_ = false;
  std::u16string title_, filter_, file_name_;
};

class ScriptedDesktop final : public Desktop {
 public:
  FileDialog& Cdl() override {
    if (cdl_unreachable) throw PlatformError(kErrObjectUnavailable, "no dialog control");
    return cdl;
  }
  FileDialog& Cdl2() override {
    if (cdl2_unreachable_after >= 0 && cdl2_reached++ >= cdl2_unreachable_after) {
      throw PlatformError(kErrObjectUnavailable, "no dialog control");
    }
    return cdl2;
  }
  int MsgBox(std::u16string_view prompt, int buttons,
             std::optional<std::u16string_view> title) override {
    boxes.push_back({std::u16string(prompt), buttons,
                     title ? std::optional<std::u16string>(std::u16string(*title)) : std::nullopt});
    if (buttons == kVbOkOnly) return kVbOk;
    if (answers.empty()) return kVbNo;  // closing the box any other way answers No
    const int a = answers.front();
    answers.pop_front();
    return a;
  }

  void SetBusy(bool busy) override {
    busy_depth += busy ? 1 : -1;
    busy_calls.push_back(busy);
  }

  ScriptedDialog cdl{false};
  ScriptedDialog cdl2{true};
  std::vector<Box> boxes;
  std::deque<int> answers;  // for Yes/No boxes
  bool cdl_unreachable = false;
  int cdl2_unreachable_after = -1;  // fail from the n-th reach on (0: the first)
  int cdl2_reached = 0;
  int busy_depth = 0;            // 0 when every busy cursor has been taken back
  std::vector<bool> busy_calls;  // SetBusy's arguments, in order
};

}  // namespace tarvelin::testing
