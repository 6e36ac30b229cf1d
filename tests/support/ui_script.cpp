/*
 * Plays a list of queued steps against windows while other code runs the message loop. The builder
 * methods append steps, and Start sets a timer whose ticks each try the current step and move on
 * once it succeeds. Ticks arrive only while the thread dispatches messages, so a modal dialog's
 * own loop can drive the script. The first failure is kept as text.
 */
#include "tests/support/ui_driver.h"

namespace ui {

namespace {

// The timer callback gets no pointer to its script, so Tick finds it here; a later Start takes the
// ticks over.
Script *g_running = nullptr;
// Long enough for a cold Wine start, short enough that a stuck test ends.
const DWORD kTimeoutMs = 20000;
const UINT kTickMs = 10;

std::string Describe(const MessageBoxSeen &box) {
    return "\"" + box.caption + "\": \"" + box.text + "\"";
}

}  // namespace

Script::Script() = default;

Script::~Script() { Stop(); }

Script &Script::OnDialog(const char *caption, std::function<void(HWND)> fn) {
    std::string c = caption;
    lastCaption_ = c;
    // Returning false means the dialog is not up yet, and the step is tried again on a later tick.
    steps_.push_back({"the dialog \"" + c + "\"", [c, fn] {
                          HWND dlg = FindShownDialog(c.c_str());
                          if (!dlg) return false;
                          fn(dlg);
                          return true;
                      }});
    return *this;
}

Script &Script::OnMessageBox(std::function<void(const MessageBoxSeen &)> onSeen) {
    // The trailing true keeps Advance from treating the awaited box as a stray.
    steps_.push_back({"a message box", [this, onSeen] {
                          MessageBoxSeen seen;
                          if (!FindMessageBox(&seen)) return false;
                          boxes_.push_back(seen);
                          if (onSeen) onSeen(seen);
                          DismissMessageBox();
                          return true;
                      },
                      true});
    return *this;
}

Script &Script::Then(std::function<void()> fn) {
    steps_.push_back({"a step", [fn] {
                          fn();
                          return true;
                      }});
    return *this;
}

void Script::Start() {
    g_running = this;
    started_ = GetTickCount();
    timer_ = SetTimer(nullptr, 0, kTickMs, &Script::Tick);
}

void Script::Stop() {
    if (timer_) KillTimer(nullptr, timer_);
    timer_ = 0;
    if (g_running == this) g_running = nullptr;
}

void CALLBACK Script::Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (g_running) g_running->Advance();
}

void Script::Advance() {
    static bool busy = false;
    // An action may open a modal loop in which this timer fires again.
    if (busy) return;
    busy = true;
    if (Done()) {
        Stop();
        busy = false;
        return;
    }
    Step &step = steps_[next_];
    MessageBoxSeen stray;
    // A stray box is dismissed without advancing, so the same step is retried.
    if (!step.waitsForBox && FindMessageBox(&stray)) {
        boxes_.push_back(stray);
        if (failure_.empty()) failure_ = "unexpected message box " + Describe(stray) + " while waiting for " + step.what;
        DismissMessageBox();
    } else if (step.run()) {
        ++next_;
    } else if (GetTickCount() - started_ > kTimeoutMs) {
        if (failure_.empty()) failure_ = "timed out waiting for " + step.what;
        // Skips the remaining steps: the 20000 ms run from Start and cover the whole script, not
        // each step.
        next_ = steps_.size();
        MessageBoxSeen any;
        if (FindMessageBox(&any)) DismissMessageBox();
        if (HWND dlg = FindShownDialog(lastCaption_.c_str())) ForceClose(dlg);
    }
    if (Done()) Stop();
    busy = false;
}

}  // namespace ui
