// The dialog plugin operations: message and question boxes, file choosers. Each dialog owns the
// page's reply until the user answers; a dialog destroyed unanswered answers with an error.
#include <filesystem>

#include "shell/save_answers.hpp"
#include "shell/shell_impl.hpp"

namespace norvane::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The state a response handler needs after run_dialog_op has returned: showing a dialog does not
// wait for the user, so the reply has to travel with the signal connection.
struct HeldReply {
  std::shared_ptr<PageReply> reply;
  bool flag = false;  // ask/confirm: answer a bool; open: answer the list of files
  bool save = false;  // a save dialog: its answer is remembered (save_answers.hpp)
};

// Connects callback to the signal with data owned by the connection: freed when the connection
// goes, with the dialog at the latest.
template <class T>
void connect_owned(GtkWidget* widget, const char* signal, std::unique_ptr<T> data, GCallback callback) {
  // release() hands the data to the connection, whose destroy notifier deletes it as a T, so
  // callback must cast its pointer to that same T. GLib keeps the closure alive while it runs, so
  // a handler may destroy its own dialog.
  g_signal_connect_data(
      widget, signal, callback, data.release(),
      [](gpointer p, GClosure*) { std::unique_ptr<T>(static_cast<T*>(p)).reset(); }, GConnectFlags{});
}

}  // namespace

// Builds the dialog the operation asks for, shows it and returns without an answer; the response
// handler answers later. Both branches move reply into their HeldReply and must therefore return
// before the last line, which still uses it. Absent fields take defaults, while value() throws
// when the arguments are no object or a field has another type.
void Shell::Impl::run_dialog_op(Win* caller, const BridgeRequest& req, std::shared_ptr<PageReply> reply) {
  const json& a = req.args;
  const std::string title = a.value("title", std::string());
  if (req.op == "ask" || req.op == "confirm" || req.op == "message") {
    const std::string kind = a.value("kind", std::string("info"));
    // An explicit kind wins over the operation: confirm with "error" shows the error type, while
    // ask with "info" or an unknown kind falls through to the question type.
    GtkMessageType type = kind == "warning"     ? GTK_MESSAGE_WARNING
                          : kind == "error"     ? GTK_MESSAGE_ERROR
                          : req.op == "message" ? GTK_MESSAGE_INFO
                                                : GTK_MESSAGE_QUESTION;
    // The page's text is passed as an argument to "%s", so a message such as "100% done" is shown
    // as written and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        caller->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", a.value("message", std::string()).c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    const bool question = req.op != "message";
    const std::string yes = a.value("okLabel", std::string(req.op == "ask" ? "Yes" : "OK"));
    if (question) {
      gtk_dialog_add_button(GTK_DIALOG(dialog),
                            a.value("cancelLabel", std::string(req.op == "ask" ? "No" : "Cancel")).c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), yes.c_str(), GTK_RESPONSE_OK);
    connect_owned(dialog, "response", std::make_unique<HeldReply>(HeldReply{std::move(reply), question}),
                  G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                    auto* held = static_cast<HeldReply*>(data);
                    // Closing the dialog without a button gives a response other than OK, so ask
                    // and confirm answer false for it, as for the cancel button. A message box
                    // answers null whichever way it ends.
                    held->reply->answer(held->flag ? InvokeReply::success(response == GTK_RESPONSE_OK)
                                                   : InvokeReply::success(nullptr));
                    // Destroying the dialog drops the connection that owns held, so this has to
                    // come after the answer.
                    gtk_widget_destroy(GTK_WIDGET(d));
                  }));
    gtk_widget_show(dialog);
    return;
  }
  if (req.op == "open" || req.op == "save") {
    const bool save = req.op == "save";
    const bool directory = a.value("directory", false);
    const bool multiple = a.value("multiple", false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), caller->window, action, "_Cancel",
                                    GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Saving yields a single name, so a page's "multiple" is ignored there; the same condition
    // sets the flag below.
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto d = a.find("defaultPath"); d != a.end() && d->is_string()) {
      // For a save, "/home/u/report.csv" opens folder "/home/u" with "report.csv" filled in, and a
      // bare "report.csv" leaves the folder alone. For an open, the whole path is taken as the
      // folder.
      fs::path p = d->get<std::string>();
      if (save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      }
    }
    if (auto filters = a.find("filters"); filters != a.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
          for (const auto& e : *exts) {
            // Extensions come without a dot: "csv" becomes the pattern "*.csv". Entries that are
            // not strings are skipped.
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    connect_owned(dialog, "response", std::make_unique<HeldReply>(HeldReply{std::move(reply), multiple && !save, save}),
                  G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                    auto* held = static_cast<HeldReply*>(data);
                    // Stays null unless files were accepted, so a cancelled chooser answers null
                    // even when a list was asked for.
                    json result = nullptr;
                    if (response == GTK_RESPONSE_ACCEPT) {
                      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                      json list = json::array();
                      for (GSList* it = files; it; it = it->next) {
                        if (held->save) remember_save_answer(static_cast<char*>(it->data));
                        list.push_back(static_cast<char*>(it->data));
                        // GTK hands over both the names and the list. Each name is freed only
                        // after its last use, and push_back has made its own copy by then.
                        g_free(it->data);
                      }
                      g_slist_free(files);
                      // With multiple set, one chosen file still answers as a list, ["/a"];
                      // without it the answer is the plain string "/a".
                      if (held->flag) result = list;
                      else if (!list.empty()) result = list.front();
                    }
                    held->reply->answer(InvokeReply::success(result));
                    gtk_widget_destroy(GTK_WIDGET(d));
                  }));
    gtk_widget_show(dialog);
    return;
  }
  reply->answer(InvokeReply::failure("dialog|" + req.op + " is not supported by this shell"));
}

}  // namespace norvane::shell
