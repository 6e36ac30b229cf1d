// Qt widgets for our window objects. This file only makes widgets, mirrors
// window state into them and forwards what the user did; how a dialog
// behaves is decided in our dialog manager (layer/own_win32).
#include "layer/qt/qt_backend.h"

#include "layer/own_win32/dialog_manager.h"
#include "layer/own_win32/ui_backend.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStringList>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace layer {

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both need
// static storage.
int g_argc = 1;
char g_arg0[] = "dalcrest";
char *g_argvDefault[] = {g_arg0, nullptr};
char **g_argv = g_argvDefault;

// Attach and Detach keep this map. A QPointer turns null when Qt deletes its widget, so an entry
// can be empty but never dangles.
std::map<HWND, QPointer<QWidget>> &Widgets() {
    static std::map<HWND, QPointer<QWidget>> widgets;
    return widgets;
}

// ---- termination signals ----
//
// Blocked in every thread and read from a signalfd in the GUI thread, so
// that a signal never cuts a save short: it is seen only when an event loop
// runs, which is when the program waits for its user.

sigset_t g_terminationSignals;
bool g_takingSignals = false;
int g_signalFd = -1;
int g_signalCame = 0;  // the first one taken, or 0

// What runs modally now, innermost last: a signal ends the innermost.
struct Modal {
    QDialog *widget;
    HWND dlg;       // the dialog, or null for a message box
    QPushButton *cancel;  // a box's Cancel button, or null
};
std::vector<Modal> &Modals() {
    static std::vector<Modal> modals;
    return modals;
}

void EndInnermostModal() {
    if (!g_signalCame || Modals().empty()) return;
    const Modal top = Modals().back();
    if (!top.dlg) {
        // The box's safest answer: Cancel where it has one, else its only button.
        if (top.cancel) top.cancel->click();
        else top.widget->done(0);
    } else {
        DialogCloseRequested(top.dlg);
    }
}

// Once a signal has come, every modal loop that starts is ended at once.
void EndOnceRunningIfASignalCame() {
    if (g_signalCame) QTimer::singleShot(0, qApp, EndInnermostModal);
}

void ReadSignals() {
    signalfd_siginfo info;
    while (::read(g_signalFd, &info, sizeof info) == (ssize_t)sizeof info)
        if (!g_signalCame) g_signalCame = (int)info.ssi_signo;
    EndInnermostModal();
}

void WatchSignals() {
    if (!g_takingSignals || g_signalFd >= 0) return;
    g_signalFd = ::signalfd(-1, &g_terminationSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (g_signalFd < 0) return;
    auto *notifier = new QSocketNotifier(g_signalFd, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { ReadSignals(); });
}

// ---- the display ----

// The toolkit's first word on why it could not start, for the one line
// said instead of its own abort.
QString g_openFailure;

void OpeningMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (g_openFailure.isEmpty()) g_openFailure = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (type != QtFatalMsg) return;
    (void)context;
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        std::fprintf(stderr, "dalcrest: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set "
                             "(start it in a graphical session)\n");
    else
        std::fprintf(stderr, "dalcrest: cannot open the display %s: %s\n", display && *display ? display : wayland,
                     g_openFailure.toLocal8Bit().constData());
    // The toolkit is half made: nothing of it may run on the way out.
    std::fflush(stdout);
    ::_exit(1);
}

void EnsureApplication() {
    if (QApplication::instance()) return;
    QtMessageHandler previous = qInstallMessageHandler(OpeningMessages);
    new QApplication(g_argc, g_argv);
    qInstallMessageHandler(previous);
    WatchSignals();
}

// Measuring and drawing both take their font from here, so that the widths the dialog manager is
// told match what the widgets show.
QFont DialogFont(const char *faceName, int pointSize) {
    QFont font;
    // The template's face is seldom installed outside Windows; fall back to
    // a sans-serif of similar width.
    font.setFamilies({QString::fromLatin1(faceName), "Liberation Sans", "Arimo", "DejaVu Sans"});
    font.setPointSize(pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

bool IsDialogKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// Keys with a dialog meaning go to the dialog manager, whichever widget has
// the focus, as IsDialogMessage sees them before any control does.
class DialogKeyFilter : public QObject {
public:
    DialogKeyFilter(HWND dlg, QObject *parent) : QObject(parent), dlg_(dlg) {}

protected:
    // Returning true consumes the key press, so neither the focused widget nor QDialog's own
    // Return and Escape handling acts on it a second time.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (!IsDialogKey(key->key())) return false;
        DialogKey(dlg_, key->key() == Qt::Key_Escape ? UserKey::Escape : UserKey::Return);
        return true;
    }

private:
    HWND dlg_;
};

// The dialog never closes itself: a close request is ignored and passed on, and accept and reject
// do nothing. EndModal gets past them by calling done directly.
class PeerDialog : public QDialog {
public:
    PeerDialog(HWND dlg, QWidget *parent)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), dlg_(dlg) {}

    std::function<void()> onShown;

protected:
    void showEvent(QShowEvent *event) override {
        QDialog::showEvent(event);
        if (onShown) {
            // Moved out and cleared before the call, so that a further show event, even one during
            // the callback, cannot run it again.
            auto shown = std::move(onShown);
            onShown = nullptr;
            shown();
        }
    }
    void closeEvent(QCloseEvent *event) override {
        event->ignore();
        DialogCloseRequested(dlg_);
    }
    // Only EndDialog ends the dialog.
    void reject() override {}
    void accept() override {}

private:
    HWND dlg_;
};

// A text static as Win32 draws one with word wrap. QLabel's own wrapping
// follows the Unicode line-breaking rules, which also break after a colon
// or a hyphen ("0xFC:" / "00"); a Win32 static breaks only at a space. So
// the lines are laid out here and handed to QLabel with explicit breaks,
// QLabel's wrapping off: what does not fit is clipped, as on Windows.
class StaticLabel : public QLabel {
public:
    StaticLabel(const QString &text, QWidget *parent) : QLabel(parent) {
        // Plain text keeps QLabel from reading markup into a string that happens to contain tags.
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        SetStaticText(text);
    }
    void SetStaticText(const QString &text) {
        // The unwrapped text is kept, since breaks already put in could not be told from the
        // text's own when the label grows or its font changes.
        text_ = text;
        Relayout();
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        Relayout();
    }
    void changeEvent(QEvent *event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) Relayout();
    }

private:
    void Relayout() {
        QString lines = WrapStaticText(fontMetrics(), text_, contentsRect().width());
        // Skips the update when the breaks come out the same, as they do for many resizes.
        if (lines != text()) setText(lines);
    }

    QString text_;
};

// Carries changes from the window object to its widget. The notifications read the new state from
// hwnd_, so it must be updated before they are sent. The widget is not owned, and each method
// copes with its being gone.
class QtPeer : public WindowPeer {
public:
    QtPeer(HWND hwnd, QWidget *widget) : hwnd_(hwnd), widget_(widget) {}

    void TextChanged() override {
        if (!widget_) return;
        QString text = QString::fromLatin1(hwnd_->text.c_str());
        // StaticLabel has no Q_OBJECT, so qobject_cast could not single it out. It must be set
        // through SetStaticText, or the text would skip the line layout.
        if (auto *label = dynamic_cast<StaticLabel *>(widget_.data())) label->SetStaticText(text);
        else if (auto *button = qobject_cast<QPushButton *>(widget_)) button->setText(text);
        else widget_->setWindowTitle(text);
    }
    void EnabledChanged() override {
        if (widget_) widget_->setEnabled(hwnd_->enabled);
    }
    void ItemsChanged() override {
        auto *list = qobject_cast<QListWidget *>(widget_);
        if (!list) return;
        // Without the blocker, clearing and reselecting would emit itemSelectionChanged and be
        // reported as the user's choice.
        QSignalBlocker block(list);
        list->clear();
        for (const std::string &item : hwnd_->items) list->addItem(QString::fromLatin1(item.c_str()));
        // Clearing the list dropped the selection, so it is set again from curSel.
        ApplySelection(list);
    }
    void ItemInserted(int index) override {
        auto *list = qobject_cast<QListWidget *>(widget_);
        if (!list) return;
        QSignalBlocker block(list);
        // The window object's list must already hold the new item at this index.
        list->insertItem(index, QString::fromLatin1(hwnd_->items[index].c_str()));
    }
    void SelectionChanged() override {
        if (auto *list = qobject_cast<QListWidget *>(widget_)) {
            QSignalBlocker block(list);
            ApplySelection(list);
        }
    }

private:
    void ApplySelection(QListWidget *list) {
        if (hwnd_->curSel < 0) {
            // A negative curSel means no selection. Both calls are needed, since clearing the
            // selection alone leaves the row current.
            list->clearSelection();
            list->setCurrentRow(-1);
        } else {
            list->setCurrentRow(hwnd_->curSel);
        }
    }

    HWND hwnd_;
    QPointer<QWidget> widget_;
};

// The signal handlers keep the raw child handle, so the window object must live until its widget
// has been deleted.
QWidget *MakeWidget(HWND child, QWidget *parent) {
    switch (child->kind) {
    case WndKind::ListBox: {
        auto *list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSortingEnabled(false);
        list->setVerticalScrollBarPolicy((child->style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                     : Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setUniformItemSizes(true);
        // Selection, not the current row: Qt makes a row current when an
        // empty list gains focus, which selects nothing in a Win32 list box.
        QObject::connect(list, &QListWidget::itemSelectionChanged, [child, list] {
            QList<QListWidgetItem *> selected = list->selectedItems();
            // Losing the selection gives an empty list and is not reported.
            if (!selected.isEmpty()) UserSelectedListItem(child, list->row(selected.first()));
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, [child, list](QListWidgetItem *item) {
            UserDoubleClickedListItem(child, list->row(item));
        });
        return list;
    }
    case WndKind::Button: {
        auto *button = new QPushButton(QString::fromLatin1(child->text.c_str()), parent);
        // Buttons in a QDialog are auto-default unless told otherwise, and the default look would
        // then follow the focus instead of staying on the BS_DEFPUSHBUTTON one.
        button->setAutoDefault(false);
        button->setDefault((child->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        QObject::connect(button, &QPushButton::clicked, [child] { UserClickedButton(child); });
        return button;
    }
    default: {
        auto *label = new StaticLabel(QString::fromLatin1(child->text.c_str()), parent);
        Qt::Alignment horizontal = Qt::AlignLeft;
        if ((child->style & SS_TYPEMASK) == SS_CENTER) horizontal = Qt::AlignHCenter;
        if ((child->style & SS_TYPEMASK) == SS_RIGHT) horizontal = Qt::AlignRight;
        label->setAlignment(horizontal | Qt::AlignTop);
        // No margin or indent, so that the text gets the whole width Relayout wraps to.
        label->setContentsMargins(0, 0, 0, 0);
        label->setMargin(0);
        label->setIndent(0);
        return label;
    }
    }
}

// A message box whose copied text is the text it was given, without the
// marks that keep its file names whole.
class MessageBoxWidget : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent *event) override {
        QMessageBox::keyPressEvent(event);
        if (event == QKeySequence::Copy) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            if (clipboard) clipboard->setText(WithoutBreakMarks(clipboard->text()));
        }
    }
};

class QtBackend : public UiBackend {
public:
    int TextWidth(const char *faceName, int pointSize, const std::string &text) override {
        EnsureApplication();
        return QFontMetrics(DialogFont(faceName, pointSize)).horizontalAdvance(QString::fromLatin1(text.c_str()));
    }
    int TextHeight(const char *faceName, int pointSize) override {
        EnsureApplication();
        return QFontMetrics(DialogFont(faceName, pointSize)).height();
    }

    void CreateDialogPeers(HWND dlg, const char *faceName, int pointSize) override {
        EnsureApplication();
        QWidget *parent = dlg->parent ? PeerWidget(dlg->parent) : nullptr;
        auto *dialog = new PeerDialog(dlg, parent);
        // Set before the children are made, which inherit it; StaticLabel already measures with it
        // in its constructor.
        dialog->setFont(DialogFont(faceName, pointSize));
        dialog->setWindowTitle(QString::fromLatin1(dlg->text.c_str()));
        // This is the size inside the window frame, which comes on top.
        dialog->setFixedSize(dlg->rect.cx, dlg->rect.cy);
        dialog->setModal(true);
        // One filter serves the dialog and all its controls; the dialog is its parent and deletes
        // it.
        auto *filter = new DialogKeyFilter(dlg, dialog);
        dialog->installEventFilter(filter);
        Attach(dlg, dialog);

        QWidget *previousTab = nullptr;
        for (auto &child : dlg->children) {
            QWidget *widget = MakeWidget(child.get(), dialog);
            widget->setGeometry(child->rect.x, child->rect.y, child->rect.cx, child->rect.cy);
            widget->setEnabled(child->enabled);
            widget->setVisible((child->style & WS_VISIBLE) != 0);
            widget->installEventFilter(filter);
            if (child->style & WS_TABSTOP) {
                widget->setFocusPolicy(Qt::StrongFocus);
                // Chains tab stops in child order, passing over the rest: button, label, button
                // links the two buttons.
                if (previousTab) QWidget::setTabOrder(previousTab, widget);
                previousTab = widget;
            } else {
                widget->setFocusPolicy(Qt::NoFocus);
            }
            Attach(child.get(), widget);
        }
        // The signal covers the whole application, so changes outside this dialog's controls are
        // dropped, as is the null widget reported when the program loses focus. With the dialog as
        // context, the connection ends when it is deleted.
        QObject::connect(qApp, &QApplication::focusChanged, dialog, [dlg](QWidget *, QWidget *now) {
            HWND control = WindowOfWidget(now);
            if (control && control->parent == dlg) FocusChanged(dlg, control);
        });
    }

    void RunModal(HWND dlg, const std::function<void()> &onShown) override {
        auto *dialog = static_cast<PeerDialog *>(PeerWidget(dlg));
        if (!dialog) return;
        dialog->onShown = onShown;
        if (dlg->focus) {
            if (QWidget *w = PeerWidget(dlg->focus)) w->setFocus(Qt::OtherFocusReason);
        }
        Modals().push_back({dialog, dlg, nullptr});
        EndOnceRunningIfASignalCame();
        dialog->exec();
        Modals().pop_back();
        EndOnceRunningIfASignalCame();
    }

    void EndModal(HWND dlg) override {
        if (auto *dialog = qobject_cast<QDialog *>(PeerWidget(dlg))) dialog->done(0);
    }

    void DestroyDialogPeers(HWND dlg) override {
        // Fetched first, because Detach erases the entry it is found by. Deleting the dialog also
        // deletes the child widgets, whose peers are gone by then.
        QWidget *dialog = PeerWidget(dlg);
        for (auto &child : dlg->children) Detach(child.get());
        Detach(dlg);
        delete dialog;
    }

    void SetFocus(HWND control) override {
        if (QWidget *w = PeerWidget(control)) w->setFocus(Qt::OtherFocusReason);
    }

    int MessageBox(HWND owner, const char *text, const char *caption, UINT type) override {
        EnsureApplication();
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (type & MB_ICONMASK) {
        case MB_ICONHAND: icon = QMessageBox::Critical; break;
        case MB_ICONQUESTION: icon = QMessageBox::Question; break;
        case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
        case MB_ICONASTERISK: icon = QMessageBox::Information; break;
        default: break;
        }
        QWidget *parent = owner ? PeerWidget(DialogOf(owner)) : nullptr;
        MessageBoxWidget box(icon, QString::fromLatin1(caption), BoxText(QString::fromLatin1(text)),
                             QMessageBox::NoButton, parent);
        box.setProperty(kMessageBoxOwnerProperty, QVariant::fromValue<qulonglong>((qulonglong)(uintptr_t)owner));
        QPushButton *ok = box.addButton(QMessageBox::Ok);
        QPushButton *cancel = nullptr;
        if ((type & MB_TYPEMASK) == MB_OKCANCEL) cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(ok);
        // Escape on a box with only OK answers OK, as Windows does.
        box.setEscapeButton(cancel ? cancel : ok);
        if (g_signalCame) {
            // Nobody is left to read it.
            std::fprintf(stderr, "dalcrest: %s: %s\n", caption, text);
        }
        Modals().push_back({&box, nullptr, cancel});
        EndOnceRunningIfASignalCame();
        box.exec();
        Modals().pop_back();
        EndOnceRunningIfASignalCame();
        return box.clickedButton() == cancel && cancel ? IDCANCEL : IDOK;
    }

    void Post(unsigned ms, std::function<void()> fn) override {
        EnsureApplication();
        // Even with 0 ms, fn runs from the event loop, not inside this call.
        QTimer::singleShot((int)ms, qApp, std::move(fn));
    }

    UINT_PTR StartTimer(unsigned ms, std::function<void(UINT_PTR)> fn) override {
        EnsureApplication();
        // Ids start at 1 and count up without reuse, so an old id cannot stop a newer timer.
        UINT_PTR id = nextTimer_++;
        auto *timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [fn, id] { fn(id); });
        timer->start((int)ms);
        timers_[id] = timer;
        return id;
    }

    void StopTimer(UINT_PTR id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        // Deleted later, because the call may come from the timer's own callback, which the
        // timer's connection holds. Stopping it prevents further ticks until then.
        if (it->second) it->second->deleteLater();
        if (it->second) it->second->stop();
        timers_.erase(it);
    }

private:
    // Links both ways: the map leads from handle to widget and back, the peer carries state
    // changes. Detach undoes both.
    static void Attach(HWND hwnd, QWidget *widget) {
        Widgets()[hwnd] = widget;
        hwnd->peer = std::make_unique<QtPeer>(hwnd, widget);
    }
    static void Detach(HWND hwnd) {
        hwnd->peer.reset();
        Widgets().erase(hwnd);
    }

    UINT_PTR nextTimer_ = 1;
    std::map<UINT_PTR, QPointer<QTimer>> timers_;
};

}  // namespace

namespace {
// A break allowed (zero width space), and one forbidden (word joiner).
constexpr char16_t kMayBreak = 0x200B, kNoBreak = 0x2060;
}  // namespace

QString BoxText(const QString &text) {
    QString out;
    out.reserve(text.size() * 2);
    bool inName = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace()) inName = false;
        else if (!inName && c == QLatin1Char('/') && (i == 0 || text[i - 1].isSpace() || text[i - 1] == QLatin1Char('"')))
            inName = true;
        out += c;
        if (inName && i + 1 < text.size() && !text[i + 1].isSpace())
            out += QChar(c == QLatin1Char('/') ? kMayBreak : kNoBreak);
    }
    return out;
}

QString WithoutBreakMarks(const QString &text) {
    QString out = text;
    out.remove(QChar(kMayBreak)).remove(QChar(kNoBreak));
    return out;
}

// Fills each line greedily. With 10-pixel characters and width 50, "ab cde fg" first fits "ab cd",
// goes back to the space and gives "ab"; then "cde" and "fg" follow.
QString WrapStaticText(const QFontMetrics &metrics, const QString &text, int width) {
    QStringList lines;
    // A line break in the text always ends a line: CR LF, LF or a lone CR.
    QString normalised = text;
    // CR LF goes first, or each pair would become two line breaks.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString &paragraph : normalised.split(QLatin1Char('\n'))) {
        qsizetype start = 0;
        const qsizetype n = paragraph.size();
        // The loop below does not run for an empty paragraph, so its blank line is added here.
        if (n == 0) lines.append(QString());
        while (start < n) {
            // The longest run from start that fits, and the last space in it.
            qsizetype end = start;
            qsizetype lastSpace = -1;
            // Measures the whole run each time, since kerning can make it differ from the sum of
            // its characters.
            while (end < n && metrics.horizontalAdvance(paragraph.mid(start, end - start + 1)) <= width) {
                if (paragraph[end] == QLatin1Char(' ')) lastSpace = end;
                ++end;
            }
            if (end == n) {
                lines.append(paragraph.mid(start));
                break;
            }
            // A space just past the run ends a full line; otherwise the last space inside it does.
            // A space at start itself does not count, as it would give a blank line. With neither,
            // the word is split after at least one character, so the loop advances even at width
            // 0.
            qsizetype cut;
            if (paragraph[end] == QLatin1Char(' ')) cut = end;
            else if (lastSpace > start) cut = lastSpace;
            else cut = end > start ? end : start + 1;  // a word wider than the control
            QString line = paragraph.mid(start, cut - start);
            while (line.endsWith(QLatin1Char(' '))) line.chop(1);
            lines.append(line);
            start = cut;
            // The spaces at a break belong to neither line.
            while (start < n && paragraph[start] == QLatin1Char(' ')) ++start;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void TakeTerminationSignalsInTheEventLoop() {
    sigemptyset(&g_terminationSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction now {};
        // One ignored when the program was started (nohup, a background
        // job) was meant to be: it stays ignored.
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&g_terminationSignals, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &g_terminationSignals, nullptr);
    g_takingSignals = true;
}

void EndByTheSignalThatCame() {
    if (!g_takingSignals) return;
    int sig = g_signalCame;
    if (!sig) {
        // One that came after the last window closed.
        const timespec now{0, 0};
        siginfo_t info;
        const int got = ::sigtimedwait(&g_terminationSignals, &info, &now);
        if (got > 0) sig = got;
    }
    if (!sig) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // A signal whose default is not to end (none of these) would land here.
    ::_exit(128 + sig);
}

void OpenDisplayOrExit() { EnsureApplication(); }

// Must come before the first EnsureApplication to have an effect, and argv must outlive the
// application.
void SetCommandLine(int argc, char **argv) {
    g_argc = argc;
    g_argv = argv;
}

QWidget *PeerWidget(HWND hwnd) {
    // Uses find, as indexing would add an empty entry for an unknown handle.
    auto it = Widgets().find(hwnd);
    return it == Widgets().end() ? nullptr : it->second.data();
}

HWND WindowOfWidget(const QWidget *widget) {
    // Entries of deleted widgets hold null and would otherwise match a null argument.
    if (!widget) return nullptr;
    for (auto &[hwnd, w] : Widgets())
        if (w == widget) return hwnd;
    return nullptr;
}

UiBackend &Ui() {
    static QtBackend backend;
    return backend;
}

}  // namespace layer
