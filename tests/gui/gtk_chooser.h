#pragma once

// A look into the GTK file chooser that Qt's GTK platform theme shows in this process, kept
// apart from Qt: GTK's headers and Qt's do not mix.

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::testing {

struct GtkChooserView {
  std::string title;
  std::string folder;                              // the folder it shows
  std::vector<std::string> filters;                // the names of its file types, as shown
  std::vector<std::vector<std::string>> matching;  // per type: which of the names it lists
};

// The file chooser dialog that is up now, and which of `names` each of its types lets
// through, as GTK itself matches them; nothing while none is shown.
std::optional<GtkChooserView> VisibleGtkChooser(const std::vector<std::string>& names);

// Closes it as its Cancel button does.
void CancelGtkChooser();

}  // namespace tarvelin::testing
