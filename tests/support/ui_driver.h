// Drives the real dialog as a user would, on either build: the same test
// source runs on Linux (our layer over Qt, offscreen) and on Windows (the
// real dialog manager, under Wine). The primitives differ per build; the
// script that sequences them is shared.
#ifndef DALCREST_UI_DRIVER_H
#define DALCREST_UI_DRIVER_H

#include "layer/portable/winapi.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {

struct MessageBoxSeen {
    std::string text;
    std::string caption;
    unsigned icon = 0;   // MB_ICONHAND, MB_ICONQUESTION, ... or 0 for none
    bool owned = false;  // has an owner window
    HWND owner = nullptr;
};

// ---- primitives, one implementation per build ----

// The visible dialog with this caption (not a message box), or null.
HWND FindShownDialog(const char *caption);
// A message box currently shown; fills *seen.
bool FindMessageBox(MessageBoxSeen *seen);
// Presses the message box's OK button.
void DismissMessageBox();
// Key presses as the user makes them, delivered to the window with the focus
// or to target when given.
void PressKey(HWND target, int vk);
void ClickListItem(HWND list, int index);
void DoubleClickListItem(HWND list, int index);
void ClickButton(HWND button);
// Ends the dialog as a last resort when a test has gone wrong.
void ForceClose(HWND dlg);

// ---- the shared script ----

// Steps run in order from a timer, so each fires inside whatever modal loop
// is running (the dialog's or a message box's). A step waits until its
// condition holds, acts without blocking, then the next step starts.
class Script {
public:
    Script();
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    // Waits for the dialog to be visible, then calls fn with it.
    Script &OnDialog(const char *caption, std::function<void(HWND)> fn);
    // Waits for a message box, records it, then presses its OK button. A
    // message box that appears while the script waits for anything else is
    // recorded too, dismissed, and noted as a failure.
    // onSeen runs while the box is still up.
    Script &OnMessageBox(std::function<void(const MessageBoxSeen &)> onSeen = {});
    // Runs fn at the next tick.
    Script &Then(std::function<void()> fn);

    // Starts the timer; call before the modal run that the steps drive.
    void Start();
    // Stops the timer and, when steps are left, tries to close whatever is
    // open so that a failing test cannot hang.
    void Stop();

    bool Done() const { return next_ >= steps_.size(); }
    // Why the script stopped early, or empty.
    const std::string &Failure() const { return failure_; }
    const std::vector<MessageBoxSeen> &MessageBoxes() const { return boxes_; }

private:
    struct Step {
        std::string what;
        std::function<bool()> run;  // true when the step is done
        bool waitsForBox = false;   // a box is what it waits for, not a stray
    };
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void Advance();

    std::vector<Step> steps_;
    size_t next_ = 0;
    UINT_PTR timer_ = 0;
    DWORD started_ = 0;
    std::string failure_;
    std::vector<MessageBoxSeen> boxes_;
    std::string lastCaption_;
};

}  // namespace ui

#endif
