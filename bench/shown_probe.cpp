#include "bench/shown_probe.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace bench {

namespace {

[[noreturn]] void Report(const char *how) {
    int64_t now = MonotonicNs();
    std::printf("%lld %s\n", (long long)now, how);
    std::fflush(stdout);
    _exit(0);
}

class ShownFilter : public QObject {
public:
    ShownFilter(const char *title, QObject *parent) : QObject(parent), title_(QString::fromLatin1(title)) {}

protected:
    bool eventFilter(QObject *obj, QEvent *event) override {
        if (event->type() == QEvent::Expose) {
            auto *window = qobject_cast<QWindow *>(obj);
            if (!window || !window->isExposed() || window->title() != title_) return false;
            // Qt paints and flushes a widget window's first frame while it
            // handles the expose, so the clock is read after that handling:
            // the controls are drawn, not merely mapped.
            inExpose_ = true;
            static_cast<QObject *>(window)->event(event);
            Report("expose");
        }
        if (event->type() == QEvent::Paint && !inExpose_) {
            // A platform that paints without an expose: the first paint of
            // the window is the nearest moment it is shown.
            auto *widget = qobject_cast<QWidget *>(obj);
            if (widget && widget->isWindow() && widget->windowTitle() == title_) Report("paint");
        }
        return false;
    }

private:
    QString title_;
    bool inExpose_ = false;
};

}  // namespace

void ExitWhenShown(QApplication &app, const char *title) {
    app.installEventFilter(new ShownFilter(title, &app));
}

}  // namespace bench
