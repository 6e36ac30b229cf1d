// The floor for start-up: the same dialog made directly with Qt widgets,
// with none of the program's layers (no window objects, no dialog manager,
// no driver library). Same font, same pixel geometry, same 21 controls, the
// same 172 codes in the list, shown modally, timed by the same probe.
//
// With --done-after-ms N it is the floor of the key-press benchmark instead:
// no probe; OK (or Enter) waits N ms, as the card's delays and write cycles
// make the program wait, then shows "Done!" as the program does, and the
// process ends when that box is dismissed.
#include "bench/shown_probe.h"
#include "catalogue/card_catalogue.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// Only the facts a plain Qt program would copy from the template: caption,
// font, size and each control's class, text and place.
#include "res/dalcrest_dialog.inc"

namespace {

struct Control {
    const char *text;
    const char *className;
    int x, y, cx, cy;  // dialog units
};

#define DLG_CONTROL(text, id, cls, style, x, y, cx, cy) {text, cls, x, y, cx, cy},
const Control kControls[] = {DLG_CONTROLS};
#undef DLG_CONTROL

QFont DialogFont() {
    QFont font;
    font.setFamilies({QString::fromLatin1(DLG_FONT_FACE), "Liberation Sans", "Arimo", "DejaVu Sans"});
    font.setPointSize(DLG_FONT_SIZE);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Dialog units to pixels from the font's average character size, rounded
// as Windows rounds them.
struct Units {
    int cx, cy;
    static int Scale(int v, int num, int den) { return (v * num + den / 2) / den; }
    QRect Rect(int x, int y, int w, int h) const {
        return QRect(Scale(x, cx, 4), Scale(y, cy, 8), Scale(w, cx, 4), Scale(h, cy, 8));
    }
};

Units UnitsOf(const QFont &font) {
    QFontMetrics fm(font);
    int width = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return Units{(width / 26 + 1) / 2, fm.height()};
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int doneAfterMs = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--done-after-ms") == 0) doneAfterMs = std::atoi(argv[i + 1]);
    if (doneAfterMs < 0) bench::ExitWhenShown(app, DLG_CAPTION);

    QDialog dialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont font = DialogFont();
    Units units = UnitsOf(font);
    dialog.setFont(font);
    dialog.setWindowTitle(DLG_CAPTION);
    dialog.setFixedSize(units.Rect(0, 0, DLG_WIDTH, DLG_HEIGHT).size());
    dialog.setModal(true);

    QWidget *previousTab = nullptr;
    QListWidget *list = nullptr;
    for (const Control &c : kControls) {
        QWidget *widget = nullptr;
        if (std::strcmp(c.className, "ListBox") == 0) {
            list = new QListWidget(&dialog);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setUniformItemSizes(true);
            for (const CARD_ENTRY &row : g_cardTable) list->addItem(QString::fromLatin1(row.code));
            list->setCurrentRow(0);
            widget = list;
        } else if (std::strcmp(c.className, "Button") == 0) {
            auto *button = new QPushButton(QString::fromLatin1(c.text), &dialog);
            button->setAutoDefault(false);
            button->setDefault(std::strcmp(c.text, "OK") == 0);
            if (std::strcmp(c.text, "OK") == 0 && doneAfterMs >= 0) {
                QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, doneAfterMs] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(doneAfterMs));
                    QMessageBox box(QMessageBox::NoIcon, "Congratulations", "Done!", QMessageBox::Ok);
                    box.exec();
                    dialog.accept();
                });
            }
            widget = button;
        } else {
            auto *label = new QLabel(QString::fromLatin1(c.text), &dialog);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            label->setContentsMargins(0, 0, 0, 0);
            label->setMargin(0);
            label->setIndent(0);
            widget = label;
        }
        widget->setGeometry(units.Rect(c.x, c.y, c.cx, c.cy));
        if (qobject_cast<QLabel *>(widget)) {
            widget->setFocusPolicy(Qt::NoFocus);
        } else {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previousTab) QWidget::setTabOrder(previousTab, widget);
            previousTab = widget;
        }
    }
    if (list) list->setFocus(Qt::OtherFocusReason);
    dialog.exec();
    // Without --done-after-ms the probe ends the process when the dialog is
    // shown.
    return doneAfterMs >= 0 ? 0 : 3;
}
