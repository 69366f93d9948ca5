#pragma once

#include <string>

#include "platform/platform.h"

namespace tarvelin::win32 {

// A file dialog control on the common dialogs, GetOpenFileNameW and GetSaveFileNameW. No
// option flags: the open dialog takes a typed name of a missing file, and the save dialog
// never asks about replacing one. The path chosen last starts the next showing.
class WinFileDialog final : public FileDialog {
 public:
  void set_owner(void* hwnd) { owner_ = hwnd; }

  void SetCancelError(bool on) override { cancel_error_ = on; }
  void SetDialogTitle(std::u16string_view title) override { title_ = title; }
  void SetFilter(std::u16string_view filter) override { filter_ = filter; }
  void ShowOpen() override { Show(false); }
  void ShowSave() override { Show(true); }
  std::u16string FileName() override { return file_name_; }
  void SetFileName(std::u16string_view path) override { file_name_ = path; }

 private:
  void Show(bool save);

  void* owner_ = nullptr;  // HWND
  bool cancel_error_ = false;
  std::u16string title_, filter_, file_name_;
};

// The dialogs and the message boxes of the one window, modal to it.
class WinDesktop final : public Desktop {
 public:
  // The title of a box without one of its own.
  static constexpr std::u16string_view kAppName = u"Tarvelin";

  void set_owner(void* hwnd);

  FileDialog& Cdl() override { return cdl_; }
  FileDialog& Cdl2() override { return cdl2_; }
  int MsgBox(std::u16string_view prompt, int buttons,
             std::optional<std::u16string_view> title = std::nullopt) override;
  void SetBusy(bool busy) override;
  // Whether a file is being read or written: the window shows the wait cursor meanwhile.
  bool busy() const { return busy_ > 0; }

 private:
  void* owner_ = nullptr;  // HWND
  int busy_ = 0;
  WinFileDialog cdl_, cdl2_;
};

}  // namespace tarvelin::win32
