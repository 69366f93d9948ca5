/*
 * Finds the mapped GTK file chooser among the process's toplevel windows and copies out its title,
 * folder and file types. Each type's own filter is then run over the caller's names. Reading and
 * cancelling both look the dialog up afresh, so no widget pointer is kept between calls.
 */
#include "gtk_chooser.h"

#include <gtk/gtk.h>

namespace tarvelin::testing {
namespace {

GtkWidget* Chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    if (GTK_IS_FILE_CHOOSER(widget) && GTK_IS_DIALOG(widget) && gtk_widget_get_mapped(widget)) {
      found = widget;
    }
  }
  // Frees only the list cells; the widgets stay GTK's, so the result is borrowed.
  g_list_free(windows);
  return found;
}

// Takes ownership of a GLib-allocated string: copies, then frees it; null becomes "".
std::string Taken(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

std::optional<GtkChooserView> VisibleGtkChooser(const std::vector<std::string>& names) {
  GtkWidget* widget = Chooser();
  if (widget == nullptr) return std::nullopt;
  auto* chooser = GTK_FILE_CHOOSER(widget);
  GtkChooserView view;
  if (const gchar* title = gtk_window_get_title(GTK_WINDOW(widget))) view.title = title;
  view.folder = Taken(gtk_file_chooser_get_current_folder(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f != nullptr; f = f->next) {
    auto* filter = static_cast<GtkFileFilter*>(f->data);
    const gchar* name = gtk_file_filter_get_name(filter);
    view.filters.emplace_back(name != nullptr ? name : "");
    // Added in step with `filters`, so matching[i] belongs to filters[i] even if no name passes.
    std::vector<std::string>& shown = view.matching.emplace_back();
    for (const std::string& n : names) {
      GtkFileFilterInfo info{};
      // Declares which fields below are filled in.
      info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
      info.display_name = n.c_str();
      info.filename = n.c_str();
      if (gtk_file_filter_filter(filter, &info)) shown.push_back(n);
    }
  }
  g_slist_free(filters);
  return view;
}

void CancelGtkChooser() {
  // With no chooser up, this does nothing.
  if (GtkWidget* widget = Chooser()) gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
}

}  // namespace tarvelin::testing
