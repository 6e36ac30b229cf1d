// Text statics break their lines as a Win32 static with word wrap does: at
// spaces only, inside a word only when the word alone is wider than the
// control. Checked on the Qt widgets of the real dialog; on Windows the
// system's own static draws the text.
#include "catalogue/card_catalogue.h"
#include "dialog/dalcrest_dlg.h"
#include "layer/qt/qt_backend.h"
#include "res/resource.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include <string>
#include <vector>

namespace {

using namespace testing_support;

// Tests line breaking first on the wrapping function alone, then in the running dialog. The
// parameterised cases hand layer::WrapStaticText a text and a width and compare the result, with
// its line feeds, to a literal. The StaticWrap tests read the labels behind the dialog's controls,
// where the breaks are already part of the text: LinesOf splits it and Overflow looks for a line
// that is too wide. The walk over the rows collects its problems while the script runs and reports
// them after run.Run returns.
struct WrapCase {
    const char *name;
    const char *text;
    const char *widthOf;  // the control is exactly as wide as this text
    const char *lines;
};
// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the struct's bytes.
void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }

// Shares its name with the function under test, which is why the test body has to call that one as
// layer::WrapStaticText.
class WrapStaticText : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapStaticText, BreaksAsAWin32StaticDoes) {
    const WrapCase &c = GetParam();
    // QApplication keeps references to argc and argv for as long as it lives, so these are static
    // and not locals of one case.
    static int argc = 1;
    static char arg0[] = "static_wrap_test";
    static char *argv[] = {arg0, nullptr};
    // Font metrics need an application object, and a process may have only one, so the first case
    // creates it and later ones find it. It is not deleted here and stays for the tests that
    // follow.
    if (!QApplication::instance()) new QApplication(argc, argv);
    QFont font;
    font.setFamilies({"Liberation Sans", "DejaVu Sans"});
    font.setPointSize(8);
    QFontMetrics metrics(font);
    // Measured with the same metrics that do the wrapping, so the expectations don't hang on one
    // font's pixel widths. A line exactly as wide as the control has to count as fitting.
    int width = metrics.horizontalAdvance(QString::fromLatin1(c.widthOf));
    EXPECT_EQ(layer::WrapStaticText(metrics, QString::fromLatin1(c.text), width).toStdString(), c.lines);
}

// In ALongWordStartsItsOwnLineFirst the room is that of "abcd": the break at the space leaves "ab"
// alone, then the eight letters split into "abcd" and "efgh". In LineBreaksInTheTextEndLines the
// width is ample, so only the text's own breaks act, and \r\n counts as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapStaticText,
    ::testing::Values(
        WrapCase{"FitsOnOneLine", "ab cd", "ab cd", "ab cd"},
        // Qt's own rule would break after the colon, "0xFC:" / "00".
        WrapCase{"BreaksAtTheLastSpaceThatFits", "0x41:21 0x42:31 0xFC:00", "0x41:21 0x42:31 0xFC:",
                 "0x41:21 0x42:31\n0xFC:00"},
        // The space that does not fit is the break, not the one before it.
        WrapCase{"BreaksAtTheSpaceThatOverflows", "ab cd ef", "ab cd", "ab cd\nef"},
        WrapCase{"NoBreakAfterAHyphen", "a two-digit", "two-digit", "a\ntwo-digit"},
        WrapCase{"AWordWiderThanTheControlBreaksInside", "abcdefgh", "abcd", "abcd\nefgh"},
        WrapCase{"ALongWordStartsItsOwnLineFirst", "ab abcdefgh", "abcd", "ab\nabcd\nefgh"},
        WrapCase{"SpacesAtABreakBelongToNeitherLine", "ab   cd", "ab ", "ab\ncd"},
        WrapCase{"LineBreaksInTheTextEndLines", "a\r\nb\nc\rd", "a b c d", "a\nb\nc\nd"},
        WrapCase{"EmptyText", "", "ab", ""}),
    [](const ::testing::TestParamInfo<WrapCase> &info) { return std::string(info.param.name); });

// A box's lines, as its label lays them out (word wrap, breaking a word
// only when it does not fit), at every width from the widest file name
// segment to the whole text: each break inside a file name comes after a
// directory separator.
std::vector<std::string> BreaksInsideNames(const QString &text, bool marked) {
    static int argc = 1;
    static char arg0[] = "static_wrap_test";
    static char *argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    const QString shown = marked ? layer::BoxText(text) : text;
    QFont font;
    QFontMetrics metrics(font);
    std::vector<std::string> bad;
    for (int width = metrics.horizontalAdvance("backup-20270104T151939Z-3014-1.bin") + 2;
         width <= metrics.horizontalAdvance(text); width += 3) {
        QTextLayout layout(shown, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QString line;
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(width);
            const QString part = layer::WithoutBreakMarks(shown.mid(l.textStart(), l.textLength()));
            const qsizetype end = l.textStart() + l.textLength();
            // The break falls inside a word that began with '/'.
            const QString before = layer::WithoutBreakMarks(shown.left(end));
            const qsizetype wordStart = before.lastIndexOf(QRegularExpression("\\s")) + 1;
            const bool inName = end < shown.size() && !shown[end].isSpace() && !before.endsWith(' ') &&
                                before.mid(wordStart).startsWith('/');
            if (inName && !before.endsWith('/'))
                bad.push_back("width " + std::to_string(width) + ": \"" + part.toStdString() + "\"");
        }
        layout.endLayout();
    }
    return bad;
}

TEST(BoxText, FileNamesBreakOnlyAtTheirSeparators) {
    const QString text =
        "Done!\n\nCard: the emulated card, image /home/jo-ann/.local/state/dalcrest/card-eeprom.bin\n"
        "Backup of the card as it was: /home/jo-ann/.local/state/dalcrest/backup-20270104T151939Z-3014-1.bin";
    EXPECT_EQ(BreaksInsideNames(text, true), std::vector<std::string>{});
    // Unmarked, the toolkit breaks them after a hyphen: the check sees it.
    EXPECT_NE(BreaksInsideNames(text, false), std::vector<std::string>{});
    // The marks are all that is added.
    EXPECT_EQ(layer::WithoutBreakMarks(layer::BoxText(text)), text);
    EXPECT_EQ(layer::BoxText("a-b c/d"), "a-b c/d");
}

QStringList LinesOf(HWND control) {
    // qobject_cast gives null for a widget that is not a label; the empty list then shows up as a
    // text mismatch in check.
    auto *label = qobject_cast<QLabel *>(layer::PeerWidget(control));
    return label ? label->text().split('\n') : QStringList();
}

// Every line fits the control, unless it is part of one word wider than it.
std::string Overflow(QLabel *label) {
    const QStringList lines = label->text().split('\n');
    for (const QString &line : lines) {
        // A line without a space is a single word or a piece of one, and that alone may be too
        // wide.
        if (line.contains(' ') && label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width())
            return std::string(1, '"').append(line.toStdString()).append("\" is wider than the control");
    }
    return "";
}

TEST(StaticWrap, EveryRowsValuesBreakBetweenWholeGroups) {
    ProgramRun run;
    run.InstallWdm();
    HWND dlgSeen = nullptr;
    std::vector<std::string> problems;
    int rowsSeen = 0;
    // One or more complete groups with single spaces between them; a line ending in "0xFC:" does
    // not match.
    const QRegularExpression wholeGroups("^0x[0-9A-F]{2}:[0-9A-F]{2}( 0x[0-9A-F]{2}:[0-9A-F]{2})*$");
    auto check = [&](int row) {
        HWND list = GetDlgItem(dlgSeen, IDC_CARD_LIST);
        // If the key press did not move the selection, the row is reported and left out of
        // rowsSeen, so the final count fails as well.
        if (SendMessageA(list, LB_GETCURSEL, 0, 0) != row) {
            problems.push_back("row " + std::to_string(row) + " is not selected");
            return;
        }
        ++rowsSeen;
        HWND values = GetDlgItem(dlgSeen, IDC_EEPROM_VALUES);
        const QStringList lines = LinesOf(values);
        const std::string at = std::string(g_cardTable[row].code) + " (row " + std::to_string(row) + "): ";
        // Joining with spaces has to restore the unwrapped line, which shows that wrapping lost or
        // added nothing.
        if (lines.join(' ').toStdString() != CDalcrestDlg::FormatValuesLine(g_cardTable[row]))
            problems.push_back(at + "shows \"" + lines.join('|').toStdString() + "\"");
        for (const QString &line : lines)
            if (!wholeGroups.match(line).hasMatch())
                problems.push_back(at + "line \"" + line.toStdString() + "\" splits a group");
        std::string overflow = Overflow(qobject_cast<QLabel *>(layer::PeerWidget(values)));
        if (!overflow.empty()) problems.push_back(at + overflow);
    };

    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) {
        // Has to be set before check(0), which looks up its controls through it.
        dlgSeen = dlg;
        // Every static of the template, as it opens.
        for (QLabel *label : layer::PeerWidget(dlg)->findChildren<QLabel *>()) {
            std::string overflow = Overflow(label);
            if (!overflow.empty()) problems.push_back(overflow);
        }
        check(0);
        ui::PressKey(GetDlgItem(dlg, IDC_CARD_LIST), VK_DOWN);
    });
    for (int row = 1; row < (int)kCardCount; ++row) {
        // row is captured by value because the steps run only after this loop has ended. Each
        // checks the row that the previous key press selected, then moves on; the last one presses
        // Escape to close the dialog.
        script.Then([&, row] {
            check(row);
            ui::PressKey(GetDlgItem(dlgSeen, IDC_CARD_LIST), row + 1 < (int)kCardCount ? VK_DOWN : VK_ESCAPE);
        });
    }
    EXPECT_FALSE(run.Run(script));
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");
    EXPECT_EQ(rowsSeen, (int)kCardCount);
    for (const std::string &p : problems) ADD_FAILURE() << p;
}

// The instruction is laid out at its spaces, in two lines that fit.
TEST(StaticWrap, TheInstructionBreaksBetweenWords) {
    ProgramRun run;
    run.InstallWdm();
    QStringList lines;
    int width = 0;
    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) {
        for (QLabel *label : layer::PeerWidget(dlg)->findChildren<QLabel *>()) {
            // Finds the instruction by how its text begins; if no label matches, lines stays empty
            // and the size check after the run fails.
            if (!label->text().startsWith("Please select")) continue;
            lines = label->text().split('\n');
            width = label->contentsRect().width();
            for (const QString &line : lines)
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), width) << line.toStdString();
        }
        ui::PressKey(GetDlgItem(dlg, IDC_CARD_LIST), VK_ESCAPE);
    });
    run.Run(script);
    ASSERT_TRUE(script.Done()) << script.Failure();
    ASSERT_GE(lines.size(), 2) << "the instruction does not wrap in a control " << width << " pixels wide";
    // A break inside a word would leave an extra space here and fail the comparison.
    EXPECT_EQ(lines.join(' ').toStdString(),
              "Please select the last two-digit identification number at the back of TV Tuner Card.");
}

}  // namespace
