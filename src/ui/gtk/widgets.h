// Thin classes over GTK 3 for the controls the library's windows use: forms with a modal run and
// a close query, panels with fixed placement, buttons (default, cancel, modal result), check and
// radio buttons, labels, labelled edits, a read-only memo, a list box, a page control whose tabs
// can be hidden, splitters, group boxes, a progress bar with a 64-bit range, a scroll box and a
// timer. Sizes and positions are pixels, as the windows are designed. Host thread only, and only
// after EnsureGtk() said yes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/progress_layout.h"
#include "ui/progress_window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GtkListStore GtkListStore;

namespace qerlin::ui::gtk {

enum class ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Turns the host thread's loop until `done` holds, or until FinalizeDLL ends the run: false then.
// At process exit it keeps the thread (window_loops.h). Every modal run of the library's windows
// and boxes goes through here.
bool RunWindowLoop(const std::function<bool()>& done);

// Owns one reference to its widget and destroys the widget with itself.
class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  GtkWidget* widget() const { return widget_; }
  void SetVisible(bool visible);
  bool Visible() const;
  void SetEnabled(bool enabled);
  bool Enabled() const;
  // The widget's name (what tests and style rules find it by).
  void SetName(const std::string& name);
  std::string Name() const;
  // The designed size; -1 leaves that side to the control.
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetFocus();
  // The widget was destroyed (from outside, e.g. its X window went); it shows nothing any more.
  bool Destroyed() const { return destroyed_; }

 protected:
  explicit Control(GtkWidget* widget);  // takes ownership of a new (floating) widget

 private:
  GtkWidget* widget_;
  bool destroyed_ = false;
  int width_ = -1;
  int height_ = -1;
};

// A container that places its children at fixed pixel positions.
class Panel : public Control {
 public:
  Panel(int width, int height);
  void Put(Control& child, int left, int top);
  void Move(Control& child, int left, int top);

 protected:
  explicit Panel(GtkWidget* widget) : Control(widget) {}
};

class Label : public Control {
 public:
  explicit Label(const std::string& text = "");
  void SetText(const std::string& text);
  std::string Text() const;
  void SetWordWrap(bool wrap);
  // Height of `text` word-wrapped at `width` in this label's font.
  int TextHeight(const std::string& text, int width) const;
};

class Form;

class Button : public Control {
 public:
  explicit Button(const std::string& caption);
  void SetCaption(const std::string& caption);
  std::string Caption() const;
  // A glyph from the icon theme instead of (or beside) the caption.
  void SetGlyph(const std::string& iconName);
  void OnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
  // A click first sets the form's modal result, then runs the handler (which may reset it).
  void SetModalResult(Form& form, ModalResult result);
  void Click();

 private:
  static void Clicked(GtkWidget*, void* self);
  std::function<void()> onClick_;
  Form* form_ = nullptr;
  ModalResult modalResult_ = ModalResult::mrNone;
};

// A check box; "&" in a caption marks its access key.
class CheckBox : public Control {
 public:
  explicit CheckBox(const std::string& caption);
  bool Checked() const;
  void SetChecked(bool checked);
  void OnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
  // What the user's click does: a check box changes its state, a radio button becomes checked.
  void Click();

 protected:
  CheckBox(GtkWidget* widget);
  static void Toggled(GtkWidget*, void* self);
  std::function<void()> onClick_;
};

// A radio button; buttons made with the same `group` exclude each other.
class RadioButton : public CheckBox {
 public:
  RadioButton(const std::string& caption, RadioButton* group);
};

class Edit : public Control {
 public:
  Edit();
  void SetText(const std::string& text);
  std::string Text() const;
  // Shows `mask` for every character (0: plain text).
  void SetPasswordChar(char32_t mask);
  // Leaving the edit (focus goes elsewhere).
  void OnExit(std::function<void()> handler) { onExit_ = std::move(handler); }
  // Each typed character: the filter may replace it, or return false to reject it (a beep then
  // sounds and nothing is inserted).
  void OnKeyPress(std::function<bool(char32_t&)> filter) { onKeyPress_ = std::move(filter); }
  void SetFont(const std::string& family, int pixelHeight);

 private:
  static int FocusOut(GtkWidget*, void*, void* self);
  static void InsertText(GtkWidget*, const char* text, int length, int* position, void* self);
  std::function<void()> onExit_;
  std::function<bool(char32_t&)> onKeyPress_;
  std::unique_ptr<GtkCssProvider, void (*)(void*)> font_;
  bool inserting_ = false;
};

// An edit with its label above it (14 pixels a line); "&" in the caption marks the access key
// that focuses the edit.
class LabelledEdit : public Panel {
 public:
  static constexpr int kLabelHeight = 14;
  LabelledEdit(const std::string& caption, int width, int editHeight);
  // Puts it into `parent` with the edit at its designed place; the label stands above it.
  void PlaceIn(Panel& parent, int editLeft, int editTop);
  // A caption of more lines (CR LF or LF) grows the label upward; the edit stays.
  void SetCaption(const std::string& caption);
  Edit& edit() { return edit_; }
  Label& label() { return label_; }

 private:
  Label label_;
  Edit edit_;
  int editHeight_;
  Panel* parent_ = nullptr;
  int editLeft_ = 0, editTop_ = 0;
};

// Read-only multi-line text with both scroll bars (always shown, never overlaid).
class Memo : public Control {
 public:
  Memo();
  void SetText(const std::string& text);
  std::string Text() const;

 private:
  GtkWidget* view_;
};

// Lines of text, each carrying an integer object; one line selectable. Entering the list by the
// keyboard selects nothing; its scroll bars are never overlaid.
class ListBox : public Control {
 public:
  ListBox();
  ~ListBox() override;
  void Clear();
  void Add(const std::string& text, int object);
  int Count() const;
  std::string Line(int index) const;
  int Object(int index) const;
  // -1 when no line is selected.
  int ItemIndex() const;
  void SetItemIndex(int index);
  void SetItemHeight(int pixels);
  // A click that selects a line (also by keyboard). Enter presses the window's default button.
  void OnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

 private:
  static void Changed(void* selection, void* self);
  static int KeyPress(GtkWidget* view, void* event, void* self);
  static int FocusEntering(GtkWidget* view, int direction, void* self);
  GtkWidget* view_;
  GtkListStore* store_;
  std::function<void()> onClick_;
  bool filling_ = false;
};

// Pages with tabs; a page's tab can be hidden while the page can still be made active (GTK's
// notebook shows every tab of a shown page, so the tabs are a row of buttons over a stack).
class PageControl : public Control {
 public:
  PageControl();
  // Appends a page; "&" in the caption marks its access key.
  Panel& AddPage(const std::string& caption, int width, int height);
  int PageCount() const { return static_cast<int>(pages_.size()); }
  void SetTabVisible(int page, bool visible);
  bool TabVisible(int page) const;
  int ActivePage() const { return active_; }
  void SetActivePage(int page);
  // The tab's button (tests click it).
  GtkWidget* Tab(int page) const;

 private:
  static void TabToggled(GtkWidget* tab, void* self);
  struct Page {
    std::unique_ptr<Panel> panel;
    GtkWidget* tab;
  };
  GtkWidget* tabs_;
  GtkWidget* stack_;
  std::vector<Page> pages_;
  int active_ = -1;
};

// Two controls side by side (vertical split) or one above the other, the border draggable.
class Splitter : public Control {
 public:
  enum class Direction { LeftRight, TopBottom };
  explicit Splitter(Direction direction);
  void SetPanes(Control& first, Control& second);
  void SetPosition(int pixels);
};

// A framed group with a caption; its client places children at fixed positions.
class GroupBox : public Control {
 public:
  GroupBox(const std::string& caption, int width, int height);
  Panel& client() { return client_; }
  void SetBold(bool bold);

 private:
  Panel client_;
};

// A bar over a 64-bit range, shown as the fraction position / (max - min).
class ProgressBar : public Control {
 public:
  ProgressBar();
  void SetRange(int64_t min, int64_t max);
  void SetPosition(int64_t position);
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  int64_t Position() const { return position_; }
  double Fraction() const;

 private:
  void Show();
  int64_t min_ = 0, max_ = 0, position_ = 0;
};

// A vertical stack of controls (each as wide as the box), scrolled when it is higher.
class ScrollBox : public Control {
 public:
  ScrollBox(int width, int height);
  void Append(Control& child);
  void Remove(Control& child);
  // The width the vertical scroll bar takes when it is shown.
  int ScrollBarWidth() const;
  // The children's names, top to bottom.
  std::vector<std::string> ChildNames() const;

 private:
  GtkWidget* box_;
};

// A repeating tick on the host thread's default context while enabled.
class Timer {
 public:
  Timer(int intervalMs, std::function<void()> onTimer);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void SetEnabled(bool enabled);
  bool Enabled() const { return source_ != 0; }

 private:
  static int Tick(void* self);
  int intervalMs_;
  std::function<void()> onTimer_;
  unsigned source_ = 0;
};

// The typeface of the windows' controls.
constexpr char kFormFont[] = "Tahoma";

// A top-level window with a client area of fixed placement.
class Form : public Control {
 public:
  Form(const std::string& caption, int clientWidth, int clientHeight);
  ~Form() override;
  Panel& client() { return client_; }
  void SetCaption(const std::string& caption);
  std::string Caption() const;
  void SetClientSize(int width, int height);
  // The font of every control of the window (family, height in pixels).
  void SetFont(const std::string& family, int pixelHeight);
  // Border icons: only the minimise box (no close box) or the system menu alone.
  void SetCloseBox(bool shown);
  // A dialog's frame: the system menu alone, no minimise or maximise box; the window manager
  // may move and close the window, nothing else. A modal run never stays minimised, whatever
  // the frame.
  void SetDialogBorder();

  void Show();
  void Hide();
  // Shows the window modally and returns how it was closed (mrCancel for Esc or the close box).
  ModalResult ShowModal();
  bool Modal() const { return modal_; }
  void SetModalResult(ModalResult result) { modalResult_ = result; }
  ModalResult GetModalResult() const { return modalResult_; }
  // Asks the window to close as the close box does: the close query decides.
  void Close();
  void OnCloseQuery(std::function<bool()> query) { closeQuery_ = std::move(query); }
  // Enter presses the default button, Esc the cancel button while it can be pressed (shown and
  // enabled).
  void SetDefaultButton(Button& button);
  void SetCancelButton(Button& button);

  // The X11 window id (the window is realised when needed).
  WindowHandle Handle();
  WindowHandle Owner() const { return owner_; }
  // Made transient for `owner` (an X11 id; 0: none), without moving.
  void SetOwner(WindowHandle owner);
  // PlaceFormOverParent: owned by `parent`, centred over it, inside the right and bottom edges
  // of the work area of the monitor nearest to it.
  void PlaceOver(WindowHandle parent);
  // The outer rectangle (frame included) in screen coordinates.
  Rect Bounds();
  void MoveTo(int left, int top);
  // What the frame adds to the client height (0 before the window manager framed it).
  int FrameHeight();
  // The work area of the monitor that holds the window.
  WorkArea MonitorWorkArea();

 private:
  static int DeleteEvent(GtkWidget*, void*, void* self);
  static int KeyPress(GtkWidget*, void* event, void* self);
  static int StateChanged(GtkWidget* widget, void* event, void* self);
  Panel client_;
  const std::string styleClass_;  // this window's own style class
  GtkCssProvider* css_ = nullptr;
  std::function<bool()> closeQuery_;
  Button* cancel_ = nullptr;
  bool modal_ = false;
  ModalResult modalResult_ = ModalResult::mrNone;
  WindowHandle owner_ = 0;
  int left_ = -1, top_ = -1;  // where the window was last put
};

// The owner of a top-level X11 window: sets or reads its WM_TRANSIENT_FOR; SetWindowOwner
// returns the previous owner. Unknown ids read as 0; without GTK nothing happens.
WindowHandle SetWindowOwner(WindowHandle window, WindowHandle owner);
WindowHandle GetWindowOwner(WindowHandle window);
// The rectangle of an X11 window (frame not included) in screen coordinates; an empty rectangle
// when the id is unknown.
Rect WindowRect(WindowHandle window);
// The monitor nearest to a screen point and its work area.
void MonitorAt(int x, int y, Rect& monitor, Rect& workArea);

}  // namespace qerlin::ui::gtk
