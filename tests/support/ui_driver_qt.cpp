// The user's hands on Linux: QTest input on the widgets our layer made.
#include "tests/support/ui_driver.h"

#include "layer/qt/qt_backend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace ui {

namespace {

Qt::Key QtKey(int vk) {
    switch (vk) {
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_TAB: return Qt::Key_Tab;
    case VK_UP: return Qt::Key_Up;
    case VK_DOWN: return Qt::Key_Down;
    default: return Qt::Key_unknown;
    }
}

QMessageBox *ShownMessageBox() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) return box;
    return nullptr;
}

unsigned IconStyle(QMessageBox::Icon icon) {
    switch (icon) {
    case QMessageBox::Critical: return MB_ICONHAND;
    case QMessageBox::Question: return MB_ICONQUESTION;
    case QMessageBox::Warning: return MB_ICONEXCLAMATION;
    case QMessageBox::Information: return MB_ICONASTERISK;
    default: return 0;
    }
}

QListWidget *ListOf(HWND list) { return qobject_cast<QListWidget *>(layer::PeerWidget(list)); }

// Input is posted, as a user's input arrives through the event queue: the
// step that makes it returns at once, and whatever the input starts (a
// modal message box, say) runs from the event loop, not inside the step.
template <typename W, typename Fn>
void Post(W *widget, Fn fn) {
    QPointer<W> guard(widget);
    QTimer::singleShot(0, qApp, [guard, fn] {
        if (guard) fn(guard.data());
    });
}

}  // namespace

HWND FindShownDialog(const char *caption) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(w) || !w->isVisible()) continue;
        if (w->windowTitle() != QString::fromLatin1(caption)) continue;
        if (HWND hwnd = layer::WindowOfWidget(w)) return hwnd;
    }
    return nullptr;
}

bool FindMessageBox(MessageBoxSeen *seen) {
    QMessageBox *box = ShownMessageBox();
    if (!box) return false;
    // As the program gave it: the marks that keep file names whole in the
    // box's lines are the layer's.
    seen->text = layer::WithoutBreakMarks(box->text()).toStdString();
    seen->caption = box->windowTitle().toStdString();
    seen->icon = IconStyle(box->icon());
    seen->owner = reinterpret_cast<HWND>(
        (uintptr_t)box->property(layer::kMessageBoxOwnerProperty).toULongLong());
    seen->owned = seen->owner != nullptr;
    return true;
}

void DismissMessageBox() {
    if (QMessageBox *box = ShownMessageBox()) {
        if (QAbstractButton *ok = box->button(QMessageBox::Ok)) Post(ok, [](QAbstractButton *b) { b->click(); });
    }
}

void PressKey(HWND target, int vk) {
    QWidget *w = target ? layer::PeerWidget(target) : QApplication::focusWidget();
    if (!w) w = QApplication::activeWindow();
    if (w) Post(w, [vk](QWidget *to) { QTest::keyClick(to, QtKey(vk)); });
}

void ClickListItem(HWND list, int index) {
    if (QListWidget *w = ListOf(list)) {
        Post(w, [index](QListWidget *l) {
            l->scrollToItem(l->item(index));
            QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(index)).center());
        });
    }
}

void DoubleClickListItem(HWND list, int index) {
    if (QListWidget *w = ListOf(list)) {
        Post(w, [index](QListWidget *l) {
            l->scrollToItem(l->item(index));
            QPoint at = l->visualItemRect(l->item(index)).center();
            // Qt 6.4 sends only the double-click event for mouseDClick; a
            // real double click starts with a press and release.
            QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at);
        });
    }
}

void ClickButton(HWND button) {
    if (auto *w = qobject_cast<QPushButton *>(layer::PeerWidget(button)))
        Post(w, [](QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); });
}

void ForceClose(HWND dlg) { EndDialog(dlg, IDCANCEL); }

}  // namespace ui
