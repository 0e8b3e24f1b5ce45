// The dialogs a page opens: the file chooser, the print dialog and the
// alert, confirm and prompt dialogs, as the desktop's own, over the window
// but never modal, so that the window can always be closed (closing it
// closes them). Printing is for the window's own top-level pages: frames
// inside a page get no print dialog.
//
// The engine's own script dialogs are drawn inside the view, where
// assistive technologies do not see them: these are plain dialogs.

#include <gtk/gtkunixprint.h>

#include <string>

#include "shell/gtk/page_services.h"

namespace shell::gtk {

namespace {

// Frames' print() does nothing. The top-level document keeps its own.
constexpr const char* frame_print_script =
    "if (window !== window.top) { try { Object.defineProperty(window, 'print', "
    "{ value: function print() {}, writable: false, configurable: false }); } catch (e) {} }";

// ----- file chooser ----------------------------------------------------------

struct Choice {
  WebKitFileChooserRequest* request;  // a reference of ours
  GtkFileChooserNative* chooser;
  // Set by the first finish(), so that the cleanup in free_choice() does not cancel a request that
  // already has its files.
  bool answered = false;
};

// Answers the request once; later calls do nothing. A null list, which is also what an empty
// selection looks like, cancels it. The list stays the caller's to free.
void finish(Choice* c, GSList* files) {
  if (c->answered) return;
  c->answered = true;
  if (files) {
    // The engine wants an array ended by a null pointer: two files give three entries. The entries
    // borrow the list's strings, so the list must outlive this call.
    std::vector<gchar*> paths;
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<gchar*>(f->data));
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(c->request, paths.data());
  } else {
    webkit_file_chooser_request_cancel(c->request);
  }
}

// Runs when the window drops its data or a newer chooser takes the same key. A request still open
// is cancelled first, while the reference to it is held, so the page is not left waiting.
void free_choice(gpointer data) {
  auto* c = static_cast<Choice*>(data);
  finish(c, nullptr);
  g_object_unref(c->request);
  g_object_unref(c->chooser);
  delete c;
}

// Shows the chooser and returns at once; the response handler answers the request later through
// finish(). The Choice belongs to the window rather than to the handler, so it stays after an
// answer until the next chooser or the window's end.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      multiple ? "Choose files" : "Choose a file", window->native(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // The answer is made of file names, so only files that have a local path may be chosen.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  // The filter is null when the page's input names no accepted types; the chooser then shows every
  // file.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);

  // The request must outlive this handler, hence the added reference. The new chooser's own
  // reference passes to the Choice, and free_choice() gives both back.
  auto* c = new Choice{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), chooser};
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                          auto* c = static_cast<Choice*>(data);
                          GSList* files = response == GTK_RESPONSE_ACCEPT
                                              ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d))
                                              : nullptr;
                          finish(c, files);
                          g_slist_free_full(files, g_free);
                        }),
                        c, nullptr, GConnectFlags(0));
  // The chooser goes with the window.
  g_object_set_data_full(G_OBJECT(window->native()), "kelbrano-file-chooser", c, free_choice);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// ----- print -----------------------------------------------------------------

struct Printing {
  WebKitPrintOperation* operation;  // a reference of ours
  ~Printing() { g_object_unref(operation); }
};

// Sets up the print dialog from the operation's present settings and returns; printing starts only
// from an OK response. The dialog is destroyed with its window, in which case nothing is printed.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  GtkWidget* dialog = gtk_print_unix_dialog_new("Print", window->native());
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
    gtk_print_unix_dialog_set_settings(print, settings);
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
    gtk_print_unix_dialog_set_page_setup(print, setup);
  gtk_print_unix_dialog_set_embed_page_setup(print, TRUE);
  // Tells the dialog what can be done on this side, so that it offers these options even where the
  // printer itself lacks them.
  gtk_print_unix_dialog_set_manual_capabilities(
      print, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_COPIES |
                                  GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                  GTK_PRINT_CAPABILITY_SCALE));
  // Owned by the response handler's closure: its destroy notice deletes this once the dialog is
  // gone, whether by an answer or with the window.
  auto* p = new Printing{WEBKIT_PRINT_OPERATION(g_object_ref(operation))};
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* p = static_cast<Printing*>(data);
                          if (response == GTK_RESPONSE_OK) {
                            GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(d);
                            GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(print);
                            // The dialog's choices must be on the operation before it prints,
                            // since printing shows no further dialog. The settings come as a new
                            // reference, released here; the page setup is the dialog's own and is
                            // not.
                            webkit_print_operation_set_print_settings(p->operation, settings);
                            g_object_unref(settings);
                            webkit_print_operation_set_page_setup(p->operation,
                                                                  gtk_print_unix_dialog_get_page_setup(print));
                            webkit_print_operation_print(p->operation);
                          }
                          // Each response ends the dialog, not just OK. The closure is held while
                          // it runs, so p stays valid until this handler returns.
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        p, [](gpointer data, GClosure*) { delete static_cast<Printing*>(data); },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
  return TRUE;
}

// ----- alert, confirm, prompt --------------------------------------------------

struct ScriptDialog {
  WebKitScriptDialog* request;  // a reference of ours
  GtkWidget* entry = nullptr;   // prompt's
  // Both the response and the destroy handler call answer(); this lets only the first of them
  // count.
  bool answered = false;
};

// Hands the page the answer (Cancel, Escape and a closed dialog answer as
// Cancel does: false, or null for a prompt).
void answer(ScriptDialog& d, bool ok) {
  // An OK response is followed by the dialog's destruction, which answers Cancel; without this
  // check that second answer would reach the request.
  if (d.answered) return;
  d.answered = true;
  switch (webkit_script_dialog_get_dialog_type(d.request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(d.request, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text set, the page's prompt() returns null, so Cancel sets nothing. The entry is
      // read only for OK, which comes from the response handler while the widget still exists.
      if (ok) webkit_script_dialog_prompt_set_text(d.request, gtk_entry_get_text(GTK_ENTRY(d.entry)));
      break;
    default:
      break;
  }
  // An alert carries no value, but it needs this call as the others do: the page's script waits
  // until its dialog is closed.
  webkit_script_dialog_close(d.request);
}

// Builds the dialog and returns while the page's script still waits; the reference taken on the
// request keeps it open until answer() closes it.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;  // the engine's own
  auto* window = static_cast<GtkShellWindow*>(data);
  // Headed with the page's host, as browsers do.
  const char* uri = webkit_web_view_get_uri(view);
  // A missing or unparsable address leaves the host empty, and the heading then reads "The page
  // says".
  url::ParseResult parsed = url::parse(uri ? uri : "");
  const std::string host = parsed ? parsed.url->host_and_port() : "";
  const std::string heading = (host.empty() ? std::string("The page") : host) + " says";
  const char* message = webkit_script_dialog_get_message(request);
  GtkWidget* dialog = gtk_message_dialog_new(window->native(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO
                                                                                : GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", heading.c_str());
  // The page's message goes in as an argument, not as the format, so a percent sign in it is shown
  // as it stands.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message ? message : "");
  gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);

  // Freed by the destroy handler's closure, the last to need it. The response handler borrows the
  // same pointer.
  auto* d = new ScriptDialog{webkit_script_dialog_ref(request)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    d->entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(d->entry), text ? text : "");
    // Enter in the entry triggers the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(d->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), d->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     // The answer comes before the destruction, because a prompt's text is read
                     // from the entry inside the dialog. Destroying the dialog can free the data,
                     // so nothing may use it afterwards.
                     answer(*static_cast<ScriptDialog*>(data), response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   d);
  // Closed with the window: the page gets Cancel's answer.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          answer(*static_cast<ScriptDialog*>(data), false);
                        }),
                        d, [](gpointer data, GClosure*) {
                          auto* d = static_cast<ScriptDialog*>(data);
                          webkit_script_dialog_unref(d->request);
                          delete d;
                        },
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
  // Only a prompt has an entry; focus goes there so that the user can type at once.
  if (d->entry) gtk_widget_grab_focus(d->entry);
  return TRUE;
}

}  // namespace

// Connects one window's view to the handlers above. They receive the window's address, so the
// window must stay in place as long as its view can emit these signals.
void watch_dialogs(GtkShellWindow& window) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view());
  // Injected at document start, so a frame's own scripts already find print() replaced. The two
  // null lists apply it to pages of every address.
  WebKitUserScript* script = webkit_user_script_new(frame_print_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference to the script, so ours can go.
  webkit_user_script_unref(script);
  g_signal_connect(window.view(), "run-file-chooser", G_CALLBACK(on_run_file_chooser), &window);
  g_signal_connect(window.view(), "print", G_CALLBACK(on_print), &window);
  g_signal_connect(window.view(), "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

}  // namespace shell::gtk
