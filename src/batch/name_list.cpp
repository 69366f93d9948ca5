#include "batch/name_list.h"

#include <exception>

#include "batch/strip_file.h"
#include "platform/error.h"

namespace tarvelin {

bool NameStream::Open(const std::string& from) {
  shown_ = from == "-" ? "standard input" : Named(from, false);
  try {
    source_ = host_.OpenList(from);
  } catch (const PlatformError& e) {
    host_.Say("cannot open " + shown_ + ": " + e.what());
    return false;
  }
  return true;
}

NameStream::Got NameStream::Next(std::string& name, std::string& line) {
  name.clear();
  ++entry_;
  for (;;) {
    if (at_ == end_) {
      if (eof_ || !Fill(line)) {
        if (!line.empty()) return Got::kStop;
        // The last name needs no NUL, as GNU tools take it.
        return name.empty() ? Got::kEnd : Got::kName;
      }
    }
    const char* from = buf_ + at_;
    const auto* nul = static_cast<const char*>(std::memchr(from, '\0', end_ - at_));
    const std::size_t n = nul != nullptr ? static_cast<std::size_t>(nul - from) : end_ - at_;
    if (name.size() + n > longest_) {
      line = shown_ + ": file name longer than " + std::to_string(longest_) +
             " bytes in the list (entry " + std::to_string(entry_) + ")";
      return Got::kStop;
    }
    name.append(from, n);
    at_ += n;
    if (nul == nullptr) continue;
    ++at_;
    if (name.empty()) {
      line = shown_ + ": empty file name in the list (entry " + std::to_string(entry_) + ")";
      return Got::kStop;
    }
    return Got::kName;
  }
}

bool NameStream::Fill(std::string& line) {
  std::size_t r = 0;
  try {
    r = source_->Read(buf_, sizeof buf_);
  } catch (const PlatformError& e) {
    line = "cannot read " + shown_ + ": " + e.what();
  }
  if (r == 0) {
    eof_ = true;
    return false;
  }
  at_ = 0;
  end_ = r;
  return true;
}

}  // namespace tarvelin
