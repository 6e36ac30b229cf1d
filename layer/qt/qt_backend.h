// The Qt 6 Widgets back-end: native widgets for our window objects.
#ifndef DALCREST_QT_BACKEND_H
#define DALCREST_QT_BACKEND_H

#include "layer/portable/winapi.h"

class QFontMetrics;
class QString;
class QWidget;

namespace layer {

// The program's arguments, for the QApplication made on first use.
void SetCommandLine(int argc, char **argv);

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT, those not ignored when the
// program started, for the whole process: called at the top of main,
// before any thread exists, so that every thread the toolkit starts has
// them blocked too. From then on they are taken in the event loop: one
// ends whatever window or box is up as its user would (a box answers its
// safest button, a dialog is closed), so that what is in flight finishes,
// and a box opened after it is not shown (its text goes to standard error).
// An ignored one stays ignored.
void TakeTerminationSignalsInTheEventLoop();

// After the program's own work: when a termination signal came, ends the
// process by it, with its default action, as if it had come now.
void EndByTheSignalThatCame();

// Opens the display, or prints "dalcrest: cannot open the display ..." in
// one line and exits 1: the toolkit itself would abort.
void OpenDisplayOrExit();

// The widget that shows a window, for tests that drive the real dialog.
QWidget *PeerWidget(HWND hwnd);

// The window a widget shows, or null.
HWND WindowOfWidget(const QWidget *widget);

// The lines a text static shows in a control width pixels wide, joined by
// line breaks, by the rule of a Win32 static with word wrap: a line breaks
// at a space, and inside a word only when the word alone is wider than the
// control; a line break in the text always ends a line.
QString WrapStaticText(const QFontMetrics &metrics, const QString &text, int width);

// A message box's text as its label is given it: a file name in it (a word
// that starts with a directory separator) may break at its separators, and
// nowhere else, where the toolkit would break it after a hyphen too. The
// marks are invisible and leave the box's copied text.
QString BoxText(const QString &text);
// The text BoxText was given.
QString WithoutBreakMarks(const QString &text);

// Message boxes carry the owner they were given, for tests to check.
inline constexpr const char *kMessageBoxOwnerProperty = "dalcrestOwner";

}  // namespace layer

#endif
