/*
 * Wraps GTK 3 widgets in control classes with fixed, designed positions and sizes. Control holds
 * one sunk reference to its widget, notes when the widget is destroyed from outside, and destroys
 * it on deletion only if it still exists. Subclasses connect GTK signals with the object itself as
 * user data and forward them to stored handlers, with flags such as inserting_ and filling_ that
 * silence the handlers while the program makes its own changes. Forms add per-window font CSS and
 * a shared stylesheet that shrinks theme sizes. ShowModal turns the default main context until a
 * result is set, the window is hidden or destroyed, or the loop registration ends the wait.
 */
#include "ui/gtk/widgets.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/loop/message_box.h"
#include "ui/window_loops.h"

namespace qerlin::ui::gtk {

namespace {

// "&" marks an access key in the designed captions; GTK marks it with "_".
std::string Mnemonic(const std::string& caption) {
  // For example, "&Open" becomes "_Open", "A&&B" becomes "A&B", and "my_file" becomes "my__file",
  // so GTK shows a literal underscore instead of taking it as an access key.
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    const char c = caption[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&' && i + 1 < caption.size() && caption[i + 1] == '&') {
      out += '&';
      ++i;
    } else {
      out += c == '&' ? '_' : c;
    }
  }
  return out;
}

void UnrefProvider(void* provider) {
  // This is the deleter for Edit's font_ provider, which releases the reference returned by
  // AddWidgetCss.
  if (provider) g_object_unref(provider);
}

// A style rule of one widget only.
GtkCssProvider* AddWidgetCss(GtkWidget* widget, const std::string& css) {
  // CSS parse errors are ignored (no GError is passed). The style context takes its own reference;
  // the returned reference belongs to the caller.
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return provider;
}

std::string FontCss(const std::string& family, int pixelHeight) {
  // For example, FontCss("Sans", 11) gives font-family: "Sans"; font-size: 11px;. The family is
  // inserted as given, between double quotes.
  return "font-family: \"" + family + "\"; font-size: " + std::to_string(pixelHeight) + "px;";
}

}  // namespace

// ---- Control

Control::Control(GtkWidget* widget) : widget_(widget) {
  // Sinks the floating reference, so this object owns exactly one reference whichever container
  // the widget joins later; the destructor gives it back.
  g_object_ref_sink(widget_);
  // Destroyed from outside too (a toplevel whose X window went): the reference held keeps the
  // object, and nothing is done with it any more.
  g_signal_connect(widget_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     // Only the flag is set. Every later use checks Destroyed() or skips
                     // gtk_widget_destroy.
                     static_cast<Control*>(self)->destroyed_ = true;
                   }),
                   this);
  // Windows stay hidden until Show; every other widget is shown at once, so it appears as soon as
  // its parent does.
  if (!GTK_IS_WINDOW(widget_)) gtk_widget_show(widget_);  // controls are visible as designed
}

Control::~Control() {
  // Handlers connected with this as data are removed first, so none of them can run on a
  // half-destroyed object during gtk_widget_destroy.
  g_signal_handlers_disconnect_by_data(widget_, this);
  // A widget that was already destroyed from outside is not destroyed twice; only the reference is
  // dropped.
  if (!destroyed_) gtk_widget_destroy(widget_);
  g_object_unref(widget_);
}

void Control::SetVisible(bool visible) { gtk_widget_set_visible(widget_, visible); }
bool Control::Visible() const { return gtk_widget_get_visible(widget_); }
void Control::SetEnabled(bool enabled) { gtk_widget_set_sensitive(widget_, enabled); }
bool Control::Enabled() const { return gtk_widget_get_sensitive(widget_); }
void Control::SetName(const std::string& name) { gtk_widget_set_name(widget_, name.c_str()); }
std::string Control::Name() const { return gtk_widget_get_name(widget_); }

// The requested size is also kept in width_ and height_; LabelledEdit reads them back as Width()
// and Height(). A value of -1 leaves that dimension to GTK.
void Control::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
  gtk_widget_set_size_request(widget_, width, height);
}

void Control::SetFocus() { gtk_widget_grab_focus(widget_); }

// ---- Panel

Panel::Panel(int width, int height) : Control(gtk_fixed_new()) { SetSize(width, height); }

void Panel::Put(Control& child, int left, int top) {
  // Coordinates are absolute pixels in the GtkFixed. The child joins this container, so it must
  // not already have a parent.
  gtk_fixed_put(GTK_FIXED(widget()), child.widget(), left, top);
}

void Panel::Move(Control& child, int left, int top) {
  gtk_fixed_move(GTK_FIXED(widget()), child.widget(), left, top);
}

// ---- Label

Label::Label(const std::string& text) : Control(gtk_label_new(text.c_str())) {
  // Text is anchored to the top-left corner of the label's area, matching the designed layout when
  // the label is taller or wider than its text.
  gtk_label_set_xalign(GTK_LABEL(widget()), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(widget()), 0.0f);
}

void Label::SetText(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(widget()), text.c_str());
}
std::string Label::Text() const { return gtk_label_get_text(GTK_LABEL(widget())); }

void Label::SetWordWrap(bool wrap) {
  gtk_label_set_line_wrap(GTK_LABEL(widget()), wrap);
  // Wraps at word boundaries and breaks inside a word that is too long for one line; TextHeight
  // measures with the same mode.
  gtk_label_set_line_wrap_mode(GTK_LABEL(widget()), PANGO_WRAP_WORD_CHAR);
}

int Label::TextHeight(const std::string& text, int width) const {
  // A throwaway layout with the label's font and context measures the text without changing what
  // the label shows.
  PangoLayout* layout = gtk_widget_create_pango_layout(widget(), text.c_str());
  // Width is in Pango units, hence PANGO_SCALE. A width of 0 or less disables wrapping, so the
  // height is one line per newline-separated line.
  pango_layout_set_width(layout, width > 0 ? width * PANGO_SCALE : -1);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return h;
}

// ---- Buttons

Button::Button(const std::string& caption)
    : Control(caption.empty() ? gtk_button_new()
                              : gtk_button_new_with_mnemonic(Mnemonic(caption).c_str())) {
  // Every click, whether by mouse, keyboard, Click() or Escape through the form, goes to Clicked
  // with this button as data.
  g_signal_connect(widget(), "clicked", G_CALLBACK(Clicked), this);
}

void Button::SetCaption(const std::string& caption) {
  gtk_button_set_label(GTK_BUTTON(widget()), Mnemonic(caption).c_str());
  // Underline mode makes the "_" that Mnemonic inserted act as an access key, not as visible text.
  gtk_button_set_use_underline(GTK_BUTTON(widget()), TRUE);
}

std::string Button::Caption() const {
  // GTK returns null for a button without a label (one made with an empty caption, or given only a
  // glyph); that becomes an empty string.
  const char* label = gtk_button_get_label(GTK_BUTTON(widget()));
  return label ? label : "";
}

void Button::SetGlyph(const std::string& iconName) {
  GtkWidget* image = gtk_image_new_from_icon_name(iconName.c_str(), GTK_ICON_SIZE_MENU);
  // The icon is forced to 16 pixels whatever size the theme gives GTK_ICON_SIZE_MENU.
  gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
  if (!Caption().empty()) {
    // Glyph and caption side by side.
    gtk_button_set_image(GTK_BUTTON(widget()), image);
    gtk_button_set_always_show_image(GTK_BUTTON(widget()), TRUE);
    return;
  }
  // The image alone as the button's child: GTK's image-and-label arrangement needs more room
  // than a designed 25-pixel button has.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(widget())))
    gtk_container_remove(GTK_CONTAINER(widget()), old);
  // The existing child is removed first, because a GtkBin holds only one child.
  gtk_container_add(GTK_CONTAINER(widget()), image);
  gtk_widget_show(image);
}

void Button::SetModalResult(Form& form, ModalResult result) {
  // The form is not owned. It must outlive the button's clicks, because Clicked writes the result
  // into it.
  form_ = &form;
  modalResult_ = result;
}

void Button::Click() { gtk_button_clicked(GTK_BUTTON(widget())); }

// The form's modal result is set before onClick_ runs, so a handler can still close or change the
// form. Buttons whose result is mrNone leave the form alone.
void Button::Clicked(GtkWidget*, void* self) {
  auto* button = static_cast<Button*>(self);
  if (button->form_ && button->modalResult_ != ModalResult::mrNone)
    button->form_->SetModalResult(button->modalResult_);
  if (button->onClick_) button->onClick_();
}

CheckBox::CheckBox(const std::string& caption)
    : CheckBox(gtk_check_button_new_with_mnemonic(Mnemonic(caption).c_str())) {}

// RadioButton uses this constructor too, so both kinds report through Toggled.
CheckBox::CheckBox(GtkWidget* widget) : Control(widget) {
  g_signal_connect(this->widget(), "toggled", G_CALLBACK(Toggled), this);
}

bool CheckBox::Checked() const { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget())); }

void CheckBox::SetChecked(bool checked) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget()), checked);
}

// A click toggles the state, which emits "toggled" and so reaches onClick_. Clicking a radio
// button that is already checked does not toggle it.
void CheckBox::Click() { gtk_button_clicked(GTK_BUTTON(widget())); }

void CheckBox::Toggled(GtkWidget* widget, void* self) {
  auto* box = static_cast<CheckBox*>(self);
  // A radio button clicks when it becomes checked, not when its neighbour takes over.
  if (GTK_IS_RADIO_BUTTON(widget) && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)))
    return;
  if (box->onClick_) box->onClick_();
}

// With a null group the button starts a new group; otherwise it joins the group of the given
// button, and checking one unchecks the others.
RadioButton::RadioButton(const std::string& caption, RadioButton* group)
    : CheckBox(gtk_radio_button_new_with_mnemonic_from_widget(
          group ? GTK_RADIO_BUTTON(group->widget()) : nullptr, Mnemonic(caption).c_str())) {}

// ---- Edits

Edit::Edit() : Control(gtk_entry_new()), font_(nullptr, UnrefProvider) {
  // Enter in the entry activates the window's default button, which SetDefaultButton installs.
  gtk_entry_set_activates_default(GTK_ENTRY(widget()), TRUE);
  // One character as the minimum width keeps GTK from widening the entry beyond the size set with
  // SetSize.
  gtk_entry_set_width_chars(GTK_ENTRY(widget()), 1);  // the designed width rules
  g_signal_connect(widget(), "focus-out-event", G_CALLBACK(FocusOut), this);
  g_signal_connect(widget(), "insert-text", G_CALLBACK(InsertText), this);
}

void Edit::SetText(const std::string& text) {
  // The flag makes InsertText skip the filter, so the program's text is inserted as given, with no
  // key handler call or beep.
  inserting_ = true;  // text set by the program is not typed
  gtk_entry_set_text(GTK_ENTRY(widget()), text.c_str());
  inserting_ = false;
}

std::string Edit::Text() const { return gtk_entry_get_text(GTK_ENTRY(widget())); }

void Edit::SetPasswordChar(char32_t mask) {
  // A mask of 0 shows the text. Any other mask hides it and draws that character in place of each
  // typed one.
  gtk_entry_set_visibility(GTK_ENTRY(widget()), mask == 0);
  if (mask != 0) gtk_entry_set_invisible_char(GTK_ENTRY(widget()), mask);
}

void Edit::SetFont(const std::string& family, int pixelHeight) {
  // Each call adds a provider that applies to this entry only. font_ holds the reference of the
  // latest one.
  font_.reset(AddWidgetCss(widget(), "entry { " + FontCss(family, pixelHeight) + " }"));
}

int Edit::FocusOut(GtkWidget*, void*, void* self) {
  auto* edit = static_cast<Edit*>(self);
  if (edit->onExit_) edit->onExit_();
  // Returning FALSE lets GTK's own focus-out handling run after onExit_.
  return FALSE;
}

// Filters typed or pasted text one character at a time through onKeyPress_, which may reject a
// character (it is dropped with a beep) or replace it in place. If nothing changed, GTK's own
// insertion goes ahead untouched. Otherwise that emission is stopped and the accepted text is
// inserted again with inserting_ set. Example: typing "a1" with a handler that upper-cases letters
// and rejects digits inserts "A" and beeps once.
void Edit::InsertText(GtkWidget* widget, const char* text, int length, int* position, void* self) {
  auto* edit = static_cast<Edit*>(self);
  if (edit->inserting_ || !edit->onKeyPress_) return;
  // GTK may pass -1 as the length of a nul-terminated string.
  const std::string typed = length < 0 ? std::string(text) : std::string(text, length);
  std::string accepted;
  bool changed = false;
  for (const char* p = typed.c_str(); *p;) {
    char32_t c = g_utf8_get_char(p);
    p = g_utf8_next_char(p);
    const char32_t original = c;
    if (!edit->onKeyPress_(c)) {
      changed = true;
      platform::Beep();
      continue;
    }
    changed = changed || c != original;
    char buffer[8] = {};
    // g_unichar_to_utf8 writes at most six bytes and returns how many, so the eight-byte buffer
    // always has room.
    accepted.append(buffer, g_unichar_to_utf8(c, buffer));
  }
  if (!changed) return;
  g_signal_stop_emission_by_name(widget, "insert-text");
  if (accepted.empty()) return;
  edit->inserting_ = true;
  // The re-emitted insertion passes through this handler again; inserting_ lets it through. It
  // also advances *position past the inserted text, so the cursor ends up after it.
  gtk_editable_insert_text(GTK_EDITABLE(widget), accepted.c_str(), -1, position);
  edit->inserting_ = false;
}

LabelledEdit::LabelledEdit(const std::string& caption, int width, int editHeight)
    : Panel(width, kLabelHeight + editHeight), label_(""), edit_(), editHeight_(editHeight) {
  label_.SetWordWrap(true);
  // The caption's access key moves focus to the edit, not to the label.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label_.widget()), edit_.widget());
  edit_.SetSize(width, editHeight);
  Put(label_, 0, 0);
  Put(edit_, 0, kLabelHeight);
  SetCaption(caption);
}

void LabelledEdit::SetCaption(const std::string& caption) {
  gtk_label_set_text_with_mnemonic(GTK_LABEL(label_.widget()), Mnemonic(caption).c_str());
  // One line is 14 pixels high; more lines grow the label upward, the edit stays where it is.
  const int lines = 1 + static_cast<int>(std::count(caption.begin(), caption.end(), '\n'));
  const int labelHeight = kLabelHeight * lines;
  label_.SetSize(Width(), labelHeight);
  Move(edit_, 0, labelHeight);
  SetSize(Width(), labelHeight + editHeight_);
  // Once placed, the panel moves up by however much the label grew, so the edit stays at editTop_
  // in the parent.
  if (parent_ != nullptr) parent_->Move(*this, editLeft_, editTop_ - labelHeight);
}

// Records the edit's intended position so later caption changes can keep it there. The panel's top
// is editTop minus the current label height (Height() - editHeight_).
void LabelledEdit::PlaceIn(Panel& parent, int editLeft, int editTop) {
  parent_ = &parent;
  editLeft_ = editLeft;
  editTop_ = editTop;
  parent.Put(*this, editLeft, editTop - (Height() - editHeight_));
}

// ---- Memo

Memo::Memo() : Control(gtk_scrolled_window_new(nullptr, nullptr)), view_(gtk_text_view_new()) {
  // Both scroll bars are always shown, whatever the text's size.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget()), GTK_POLICY_ALWAYS,
                                 GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget()), GTK_SHADOW_IN);
  // Bars that stay: an overlay bar hides until hovered, and a long line looks merely cut.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget()), FALSE);
  // The memo is display only: the user can neither edit it nor see a cursor.
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view_), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view_), FALSE);
  gtk_container_add(GTK_CONTAINER(widget()), view_);
  gtk_widget_show(view_);
}

void Memo::SetText(const std::string& text) {
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), text.c_str(), -1);
}

std::string Memo::Text() const {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // FALSE leaves out hidden text. GTK allocates the string, so it is copied and then freed.
  char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// ---- ListBox

ListBox::ListBox()
    : Control(gtk_scrolled_window_new(nullptr, nullptr)),
      view_(gtk_tree_view_new()),
      store_(gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_INT)) {
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget()), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget()), GTK_SHADOW_IN);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget()), FALSE);
  gtk_tree_view_set_model(GTK_TREE_VIEW(view_), GTK_TREE_MODEL(store_));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view_), FALSE);
  GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
  // Only column 0 (the text) is rendered; the integer stays hidden.
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view_), -1, "", renderer, "text", 0,
                                              nullptr);
  gtk_container_add(GTK_CONTAINER(widget()), view_);
  gtk_widget_show(view_);
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), "changed",
                   G_CALLBACK(Changed), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(KeyPress), this);
  // Entering the list by the keyboard puts GTK's cursor on a line and selects it; the user has
  // picked nothing, so a selection made that way is undone.
  g_signal_connect(view_, "focus", G_CALLBACK(FocusEntering), this);
}

// Leaves focus handling to GTK when the view already has focus, cannot take it, is insensitive, or
// already has a selected row. Otherwise it grabs focus and clears the selection with filling_ set,
// so Changed reports nothing. Returning TRUE stops GTK's default handling, which would select the
// cursor's row.
int ListBox::FocusEntering(GtkWidget* view, int, void* self) {
  auto* list = static_cast<ListBox*>(self);
  if (gtk_widget_has_focus(view) || !gtk_widget_get_can_focus(view) ||
      !gtk_widget_is_sensitive(view) || list->ItemIndex() >= 0)
    return FALSE;  // GTK's own handling
  // What GTK does for a list entered without focus, less the selection of its cursor's line.
  list->filling_ = true;
  gtk_widget_grab_focus(view);
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)));
  list->filling_ = false;
  return TRUE;
}

ListBox::~ListBox() {
  // The inner view reports a last selection change while it is destroyed; nobody listens then.
  // (Destroyed from outside, the view has gone with its handlers.)
  if (!Destroyed()) {
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), this);
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  // This releases the reference from gtk_list_store_new. The tree view holds its own reference to
  // the model.
  g_object_unref(store_);  // the view keeps the model as long as it needs it
}

int ListBox::KeyPress(GtkWidget* view, void* event, void*) {
  const guint key = static_cast<GdkEventKey*>(event)->keyval;
  // Any key other than the three Enter keys goes to the list as usual.
  if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter) return FALSE;
  // As in the designed windows: Enter in a list goes to the default button, not to the list.
  GtkWidget* window = gtk_widget_get_toplevel(view);
  // Returns TRUE only when a default widget was activated. Without one, Enter still reaches the
  // list.
  return GTK_IS_WINDOW(window) && gtk_window_activate_default(GTK_WINDOW(window));
}

void ListBox::Changed(void*, void* self) {
  auto* list = static_cast<ListBox*>(self);
  if (list->Destroyed()) return;
  // onClick_ fires only for a real row selection: not during Clear or FocusEntering (filling_),
  // and not when the selection has just become empty.
  if (!list->filling_ && list->onClick_ && list->ItemIndex() >= 0) list->onClick_();
}

void ListBox::Clear() {
  // Clearing a store with a selected row emits "changed"; filling_ keeps it from reaching
  // onClick_.
  filling_ = true;
  gtk_list_store_clear(store_);
  filling_ = false;
}

void ListBox::Add(const std::string& text, int object) {
  GtkTreeIter iter;
  // Position -1 appends the row at the end, so indices follow the order of Add calls.
  gtk_list_store_insert_with_values(store_, &iter, -1, 0, text.c_str(), 1, object, -1);
}

int ListBox::Count() const {
  return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_), nullptr);
}

std::string ListBox::Line(int index) const {
  GtkTreeIter iter;
  // An out-of-range index returns an empty string instead of failing.
  if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, index)) return {};
  char* text = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, 0, &text, -1);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

int ListBox::Object(int index) const {
  GtkTreeIter iter;
  // An out-of-range index returns -1.
  if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, index)) return -1;
  int object = -1;
  gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, 1, &object, -1);
  return object;
}

int ListBox::ItemIndex() const {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
  // Returns -1 when no row is selected. The selection is treated as holding at most one row.
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return -1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  // The list is flat, so the first index of the path is the row number.
  const int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return index;
}

void ListBox::SetItemIndex(int index) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
  GtkTreeIter iter;
  // A negative or out-of-range index clears the selection.
  if (index < 0 || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, index)) {
    gtk_tree_selection_unselect_all(selection);
    return;
  }
  // filling_ is not set here, so selecting a row this way reaches onClick_ through Changed.
  gtk_tree_selection_select_iter(selection, &iter);
}

void ListBox::SetItemHeight(int pixels) {
  GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(view_), 0);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  for (GList* c = cells; c; c = c->next)
    gtk_cell_renderer_set_fixed_size(GTK_CELL_RENDERER(c->data), -1, pixels);
  g_list_free(cells);
}

// ---- PageControl

PageControl::PageControl()
    : Control(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      tabs_(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0)),
      stack_(gtk_stack_new()) {
  // The linked style class draws the tab buttons as one joined group.
  gtk_style_context_add_class(gtk_widget_get_style_context(tabs_), GTK_STYLE_CLASS_LINKED);
  gtk_box_pack_start(GTK_BOX(widget()), tabs_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(widget()), stack_, TRUE, TRUE, 0);
  gtk_widget_show(tabs_);
  gtk_widget_show(stack_);
}

Panel& PageControl::AddPage(const std::string& caption, int width, int height) {
  auto page = std::make_unique<Panel>(width, height);
  // Every tab joins the first tab's radio group, so exactly one tab is active at a time.
  GSList* group =
      pages_.empty() ? nullptr : gtk_radio_button_get_group(GTK_RADIO_BUTTON(pages_.front().tab));
  GtkWidget* tab = gtk_radio_button_new_with_mnemonic(group, Mnemonic(caption).c_str());
  // Turning off draw-indicator makes each radio button look like a toggle button.
  gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(tab), FALSE);  // a tab, not a round indicator
  gtk_box_pack_start(GTK_BOX(tabs_), tab, FALSE, FALSE, 0);
  gtk_widget_show(tab);
  // Each stack child is named after its page index ("0", "1", ...).
  gtk_stack_add_named(GTK_STACK(stack_), page->widget(), std::to_string(pages_.size()).c_str());
  g_signal_connect(tab, "toggled", G_CALLBACK(TabToggled), this);
  pages_.push_back({std::move(page), tab});
  // The first page added becomes the active one.
  if (active_ < 0) SetActivePage(0);
  // The page is held by a unique_ptr, so the returned reference stays valid when pages_ grows.
  return *pages_.back().panel;
}

void PageControl::TabToggled(GtkWidget* tab, void* self) {
  auto* control = static_cast<PageControl*>(self);
  // Switching tabs toggles two buttons. Only the one being checked acts; the one being unchecked
  // returns here.
  if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tab))) return;
  for (int i = 0; i < control->PageCount(); ++i)
    if (control->pages_[i].tab == tab) control->SetActivePage(i);
}

void PageControl::SetTabVisible(int page, bool visible) {
  if (page < 0 || page >= PageCount()) return;
  gtk_widget_set_visible(pages_[page].tab, visible);
}

bool PageControl::TabVisible(int page) const {
  return page >= 0 && page < PageCount() && gtk_widget_get_visible(pages_[page].tab);
}

void PageControl::SetActivePage(int page) {
  // Returns early for the page that is already active. This ends the chain of SetActivePage
  // setting the tab, which fires TabToggled, which calls SetActivePage again.
  if (page < 0 || page >= PageCount() || page == active_) return;
  active_ = page;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(pages_[page].tab), TRUE);
  gtk_stack_set_visible_child(GTK_STACK(stack_), pages_[page].panel->widget());
}

GtkWidget* PageControl::Tab(int page) const {
  return page >= 0 && page < PageCount() ? pages_[page].tab : nullptr;
}

// ---- Splitter, GroupBox

Splitter::Splitter(Direction direction)
    : Control(gtk_paned_new(direction == Direction::LeftRight ? GTK_ORIENTATION_HORIZONTAL
                                                              : GTK_ORIENTATION_VERTICAL)) {
  // A wide handle gives the user a larger grip to drag.
  gtk_paned_set_wide_handle(GTK_PANED(widget()), TRUE);
}

void Splitter::SetPanes(Control& first, Control& second) {
  // Both panes resize with the splitter (TRUE), and neither can shrink below its requested size
  // (FALSE).
  gtk_paned_pack1(GTK_PANED(widget()), first.widget(), TRUE, FALSE);
  gtk_paned_pack2(GTK_PANED(widget()), second.widget(), TRUE, FALSE);
}

void Splitter::SetPosition(int pixels) { gtk_paned_set_position(GTK_PANED(widget()), pixels); }

GroupBox::GroupBox(const std::string& caption, int width, int height)
    : Control(gtk_frame_new(caption.c_str())), client_(width, height) {
  SetSize(width, height);
  gtk_container_add(GTK_CONTAINER(widget()), client_.widget());
}

void GroupBox::SetBold(bool bold) {
  GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(widget()));
  if (!label || !GTK_IS_LABEL(label)) return;
  PangoAttrList* attributes = pango_attr_list_new();
  // The attribute list replaces the label's whole list, so SetBold(false) clears any earlier bold.
  if (bold) pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
}

// ---- ProgressBar

ProgressBar::ProgressBar() : Control(gtk_progress_bar_new()) { Show(); }

// GTK's bar takes only a fraction, so the 64-bit range is kept here and converted by Fraction each
// time.
void ProgressBar::SetRange(int64_t min, int64_t max) {
  min_ = min;
  max_ = max;
  Show();
}

void ProgressBar::SetPosition(int64_t position) {
  position_ = position;
  Show();
}

// The result always lies between 0 and 1. For example, min 0, max 200 and position 50 give 0.25.
// An empty or inverted range gives 0, and a position past max gives 1.
double ProgressBar::Fraction() const {
  if (max_ <= min_ || position_ <= min_) return 0.0;
  if (position_ >= max_) return 1.0;
  // The differences in 128 bits: a range of 64-bit values never overflows.
  const __int128 span = static_cast<__int128>(max_) - min_;
  const __int128 done = static_cast<__int128>(position_) - min_;
  return static_cast<double>(done) / static_cast<double>(span);
}

void ProgressBar::Show() { gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget()), Fraction()); }

// ---- ScrollBox

ScrollBox::ScrollBox(int width, int height)
    : Control(gtk_scrolled_window_new(nullptr, nullptr)),
      box_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) {
  GtkScrolledWindow* window = GTK_SCROLLED_WINDOW(widget());
  // The box keeps its designed width: the rows are fitted to it, not the box to the rows.
  gtk_scrolled_window_set_policy(window, GTK_POLICY_EXTERNAL, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_overlay_scrolling(window, FALSE);
  gtk_scrolled_window_set_shadow_type(window, GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(window), box_);
  // Adding a widget that cannot scroll itself to a scrolled window wraps it in a viewport, whose
  // frame is then removed too.
  GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(window));
  if (GTK_IS_VIEWPORT(viewport))
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_widget_show(box_);
  SetSize(width, height);
}

void ScrollBox::Append(Control& child) {
  // Rows are packed at the end without expanding, so they stack top to bottom at their own
  // heights.
  gtk_box_pack_start(GTK_BOX(box_), child.widget(), FALSE, FALSE, 0);
}

void ScrollBox::Remove(Control& child) {
  // Only a current child is removed, so removing an absent control does nothing.
  if (gtk_widget_get_parent(child.widget()) == box_)
    gtk_container_remove(GTK_CONTAINER(box_), child.widget());
}

// Returns the vertical bar's natural width, used to narrow the rows, or 0 when there is no bar.
int ScrollBox::ScrollBarWidth() const {
  GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(widget()));
  if (!bar) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(bar, &minimum, &natural);
  return natural;
}

std::vector<std::string> ScrollBox::ChildNames() const {
  std::vector<std::string> names;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box_));
  // Names come in packing order, which is the order in which the rows appear.
  for (GList* c = children; c; c = c->next)
    names.push_back(gtk_widget_get_name(GTK_WIDGET(c->data)));
  g_list_free(children);
  return names;
}

// ---- Timer

Timer::Timer(int intervalMs, std::function<void()> onTimer)
    : intervalMs_(intervalMs), onTimer_(std::move(onTimer)) {}

// Stops the timer before destruction, so Tick is never called with a dead object.
Timer::~Timer() { SetEnabled(false); }

void Timer::SetEnabled(bool enabled) {
  // Does nothing when the timer is already in the requested state, so no second source is added.
  if (enabled == Enabled()) return;
  if (enabled) {
    // The source runs on the default main context; its id is kept so SetEnabled(false) can remove
    // it.
    source_ = g_timeout_add(static_cast<guint>(intervalMs_), Tick, this);
    return;
  }
  g_source_remove(source_);
  source_ = 0;
}

int Timer::Tick(void* self) {
  auto* timer = static_cast<Timer*>(self);
  if (timer->onTimer_) timer->onTimer_();  // may disable or destroy the timer
  // The source keeps running; only SetEnabled(false) removes it.
  return G_SOURCE_CONTINUE;
}

// ---- Form

namespace {

// The counter gives each form its own style class name (qerlin-form-1, qerlin-form-2, and so on),
// even when forms are made on different threads.
std::atomic<int> g_formCounter{0};

// Controls keep their designed sizes: the theme's minimum sizes and paddings are for larger
// controls than the designed 25-pixel buttons, 17-pixel bars and 13-pixel check marks.
constexpr char kDesignedSizesCss[] =
    ".qerlin-form button { min-height: 0; min-width: 0; padding: 1px 3px; }"
    ".qerlin-form entry { min-height: 0; padding-top: 0; padding-bottom: 0; }"
    ".qerlin-form progressbar trough, .qerlin-form progressbar progress { min-height: 13px; }"
    ".qerlin-form progressbar trough { border-radius: 0; }"
    ".qerlin-form checkbutton, .qerlin-form radiobutton { padding: 0; }"
    ".qerlin-form check, .qerlin-form radio { min-width: 13px; min-height: 13px;"
    " margin: 0 4px 0 0; }";

void InstallDesignedSizes(GtkWidget* widget) {
  // The static initialiser runs once per process, on the screen of the first form that is made.
  // The provider stays installed for the rest of the process.
  static GtkCssProvider* provider = [widget] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kDesignedSizesCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget),
                                              GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return css;
  }();
  (void)provider;
}

}  // namespace

Form::Form(const std::string& caption, int clientWidth, int clientHeight)
    : Control(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      client_(clientWidth, clientHeight),
      styleClass_("qerlin-form-" + std::to_string(++g_formCounter)) {
  GtkWindow* window = GTK_WINDOW(widget());
  gtk_window_set_title(window, caption.c_str());
  // The window cannot be resized; its size follows the client panel, which SetClientSize changes.
  gtk_window_set_resizable(window, FALSE);
  gtk_container_add(GTK_CONTAINER(window), client_.widget());
  GtkStyleContext* style = gtk_widget_get_style_context(widget());
  gtk_style_context_add_class(style, "qerlin-form");
  // Two classes are added: the shared one that the designed-size rules select, and this window's
  // own, which SetFont targets.
  gtk_style_context_add_class(style, styleClass_.c_str());
  InstallDesignedSizes(widget());
  g_signal_connect(widget(), "delete-event", G_CALLBACK(DeleteEvent), this);
  g_signal_connect(widget(), "key-press-event", G_CALLBACK(KeyPress), this);
  g_signal_connect(widget(), "window-state-event", G_CALLBACK(StateChanged), this);
}

Form::~Form() {
  // The font provider exists only after SetFont. It is taken off the screen before release, so no
  // later window matches its rules.
  if (css_) {
    gtk_style_context_remove_provider_for_screen(gtk_widget_get_screen(widget()),
                                                 GTK_STYLE_PROVIDER(css_));
    g_object_unref(css_);
  }
}

void Form::SetCaption(const std::string& caption) {
  gtk_window_set_title(GTK_WINDOW(widget()), caption.c_str());
}

std::string Form::Caption() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(widget()));
  return title ? title : "";
}

void Form::SetClientSize(int width, int height) { client_.SetSize(width, height); }

void Form::SetFont(const std::string& family, int pixelHeight) {
  // By the window's own style class, so that the rule reaches every control of this window and
  // no other window of the process.
  const std::string name = "." + styleClass_;
  if (!css_) {
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget()),
                                              GTK_STYLE_PROVIDER(css_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // For example, with class qerlin-form-3 the rule is ".qerlin-form-3, .qerlin-form-3 * {
  // font-family: ...; font-size: 11px; }". Reloading the same provider replaces the previous rule.
  const std::string css = name + ", " + name + " * { " + FontCss(family, pixelHeight) + " }";
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
}

void Form::SetCloseBox(bool shown) { gtk_window_set_deletable(GTK_WINDOW(widget()), shown); }

void Form::Show() {
  // Moves to the stored position when either coordinate is non-negative, as after MoveTo, before
  // the window is mapped.
  if (left_ >= 0 || top_ >= 0) gtk_window_move(GTK_WINDOW(widget()), left_, top_);
  gtk_widget_show(widget());
}

void Form::Hide() {
  gtk_widget_hide(widget());
  // Sent to the X server now: the host's thread may not turn its loop (which would send it) for a
  // long while after the export that closed the window returned.
  gdk_display_flush(gtk_widget_get_display(widget()));
}

// Blocks on the default main context, one iteration at a time, until done() is true or the
// registration's callback sets ended. The wakeup makes a blocked iteration return so the flag is
// checked. Returns true only when the loop ended without that callback.
bool RunWindowLoop(const std::function<bool()>& done) {
  std::atomic<bool> ended{false};
  WindowLoopRegistration registration([&ended] {
    ended = true;
    g_main_context_wakeup(nullptr);
  });
  // The host thread's loop turns meanwhile, so that the host's own work goes on.
  while (!done() && !ended) g_main_context_iteration(nullptr, TRUE);
  // While the process exits, the window's export never returns.
  registration.Ended();
  return !ended;
}

ModalResult Form::ShowModal() {
  // modal_ tells Close and StateChanged that a modal wait is running.
  modal_ = true;
  modalResult_ = ModalResult::mrNone;
  gtk_window_set_modal(GTK_WINDOW(widget()), TRUE);
  Show();
  // The module's stop ends the run as Cancel does; the window goes only after it has ended.
  if (!RunWindowLoop(
          [this] { return modalResult_ != ModalResult::mrNone || !Visible() || Destroyed(); }))
    modalResult_ = ModalResult::mrCancel;
  modal_ = false;
  // A window destroyed during the wait is not touched again; the result is Cancel.
  if (Destroyed()) return ModalResult::mrCancel;
  Hide();
  gtk_window_set_modal(GTK_WINDOW(widget()), FALSE);
  // A window that was hidden without a result counts as Cancel.
  if (modalResult_ == ModalResult::mrNone) modalResult_ = ModalResult::mrCancel;
  return modalResult_;
}

void Form::Close() {
  // A close query that returns false keeps the window open and leaves the modal result unset.
  if (closeQuery_ && !closeQuery_()) return;
  if (modal_) modalResult_ = ModalResult::mrCancel;
  Hide();
}

int Form::DeleteEvent(GtkWidget*, void*, void* self) {
  static_cast<Form*>(self)->Close();
  return TRUE;  // the window is hidden or stays; it is never destroyed behind its owner's back
}

int Form::KeyPress(GtkWidget*, void* event, void* self) {
  auto* form = static_cast<Form*>(self);
  const auto* key = static_cast<GdkEventKey*>(event);
  // Only Escape, and only on a form with a cancel button, is handled; other keys go on to GTK.
  if (key->keyval != GDK_KEY_Escape || form->cancel_ == nullptr) return FALSE;
  // As a click does: a button that is hidden (its panel too) or disabled is not pressed.
  GtkWidget* cancel = form->cancel_->widget();
  if (!gtk_widget_is_visible(cancel) || !gtk_widget_is_sensitive(cancel)) return FALSE;
  // Click() goes through Clicked, so the button's modal result and handler apply just as for a
  // mouse click.
  form->cancel_->Click();
  return TRUE;
}

int Form::StateChanged(GtkWidget* widget, void* event, void* self) {
  const auto* state = static_cast<GdkEventWindowState*>(event);
  const bool minimised = (state->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
                         (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // A modal window the user cannot see leaves the host waiting for nothing: a window manager
  // that minimises it anyway (with its owner, or by a request the dialog's hints do not stop)
  // gets it back at once.
  if (minimised && static_cast<Form*>(self)->modal_) {
    gtk_window_deiconify(GTK_WINDOW(widget));
    gtk_window_present(GTK_WINDOW(widget));
  }
  // Returning FALSE lets other handlers of the state change run.
  return FALSE;
}

void Form::SetDialogBorder() {
  GtkWindow* window = GTK_WINDOW(widget());
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  // The window manager is told so too: it may move and close the window, nothing else.
  g_signal_connect(
      widget(), "realize", G_CALLBACK(+[](GtkWidget* realized, gpointer) {
        GdkWindow* frame = gtk_widget_get_window(realized);
        gdk_window_set_functions(frame, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
        gdk_window_set_decorations(frame, static_cast<GdkWMDecoration>(
                                              GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
      }),
      nullptr);
}

void Form::SetDefaultButton(Button& button) {
  // A widget must be able to default before GTK accepts it as the window's default. After that,
  // Enter in an edit or list presses it.
  gtk_widget_set_can_default(button.widget(), TRUE);
  gtk_window_set_default(GTK_WINDOW(widget()), button.widget());
}

// The button is not owned and must outlive the form's key handling. KeyPress clicks it on Escape.
void Form::SetCancelButton(Button& button) { cancel_ = &button; }

void Form::MoveTo(int left, int top) {
  // The stored position is applied again by Show, so a form moved before it is shown opens there.
  left_ = left;
  top_ = top;
  gtk_window_set_position(GTK_WINDOW(widget()), GTK_WIN_POS_NONE);  // placed, not centred
  gtk_window_move(GTK_WINDOW(widget()), left, top);
}

}  // namespace qerlin::ui::gtk
