#pragma once

// The program's own texts for users whose language is not Chinese: each text as the program
// writes it, with the English that shows in its place. Both systems' windows show these.

#include <string_view>

namespace tarvelin {

struct EnglishText {
  std::u16string_view written;  // as the window, the steps and their dialogs write it
  std::u16string_view english;
};

inline constexpr EnglishText kEnglishTexts[] = {
    // The window
    {u"选择文件", u"Choose File"},
    {u"清除每行中以“；”开头的内容！", u"Cuts every line at its first “;”!"},
    {u"Tarvelin 开发组 · 2026", u"Tarvelin team · 2026"},
    {u"转换结果", u"Result"},
    {u"上一次转换的结果", u"How the last conversion ended"},
    // Status
    {u"文件没有数据!", u"The file has no data!"},
    {u"文件取消打开!", u"Cancelled!"},
    {u"文件错误!", u"File error!"},
    {u"文件转换成功", u"File converted"},
    {u"文件保存成功!", u"File saved!"},
    // The dialogs and boxes of the open and save steps
    {u"打开对话框", u"Open"},
    {u"文件保存对话框", u"Save As"},
    {u"文件不存在!", u"The file does not exist!"},
    {u"文件已经存在，是否替换？", u"The file already exists. Replace it?"},
    {u"警告", u"Warning"},
    // A failure that no handler catches (Windows)
    {u"运行时错误 ", u"Run-time error "},
};

// Whether the texts show as written, in Chinese: for a Chinese locale and for the C locale,
// whose users get the program as it was made. `locale` is a POSIX locale name
// (LC_MESSAGES: "zh_CN.GBK", "C.UTF-8", "en_US.UTF-8").
constexpr bool ShowsWrittenTexts(std::string_view locale) {
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  return language.empty() || language == "C" || language == "POSIX" || language == "zh";
}

// The English of `text`, or `text` itself where it has none (the title).
constexpr std::u16string_view InEnglish(std::u16string_view text) {
  for (const EnglishText& t : kEnglishTexts) {
    if (t.written == text) return t.english;
  }
  return text;
}

}  // namespace tarvelin
